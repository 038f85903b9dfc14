// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scale detection written the plain way, step by step as the algorithm reads:
// one pixel, one block, one phase at a time, in single precision where it says so,
// with a fresh FFTW plan for every transform. The engine's fast paths are checked
// against it value for value.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/scale/cell_grid.h"
#include "engine/scale/downscale.h"
#include "engine/scale/scale_search.h"

namespace quarvel::reference {

// Returns a pointer to the four RGBA bytes of (x, y) in row-major storage. Widening y to size_t
// before multiplying keeps y · width from wrapping in 32 bits. Nothing is bounds-checked, so
// callers must keep x < width and y < height.
inline const std::uint8_t* pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

// |X[k]| of the mean-removed profile, k = 0 … n − 1; empty below 20 samples.
inline std::vector<float> spectrum(const std::vector<float>& profile) {
  const std::size_t n = profile.size();
  if (n < 20) return {};
  float sum = 0.0f;
  for (float v : profile) sum += v;
  const float mean = sum / static_cast<float>(n);
  fftwf_complex* in = fftwf_alloc_complex(n);
  fftwf_complex* out = fftwf_alloc_complex(n);
  // FFTW_ESTIMATE plans without trial runs and leaves the arrays alone, so the input can be filled
  // after planning.
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  for (std::size_t j = 0; j < n; ++j) {
    // Removing the mean brings bin 0 to about zero, so a profile's overall level cannot outweigh
    // its periodic part.
    in[j][0] = profile[j] - mean;
    in[j][1] = 0.0f;
  }
  fftwf_execute(plan);
  std::vector<float> magnitudes(n);
  // Real input gives a mirrored spectrum, so the callers here read only the bins below n / 2.
  for (std::size_t k = 0; k < n; ++k) magnitudes[k] = std::hypot(out[k][0], out[k][1]);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  return magnitudes;
}

// Looks for any spectral peak between bins 5 % and 1/6 of n, that is, periods from about 6 to 20
// samples. For n = 120 this scans bins 6 to 19, periods 20 down to about 6.3. The n < 20 guard
// keeps an empty spectrum from being indexed.
inline bool has_period(const std::vector<float>& profile) {
  const std::size_t n = profile.size();
  if (n < 20) return false;
  const std::vector<float> s = spectrum(profile);
  const float nf = static_cast<float>(n);
  // The floor of 1 keeps bin 0, the removed mean, out of the band.
  const auto lo = static_cast<std::size_t>(std::max(0.05f * nf, 1.0f));
  const auto hi = static_cast<std::size_t>(std::min(nf * 0.16666667f, static_cast<float>(n / 2)));
  float best = 0.0f;
  std::size_t best_k = 0;
  for (std::size_t k = lo; k < hi; ++k)
    if (s[k] > best) {
      best = s[k];
      best_k = k;
    }
  // best_k stays 0 only when no bin in the band is above zero or the band is empty.
  return best_k != 0 && best > 0.0f;
}

// Rec. 601 weights scaled to 0 … 1. A pixel of alpha 0 counts as black whatever its RGB, so hidden
// colour makes no gradient. The explicit grouping fixes the order of float additions, on which the
// bit-for-bit comparison with the engine depends.
inline float luma(const std::uint8_t* p) {
  if (p[3] == 0) return 0.0f;
  return ((0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1])) + 0.114f * static_cast<float>(p[2])) /
         255.0f;
}

// One value per column (width entries) and one per row (height entries).
struct Profiles {
  std::vector<float> columns, rows;
};

// Luma differences between neighbours: entry x of the columns is pair (x, x + 1)
// summed over y, entry y of the rows pair (y, y + 1) summed over x; the last stay 0.
inline Profiles gradient_profiles(const RgbaImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  std::vector<float> columns(w, 0.0f), rows(h, 0.0f);
  // Each column entry accumulates with y ascending, and each row entry with x ascending. This
  // fixes the float rounding order.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x + 1 < w; ++x)
      columns[x] += std::fabs(luma(pixel(image, x + 1, y)) - luma(pixel(image, x, y)));
  for (std::uint32_t x = 0; x < w; ++x)
    for (std::uint32_t y = 0; y + 1 < h; ++y)
      rows[y] += std::fabs(luma(pixel(image, x, y + 1)) - luma(pixel(image, x, y)));
  return {columns, rows};
}

// Luma second differences: entry x of the columns |L(x − 1) − 2L(x) + L(x + 1)|
// summed over every stride-th row from stride / 2 (stride = ⌈h / ⌊2^18 / w⌋⌉, at
// least 1), the rows likewise over the columns; the first and last entries stay 0.
inline Profiles curvature_profiles(const RgbaImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  std::vector<float> columns(w, 0.0f), rows(h, 0.0f);
  // wanted is how many lines of this length fit in 2^18 samples. Example: w = 1000, h = 800 gives
  // wanted = 262 and stride 4, so rows 2, 6, 10 … are read.
  auto stride = [](std::uint64_t lines, std::uint64_t length) {
    const std::uint64_t wanted =
        std::max<std::uint64_t>(1, (std::uint64_t{1} << 18) / std::max<std::uint64_t>(1, length));
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (lines + wanted - 1) / wanted));
  };
  auto bend = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2,
                  std::uint32_t y2) {
    // Grouping fixes the order of the float additions.
    return std::fabs((luma(pixel(image, x0, y0)) - 2.0f * luma(pixel(image, x1, y1))) + luma(pixel(image, x2, y2)));
  };
  for (std::uint32_t step = stride(h, w), y = step / 2; y < h; y += step)
    for (std::uint32_t x = 1; x + 1 < w; ++x) columns[x] += bend(x - 1, y, x, y, x + 1, y);
  for (std::uint32_t y = 1; y + 1 < h; ++y)
    for (std::uint32_t step = stride(w, h), x = step / 2; x < w; x += step) rows[y] += bend(x, y - 1, x, y, x, y + 1);
  return {columns, rows};
}

// Feeds grid_detected. True when either axis's gradient shows a peak in has_period's band.
inline bool grid_period(const RgbaImage& image) {
  const Profiles gradient = gradient_profiles(image);
  const bool by_columns = has_period(gradient.columns);
  const bool by_rows = has_period(gradient.rows);
  return by_columns || by_rows;
}

// Crops to the bounding box of every pixel whose alpha is not 0, scanning the whole image.
inline RgbaImage trim(const RgbaImage& image) {
  std::uint32_t left = image.width, top = image.height, right = 0, bottom = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (pixel(image, x, y)[3] != 0) {
        any = true;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  // A fully transparent image gives 1 × 1, never an empty image.
  if (!any) return RgbaImage(1, 1);
  RgbaImage out(right - left + 1, bottom - top + 1);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) out.set(x, y, image.get(left + x, top + y));
  return out;
}

// Counts neighbour pairs whose two pixels both have alpha above 128. A pair is an edge when any
// channel differs by more than 2. Pair (x, x + 1) lands in entry x + 1, so entry 0 of each axis
// stays 0. Each entry is edges / pairs, for example 10 of 50 gives 0.2, and an entry with no
// opaque pairs stays 0.
inline Profiles edge_profiles(const RgbaImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  std::vector<std::uint32_t> ex(w), cx(w), ey(h), cy(h);
  auto count = [](const std::uint8_t* a, const std::uint8_t* b, std::uint32_t& pairs, std::uint32_t& edges) {
    if (a[3] <= 128 || b[3] <= 128) return;
    ++pairs;
    if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 2) ++edges;
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x + 1 < w; ++x) count(pixel(image, x, y), pixel(image, x + 1, y), cx[x + 1], ex[x + 1]);
  for (std::uint32_t y = 1; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) count(pixel(image, x, y - 1), pixel(image, x, y), cy[y], ey[y]);
  auto fractions = [](const std::vector<std::uint32_t>& e, const std::vector<std::uint32_t>& c) {
    std::vector<float> f(e.size(), 0.0f);
    for (std::size_t i = 0; i < e.size(); ++i)
      if (c[i] != 0) f[i] = static_cast<float>(e[i]) / static_cast<float>(c[i]);
    return f;
  };
  return {fractions(ex, cx), fractions(ey, cy)};
}

// Averages the spectrum at the first six harmonics of a period of `scale` samples, weighted 1/f.
// Bin t = round(n · f / scale), taking the largest of bins t − 1 … t + 1 to absorb a non-integer n
// / scale. It stops at the first harmonic at or past n / 2. Example: n = 120, scale 6 reads bins
// 20 and 40 and stops at 60, giving (m20 + m40 / 2) / 2.
inline float harmonic(const std::vector<float>& s, std::size_t n, std::uint32_t scale) {
  if (n < 20) return 0.0f;
  double sum = 0.0;
  std::uint32_t counted = 0;
  for (std::uint32_t f = 1; f <= 6; ++f) {
    const auto t = static_cast<std::size_t>(std::round((static_cast<double>(n) * f) / scale));
    if (t == 0 || t >= n / 2) break;
    float m = 0.0f;
    // t ≥ 1 here, so t − 1 cannot wrap.
    for (std::size_t k = t - 1; k <= t + 1; ++k)
      if (k < n / 2) m = std::max(m, s[k]);
    sum += (1.0 / f) * static_cast<double>(m);
    ++counted;
  }
  return counted == 0 ? 0.0f : static_cast<float>(sum / counted);
}

// Pearson correlation of the profile with itself shifted by lag, over the middle three quarters (n
// / 8 dropped at each end). The result lies in −1 … 1. It is 0 for a flat window, for n < 20 and
// for lag ≥ n / 2. Example: n = 120 uses entries 15 … 104, and lag 6 pairs i = 15 … 98.
inline float autocorrelation(const std::vector<float>& p, std::uint32_t lag) {
  const std::size_t n = p.size();
  if (n < 20 || lag >= n / 2) return 0.0f;
  const std::size_t s = n / 8, e = n - s;
  float sum = 0.0f;
  for (std::size_t i = s; i < e; ++i) sum += p[i];
  const float mean = sum / static_cast<float>(e - s);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = s; i + lag < e; ++i) {
    const double a = static_cast<double>(p[i] - mean), b = static_cast<double>(p[i + lag] - mean);
    ab += a * b;
    aa += a * a;
    bb += b * b;
  }
  const double d = std::sqrt(aa * bb);
  return d < 1e-10 ? 0.0f : static_cast<float>(ab / d);
}

// Mean per-block colour variance, block by block and pixel by pixel.
inline float uniformity(const RgbaImage& image, std::uint32_t s, std::uint32_t px, std::uint32_t py) {
  px %= s;
  py %= s;
  const std::int64_t mx = image.width / 6, my = image.height / 6;
  const std::int64_t nx = std::max<std::int64_t>(0, std::int64_t{image.width} - 2 * mx - px) / s;
  const std::int64_t ny = std::max<std::int64_t>(0, std::int64_t{image.height} - 2 * my - py) / s;
  // kNoBlocks is the worst value: the search starts from it and keeps only lower ones.
  if (nx < 2 || ny < 2) return kNoBlocks;
  const auto r = std::max(1u, static_cast<std::uint32_t>(std::ceil(
                                  std::sqrt(static_cast<float>(static_cast<std::uint32_t>(nx * ny)) / 400.0f))));
  float total = 0;
  std::uint32_t measured = 0;
  for (std::int64_t t = 0; t < ny; t += r)
    for (std::int64_t c = 0; c < nx; c += r) {
      // nx · s ≤ width − 2 · mx − px, so every block ends at least mx pixels inside the right
      // edge, and likewise at the bottom.
      const auto x0 = static_cast<std::uint32_t>(mx + px + s * c), y0 = static_cast<std::uint32_t>(my + py + s * t);
      std::uint32_t k = 0, sr = 0, sg = 0, sb = 0;
      for (std::uint32_t y = y0; y < y0 + s; ++y)
        for (std::uint32_t x = x0; x < x0 + s; ++x) {
          const std::uint8_t* p = pixel(image, x, y);
          if (p[3] <= 128) continue;
          ++k;
          sr += p[0];
          sg += p[1];
          sb += p[2];
        }
      // Blocks with fewer than two pixels of alpha above 128 are skipped and do not count toward
      // the mean.
      if (k < 2) continue;
      const float kf = static_cast<float>(k);
      const float mr = static_cast<float>(sr) / kf, mg = static_cast<float>(sg) / kf, mb = static_cast<float>(sb) / kf;
      float v = 0;
      for (std::uint32_t y = y0; y < y0 + s; ++y)
        for (std::uint32_t x = x0; x < x0 + s; ++x) {
          const std::uint8_t* p = pixel(image, x, y);
          if (p[3] <= 128) continue;
          const float dr = static_cast<float>(p[0]) - mr, dg = static_cast<float>(p[1]) - mg,
                      db = static_cast<float>(p[2]) - mb;
          // The grouping fixes the summation order the engine reproduces.
          v += ((dg * dg + dr * dr) + db * db);
        }
      total += v / static_cast<float>(3 * k);
      ++measured;
    }
  return measured == 0 ? kNoBlocks : total / static_cast<float>(measured);
}

// The spectral search and its choice among the candidates.
inline ScaleSearch spectral_search(const RgbaImage& image) {
  const Profiles profiles = reference::edge_profiles(image);
  const std::vector<float> sx = spectrum(profiles.columns), sy = spectrum(profiles.rows);
  std::vector<ScaleCandidate> candidates;
  for (std::uint32_t h = 3; h <= 20; ++h) {
    // Coarse phases step by h / 3 (at least 1), so scales below 6 already try every phase.
    // Example: h = 9 tries 0, 3, 6 on each axis (9 offers), then 7 × 7 around the best.
    const std::uint32_t step = std::max(1u, h / 3);
    float best = kNoBlocks;
    std::uint32_t bx = 0, by = 0;
    auto offer = [&](std::uint32_t px, std::uint32_t py) {
      const float u = uniformity(image, h, px, py);
      // Strict < keeps the earliest phase on ties: py outer, px inner, both ascending.
      if (u < best) {
        best = u;
        bx = px;
        by = py;
      }
    };
    for (std::uint32_t py = 0; py < h; py += step)
      for (std::uint32_t px = 0; px < h; px += step) offer(px, py);
    if (h >= 6) {
      // ±step around the coarse best, wrapped modulo h.
      const std::uint32_t cx = bx, cy = by;
      for (std::uint32_t dy = 0; dy <= 2 * step; ++dy)
        for (std::uint32_t dx = 0; dx <= 2 * step; ++dx) offer((cx + h - step + dx) % h, (cy + h - step + dy) % h);
    }
    const float v = (harmonic(sx, profiles.columns.size(), h) + harmonic(sy, profiles.rows.size(), h)) * 0.5f;
    const float ac = (autocorrelation(profiles.columns, h) + autocorrelation(profiles.rows, h)) * 0.5f;
    // spectral = v · (1 + max(ac, 0) / 2). A negative autocorrelation adds nothing, and a perfect
    // one raises v by half.
    candidates.push_back({h, bx, by, best, ((std::max(ac, 0.0f) * v) * 0.5f) + v});
  }

  float top = 0.0f;
  for (const auto& c : candidates) top = std::max(top, c.spectral);
  ScaleSearch search;
  search.candidates = candidates;
  // With no positive spectral score, only the candidates are filled in, and scale and phases stay
  // at ScaleSearch's defaults.
  if (top <= 0.0f) return search;
  float u_min = kNoBlocks, u_max = 0.0f;
  for (const auto& c : candidates) {
    u_min = std::min(u_min, c.uniformity);
    u_max = std::max(u_max, c.uniformity);
  }
  const float d = u_max - u_min;
  std::vector<float> combined;
  float best_combined = 0.0f;
  for (const auto& c : candidates) {
    // Both terms are rescaled to 0 … 1 with a floor of 0.05: uniformity so the flattest gets 1
    // (0.5 for all when they are equal), spectral relative to the top. combined is their geometric
    // mean.
    const float ut = d > 0.0f ? std::max((u_max - c.uniformity) / d, 0.05f) : 0.5f;
    const float st = std::max(c.spectral / top, 0.05f);
    combined.push_back(std::sqrt(st * ut));
    best_combined = std::max(best_combined, combined.back());
  }
  // Among candidates within 80 % of the best, the smallest scale starts. A larger one replaces it
  // only if its score is more than 1.2 times higher and it is not a multiple of it. Example: 4 at
  // 0.8 and 8 at 1.0 keeps 4, since 8 is a multiple, but 7 at 1.0 would win. best_combined ≥ 0.05,
  // so current is always set.
  const float threshold = best_combined * 0.8f;
  std::size_t current = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (combined[i] < threshold) continue;
    if (current == candidates.size() ||
        (combined[i] > combined[current] * 1.2f && candidates[i].scale % candidates[current].scale != 0))
      current = i;
  }
  search.scale = candidates[current].scale;
  search.phase_x = candidates[current].phase_x;
  search.phase_y = candidates[current].phase_y;
  return search;
}

// Same bytes, or both of alpha 0.
inline bool alike(const std::uint8_t* a, const std::uint8_t* b) {
  return (a[3] == 0 && b[3] == 0) || std::equal(a, a + 4, b);
}

struct Grid {
  std::uint32_t scale, offset_x, offset_y;
};

// The exact grid: the change positions of each axis, the gcd of the gaps between
// consecutive ones over both axes, when at least 3; or its largest divisor from 3
// whose blocks tile the image from its corner when its own do not.
inline std::optional<Grid> exact_grid(const RgbaImage& image) {
  // xs[x] is set when any row changes between x − 1 and x, and index 0 is never set. ys works the
  // same way down the columns.
  std::vector<bool> xs(image.width), ys(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 1; x < image.width; ++x)
      if (!alike(pixel(image, x - 1, y), pixel(image, x, y))) xs[x] = true;
  for (std::uint32_t x = 0; x < image.width; ++x)
    for (std::uint32_t y = 1; y < image.height; ++y)
      if (!alike(pixel(image, x, y - 1), pixel(image, x, y))) ys[y] = true;
  // g is shared by both axis passes, and gcd(0, a) = a seeds it. Example: changes at x = 5, 13, 21
  // and y = 3, 11 give g = 8. An axis with fewer than two changes adds nothing, and g < 3,
  // including g = 0, means no grid.
  std::uint32_t g = 0;
  auto first_and_gaps = [&](const std::vector<bool>& changes) {
    std::optional<std::uint32_t> first, previous;
    for (std::uint32_t i = 0; i < changes.size(); ++i) {
      if (!changes[i]) continue;
      if (!first) first = i;
      if (previous) g = std::gcd(g, i - *previous);
      previous = i;
    }
    return first.value_or(0);
  };
  const std::uint32_t first_x = first_and_gaps(xs), first_y = first_and_gaps(ys);
  if (g < 3) return std::nullopt;
  auto tiles = [&](std::uint32_t k) {
    return first_x % k == 0 && first_y % k == 0 && image.width % k == 0 && image.height % k == 0;
  };
  // If g does not tile, the largest divisor d ≥ 3 of g that tiles is taken, and the loop stops
  // there. If none tiles, g is kept.
  std::uint32_t k = g;
  for (std::uint32_t d = g / 2; d >= 3 && !tiles(k); --d)
    if (g % d == 0 && tiles(d)) k = d;
  return Grid{k, first_x % k, first_y % k};
}

// One axis of a grid fit: entry x of the profile lies at line position x + 1.
struct Axis {
  std::uint32_t offset = 0;
  double concentration = 0;
  double divisor_share = 0;  // the most that a divisor's other lines hold of the excess
  bool two_blocks = false;
};

inline Axis axis(const std::vector<float>& profile, std::uint32_t s) {
  const std::size_t n = profile.size();
  // A short profile returns the default Axis: two_blocks false and concentration 0.
  if (n < 2 * std::size_t{s}) return {};
  // Sum and count of the positions at each offset, position by position.
  std::vector<double> sum(s);
  std::vector<std::size_t> count(s);
  for (std::uint32_t o = 0; o < s; ++o)
    for (std::size_t b = o == 0 ? s : o; b < n; b += s) {
      sum[o] += profile[b - 1];
      ++count[o];
    }
  auto mean = [&](std::uint32_t o) { return sum[o] / count[o]; };
  double total = 0;
  std::size_t positions = 0;
  for (std::uint32_t o = 0; o < s; ++o) {
    total += sum[o];
    positions += count[o];
  }
  Axis a;
  a.two_blocks = true;
  for (std::uint32_t o = 1; o < s; ++o)
    if (mean(o) > mean(a.offset)) a.offset = o;
  const std::uint32_t best = a.offset;
  const double on = mean(best);
  const double off = (total - sum[best]) / static_cast<double>(positions - count[best]);
  // concentration = (on − off) / (on + (s − 1) · off), which is 1 when the other positions are 0.
  // Example: lines of 10 every 6 among 1s give 9 / 15 = 0.6.
  a.concentration = on > off ? (on - off) / (on + (s - 1) * off) : 0.0;
  // For each prime p with s / p ≥ 2, d = s / p is a divisor. Its other lines are the offsets
  // sharing best's residue mod d, and share places their mean between the background (0) and the
  // grid's lines (1). Every proper divisor of s divides one of these d. A prime s has none, so its
  // share stays 0.
  for (std::uint32_t p = 2; p <= s; ++p) {
    bool prime = true;
    for (std::uint32_t q = 2; q * q <= p; ++q) prime = prime && p % q != 0;
    if (!prime || s % p != 0 || s / p < 2) continue;
    const std::uint32_t d = s / p;
    double mid = 0;
    std::size_t mid_count = 0;
    for (std::uint32_t o = 0; o < s; ++o)
      if (o % d == best % d && o != best) {
        mid += sum[o];
        mid_count += count[o];
      }
    const double between = (total - (sum[best] + mid)) / static_cast<double>(positions - (count[best] + mid_count));
    const double share = on > between ? (mid / mid_count - between) / (on - between) : 1.0;
    a.divisor_share = std::max(a.divisor_share, share);
  }
  return a;
}

// A fit above the 0.1 of chance, as a share of the way to 1.
inline float confidence(float fit) { return std::max(0.0f, (fit - 0.1f) / (1.0f - 0.1f)); }

// How each scale's lines hold the gradient, with the codec's grid discounted.
inline std::vector<GridFit> grid_fits(const RgbaImage& image) {
  const Profiles gradient = gradient_profiles(image);
  std::vector<GridFit> fits;
  for (std::uint32_t s = 3; s <= 20; ++s) {
    const Axis x = axis(gradient.columns, s), y = axis(gradient.rows, s);
    const std::size_t w = gradient.columns.size(), h = gradient.rows.size();
    // Both axes 20 long, or the longer one holding 24 blocks.
    const bool lengths = (w >= 20 && h >= 20) || std::max(w, h) >= 24 * s;
    // A fit counts only if both axes have two blocks and no divisor's other lines carry more than
    // a quarter of the excess. The fit is then the weaker axis's concentration.
    const bool shown = lengths && x.two_blocks && y.two_blocks && x.divisor_share <= 0.25 && y.divisor_share <= 0.25;
    fits.push_back(
        {s, x.offset, y.offset, shown ? static_cast<float>(std::min(x.concentration, y.concentration)) : 0.0f});
  }
  // True when a profile's period-8 lines sit at offset 0 and a divisor of 8 takes under half of
  // the excess.
  auto comb = [&](const std::vector<float>& profile) {
    const Axis a = axis(profile, 8);
    return profile.size() >= 20 && a.offset == 0 && a.divisor_share < 0.5;
  };
  if (comb(gradient.columns) && comb(gradient.rows))
    for (GridFit& f : fits) {
      // Only scales 4 and 8 divide 8 within 3 … 20, and only fits with lines at offset 0 on both
      // axes are rechecked.
      if (8 % f.scale != 0 || f.offset_x != 0 || f.offset_y != 0 || !(confidence(f.fit) > 0.1f)) continue;
      const std::uint32_t k = f.scale;
      // The phases make the margin-relative blocks start on multiples of k. Example: width 213, k
      // = 8 gives mx = 35, px = 5, so blocks start at 40.
      const std::uint32_t px = (k - (image.width / 6) % k) % k, py = (k - (image.height / 6) % k) % k;
      const float on_grid = uniformity(image, k, px, py), shifted = uniformity(image, k, px + k / 2, py + k / 2);
      // The fit survives only if blocks on the grid have at most half the variance of blocks
      // shifted by half a cell.
      if (on_grid == kNoBlocks || shifted == kNoBlocks || !(on_grid <= 0.5f * shifted)) f.fit = 0.0f;
    }
  return fits;
}

// The margin-relative phases of a grid whose lines lie at the given offsets.
inline void place_grid(ScaleSearch& search, const RgbaImage& image, std::uint32_t k, std::uint32_t ox,
                       std::uint32_t oy) {
  search.scale = k;
  search.phase_x = (ox + k - (image.width / 6) % k) % k;
  search.phase_y = (oy + k - (image.height / 6) % k) % k;
}

// The whole search: the exact grid, else the spectral search judged by the fits,
// then by the engine's real-valued cell period over these profiles.
inline ScaleSearch find_scale(const RgbaImage& image) {
  ScaleSearch search;
  if (const std::optional<Grid> grid = exact_grid(image)) {
    place_grid(search, image, grid->scale, grid->offset_x, grid->offset_y);
    search.confidence = 1.0f;
    search.exact = true;
    search.cells = uniform_cells(image, search);
    return search;
  }
  search = spectral_search(image);
  search.fits = grid_fits(image);
  float best = 0.0f;
  for (const GridFit& f : search.fits) best = std::max(best, f.fit);
  const GridFit* proven = nullptr;
  // A fit counts as proven when its confidence is above 0.1 and it is at least half the best fit.
  // Later scales overwrite earlier ones.
  for (const GridFit& f : search.fits)
    if (confidence(f.fit) > 0.1f && f.fit >= best * 0.5f) proven = &f;  // ascending scales: the largest
  if (proven) {
    place_grid(search, image, proven->scale, proven->offset_x, proven->offset_y);
    search.confidence = confidence(proven->fit);
  } else {
    // Without a proven fit, the spectral choice stands, and the confidence comes from its own fit,
    // indexed by scale − 3.
    search.confidence = confidence(search.fits[search.scale - 3].fit);
  }
  const Profiles gradient = gradient_profiles(image);
  return with_cell_period(image, std::move(search), {gradient.columns, gradient.rows});
}

// Runs the search on the trimmed image but reports the original's size. Anything with confidence
// above 0.1 is judged upscaled.
inline ScaleDetectionResult detect_scale(const RgbaImage& image) {
  ScaleDetectionResult r;
  r.dimensions = {image.width, image.height};
  const RgbaImage trimmed = trim(image);
  r.grid_detected = reference::grid_period(trimmed);
  const ScaleSearch search = reference::find_scale(trimmed);
  r.detected_scale = search.scale;
  r.confidence = search.confidence;
  r.is_ai_upscaled = r.confidence > 0.1f;
  // The cells continued over the whole image, from the trimmed rectangle.
  std::uint32_t left = image.width, top = image.height, right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (pixel(image, x, y)[3] != 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  // No visible pixel leaves left = width > right = 0. The native size is then the whole image over
  // the scale, for example 100 × 60 at 8 gives 12 × 7.
  if (left > right) {
    r.estimated_native_size = {image.width / search.scale, image.height / search.scale};
  } else {
    // The cell grid gets the original image together with the visible box, so it can count cells
    // over the whole canvas.
    const CellGrid cells = cell_grid_of(search, image, {left, top, right, bottom});
    r.estimated_native_size = {cells.cells_across(), cells.cells_down()};
  }
  return r;
}

}  // namespace quarvel::reference
