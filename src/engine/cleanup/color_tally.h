// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counts how often each packed colour occurs. Entries keep the order in which
// their colours were first seen, so ties among equal counts resolve the same way
// on every run (first seen wins).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

inline std::uint32_t pack_rgb(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}
inline std::uint32_t pack_rgba(const std::uint8_t* p) { return pack_rgb(p) | std::uint32_t{p[3]} << 24; }
inline std::uint8_t packed_channel(std::uint32_t key, int channel) {
  return static_cast<std::uint8_t>(key >> (8 * channel));
}

class ColorTally {
 public:
  struct Entry {
    std::uint32_t key;
    std::uint64_t count;
  };

  // Adds one occurrence of `key`; returns its entry's index.
  std::size_t add(std::uint32_t key, std::uint64_t count = 1) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[slot_of(key)];
    if (slot.entry == 0) {
      entries_.push_back({key, 0});
      slot = {key, static_cast<std::uint32_t>(entries_.size())};
    }
    entries_[slot.entry - 1].count += count;
    return slot.entry - 1;
  }

  // The index of `key`'s entry; the key must have been added.
  std::size_t index_of(std::uint32_t key) const { return slots_[slot_of(key)].entry - 1; }

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // The entry with the highest count, the first seen among equals; the tally must not be empty.
  const Entry& dominant() const {
    const Entry* best = &entries_.front();
    for (const Entry& e : entries_)
      if (e.count > best->count) best = &e;
    return *best;
  }

 private:
  static std::uint32_t hash(std::uint32_t key) { return key * 0x9E3779B1u; }

  std::size_t slot_of(std::uint32_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (hash(key) >> shift_) & mask;
    while (slots_[i].entry != 0 && slots_[i].key != key) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    const std::size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(capacity, Slot{});
    shift_ = 32 - std::countr_zero(capacity);
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      const std::size_t mask = capacity - 1;
      std::size_t i = (hash(entries_[n].key) >> shift_) & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = {entries_[n].key, static_cast<std::uint32_t>(n + 1)};
    }
  }

  // The key beside its entry, so a probe reads one place.
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t entry = 0;  // entry index + 1; 0 marks an empty slot
  };
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  int shift_ = 26;
};

}  // namespace quarvel
