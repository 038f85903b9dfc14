/*
 * Owns one large block of zero-filled bytes. On Linux it is an anonymous private mapping made one
 * 2 MiB page larger, so that data_ can start on a 2 MiB boundary and be offered to transparent
 * huge pages. Elsewhere it is a calloc block used as it is. mapping_ and mapping_bytes_ record
 * what release must free, and data_ is the start handed out. A move hands all three over and
 * empties the source, so only one owner frees the block.
 */
#include "engine/image/large_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quarvel {
namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

LargeBytes::LargeBytes(std::size_t bytes) {
  if (bytes == 0) return;
#ifdef __linux__
  // Over-map by one huge page so that a 2 MiB-aligned range of `bytes` fits.
  mapping_bytes_ = bytes + kHugePage;
  void* mapping = ::mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  mapping_ = mapping;
  // Rounds the mapping's address up to the next multiple of 2 MiB. A mapping at 0x7f0000100000
  // gets data at 0x7f0000200000, which is at most kHugePage − 1 bytes in and is covered by the
  // extra page.
  const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  data_ = reinterpret_cast<void*>(start);
  ::madvise(data_, (bytes + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);  // a hint; failure is harmless
#else
  mapping_ = std::calloc(bytes, 1);
  if (!mapping_) throw std::bad_alloc();
  data_ = mapping_;
#endif
}

LargeBytes::~LargeBytes() { release(); }

LargeBytes::LargeBytes(LargeBytes&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_bytes_(std::exchange(other.mapping_bytes_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

LargeBytes& LargeBytes::operator=(LargeBytes&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_bytes_ = std::exchange(other.mapping_bytes_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

void LargeBytes::release() {
  if (!mapping_) return;
#ifdef __linux__
  ::munmap(mapping_, mapping_bytes_);
#else
  std::free(mapping_);
#endif
  mapping_ = data_ = nullptr;
}

}  // namespace quarvel
