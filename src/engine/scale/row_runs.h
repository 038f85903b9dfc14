// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Upscaled pixel art repeats every row of art pixels scale times over. The runs of
// identical consecutive rows let the per-row work of the scale detection be done
// once per run: a repeated row adds what its first row added, and its difference
// from the row above is zero. Internal to the engine.
#include <cstdint>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

struct RowRuns {
  // First row of each run, in increasing order; the first is row 0 (none for an
  // image without rows).
  std::vector<std::uint32_t> starts;
  std::uint32_t height = 0;

  std::size_t size() const { return starts.size(); }
  std::uint32_t start(std::size_t run) const { return starts[run]; }
  // One past the run's last row.
  std::uint32_t end(std::size_t run) const { return run + 1 < starts.size() ? starts[run + 1] : height; }
  std::uint32_t length(std::size_t run) const { return end(run) - start(run); }
};

// The runs of rows whose pixels are byte for byte those of the row above.
RowRuns row_runs(ImageView image, Execution execution = Execution::Parallel);

}  // namespace quarvel
