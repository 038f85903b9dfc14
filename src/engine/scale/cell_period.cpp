// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/cell_period.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include "engine/scale/cpu_features.h"
#include "engine/scale/grid_lines.h"
#include "engine/scale/pixel_lanes.h"
#include "engine/scale/scale_search.h"
#include "engine/scale/spectrum.h"

namespace quarvel {
namespace {

// The shortest stretch of profile whose spectrum is read, the cells that an axis
// must hold to show the grid, and those that one axis must hold to show it alone
// beside a shorter one. Over fewer pixels and cells a few edges of native art
// explain much of any short spectrum.
constexpr std::size_t kMinAxisLength = 96;
constexpr double kMinCells = 12.0;
constexpr double kMinCellsAlone = 24.0;
// The spectrum is read at 4 times the profile's own resolution (zero padding), and
// at no fewer than 256 points, so that the frequency grid of a short profile still
// tells periods near 20 pixels a few tenths apart.
constexpr std::size_t kPadding = 4;
constexpr std::size_t kMinPadded = 256;
// The noise floor is the median over the band from half the lowest cell frequency
// (1 / 40) to the Nyquist frequency: the art's few strong low frequencies and the
// grid's harmonics are a small part of it.
constexpr double kFloorBandPeriod = 2.0 * kMaxCellSize;
// The harmonics read for a period: the fundamental and up to five more.
constexpr std::uint32_t kHarmonics = 6;
// A fundamental counts when it holds at least this share of the strongest harmonic
// of its period (above the floor): a period twice the grid's has its odd harmonics,
// its fundamental included, at the noise floor.
constexpr double kFundamentalShare = 0.5;
// A multiple of the best period replaces it when its own score is at least this
// share of the best: the true cell has every harmonic of its divisors and more.
constexpr double kMultipleShare = 0.3;
// The least share of the shared harmonic that a multiple's own next one holds.
constexpr double kOwnHarmonicShare = 0.15;
// A harmonic above the floor by this much places the period precisely.
constexpr double kPlacingSnr = 3.0;
// A fundamental this far above the floor (in floors) shows where the borders lie.
constexpr double kShownFundamental = 1.0;
// Where the curvature stands in for the gradient, the gradient's fundamental marks
// the borders of sharp or blurred cells when it holds at least half the curvature's
// (which peaks either side of each step), or when its phase lies within a quarter of
// a cell of the curvature's peaks.
constexpr double kStrongEdgeShare = 0.5;
constexpr double kAgreeingPhase = 0.25;
// A refit that moves the period by more than 5 % has found other borders, not
// placed these better: the period stays.
constexpr double kMaxRefit = 0.05;
// The phase's rotation is set afresh after this many entries, so that rounding does
// not build up.
constexpr std::size_t kPhaseRestart = 256;
// The band whose energy the confidence shares out starts at three quarters of the
// fundamental: below it lie the low frequencies of the sprites' layout, which no
// grid explains and every image has.
constexpr double kConfidenceBandStart = 0.75;
// A Hann window spreads a harmonic over its main lobe, 2 bins of the unpadded
// profile either side of its centre.
constexpr double kHannLobe = 2.0;
// A period is snapped to its whole number where the two grids drift apart by less
// than half a pixel over the longer axis: no border would move.
constexpr double kMaxSnapDrift = 0.5;
// The codec's block sizes (lossy WebP's 4 × 4, JPEG's 8 × 8 and both codecs' 16 × 16
// colour blocks); a period within 0.02 of one is that block size, and its lines lie
// at the image's corner when its phase is within 0.75 of a pixel of it.
constexpr std::array<double, 3> kCodecBlocks = {4.0, 8.0, 16.0};
constexpr double kCodecPeriodTolerance = 0.02;
constexpr double kCornerReach = 0.75;
// The sample of the other axis that a curvature profile sums over.
constexpr std::uint64_t kCurvatureSamples = std::uint64_t{1} << 18;

// One axis's profile as the spectral reading needs it: mean removed, under a Hann
// window, with its magnitude spectrum at kPadding times the resolution.
struct AxisSpectrum {
  std::vector<double> windowed;   // the windowed profile entries
  double first_position = 0;      // the line position of windowed[0]
  std::vector<float> magnitudes;  // bins 0 … padded / 2
  std::size_t padded = 0;
  double floor = 0;  // median magnitude over the band of cell frequencies

  bool usable() const { return padded != 0 && floor > 0; }
  double amplitude(double frequency) const {
    const double k = frequency * static_cast<double>(padded);
    const auto i = static_cast<std::size_t>(k);
    if (i + 1 >= magnitudes.size()) return 0.0;
    const double t = k - static_cast<double>(i);
    return (1.0 - t) * magnitudes[i] + t * magnitudes[i + 1];
  }
  // How far the spectrum rises above its floor at a frequency, in floors.
  double excess(double frequency) const { return usable() ? std::max(0.0, amplitude(frequency) / floor - 1.0) : 0.0; }
};

// The Hann window of n entries. Each thread keeps the windows of the last few
// lengths it met: the two axes of the images of a batch, which are often of one
// size, and of a detection run again on the same image.
// `own` holds the window of a length too long to keep.
const std::vector<double>& hann_window(std::size_t n, std::vector<double>& own) {
  constexpr std::size_t kKept = 4;
  constexpr std::size_t kMaxKeptLength = std::size_t{1} << 16;
  thread_local std::array<std::vector<double>, kKept> kept;
  thread_local std::size_t next = 0;
  for (const std::vector<double>& window : kept)
    if (window.size() == n) return window;
  std::vector<double>& window = n <= kMaxKeptLength ? kept[next] : own;
  if (n <= kMaxKeptLength) next = (next + 1) % kKept;
  window.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
  return window;
}

AxisSpectrum axis_spectrum(std::span<const float> profile, std::size_t lo, std::size_t hi, double position_of_lo) {
  AxisSpectrum axis;
  if (hi <= lo) return axis;
  const std::size_t n = hi - lo;
  double mean = 0.0;
  for (std::size_t i = lo; i < hi; ++i) mean += profile[i];
  mean /= static_cast<double>(n);
  axis.windowed.resize(n);
  axis.first_position = position_of_lo;
  std::vector<double> own_window;
  const std::vector<double>& hann = hann_window(n, own_window);
  for (std::size_t i = 0; i < n; ++i) axis.windowed[i] = (profile[lo + i] - mean) * hann[i];
  // A short axis gives no spectrum, only the phase of a period found on the other.
  if (n < kMinAxisLength) return axis;
  axis.padded = std::max<std::size_t>(kMinPadded, std::bit_ceil(kPadding * n));
  std::vector<float> padded(axis.padded, 0.0f);
  for (std::size_t i = 0; i < n; ++i) padded[i] = static_cast<float>(axis.windowed[i]);
  // The spectrum removes the padded profile's mean, which changes bin 0 alone.
  axis.magnitudes = std::move(low_spectra({padded})[0]);
  const std::size_t band_lo = static_cast<std::size_t>(static_cast<double>(axis.padded) / kFloorBandPeriod);
  const std::size_t band_hi = axis.padded / 2;
  std::vector<float> band(axis.magnitudes.begin() + static_cast<std::ptrdiff_t>(band_lo),
                          axis.magnitudes.begin() + static_cast<std::ptrdiff_t>(band_hi));
  std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
  axis.floor = band[band.size() / 2];
  return axis;
}

struct Axes {
  AxisSpectrum x, y;
};

// The harmonics of a period below the Nyquist frequency, at most kHarmonics.
std::uint32_t harmonics_of(double period) {
  std::uint32_t count = 0;
  while (count < kHarmonics && (count + 1) / period < 0.5) ++count;
  return count;
}

struct PeriodScore {
  double period = 0;
  double score = 0;  // the harmonics' excess, weighted 1/m, averaged
  bool fundamental = false;
};

PeriodScore score_period(const Axes& axes, double period) {
  PeriodScore s{period, 0.0, false};
  // The harmonics of harmonics_of, each frequency computed once: the first that
  // reaches the Nyquist frequency ends them.
  std::uint32_t count = 0;
  double strongest = 0.0, first = 0.0, sum = 0.0;
  for (std::uint32_t m = 1; m <= kHarmonics; ++m) {
    const double f = m / period;
    if (!(f < 0.5)) break;
    count = m;
    const double e = axes.x.excess(f) + axes.y.excess(f);
    if (m == 1) first = e;
    strongest = std::max(strongest, e);
    sum += e / m;
  }
  s.score = count == 0 ? 0.0 : sum / count;
  s.fundamental = first > 0.0 && first >= kFundamentalShare * strongest;
  return s;
}

// Whether a period `ratio` times another shows a harmonic of its own beyond its
// fundamental: the one after the first that it shares with the other (m = ratio + 1)
// holds at least kOwnHarmonicShare of that shared one, when below the Nyquist
// frequency. A grid's harmonics fade slowly under blur; a period twice the grid's
// has its odd ones only from the rounding of fractional cells.
bool own_harmonics_present(const Axes& axes, double period, long ratio) {
  const auto m = static_cast<std::uint32_t>(ratio);
  if (m + 1 > harmonics_of(period)) return true;
  auto excess = [&](std::uint32_t h) { return axes.x.excess(h / period) + axes.y.excess(h / period); };
  return excess(m + 1) >= kOwnHarmonicShare * excess(m);
}

// The best period on the frequency grid of the finer axis: the local maxima of the
// score whose fundamental is present, the strongest first, then climbing to a
// multiple of it that still scores clearly (the true cell, whose divisors share
// its even harmonics).
template <class Rejected>
std::optional<double> best_period(const Axes& axes, const Rejected& rejected) {
  const std::size_t padded = std::max(axes.x.usable() ? axes.x.padded : 0, axes.y.usable() ? axes.y.padded : 0);
  if (padded == 0) return std::nullopt;
  const double n = static_cast<double>(padded);
  const auto k_lo = static_cast<std::size_t>(std::ceil(n / kMaxCellSize));
  const auto k_hi = static_cast<std::size_t>(std::floor(n / kMinCellSize));
  std::vector<PeriodScore> scores;
  scores.reserve(k_hi - k_lo + 1);
  for (std::size_t k = k_lo; k <= k_hi; ++k) scores.push_back(score_period(axes, n / static_cast<double>(k)));
  std::vector<PeriodScore> peaks;  // in decreasing period
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const bool above_left = i == 0 || scores[i].score >= scores[i - 1].score;
    const bool above_right = i + 1 == scores.size() || scores[i].score > scores[i + 1].score;
    if (above_left && above_right && scores[i].fundamental && scores[i].score > 0.0 && !rejected(scores[i].period))
      peaks.push_back(scores[i]);
  }
  if (peaks.empty()) return std::nullopt;
  const PeriodScore* best = &peaks.front();
  for (const PeriodScore& p : peaks)
    if (p.score > best->score) best = &p;
  double chosen = best->period;
  for (auto p = peaks.rbegin(); p != peaks.rend(); ++p)
    if (p->score >= kMultipleShare * best->score && is_whole_multiple(p->period, chosen) &&
        own_harmonics_present(axes, p->period, std::lround(p->period / chosen)))
      chosen = p->period;
  return chosen;
}

// The frequency of the spectrum's peak near `frequency`, from a parabola through
// the log magnitudes of the highest bin and its neighbours.
double peak_frequency(const AxisSpectrum& axis, double frequency, std::size_t reach) {
  const double centre = frequency * static_cast<double>(axis.padded);
  const auto c = static_cast<std::size_t>(std::lround(centre));
  std::size_t best = c;
  for (std::size_t k = c > reach ? c - reach : 1; k <= c + reach && k + 1 < axis.magnitudes.size(); ++k)
    if (axis.magnitudes[k] > axis.magnitudes[best]) best = k;
  if (best == 0 || best + 1 >= axis.magnitudes.size()) return frequency;
  const double a = std::log(axis.magnitudes[best - 1] + 1e-30), b = std::log(axis.magnitudes[best] + 1e-30),
               d = std::log(axis.magnitudes[best + 1] + 1e-30);
  const double bend = a - 2.0 * b + d;
  const double shift = bend < 0.0 ? std::clamp(0.5 * (a - d) / bend, -0.5, 0.5) : 0.0;
  return (static_cast<double>(best) + shift) / static_cast<double>(axis.padded);
}

// The period placed precisely: a least-squares fit of f_m = m / p to the peaks of
// the harmonics that stand clearly above the floor, on both axes.
double refined_period(const Axes& axes, double period) {
  double fm = 0.0, mm = 0.0;
  for (const AxisSpectrum* axis : {&axes.x, &axes.y}) {
    if (!axis->usable()) continue;
    const std::size_t n = axis->windowed.size();
    for (std::uint32_t m = 1; m <= harmonics_of(period); ++m) {
      const double e = axis->excess(m / period);
      if (e < kPlacingSnr) continue;
      const std::size_t reach = 1 + axis->padded / n;
      const double f = peak_frequency(*axis, m / period, reach);
      fm += e * m * f;
      mm += e * double(m) * m;
    }
  }
  if (mm == 0.0 || fm <= 0.0) return period;
  const double refined = mm / fm;
  return std::abs(refined - period) < kMaxRefit * period ? refined : period;
}

// The line position, in [0, period), of a border, from the phase of the
// fundamental: impulses at o + i·p give X(1/p) = e^(−2πi·o/p) times their sum.
double phase_offset(const AxisSpectrum& axis, double period) {
  if (axis.windowed.empty()) return 0.0;
  // e^(−2πi·position/p), advanced by one position per entry and set afresh every
  // kPhaseRestart entries.
  const double step = -2.0 * std::numbers::pi / period;
  const double step_re = std::cos(step), step_im = std::sin(step);
  double re = 0.0, im = 0.0, turn_re = 1.0, turn_im = 0.0;
  for (std::size_t i = 0; i < axis.windowed.size(); ++i) {
    if (i % kPhaseRestart == 0) {
      const double angle = step * (axis.first_position + static_cast<double>(i));
      turn_re = std::cos(angle);
      turn_im = std::sin(angle);
    }
    re += axis.windowed[i] * turn_re;
    im += axis.windowed[i] * turn_im;
    const double next_re = turn_re * step_re - turn_im * step_im;
    turn_im = turn_re * step_im + turn_im * step_re;
    turn_re = next_re;
  }
  double offset = -std::atan2(im, re) / (2.0 * std::numbers::pi) * period;
  offset = std::fmod(offset, period);
  return offset < 0.0 ? offset + period : offset;
}

// The share of the band's energy that the period's harmonics hold, beyond the
// share of the band that their lobes cover and its spread by chance (see
// CellPeriod::confidence).
double explained_beyond_chance(const AxisSpectrum& axis, double period) {
  if (!axis.usable()) return 0.0;
  const double n = static_cast<double>(axis.padded);
  const auto band_lo = static_cast<std::size_t>(std::ceil(kConfidenceBandStart * n / period));
  const std::size_t band_hi = axis.padded / 2;
  if (band_lo >= band_hi) return 0.0;
  const auto lobe = static_cast<std::size_t>(std::ceil(kHannLobe * n / static_cast<double>(axis.windowed.size())));
  std::vector<char> in_lobe(band_hi - band_lo, 0);
  for (std::uint32_t m = 1; m / period < 0.5; ++m) {
    const auto c = static_cast<std::size_t>(std::lround(m * n / period));
    for (std::size_t k = c > lobe ? c - lobe : 0; k <= c + lobe; ++k)
      if (k >= band_lo && k < band_hi) in_lobe[k - band_lo] = 1;
  }
  double total = 0.0, held = 0.0;
  std::size_t lobe_bins = 0;
  for (std::size_t k = band_lo; k < band_hi; ++k) {
    const double energy = double(axis.magnitudes[k]) * axis.magnitudes[k];
    total += energy;
    if (in_lobe[k - band_lo]) {
      held += energy;
      ++lobe_bins;
    }
  }
  if (total <= 0.0) return 0.0;
  const double chance = static_cast<double>(lobe_bins) / static_cast<double>(band_hi - band_lo);
  if (chance >= 1.0) return 0.0;
  // How far chance alone spreads the share, from the band's independent bins (the
  // padding interpolates between them): over few cells the harmonics' lobes cover
  // much of a short band, and native art's edges fill them by chance far more often
  // than over many.
  const double bins = static_cast<double>(band_hi - band_lo) * static_cast<double>(axis.windowed.size()) / n;
  const double spread = std::sqrt(chance * (1.0 - chance) / bins);
  return std::clamp((held / total - chance - spread) / (1.0 - chance), 0.0, 1.0);
}

// The confidence of both axes: the weaker one, or the only one that can show the
// grid when the other is too short and it holds enough cells alone.
float axes_confidence(const Axes& axes, double period, std::size_t width, std::size_t height) {
  const bool x = axes.x.usable() && static_cast<double>(width) >= kMinCells * period,
             y = axes.y.usable() && static_cast<double>(height) >= kMinCells * period;
  double c = 0.0;
  if (x && y)
    c = std::min(explained_beyond_chance(axes.x, period), explained_beyond_chance(axes.y, period));
  else if (x && !axes.y.usable() && static_cast<double>(width) >= kMinCellsAlone * period)
    c = explained_beyond_chance(axes.x, period);
  else if (y && !axes.x.usable() && static_cast<double>(height) >= kMinCellsAlone * period)
    c = explained_beyond_chance(axes.y, period);
  return static_cast<float>(c);
}

// A period, snapped to the whole number whose grid would drift less than half a
// pixel from it over the longer axis.
double snapped(double period, std::size_t longest) {
  const double whole = std::round(period);
  return std::abs(period - whole) * (static_cast<double>(longest) / period) < kMaxSnapDrift ? whole : period;
}

struct AxisReading {
  CellPeriod period;
  Axes axes;
};

// The period of one pair of profiles; `position` is the line position of entry 0,
// `lo` and `hi_trim` the entries left out at the start and at the end.
template <class Rejected>
AxisReading read_profiles(const GradientProfiles& profiles, double position, std::size_t lo, std::size_t hi_trim,
                          const Rejected& rejected) {
  AxisReading r;
  auto axis = [&](const std::vector<float>& p) {
    return p.size() < lo + hi_trim ? AxisSpectrum{} : axis_spectrum(p, lo, p.size() - hi_trim, position + double(lo));
  };
  r.axes = {axis(profiles.columns), axis(profiles.rows)};
  const std::optional<double> best = best_period(r.axes, [&](double p) { return rejected(r.axes, p); });
  if (!best) return r;
  const std::size_t width = profiles.columns.size(), height = profiles.rows.size();
  const double size = snapped(refined_period(r.axes, *best), std::max(width, height));
  r.period.size = size;
  r.period.offset_x = phase_offset(r.axes.x, size);
  r.period.offset_y = phase_offset(r.axes.y, size);
  r.period.confidence = axes_confidence(r.axes, size, width, height);
  r.period.one_axis = !r.axes.x.usable() || !r.axes.y.usable();
  return r;
}

}  // namespace

namespace {

// The grid refitted to the borders that its lines found: each border placed on its
// edge, then a least-squares line through them (border against its index) on each
// axis; the size is the axes' mean slope weighted by their borders, each offset
// the mean residue from it. A period off by a thousandth drifts by a pixel over a
// thousand pixels, more than the placement's reach.
void refit(CellPeriod& period, const GradientProfiles& gradient) {
  struct Fit {
    double n = 0, si = 0, sb = 0, sii = 0, sib = 0;
    std::vector<std::pair<double, double>> points;
  };
  auto fit_axis = [&](std::uint32_t length, double offset, std::span<const float> profile) {
    Fit f;
    for (const std::uint32_t b : place_borders(length, period.size, offset, profile)) {
      if (b == 0 || b == length) continue;
      const double i = std::round((b - offset) / period.size);
      f.points.push_back({i, static_cast<double>(b)});
      f.n += 1, f.si += i, f.sb += b, f.sii += i * i, f.sib += i * b;
    }
    return f;
  };
  const Fit x = fit_axis(static_cast<std::uint32_t>(gradient.columns.size()), period.offset_x, gradient.columns);
  const Fit y = fit_axis(static_cast<std::uint32_t>(gradient.rows.size()), period.offset_y, gradient.rows);
  double slope_sum = 0.0, weight = 0.0;
  for (const Fit* f : {&x, &y}) {
    const double d = f->n * f->sii - f->si * f->si;
    if (f->n < 2 || d <= 0.0) continue;
    slope_sum += f->n * ((f->n * f->sib - f->si * f->sb) / d);
    weight += f->n;
  }
  if (weight == 0.0) return;
  const double size = slope_sum / weight;
  if (!(std::abs(size - period.size) < kMaxRefit * period.size)) return;
  auto offset_of = [&](const Fit& f, double old) {
    if (f.n == 0) return old;
    double residue = 0.0;
    for (const auto& [i, b] : f.points) residue += b - i * size;
    const double o = std::fmod(residue / f.n, size);
    return o < 0.0 ? o + size : o;
  };
  period.offset_x = offset_of(x, period.offset_x);
  period.offset_y = offset_of(y, period.offset_y);
  period.size = size;
}

}  // namespace

GradientProfiles curvature_profiles(ImageView image) {
  const std::uint32_t w = image.width, h = image.height;
  GradientProfiles out{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  if (w == 0 || h == 0) return out;
  auto stride_for = [](std::uint64_t lines, std::uint64_t length) {
    const std::uint64_t wanted = std::max<std::uint64_t>(1, kCurvatureSamples / std::max<std::uint64_t>(1, length));
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (lines + wanted - 1) / wanted));
  };
  run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
    constexpr int W = decltype(width)::value;
    using F = lanes::F32<W>;
    // |(a − 2·b) + c| of W entries at once: lane by lane what the single expression gives.
    auto bend = [] [[gnu::always_inline]] (const F& a, const F& b, const F& c) {
      return lanes::fabs((a - 2.0f * b) + c);
    };
    if (w >= 3) {
      // The sampled rows one by one, each entry's sum in increasing row order.
      std::vector<float> line(w);
      const std::uint32_t step = stride_for(h, w);
      for (std::uint32_t y = step / 2; y < h; y += step) {
        lanes::luma_of<W>(image.row(y), w, line.data());
        std::uint32_t x = 1;
        for (; x + W < w; x += W)
          lanes::store(&out.columns[x],
                       lanes::load<F>(&out.columns[x]) +
                           bend(lanes::load<F>(&line[x - 1]), lanes::load<F>(&line[x]), lanes::load<F>(&line[x + 1])));
        for (; x + 1 < w; ++x) out.columns[x] += std::fabs((line[x - 1] - 2.0f * line[x]) + line[x + 1]);
      }
    }
    if (h >= 3) {
      // The sampled columns' luma of a band of rows, column by column (the rows of
      // one column side by side), so that W rows' sums advance at once, each over
      // the sampled columns in increasing order.
      const std::uint32_t step = stride_for(w, h), first = step / 2;
      const std::size_t count = (w - first + step - 1) / step;
      constexpr std::uint32_t kBandRows = 64;
      constexpr std::size_t pitch = kBandRows + 2;  // a band's rows and the one on each side
      std::vector<float> band(count * pitch), sums(kBandRows);
      std::vector<std::uint8_t> pixels(count * 4);
      std::vector<float> lumas(count);
      for (std::uint32_t y0 = 1; y0 + 1 < h; y0 += kBandRows) {
        const std::uint32_t rows = std::min(kBandRows, h - 1 - y0);
        for (std::uint32_t i = 0; i < rows + 2; ++i) {
          const std::uint8_t* row = image.row(y0 - 1 + i);
          for (std::size_t j = 0; j < count; ++j) std::memcpy(&pixels[j * 4], row + (first + j * step) * 4, 4);
          lanes::luma_of<W>(pixels.data(), count, lumas.data());
          for (std::size_t j = 0; j < count; ++j) band[j * pitch + i] = lumas[j];
        }
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t j = 0; j < count; ++j) {
          const float* t = &band[j * pitch];
          std::uint32_t i = 0;
          for (; i + W <= rows; i += W)
            lanes::store(&sums[i], lanes::load<F>(&sums[i]) + bend(lanes::load<F>(t + i), lanes::load<F>(t + i + 1),
                                                                   lanes::load<F>(t + i + 2)));
          for (; i < rows; ++i) sums[i] += std::fabs((t[i] - 2.0f * t[i + 1]) + t[i + 2]);
        }
        std::copy_n(sums.begin(), rows, out.rows.begin() + y0);
      }
    }
  });
  return out;
}

CellPeriod find_cell_period(ImageView image, const GradientProfiles& gradient) {
  if (gradient.columns.size() < kMinAxisLength && gradient.rows.size() < kMinAxisLength) return {};
  // A strip thinner than two of the smallest cells has no border across its short
  // side to show cells by: it has no cell period, and its long side's spectra (at
  // four times its millions of entries) are not read.
  if (static_cast<double>(std::min(gradient.columns.size(), gradient.rows.size())) < 2 * kMinCellSize) return {};
  // Entry x of a gradient profile lies between pixels x and x + 1: line x + 1. The
  // last entry is always 0.
  // A whole period of the codec's blocks (JPEG's 8 × 8 with their 16 × 16 colour
  // blocks, lossy WebP's 4 × 4 in 16 × 16) whose lines lie at the image's corner is
  // the codec's grid, unless its blocks are flat as an upscale's cells are.
  using PerBlock = std::array<std::optional<bool>, kCodecBlocks.size()>;
  PerBlock flat_corner;
  // The answer for one reading's axes: every candidate near a block size asks the
  // same question of them (a long axis has thousands of such candidates, and each
  // phase costs a pass over the axis), so each block size is answered once.
  auto codec_grid_of_reading = [&](PerBlock& answers) {
    return [&](const Axes& axes, double p) {
      const double whole = std::round(p);
      const auto block = std::ranges::find(kCodecBlocks, whole);
      if (std::abs(p - whole) > kCodecPeriodTolerance || block == kCodecBlocks.end()) return false;
      const auto index = static_cast<std::size_t>(block - kCodecBlocks.begin());
      std::optional<bool>& answer = answers[index];
      if (answer) return *answer;
      auto at_corner = [&](const AxisSpectrum& axis) {
        if (!axis.usable()) return true;
        const double o = phase_offset(axis, whole);
        return std::min(o, whole - o) < kCornerReach;
      };
      answer = false;
      if (!at_corner(axes.x) || !at_corner(axes.y)) return false;
      // Both readings may ask about the same block size: its blocks are measured once.
      std::optional<bool>& flat = flat_corner[index];
      if (!flat) flat = flat_on_corner_grid(image, static_cast<std::uint32_t>(whole));
      answer = !*flat;
      return *answer;
    };
  };
  PerBlock sharp_answers, smooth_answers;
  const AxisReading sharp = read_profiles(gradient, 1.0, 0, 1, codec_grid_of_reading(sharp_answers));
  if (judged_upscaled(sharp.period.confidence)) {
    CellPeriod period = sharp.period;
    const double whole = std::round(period.size);
    refit(period, gradient);
    period.size = snapped(period.size, std::max(gradient.columns.size(), gradient.rows.size()));
    if (period.size == whole) {
      period.offset_x = std::round(period.offset_x);
      period.offset_y = std::round(period.offset_y);
    }
    return period;
  }
  // Entry x of a curvature profile is the centre of pixel x, at line x + 0.5, and
  // marks the centre of a cell: its borders lie half a cell away.
  const AxisReading smooth = read_profiles(curvature_profiles(image), 0.5, 1, 1, codec_grid_of_reading(smooth_answers));
  if (smooth.period.confidence <= sharp.period.confidence) return sharp.period;
  CellPeriod period = smooth.period;
  period.from_curvature = true;
  // The gradient's fundamental, where it shows, lies on the borders: on the edges of
  // sharp cells, and half a cell from the dips at the cell centres of smooth ramps.
  // The curvature peaks at the centres of a bilinear or bicubic upscale's cells but
  // on the borders of sharp or blurred cells, either side of each step, where it
  // holds twice the gradient: so the gradient's phase is taken where it is strong
  // beside the curvature, or where it agrees with the curvature's peaks. Otherwise
  // the borders lie half a cell from them. Only an axis with spectra can tell; the
  // cells are of one kind on both axes, so a short axis follows the other.
  const double f = 1.0 / period.size;
  auto edges_on_borders = [&](const AxisSpectrum& edges, const AxisSpectrum& bends,
                              double centre) -> std::optional<bool> {
    if (!edges.usable()) return std::nullopt;
    const double apart = std::abs(phase_offset(edges, period.size) - centre);
    const bool agrees = std::min(apart, period.size - apart) < kAgreeingPhase * period.size;
    return edges.excess(f) >= kStrongEdgeShare * bends.excess(f) || (agrees && edges.excess(f) >= kShownFundamental);
  };
  const std::optional<bool> on_x = edges_on_borders(sharp.axes.x, smooth.axes.x, smooth.period.offset_x);
  const std::optional<bool> on_y = edges_on_borders(sharp.axes.y, smooth.axes.y, smooth.period.offset_y);
  auto border_offset = [&](bool edges_there, const AxisSpectrum& edges, double centre) {
    return edges_there ? phase_offset(edges, period.size) : std::fmod(centre + 0.5 * period.size, period.size);
  };
  period.offset_x = border_offset(on_x.value_or(on_y.value_or(false)), sharp.axes.x, smooth.period.offset_x);
  period.offset_y = border_offset(on_y.value_or(on_x.value_or(false)), sharp.axes.y, smooth.period.offset_y);
  return period;
}

std::vector<std::uint32_t> place_borders(std::uint32_t length, double size, double offset,
                                         std::span<const float> profile) {
  std::vector<std::uint32_t> borders;
  if (length == 0 || size <= 0.0) return borders;
  // Predicted borders strictly inside the axis, each moved to the strongest of the
  // line positions beside it (entry b − 1 holds the edge at line b).
  auto strength = [&](std::int64_t b) {
    return b >= 1 && static_cast<std::size_t>(b) <= profile.size() ? profile[static_cast<std::size_t>(b - 1)] : -1.0f;
  };
  // Cells under 5 pixels are too narrow to tell a moved border from the art's edges.
  if (size < kMinRefinedCell) profile = {};
  std::vector<std::int64_t> lines;
  const double first = std::fmod(offset, size);
  for (std::uint64_t i = 0;; ++i) {
    const double t = first + static_cast<double>(i) * size;
    if (t >= static_cast<double>(length)) break;
    std::int64_t b = std::llround(t);
    if (b <= 0 || b >= static_cast<std::int64_t>(length)) continue;
    if (!profile.empty()) {
      const std::int64_t at = b;
      for (const std::int64_t d : {-1, 1})
        if (at + d > 0 && at + d < static_cast<std::int64_t>(length) && strength(at + d) > strength(b)) b = at + d;
    }
    if (!lines.empty() && b <= lines.back()) continue;
    lines.push_back(b);
  }
  if (lines.empty() || counts_as_edge_cell(static_cast<double>(lines.front()), size)) borders.push_back(0);
  for (const std::int64_t b : lines) borders.push_back(static_cast<std::uint32_t>(b));
  if (counts_as_edge_cell(length - borders.back(), size) || borders.size() == 1) borders.push_back(length);
  return borders;
}

}  // namespace quarvel
