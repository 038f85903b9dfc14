#pragma once
// Summed-area table of the scale search's first pass: per block, the opaque pixel
// count, the channel sums and the sum of squared channels, each an exact integer,
// in constant time whatever the block's size. Built once per search and shared by
// every scale and phase it evaluates. Internal to the engine.
#include <cstdint>
#include <optional>

#include "engine/large_buffer.h"
#include "engine/parallel_for.h"
#include "engine/rgba_image.h"

namespace quarvel {

// Integer totals over the opaque (alpha > 128) pixels of one block.
struct BlockTotals {
  std::uint32_t opaque = 0;
  std::uint32_t sum_r = 0, sum_g = 0, sum_b = 0;
  std::uint32_t sum_squares = 0;  // Σ R² + G² + B²
  bool operator==(const BlockTotals&) const = default;
};

class BlockSumTable {
 public:
  // Blocks up to this side are answered exactly (the packed fields cannot overflow).
  static constexpr std::uint32_t kMaxBlock = 20;

  // A table over the rectangle [left, left + width) × [top, top + height) of the image;
  // none when it would need more than `max_bytes`.
  static std::optional<BlockSumTable> build(const RgbaImage& image, std::uint32_t left, std::uint32_t top,
                                            std::uint32_t width, std::uint32_t height, std::uint64_t max_bytes,
                                            Execution execution);

  // Totals of the s × s block whose top-left pixel is (x, y) in image coordinates;
  // the block lies inside the table's rectangle and s ≤ kMaxBlock.
  BlockTotals block(std::uint32_t x, std::uint32_t y, std::uint32_t s) const;

 private:
  std::uint32_t left_ = 0, top_ = 0, stride_ = 0;
  // Per entry, sums over the rectangle above and left of it, modulo 2^64 and 2^32:
  // count, R, G, B packed as 9 + 17 + 17 + 17 bits (a block's true sums fit their
  // fields, so its packed difference decodes exactly), and the squares apart.
  LargeBuffer<std::uint64_t> packed_;
  LargeBuffer<std::uint32_t> squares_;
};

// block_uniformity with the first pass answered by `table` (when given and the
// scale fits it); bit-identical to measuring the pixels.
float block_uniformity(const RgbaImage& image, const BlockSumTable* table, std::uint32_t scale,
                       std::uint32_t phase_x, std::uint32_t phase_y);

}  // namespace quarvel
