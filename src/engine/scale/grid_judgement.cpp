// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/grid_judgement.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

// Lines read across each axis: enough steps for a stable sum on any image, few
// enough to cost nothing beside the search.
constexpr std::uint32_t kSampledLines = 160;
// A reading counts for how far it rises above this many times the median of the
// readings that should be flat (the noise, in an upscale) plus the levels that
// rounding and a codec add to every pixel. That median is taken as noise up to the
// level of noise of σ 10 or so; beyond it the cells are busy inside, not noisy,
// and the floor must not hide what makes them so.
constexpr int kNoiseMultiple = 2;
constexpr int kRoundingLevels = 2;
constexpr int kMaxNoiseReading = 12;
constexpr std::uint32_t kWideCell = 7;

// The largest channel difference between two pixels, alpha included; fully
// transparent pixels are all one colour whatever their colour bytes.
int step(const std::uint8_t* a, const std::uint8_t* b) {
  if (a[3] == 0 && b[3] == 0) return 0;
  int d = std::abs(a[3] - b[3]);
  const bool a_seen = a[3] != 0, b_seen = b[3] != 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs((a_seen ? a[c] : 0) - (b_seen ? b[c] : 0)));
  return d;
}

// The largest channel second difference over three pixels in a row.
int bend(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c) {
  if (a[3] == 0 && b[3] == 0 && c[3] == 0) return 0;
  auto value = [](const std::uint8_t* p, int channel) { return p[3] == 0 && channel < 3 ? 0 : p[channel]; };
  int d = 0;
  for (int ch = 0; ch < 4; ++ch) d = std::max(d, std::abs(value(a, ch) - 2 * value(b, ch) + value(c, ch)));
  return std::min(d, 255);
}

// The centre and border readings of one axis: along `lines` sampled lines, for each
// cell between `borders`, the reading at its centre and, past the axis's start, the
// reading across its first border. Sharp cells read the step between the two pixels
// either side of the middle and of the border; smooth cells the bend of the three
// pixels around them. `pixel(line, position)` is the pixel at that place.
template <typename Pixel>
void axis_steps(std::span<const std::uint32_t> borders, std::uint32_t lines, std::uint32_t length, CellModel model,
                Pixel pixel, std::vector<std::uint8_t>& inside, std::vector<std::uint8_t>& across) {
  if (borders.size() < 2 || lines == 0) return;
  const std::uint32_t sampled = std::min(lines, kSampledLines);
  for (std::uint32_t i = 0; i < sampled; ++i) {
    const std::uint32_t line = static_cast<std::uint32_t>((std::uint64_t{2 * i + 1} * lines) / (2 * sampled));
    auto reading = [&](std::uint32_t at) {
      if (model == CellModel::Sharp) return step(pixel(line, at - 1), pixel(line, at));
      return bend(pixel(line, at - 1), pixel(line, at), pixel(line, at + 1));
    };
    for (std::size_t c = 0; c + 1 < borders.size(); ++c) {
      const std::uint32_t begin = borders[c], end = borders[c + 1];
      const std::uint32_t middle = (begin + end) / 2;
      if (end - begin < 2 || begin == 0 || middle + 1 >= length) continue;
      // A cell of 7 pixels or more reads its three middle places, so that a border
      // of cells half its size, a pixel off its middle where they alternate 7 and
      // 8 pixels wide, does not pass unseen.
      int centre_reading = reading(middle);
      if (end - begin >= kWideCell && model == CellModel::Sharp)
        centre_reading = std::max({centre_reading, reading(middle - 1), reading(middle + 1)});
      const auto centre = static_cast<std::uint8_t>(centre_reading);
      const std::uint8_t border = static_cast<std::uint8_t>(reading(begin));
      // A sharp cell is flat at its centre and steps at its border; a smooth cell
      // runs straight across its border and bends at its centre.
      inside.push_back(model == CellModel::Sharp ? centre : border);
      across.push_back(model == CellModel::Sharp ? border : centre);
    }
  }
}

double excess(std::span<const std::uint8_t> steps, int floor) {
  double sum = 0;
  for (const std::uint8_t s : steps) sum += std::max(0, s - floor);
  return sum;
}

}  // namespace

CellSteps cell_steps(ImageView image, const CellGrid& grid, CellModel model) {
  std::vector<std::uint8_t> inside, across;
  std::span<const std::uint32_t> columns = grid.columns, rows = grid.rows;
  // Borders beyond the image (a grid of another image) are not read.
  while (!columns.empty() && columns.back() > image.width) columns = columns.first(columns.size() - 1);
  while (!rows.empty() && rows.back() > image.height) rows = rows.first(rows.size() - 1);
  axis_steps(
      columns, image.height, image.width, model, [&](std::uint32_t y, std::uint32_t x) { return image.at(x, y); },
      inside, across);
  axis_steps(
      rows, image.width, image.height, model, [&](std::uint32_t x, std::uint32_t y) { return image.at(x, y); }, inside,
      across);
  if (inside.empty()) return {};
  std::vector<std::uint8_t> sorted = inside;
  auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  const int floor = kNoiseMultiple * std::min<int>(*middle, kMaxNoiseReading) + kRoundingLevels;
  return {excess(inside, floor), excess(across, floor)};
}

CellSteps flattest_cell_steps(ImageView image, const CellGrid& grid) {
  const CellSteps sharp = cell_steps(image, grid, CellModel::Sharp);
  const CellSteps smooth = cell_steps(image, grid, CellModel::Smooth);
  return smooth.ratio() < sharp.ratio() ? smooth : sharp;
}

GridJudgement judge_grid(const GridEvidence& evidence) {
  if (evidence.exact) return {GridRule::ExactGrid, 1.0f};
  if (!judged_upscaled(evidence.regularity)) return {GridRule::NoRegularity, evidence.regularity};
  if (evidence.steps.ratio() >= kNotFlatRatio) return {GridRule::CellsNotFlat, 0.0f};
  return {GridRule::FlatCells, evidence.regularity};
}

}  // namespace quarvel
