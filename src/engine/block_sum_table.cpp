/*
 * Builds a summed-area table over one rectangle of an RGBA image, so that the totals of any square
 * block inside it come from four corner lookups. Each entry packs, into one 64-bit word, the count
 * of pixels with alpha above 128 and their R, G and B sums, with the sum of squared channels in a
 * parallel 32-bit buffer. build first writes per-row prefix sums in parallel over rows, then adds
 * each row into the next in parallel over columns; the second pass must follow the first. block
 * subtracts the corners and unpacks the fields. A table whose two buffers would pass max_bytes is
 * not built.
 */
#include "engine/block_sum_table.h"

#include <algorithm>

namespace quarvel {
namespace {

// Field layout of the packed sums: count in bits 0–8, R 9–25, G 26–42, B 43–59.
constexpr int kCountBits = 9, kChannelBits = 17;
// The shifts come to R at 9, G at 26 and B at 43, so the blue field ends at bit 60.
constexpr int kShiftR = kCountBits, kShiftG = kShiftR + kChannelBits, kShiftB = kShiftG + kChannelBits;
static_assert(kShiftB + kChannelBits <= 64);
// A block's count and channel sums must each fit their field, or a carry would spill into the next
// channel; these asserts tie the widths to the largest block.
static_assert((1u << kCountBits) > BlockSumTable::kMaxBlock * BlockSumTable::kMaxBlock);
static_assert((1u << kChannelBits) > BlockSumTable::kMaxBlock * BlockSumTable::kMaxBlock * 255u);

// Extracts one field: for the count, shift 0 and bits 9 give the mask 0x1FF.
std::uint64_t field(std::uint64_t packed, int shift, int bits) { return (packed >> shift) & ((1ull << bits) - 1); }

}  // namespace

std::optional<BlockSumTable> BlockSumTable::build(const RgbaImage& image, std::uint32_t left, std::uint32_t top,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::uint64_t max_bytes, Execution execution) {
  // One extra row and column of zeros: a 3×2 rectangle needs 4×3 = 12 entries, or 12 × 12 = 144
  // bytes across both buffers.
  const std::uint64_t entries = (std::uint64_t{width} + 1) * (std::uint64_t{height} + 1);
  if (entries * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) > max_bytes) return std::nullopt;
  BlockSumTable table;
  table.left_ = left;
  table.top_ = top;
  table.stride_ = width + 1;
  const std::size_t stride = table.stride_;
  table.packed_ = LargeBuffer<std::uint64_t>(entries);  // zero-filled: row 0 and column 0 stay 0
  table.squares_ = LargeBuffer<std::uint32_t>(entries);

  // Row prefix sums: entry (y + 1, x + 1) holds row y's totals over columns [0, x].
  parallel_ranges(height, std::max<std::size_t>(1, 65536 / (std::size_t{width} + 1)), execution,
                  [&](std::size_t y0, std::size_t y1) {
                    for (std::size_t y = y0; y < y1; ++y) {
                      const std::uint8_t* p = image.at(left, static_cast<std::uint32_t>(top + y));
                      std::uint64_t* packed = &table.packed_[(y + 1) * stride + 1];
                      std::uint32_t* squares = &table.squares_[(y + 1) * stride + 1];
                      std::uint64_t run = 0;
                      std::uint32_t run_squares = 0;
                      for (std::size_t x = 0; x < width; ++x, p += 4) {
                        // A pixel with alpha of 128 or less adds nothing, neither to the count nor
                        // to any channel.
                        const std::uint64_t o = p[3] > 128 ? 1 : 0;
                        const std::uint64_t r = p[0] * o, g = p[1] * o, b = p[2] * o;
                        // Row totals may pass a field's width and carry into the next, but the
                        // packed word is just an integer summed modulo 2^64; a block's exact total
                        // fits every field and ends below bit 64, so the corner difference
                        // recovers it exactly.
                        run += o | r << kShiftR | g << kShiftG | b << kShiftB;
                        // The squares may wrap modulo 2^32 too; the corner difference recovers a
                        // block's sum of squares whenever that true total fits in 32 bits.
                        run_squares += static_cast<std::uint32_t>(r * r + g * g + b * b);
                        packed[x] = run;
                        squares[x] = run_squares;
                      }
                    }
                  });
  // Column accumulation, a range of columns at a time; sums wrap, differences do not.
  parallel_ranges(stride, 64, execution, [&](std::size_t x0, std::size_t x1) {
    // Each range walks every row over its own columns, adding the row above, which is already
    // complete for those columns, so no two ranges write the same entries.
    for (std::size_t y = 1; y <= height; ++y) {
      std::uint64_t* packed = &table.packed_[y * stride];
      const std::uint64_t* packed_above = packed - stride;
      std::uint32_t* squares = &table.squares_[y * stride];
      const std::uint32_t* squares_above = squares - stride;
      for (std::size_t x = x0; x < x1; ++x) {
        packed[x] += packed_above[x];
        squares[x] += squares_above[x];
      }
    }
  });
  return table;
}

BlockTotals BlockSumTable::block(std::uint32_t x, std::uint32_t y, std::uint32_t s) const {
  // x and y are image coordinates, and the block must lie inside the built rectangle; with stride
  // 5 and x0 = y0 = 1, s = 2, the corners are a = 6, b = 8, c = 16, d = 18.
  const std::size_t x0 = x - left_, y0 = y - top_;
  const std::size_t a = y0 * stride_ + x0, b = a + s, c = a + std::size_t{s} * stride_, d = c + s;
  const std::uint64_t packed = packed_[d] - packed_[b] - packed_[c] + packed_[a];
  BlockTotals t;
  t.opaque = static_cast<std::uint32_t>(field(packed, 0, kCountBits));
  t.sum_r = static_cast<std::uint32_t>(field(packed, kShiftR, kChannelBits));
  t.sum_g = static_cast<std::uint32_t>(field(packed, kShiftG, kChannelBits));
  t.sum_b = static_cast<std::uint32_t>(field(packed, kShiftB, kChannelBits));
  // The squares use the same four corners, with unsigned wrap cancelling as in the packed word.
  t.sum_squares = squares_[d] - squares_[b] - squares_[c] + squares_[a];
  return t;
}

}  // namespace quarvel
