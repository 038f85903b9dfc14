// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/scale/cell_period.h"
#include "engine/scale/exact_grid.h"
#include "engine/scale/grid_judgement.h"
#include "engine/scale/grid_lines.h"
#include "engine/scale/phase_bounds.h"
#include "engine/scale/spectrum.h"

namespace quarvel {
namespace {

constexpr std::size_t kCandidateCount = kMaxCandidateScale - kMinCandidateScale + 1;

// The harmonics of a scale that harmonic_score reads: the fundamental and five
// more, enough for the edges of blocks of any candidate size without reaching into
// the noise above them.
constexpr std::uint32_t kScoredHarmonics = 6;
// How much the edge profiles' autocorrelation at the scale adds to its harmonic
// score: half of it, weighted by the score itself, so that it reorders close
// candidates but cannot make one from nothing.
constexpr float kAutocorrelationWeight = 0.5f;
// The least share of the best that either term of a candidate's combined score
// counts as, so that one term at zero cannot erase the other; and the uniformity
// term of every candidate when all are equally flat.
constexpr float kMinTermShare = 0.05f;
constexpr float kEvenUniformityTerm = 0.5f;
// The candidates within this share of the best combined score are the peaks the
// choice is made among.
constexpr float kPeakShare = 0.8f;
// A larger peak displaces the choice only when it scores this much higher: a
// multiple of the true scale is about as flat and as regular.
constexpr float kLargerScaleMargin = 1.2f;

// A candidate scale's best phases (margin-relative) and their uniformity.
struct PhaseChoice {
  std::uint32_t phase_x = 0;
  std::uint32_t phase_y = 0;
  float uniformity = kNoBlocks;
};
struct Phase {
  std::uint32_t x;
  std::uint32_t y;
};

std::uint32_t phase_step(std::uint32_t scale) { return std::max(1u, scale / 3); }

// A phase of the search with what its block totals prove about its uniformity;
// the bound becomes exact once its pixels have been measured.
struct Contender {
  Phase phase;
  UniformityBound bound;
};

// The phases of one pass in visiting order: at most 25 coarse ones (scale 5), or
// the coarse best and up to 168 around it (scales 18 to 20).
struct Contenders {
  std::array<Contender, 170> list;  // only the first `size` are read
  std::size_t size = 0;
  void add(const Contender& c) { list[size++] = c; }
  void add(const PhaseBounds& bounds, std::uint32_t scale, Phase p) { add({p, bounds.bound(scale, p.x, p.y)}); }
};

// Coarse grid of phases, py outer and px inner.
Contenders coarse_phases(const PhaseBounds& bounds, std::uint32_t scale) {
  const std::uint32_t step = phase_step(scale);
  Contenders phases;
  for (std::uint32_t py = 0; py < scale; py += step)
    for (std::uint32_t px = 0; px < scale; px += step) phases.add(bounds, scale, {px, py});
  return phases;
}

// The coarse best, then its neighbourhood from −step to +step on each axis, wrapped
// modulo the scale (phases scale − step … scale − 1 lie next to 0), py outer and px
// inner. For scales of 6 and more the neighbourhood is at most `scale` wide, so no
// phase comes twice. The phases of the coarse grid (both offsets multiples of the
// step) are left out: the coarse pass visited them and none can beat its best.
Contenders refinement_phases(const PhaseBounds& bounds, std::uint32_t scale, const Contender& best) {
  Contenders phases;
  phases.add(best);
  const std::uint32_t step = phase_step(scale);
  for (std::uint32_t dy = 0; dy <= 2 * step; ++dy) {
    const std::uint32_t py = (best.phase.y + scale - step + dy) % scale;
    for (std::uint32_t dx = 0; dx <= 2 * step; ++dx) {
      const std::uint32_t px = (best.phase.x + scale - step + dx) % scale;
      if (px % step != 0 || py % step != 0) phases.add(bounds, scale, {px, py});
    }
  }
  return phases;
}

// The phase that the strict "less than" scan over `phases` keeps: the first that
// reaches the least value. A phase whose lower bound lies above a value that some
// phase is known to reach (the least upper bound) can be neither the least nor tied
// with it. When one phase is left it is the winner, measured only if `with_value`;
// otherwise those left are measured and scanned in visiting order.
const Contender& winner(ImageView image, std::uint32_t scale, Contenders& phases, bool with_value) {
  double ceiling = kNoBlocks;
  for (std::size_t j = 0; j < phases.size; ++j) ceiling = std::min(ceiling, phases.list[j].bound.upper);
  std::size_t left = 0, last = 0;
  for (std::size_t j = 0; j < phases.size; ++j)
    if (phases.list[j].bound.lower <= ceiling) {
      ++left;
      last = j;
    }
  auto measure = [&](Contender& c) {
    if (c.bound.exact) return;
    const float value = block_uniformity(image, scale, c.phase.x, c.phase.y);
    c.bound = {value, value, value};
  };
  if (left == 1) {
    if (with_value) measure(phases.list[last]);
    return phases.list[last];
  }
  std::size_t best = 0;
  float best_value = kNoBlocks;
  for (std::size_t j = 0; j < phases.size; ++j) {
    Contender& c = phases.list[j];
    if (c.bound.lower > ceiling) continue;
    measure(c);
    if (*c.bound.exact < best_value) {
      best_value = *c.bound.exact;
      best = j;
    }
  }
  return phases.list[best];
}

// The edge profiles' autocorrelations at every candidate scale, in ascending order.
struct EdgeAutocorrelations {
  std::vector<float> columns, rows;
};
EdgeAutocorrelations edge_autocorrelations(const EdgeProfiles& edges) {
  return {autocorrelations(edges.columns, kMinCandidateScale, kMaxCandidateScale),
          autocorrelations(edges.rows, kMinCandidateScale, kMaxCandidateScale)};
}

// `index` is the scale's in the candidate list.
float spectral_value(const EdgeProfiles& edges, std::span<const float> column_spectrum,
                     std::span<const float> row_spectrum, const EdgeAutocorrelations& correlations, std::size_t index,
                     std::uint32_t scale) {
  const float v = (harmonic_score(column_spectrum, edges.columns.size(), scale) +
                   harmonic_score(row_spectrum, edges.rows.size(), scale)) *
                  0.5f;
  const float ac = (correlations.columns[index] + correlations.rows[index]) * 0.5f;
  return ((std::max(ac, 0.0f) * v) * kAutocorrelationWeight) + v;
}

std::uint32_t candidate_scale(std::size_t index) { return kMinCandidateScale + static_cast<std::uint32_t>(index); }

// The phase search of one candidate: the coarse pass, then for scales of 6 and
// more the refinement around its best. Only the phases that the bounds cannot tell
// apart are measured, so the result is that of measuring every phase in order,
// first phase found on ties included.
PhaseChoice search_candidate(ImageView image, const PhaseBounds& bounds, std::uint32_t h) {
  if (h > bounds.largest_scale()) return {0, 0, kNoBlocks};
  Contenders coarse = coarse_phases(bounds, h);
  const bool refined = h >= 6;
  const Contender& coarse_best = winner(image, h, coarse, !refined);
  if (!refined) return {coarse_best.phase.x, coarse_best.phase.y, *coarse_best.bound.exact};
  Contenders around = refinement_phases(bounds, h, coarse_best);
  const Contender& best = winner(image, h, around, true);
  return {best.phase.x, best.phase.y, *best.bound.exact};
}

std::vector<PhaseChoice> search_phases(ImageView image, const RowRuns& runs, Execution execution) {
  const PhaseBounds bounds = PhaseBounds::measure(image, runs, execution);
  std::vector<PhaseChoice> choices(kCandidateCount);
  // Candidates side by side when parallel, the largest (the costliest) first.
  parallel_for(
      kCandidateCount,
      [&](std::size_t k) {
        const std::size_t i = kCandidateCount - 1 - k;
        choices[i] = search_candidate(image, bounds, candidate_scale(i));
      },
      execution == Execution::Parallel ? 0 : 1);
  return choices;
}

}  // namespace

float harmonic_score(std::span<const float> spectrum, std::size_t length, std::uint32_t scale) {
  if (length < kMinSpectrumLength || spectrum.size() < length / 2) return 0.0f;
  const std::size_t half = length / 2;
  double sum = 0.0;
  std::uint32_t counted = 0;
  for (std::uint32_t f = 1; f <= kScoredHarmonics; ++f) {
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

std::vector<ScalePeak> select_peaks(std::span<const ScaleCandidate> candidates, std::span<const float> combined,
                                    float threshold) {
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
  if (top_spectral <= 0.0f) {
    ScaleSearch fallback;
    fallback.candidates = std::move(candidates);
    return fallback;
  }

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
        spread > 0.0f ? std::max((u_max - candidates[i].uniformity) / spread, kMinTermShare) : kEvenUniformityTerm;
    const float spectral_term = std::max(candidates[i].spectral / top_spectral, kMinTermShare);
    combined[i] = std::sqrt(spectral_term * uniformity_term);
    best_combined = std::max(best_combined, combined[i]);
  }

  std::vector<ScalePeak> peaks = select_peaks(candidates, combined, best_combined * kPeakShare);
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const ScalePeak& a, const ScalePeak& b) { return a.candidate.scale < b.candidate.scale; });
  // A larger scale displaces the current choice only when it scores clearly higher
  // and is not a multiple of it (a multiple of the true scale is always as flat).
  const ScalePeak* current = &peaks.front();
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    const ScalePeak& p = peaks[i];
    if (combined[p.position] > combined[current->position] * kLargerScaleMargin &&
        p.candidate.scale % current->candidate.scale != 0)
      current = &p;
  }
  ScaleSearch chosen;
  chosen.scale = current->candidate.scale;
  chosen.phase_x = current->candidate.phase_x;
  chosen.phase_y = current->candidate.phase_y;
  chosen.candidates = std::move(candidates);
  return chosen;
}

namespace {

// The candidates and the choice among them from the edge profiles, their spectra
// (at least the bins below n / 2, as low_spectra gives them) and the phase search.
ScaleSearch scale_from(const EdgeProfiles& edges, std::span<const float> column_spectrum,
                       std::span<const float> row_spectrum, const EdgeAutocorrelations& correlations,
                       std::span<const PhaseChoice> phases) {
  std::vector<ScaleCandidate> candidates;
  candidates.reserve(kCandidateCount);
  for (std::size_t i = 0; i < kCandidateCount; ++i) {
    const std::uint32_t h = candidate_scale(i);
    candidates.push_back({h, phases[i].phase_x, phases[i].phase_y, phases[i].uniformity,
                          spectral_value(edges, column_spectrum, row_spectrum, correlations, i, h)});
  }
  return choose_scale(std::move(candidates));
}

// The spectral search (choose_scale among its candidates) with what it was made
// from that the judgement needs: with `gradient`, the luma-gradient profiles (one
// pass gives both kinds of profile) and the cell period they show, and with
// `grid_test` also their spectra's grid test. The profiles, their spectra (each
// length planned once), their autocorrelations and the period read from them are
// independent of the phase search: side by side when parallel, so that they cost
// no time of their own.
struct SpectralEvidence {
  ScaleSearch search;
  GradientProfiles gradient;
  CellPeriod period;
  bool grid_detected = false;
};
SpectralEvidence spectral_evidence(ImageView image, const RowRuns& runs, Execution execution, bool gradient,
                                   bool grid_test) {
  ImageProfiles profiles;
  std::vector<std::vector<float>> spectra;
  EdgeAutocorrelations correlations;
  CellPeriod period;
  std::vector<PhaseChoice> phases;
  side_by_side(
      execution,
      [&] {
        if (!gradient) {
          profiles.edges = edge_profiles(image, runs, execution);
          spectra = low_spectra({profiles.edges.columns, profiles.edges.rows});
        } else {
          profiles = image_profiles(image, runs, execution);
          spectra = grid_test ? low_spectra({profiles.edges.columns, profiles.edges.rows, profiles.gradient.columns,
                                             profiles.gradient.rows})
                              : low_spectra({profiles.edges.columns, profiles.edges.rows});
          period = find_cell_period(image, profiles.gradient);
        }
        correlations = edge_autocorrelations(profiles.edges);
      },
      [&] { phases = search_phases(image, runs, execution); });
  SpectralEvidence evidence{scale_from(profiles.edges, spectra[0], spectra[1], correlations, phases),
                            std::move(profiles.gradient), period};
  if (grid_test) evidence.grid_detected = grid_in_spectra(spectra[2], image.width, spectra[3], image.height);
  return evidence;
}

// with_cell_period with the period that find_cell_period found on the image.
ScaleSearch with_found_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient,
                              const CellPeriod& period);
// The search with the cells that a period above chance places, its nearest whole
// number (at least 3) the scale and the phases of its nearest whole grid, and the
// surer of its confidence and the lines' at the same scale.
ScaleSearch placed_by_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient,
                             const CellPeriod& period);

GridJudgement judged_cells(ImageView image, const ScaleSearch& search) {
  return judge_grid({false, search.confidence, flattest_cell_steps(image, search.cells)});
}

// The judgement of a non-exact image: the grid that the whole-number lines prove,
// or the spectral choice with its own fit, then with_cell_period.
ScaleSearch judged_search(ImageView image, SpectralEvidence evidence) {
  ScaleSearch search = std::move(evidence.search);
  std::vector<GridFit> fits = grid_fits(evidence.gradient);
  discount_codec_grid(image, evidence.gradient, fits);
  if (const std::optional<GridFit> grid = proven_grid(fits)) {
    const ScaleSearch at = at_offsets(image, grid->scale, grid->offset_x, grid->offset_y);
    search.scale = at.scale;
    search.phase_x = at.phase_x;
    search.phase_y = at.phase_y;
    search.confidence = fit_confidence(grid->fit);
  } else {
    search.confidence = fit_confidence(fits[search.scale - kMinCandidateScale].fit);
  }
  search.fits = std::move(fits);
  // The lines or the period found the regularity; the cells they placed show
  // whether it is a grid's. Where the lines' cells are not flat and the period's
  // other cells are (a fractional cell whose whole multiple the lines hold), the
  // period's grid is the image's.
  ScaleSearch chosen = with_found_period(image, search, evidence.gradient, evidence.period);
  GridJudgement judgement = judged_cells(image, chosen);
  if (judgement.rule == GridRule::CellsNotFlat && judged_upscaled(evidence.period.confidence)) {
    ScaleSearch by_period = placed_by_period(image, std::move(search), evidence.gradient, evidence.period);
    if (by_period.cells != chosen.cells) {
      const GridJudgement period_judgement = judged_cells(image, by_period);
      if (period_judgement.rule == GridRule::FlatCells) {
        chosen = std::move(by_period);
        judgement = period_judgement;
      }
    }
  }
  chosen.confidence = judgement.confidence;
  return chosen;
}

ScaleSearch exact_search(ImageView image, const ExactGrid& grid) {
  ScaleSearch search = at_offsets(image, grid.scale, grid.offset_x, grid.offset_y);
  search.confidence = 1.0f;
  search.exact = true;
  search.cells = uniform_cells(image, search);
  return search;
}

}  // namespace

ScaleSearch at_offsets(ImageView image, std::uint32_t k, std::uint32_t offset_x, std::uint32_t offset_y) {
  ScaleSearch search;
  search.scale = k;
  search.phase_x = (offset_x + k - (image.width / 6) % k) % k;
  search.phase_y = (offset_y + k - (image.height / 6) % k) % k;
  return search;
}

CellGrid uniform_cells(ImageView image, const ScaleSearch& search) {
  const GridOffsets offsets = grid_offsets(image, search);
  return {place_borders(image.width, search.scale, offsets.x), place_borders(image.height, search.scale, offsets.y)};
}

ScaleSearch with_cell_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient) {
  return with_found_period(image, std::move(search), gradient, find_cell_period(image, gradient));
}

namespace {

ScaleSearch with_found_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient,
                              const CellPeriod& period) {
  if (!judged_upscaled(period.confidence)) {
    search.cells = uniform_cells(image, search);
    return search;
  }
  const auto scale = std::max(kMinCandidateScale, static_cast<std::uint32_t>(std::lround(period.size)));
  // Against another whole grid that the lines prove, a period gives way unless it
  // is the surer and shown on both axes; a whole one also when either grid's cells
  // are small (the lines tell a grid from its divisors and multiples by the edges
  // on each line, which the spectra at the Nyquist limit of small cells cannot,
  // while a line that jitter spreads over its neighbours escapes the lines' count).
  // A fractional cell whose multiple is whole (7.5 and 15) repeats exactly on the
  // multiple's lines, which hold its edges as well as the cell's own would: there
  // the spectra, which see the cell's own harmonics, decide. But the curvature
  // peaks either side of every blurred edge, and its spectra can read a divisor of
  // the cells: a curvature period that divides the lines' grid gives way where the
  // lines hold its whole grid less well than their own. A period that is a multiple
  // of the lines' grid where the fits leave that multiple out (the lines between its
  // own hold edges too) repeats the art every few cells: its cells are not the art's.
  auto fit_at = [&](std::uint32_t k) {
    return search.fits.size() == kCandidateCount && k >= kMinCandidateScale && k <= kMaxCandidateScale
               ? search.fits[k - kMinCandidateScale].fit
               : 0.0f;
  };
  const bool whole = period.size == std::round(period.size);
  const auto lines = static_cast<double>(search.scale);
  const bool divides_lines = is_whole_multiple(lines, period.size);
  const bool fraction_of_lines = !whole && divides_lines;
  const bool curvature_divisor = divides_lines && period.from_curvature && fit_at(scale) < fit_at(search.scale);
  const bool multiple_of_lines = is_whole_multiple(period.size, lines) && fit_at(scale) == 0.0f;
  const bool small_whole = whole && std::min(period.size, lines) < kMinRefinedCell;
  if (scale != search.scale && judged_upscaled(search.confidence) &&
      (small_whole || period.one_axis || curvature_divisor || multiple_of_lines ||
       (period.confidence <= search.confidence && !fraction_of_lines))) {
    search.cells = uniform_cells(image, search);
    return search;
  }
  return placed_by_period(image, std::move(search), gradient, period);
}

ScaleSearch placed_by_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient,
                             const CellPeriod& period) {
  const auto scale = std::max(kMinCandidateScale, static_cast<std::uint32_t>(std::lround(period.size)));
  const std::span<const float> columns = period.from_curvature ? std::span<const float>{} : gradient.columns;
  const std::span<const float> rows = period.from_curvature ? std::span<const float>{} : gradient.rows;
  const float lines_confidence = scale == search.scale ? search.confidence : 0.0f;
  const ScaleSearch at = at_offsets(image, scale, static_cast<std::uint32_t>(std::lround(period.offset_x)) % scale,
                                    static_cast<std::uint32_t>(std::lround(period.offset_y)) % scale);
  search.scale = at.scale;
  search.phase_x = at.phase_x;
  search.phase_y = at.phase_y;
  search.confidence = std::max(period.confidence, lines_confidence);
  search.cells = {place_borders(image.width, period.size, period.offset_x, columns),
                  place_borders(image.height, period.size, period.offset_y, rows)};
  return search;
}

}  // namespace

ScaleSearch spectral_scale_search(ImageView image, Execution execution) {
  execution = execution_for(std::uint64_t{image.width} * image.height, execution);
  return spectral_evidence(image, row_runs(image, execution), execution, false, false).search;
}

ScaleSearch find_scale(ImageView image, Execution execution) {
  execution = execution_for(std::uint64_t{image.width} * image.height, execution);
  const RowRuns runs = row_runs(image, execution);
  if (const std::optional<ExactGrid> grid = exact_grid(image, runs)) return exact_search(image, *grid);
  return judged_search(image, spectral_evidence(image, runs, execution, true, false));
}

GridAndScale find_grid_and_scale(ImageView image, Execution execution) {
  execution = execution_for(std::uint64_t{image.width} * image.height, execution);
  const RowRuns runs = row_runs(image, execution);
  if (const std::optional<ExactGrid> grid = exact_grid(image, runs)) {
    const GradientProfiles gradient = gradient_profiles(image, runs, execution);
    const std::vector<std::vector<float>> spectra = low_spectra({gradient.columns, gradient.rows});
    return {grid_in_spectra(spectra[0], image.width, spectra[1], image.height), exact_search(image, *grid)};
  }
  SpectralEvidence evidence = spectral_evidence(image, runs, execution, true, true);
  const bool grid_detected = evidence.grid_detected;
  return {grid_detected, judged_search(image, std::move(evidence))};
}

GridOffsets grid_offsets(ImageView searched, const ScaleSearch& search) {
  if (search.scale == 0) return {};
  return {static_cast<std::uint32_t>((std::uint64_t{searched.width / 6} + search.phase_x) % search.scale),
          static_cast<std::uint32_t>((std::uint64_t{searched.height / 6} + search.phase_y) % search.scale)};
}

}  // namespace quarvel
