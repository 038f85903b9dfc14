// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/search_memo.h"

#include <cstring>

namespace quarvel {

ScaleSearchMemo::ScaleSearchMemo(std::size_t entries, std::size_t bytes) : max_entries_(entries), max_bytes_(bytes) {}

// Equal only when the size matches and every row read through row() matches the packed copy, width
// × 4 bytes a row.
bool ScaleSearchMemo::Entry::holds(ImageView image) const {
  if (image.width != width || image.height != height) return false;
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    if (std::memcmp(image.row(y), pixels.data() + y * row_bytes, row_bytes) != 0) return false;
  return true;
}

GridAndScale ScaleSearchMemo::search(ImageView image, Execution execution) {
  const std::size_t size = std::size_t{image.width} * image.height * 4;
  {
    const std::lock_guard lock(mutex_);
    for (auto e = entries_.begin(); e != entries_.end(); ++e)
      if (e->holds(image)) {
        // Moving the hit to the front keeps the list in recency order, so eviction always takes
        // from the back.
        entries_.splice(entries_.begin(), entries_, e);
        return e->result;
      }
  }
  // Searched outside the lock, so other threads' lookups are not held up meanwhile.
  GridAndScale result = find_grid_and_scale(image, execution);
  // Too large to keep: at the default 64 MiB, a 4096 × 4096 image (exactly 64 MiB) is kept, one
  // row more is not.
  if (size > max_bytes_ || max_entries_ == 0) return result;
  Entry entry{image.width, image.height, std::vector<std::uint8_t>(size), result};
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(entry.pixels.data() + y * row_bytes, image.row(y), row_bytes);
  const std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.holds(image)) return result;  // kept meanwhile by another thread
  // Evicts least recently used entries until both the count and the byte total leave room; with
  // four of four kept, one goes.
  while (!entries_.empty() && (entries_.size() >= max_entries_ || bytes_ + size > max_bytes_)) {
    bytes_ -= entries_.back().pixels.size();
    entries_.pop_back();
  }
  bytes_ += size;
  entries_.push_front(std::move(entry));
  return result;
}

std::size_t ScaleSearchMemo::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

GridAndScale find_grid_and_scale(ImageView image, Execution execution, ScaleSearchMemo* memo) {
  return memo ? memo->search(image, execution) : find_grid_and_scale(image, execution);
}

}  // namespace quarvel
