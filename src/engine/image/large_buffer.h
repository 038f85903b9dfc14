#pragma once
// A zero-filled working buffer of many megabytes for the engine's tables. On
// Linux it is mapped directly and asks for transparent huge pages, so that
// filling it takes a few page faults rather than thousands (faults dominate the
// cost of a fresh buffer otherwise).
#include <cstddef>
#include <memory>
#include <new>

namespace quarvel {

class LargeBytes {
 public:
  LargeBytes() = default;
  explicit LargeBytes(std::size_t bytes);
  ~LargeBytes();
  LargeBytes(LargeBytes&& other) noexcept;
  LargeBytes& operator=(LargeBytes&& other) noexcept;
  LargeBytes(const LargeBytes&) = delete;
  LargeBytes& operator=(const LargeBytes&) = delete;

  void* data() const { return data_; }

 private:
  void release();
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  void* data_ = nullptr;
};

// `count` zero-initialised values of a trivial type in one LargeBytes.
template <class T>
class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(std::size_t count) : bytes_(count * sizeof(T)), count_(count) {}
  T* data() const { return static_cast<T*>(bytes_.data()); }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) const { return data()[i]; }

 private:
  LargeBytes bytes_;
  std::size_t count_ = 0;
};

}  // namespace quarvel
