// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/row_runs.h"

#include <algorithm>
#include <cstring>

namespace quarvel {

RowRuns row_runs(ImageView image, Execution execution) {
  RowRuns runs;
  // A zero-width image counts as having no rows, so it gets no runs at all.
  runs.height = image.width == 0 ? 0 : image.height;
  if (runs.height == 0) return runs;
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  // One flag per row, so that bands of rows may be compared side by side.
  std::vector<std::uint8_t> repeats(runs.height, 0);
  // Each range holds about 1 MiB of rows, and at least one: width 1024 gives 4096-byte rows, so
  // 256 rows per range.
  parallel_ranges(runs.height - 1, std::max<std::size_t>(1, (std::size_t{1} << 20) / row_bytes), execution,
                  [&](std::size_t begin, std::size_t end) {
                    // The ranges cover 0 to height − 2, so shifting by one compares every row y ≥
                    // 1 with row y − 1.
                    for (std::size_t y = begin + 1; y < end + 1; ++y)
                      repeats[y] = std::memcmp(image.row(static_cast<std::uint32_t>(y)),
                                               image.row(static_cast<std::uint32_t>(y - 1)), row_bytes) == 0;
                  });
  // Row 0's flag is never set, so row 0 always starts the first run.
  for (std::uint32_t y = 0; y < runs.height; ++y)
    if (!repeats[y]) runs.starts.push_back(y);
  return runs;
}

}  // namespace quarvel
