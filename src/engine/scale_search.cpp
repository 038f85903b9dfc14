#include "engine/scale_search.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "engine/phase_bounds.h"
#include "engine/pixel_lanes.h"
#include "engine/spectrum.h"

namespace quarvel {
namespace {

constexpr std::size_t kCandidateCount = kMaxCandidateScale - kMinCandidateScale + 1;
constexpr std::size_t kPixelsPerChunk = 1 << 16;

// 1 when both pixels are opaque (alpha above 128), else 0.
inline std::uint32_t opaque_pair(const std::uint8_t* a, const std::uint8_t* b) {
  return static_cast<std::uint32_t>(a[3] > 128) & static_cast<std::uint32_t>(b[3] > 128);
}

// 1 when the largest channel difference between two pixels is 3 or more.
inline std::uint32_t edge_between(const std::uint8_t* a, const std::uint8_t* b) {
  const int dr = std::abs(int{a[0]} - int{b[0]});
  const int dg = std::abs(int{a[1]} - int{b[1]});
  const int db = std::abs(int{a[2]} - int{b[2]});
  return static_cast<std::uint32_t>(std::max(dr, std::max(dg, db)) > 2);
}

// All ones in the lanes where both pixels are opaque.
[[gnu::always_inline]] inline lanes::I32 opaque_pairs(const lanes::U32& a, const lanes::U32& b) {
  return lanes::opaque(a) & lanes::opaque(b);
}

// All ones in the lanes whose largest channel difference is 3 or more.
[[gnu::always_inline]] inline lanes::I32 edges_between(const lanes::U32& a, const lanes::U32& b) {
  lanes::I32 edge{};
  for (int k = 0; k < 3; ++k) edge |= lanes::above(lanes::abs(lanes::channel(a, k) - lanes::channel(b, k)), 2);
  return edge;
}

// counts[0 … kWidth − 1] += 1 where mask is all ones.
[[gnu::always_inline]] inline void add_counts(std::uint32_t* counts, const lanes::I32& mask) {
  lanes::store_counts(counts, lanes::load_counts(counts) - reinterpret_cast<const lanes::U32&>(mask));
}

std::vector<float> fractions(const std::vector<std::uint32_t>& edges,
                             const std::vector<std::uint32_t>& pairs) {
  std::vector<float> out(edges.size(), 0.0f);
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (pairs[i] != 0) out[i] = static_cast<float>(edges[i]) / static_cast<float>(pairs[i]);
  return out;
}

struct Phase {
  std::uint32_t x;
  std::uint32_t y;
};

std::uint32_t phase_step(std::uint32_t scale) { return std::max(1u, scale / 3); }

// Coarse grid of phases, py outer and px inner.
std::vector<Phase> coarse_phases(std::uint32_t scale) {
  const std::uint32_t step = phase_step(scale);
  std::vector<Phase> phases;
  for (std::uint32_t py = 0; py < scale; py += step)
    for (std::uint32_t px = 0; px < scale; px += step) phases.push_back({px, py});
  return phases;
}

// The neighbourhood of the coarse best within ±step, clipped to [0, scale);
// empty for scales below 6, which are not refined.
std::vector<Phase> refinement_phases(std::uint32_t scale, Phase best) {
  std::vector<Phase> phases;
  if (scale < 6) return phases;
  const std::int64_t step = phase_step(scale);
  const std::int64_t h = scale;
  const std::int64_t y0 = std::max<std::int64_t>(0, best.y - step);
  const std::int64_t y1 = std::min<std::int64_t>(h, best.y + step + 1);
  const std::int64_t x0 = std::max<std::int64_t>(0, best.x - step);
  const std::int64_t x1 = std::min<std::int64_t>(h, best.x + step + 1);
  for (std::int64_t py = y0; py < y1; ++py)
    for (std::int64_t px = x0; px < x1; ++px)
      phases.push_back({static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)});
  return phases;
}

// The running minimum of the phase search: strictly lower values win, so the
// phase met first keeps a tie.
struct PhaseBest {
  float value = kNoBlocks;
  Phase phase{0, 0};
  void offer(float u, Phase p) {
    if (u < value) {
      value = u;
      phase = p;
    }
  }
};

struct AxisSpectra {
  EdgeProfiles profiles;
  std::vector<float> columns;  // spectrum of profiles.columns
  std::vector<float> rows;
};

float spectral_value(const AxisSpectra& s, std::uint32_t scale) {
  const float v = (harmonic_score(s.columns, s.profiles.columns.size(), scale) +
                   harmonic_score(s.rows, s.profiles.rows.size(), scale)) *
                  0.5f;
  const float ac = (autocorrelation(s.profiles.columns, scale) +
                    autocorrelation(s.profiles.rows, scale)) *
                   0.5f;
  return ((std::max(ac, 0.0f) * v) * 0.5f) + v;
}

std::uint32_t candidate_scale(std::size_t index) {
  return kMinCandidateScale + static_cast<std::uint32_t>(index);
}

// The phase search of one candidate. A phase whose lower bound lies above a value
// that some phase of the pass is known to reach (its upper bound, or the best
// value already measured) can be neither the least nor tied with it, so it cannot
// change the outcome of the strict "less than" scan; every other phase is measured
// exactly and offered in visiting order, which gives the sequential result, first
// phase found on ties included. A refinement phase on the coarse grid (both offsets
// multiples of the step) was offered in the coarse pass already and cannot beat its
// best, so it is skipped.
PhaseBest search_phases(ImageView image, const PhaseBounds& bounds, std::uint32_t h) {
  PhaseBest best;
  auto offer_survivors = [&](const std::vector<Phase>& phases, double ceiling) {
    std::vector<UniformityBound> known;
    for (Phase p : phases) {
      known.push_back(bounds.bound(h, p.x, p.y));
      ceiling = std::min(ceiling, known.back().upper);
    }
    for (std::size_t j = 0; j < phases.size(); ++j) {
      if (known[j].lower > ceiling) continue;
      const Phase p = phases[j];
      best.offer(known[j].exact ? *known[j].exact : block_uniformity(image, h, p.x, p.y), p);
    }
  };
  offer_survivors(coarse_phases(h), kNoBlocks);
  const std::uint32_t step = phase_step(h);
  std::vector<Phase> fresh;
  for (Phase p : refinement_phases(h, best.phase))
    if (p.x % step != 0 || p.y % step != 0) fresh.push_back(p);
  offer_survivors(fresh, best.value);
  return best;
}

// Every candidate's phase search; candidates side by side when parallel, the
// largest (the costliest) first.
std::vector<PhaseBest> search_all_phases(ImageView image, Execution execution) {
  const PhaseBounds bounds = PhaseBounds::measure(image, execution);
  std::vector<PhaseBest> bests(kCandidateCount);
  parallel_for(kCandidateCount, [&](std::size_t k) {
    const std::size_t i = kCandidateCount - 1 - k;
    bests[i] = search_phases(image, bounds, candidate_scale(i));
  }, execution == Execution::Parallel ? 0 : 1);
  return bests;
}

}  // namespace

namespace {

// Horizontal pairs (x, x + 1) of one row for x in [begin, end): counts into pairs[x + 1]
// and edges[x + 1].
void count_row_pairs(const std::uint8_t* row, std::size_t begin, std::size_t end, std::uint32_t* pairs,
                     std::uint32_t* edges) {
  std::size_t x = begin;
  for (; x + lanes::kWidth <= end; x += lanes::kWidth) {
    const lanes::U32 a = lanes::load_pixels(row + x * 4), b = lanes::load_pixels(row + x * 4 + 4);
    const lanes::I32 pair = opaque_pairs(a, b);
    add_counts(&pairs[x + 1], pair);
    add_counts(&edges[x + 1], pair & edges_between(a, b));
  }
  for (; x < end; ++x) {
    const std::uint32_t pair = opaque_pair(row + x * 4, row + x * 4 + 4);
    pairs[x + 1] += pair;
    edges[x + 1] += pair & edge_between(row + x * 4, row + x * 4 + 4);
  }
}

// Vertical pairs between a row and the one above it, over the whole width.
std::pair<std::uint32_t, std::uint32_t> count_column_pairs(const std::uint8_t* above, const std::uint8_t* row,
                                                           std::size_t w) {
  lanes::I32 pair_lanes{}, edge_lanes{};
  std::size_t x = 0;
  for (; x + lanes::kWidth <= w; x += lanes::kWidth) {
    const lanes::U32 a = lanes::load_pixels(above + x * 4), b = lanes::load_pixels(row + x * 4);
    const lanes::I32 pair = opaque_pairs(a, b);
    pair_lanes -= pair;
    edge_lanes -= pair & edges_between(a, b);
  }
  std::uint32_t pairs = 0, edges = 0;
  for (int j = 0; j < lanes::kWidth; ++j) {
    pairs += static_cast<std::uint32_t>(pair_lanes[j]);
    edges += static_cast<std::uint32_t>(edge_lanes[j]);
  }
  for (; x < w; ++x) {
    const std::uint32_t pair = opaque_pair(above + x * 4, row + x * 4);
    pairs += pair;
    edges += pair & edge_between(above + x * 4, row + x * 4);
  }
  return {pairs, edges};
}

// Up to this width a band of rows keeps its own column counts, so that the image is
// read once; wider images count columns and rows in two passes instead.
constexpr std::size_t kBandedEdgeWidth = 1 << 16;

}  // namespace

EdgeProfiles edge_profiles(ImageView image, Execution execution) {
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  std::vector<std::uint32_t> ex(w, 0), cx(w, 0), ey(h, 0), cy(h, 0);
  if (w == 0 || h == 0) return {fractions(ex, cx), fractions(ey, cy)};
  auto row_at = [&](std::size_t y) { return image.row(static_cast<std::uint32_t>(y)); };
  auto count_rows = [&](std::size_t y) {
    const auto [pairs, edges] = count_column_pairs(row_at(y - 1), row_at(y), w);
    cy[y] = pairs;
    ey[y] = edges;
  };

  // Row entries belong to one row each. Column entries are integer counts, which a
  // band of rows may gather on its own and add in afterwards, in any order.
  if (w <= kBandedEdgeWidth) {
    std::mutex merge_mutex;
    parallel_ranges(h, std::max<std::size_t>(1, kPixelsPerChunk / w), execution, [&](std::size_t y0, std::size_t y1) {
      std::vector<std::uint32_t> pairs(w, 0), edges(w, 0);
      for (std::size_t y = y0; y < y1; ++y) {
        count_row_pairs(row_at(y), 0, w - 1, pairs.data(), edges.data());
        if (y > 0) count_rows(y);
      }
      std::lock_guard lock(merge_mutex);
      for (std::size_t x = 0; x < w; ++x) {
        cx[x] += pairs[x];
        ex[x] += edges[x];
      }
    });
    return {fractions(ex, cx), fractions(ey, cy)};
  }
  parallel_ranges(w - 1, std::max<std::size_t>(128, kPixelsPerChunk / h), execution,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t y = 0; y < h; ++y) count_row_pairs(row_at(y), begin, end, cx.data(), ex.data());
                  });
  parallel_ranges(h - 1, std::max<std::size_t>(1, kPixelsPerChunk / w), execution,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t y = begin + 1; y < end + 1; ++y) count_rows(y);
                  });
  return {fractions(ex, cx), fractions(ey, cy)};
}

float harmonic_score(std::span<const float> spectrum, std::size_t length, std::uint32_t scale) {
  if (length < 20 || spectrum.size() < length) return 0.0f;
  const std::size_t half = length / 2;
  double sum = 0.0;
  std::uint32_t counted = 0;
  for (std::uint32_t f = 1; f <= 6; ++f) {
    const double t_exact = (static_cast<double>(length) * f) / scale;
    const auto t = static_cast<std::size_t>(std::round(t_exact));  // half away from zero
    if (t == 0 || t >= half) break;
    float m = 0.0f;
    for (std::size_t k = t - 1; k <= t + 1; ++k)
      if (k < half) m = std::max(m, spectrum[k]);
    sum += (1.0 / f) * static_cast<double>(m);
    ++counted;
  }
  return counted == 0 ? 0.0f : static_cast<float>(sum / counted);
}

std::vector<ScalePeak> select_peaks(std::span<const ScaleCandidate> candidates,
                                    std::span<const float> combined, float threshold) {
  std::vector<ScalePeak> peaks;
  for (std::size_t i = 0; i < candidates.size() && i < combined.size(); ++i)
    if (combined[i] >= threshold) peaks.push_back({i, candidates[i]});
  return peaks;
}

ScaleSearch choose_scale(std::vector<ScaleCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ScaleCandidate& a, const ScaleCandidate& b) { return a.scale < b.scale; });
  float top_spectral = 0.0f;
  for (const auto& c : candidates) top_spectral = std::max(top_spectral, c.spectral);
  if (top_spectral <= 0.0f) return {kFallbackScale, 0, 0, std::move(candidates)};

  float u_min = kNoBlocks;
  float u_max = 0.0f;
  for (const auto& c : candidates) {
    u_min = std::min(u_min, c.uniformity);
    u_max = std::max(u_max, c.uniformity);
  }
  const float spread = u_max - u_min;

  std::vector<float> combined(candidates.size());
  float best_combined = 0.0f;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const float uniformity_term =
        spread > 0.0f ? std::max((u_max - candidates[i].uniformity) / spread, 0.05f) : 0.5f;
    const float spectral_term = std::max(candidates[i].spectral / top_spectral, 0.05f);
    combined[i] = std::sqrt(spectral_term * uniformity_term);
    best_combined = std::max(best_combined, combined[i]);
  }

  std::vector<ScalePeak> peaks = select_peaks(candidates, combined, best_combined * 0.8f);
  std::stable_sort(peaks.begin(), peaks.end(), [](const ScalePeak& a, const ScalePeak& b) {
    return a.candidate.scale < b.candidate.scale;
  });
  // A larger scale displaces the current choice only when it scores clearly higher
  // and is not a multiple of it (a multiple of the true scale is always as flat).
  const ScalePeak* current = &peaks.front();
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    const ScalePeak& p = peaks[i];
    if (combined[p.position] > combined[current->position] * 1.2f &&
        p.candidate.scale % current->candidate.scale != 0)
      current = &p;
  }
  return {current->candidate.scale, current->candidate.phase_x, current->candidate.phase_y,
          std::move(candidates)};
}

ScaleSearch find_scale(ImageView image, Execution execution) {
  // The spectral evidence and the phase search are independent: side by side when parallel.
  AxisSpectra spectra;
  std::vector<PhaseBest> bests;
  parallel_for(2, [&](std::size_t part) {
    if (part == 0) {
      spectra.profiles = edge_profiles(image, execution);
      spectra.columns = magnitude_spectrum(spectra.profiles.columns);
      spectra.rows = magnitude_spectrum(spectra.profiles.rows);
      return;
    }
    bests = search_all_phases(image, execution);
  }, execution == Execution::Parallel ? 2 : 1);

  std::vector<ScaleCandidate> candidates;
  candidates.reserve(kCandidateCount);
  for (std::size_t i = 0; i < kCandidateCount; ++i) {
    const std::uint32_t h = candidate_scale(i);
    candidates.push_back({h, bests[i].phase.x, bests[i].phase.y, bests[i].value, spectral_value(spectra, h)});
  }
  return choose_scale(std::move(candidates));
}

GridOffsets grid_offsets(ImageView searched, const ScaleSearch& search) {
  if (search.scale == 0) return {};
  return {static_cast<std::uint32_t>((std::uint64_t{searched.width / 6} + search.phase_x) % search.scale),
          static_cast<std::uint32_t>((std::uint64_t{searched.height / 6} + search.phase_y) % search.scale)};
}

}  // namespace quarvel
