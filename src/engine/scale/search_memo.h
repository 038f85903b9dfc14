// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The searches of the last few images, kept so that the paths one image takes in
// turn (its detection, the editor's preview and Save with the suggested size, the
// downscale) search its pixels once. An entry is found by the very pixels searched,
// compared byte for byte with a copy it keeps, so a hit is the search that these
// pixels give, bit for bit.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "engine/image/rgba_image.h"
#include "engine/parallel/parallel_for.h"
#include "engine/scale/scale_search.h"

namespace quarvel {

class ScaleSearchMemo {
 public:
  // At most `entries` searches, whose copies of pixels hold at most `bytes` in all;
  // an image larger than that is searched every time.
  explicit ScaleSearchMemo(std::size_t entries = 4, std::size_t bytes = std::size_t{64} << 20);

  // find_grid_and_scale of the image: the kept search when these pixels were
  // searched before (the most recent entry then), else the search made now and
  // kept, the least recently used ones given up to make room. Safe to call from
  // several threads; two threads that miss on one image both search it.
  GridAndScale search(ImageView image, Execution execution = Execution::Parallel);

  // How many searches are kept.
  std::size_t size() const;

 private:
  struct Entry {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // rows packed
    GridAndScale result;
    bool holds(ImageView image) const;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
  std::size_t max_entries_, max_bytes_, bytes_ = 0;
};

// The search of the image through `memo`, or afresh without one.
GridAndScale find_grid_and_scale(ImageView image, Execution execution, ScaleSearchMemo* memo);

}  // namespace quarvel
