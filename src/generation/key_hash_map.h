// Hash map from a canonical matrix, bit for bit, to its group index: open
// addressing over the key's bits, built once from the keys in group-index order, so
// locating a product costs the same whatever its position.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algebra/planar_matrix.h"

namespace qorvella {

template <int n>
class KeyHashMap {
 public:
  using Entry = PlanarMatrix<n>;

  KeyHashMap() { rebuild(16); }

  // entries[i] is the key with group index i.
  explicit KeyHashMap(std::vector<Entry> entries) : entries_(std::move(entries)) { rebuild(4 * entries_.size()); }

  // Adds a key that is not present yet; it gets the next index.
  void insert(const PlanarMatrix<n>& m) {
    entries_.push_back(m);
    if (4 * entries_.size() > 2 * slots_.size()) {
      rebuild(4 * entries_.size());
    } else {
      place(static_cast<int32_t>(entries_.size() - 1));
    }
  }

  // Room for `count` keys: no regrowth, and so no second copy of the keys, up to that many.
  void reserve(size_t count) {
    entries_.reserve(count);
    if (4 * count > 2 * slots_.size()) rebuild(4 * count);
  }

  // Group index of `m`, or -1 when it is not a key. Keys are compared bit
  // for bit; canonical matrices hold no -0.0 parts, so that is key equality.
  inline __attribute__((always_inline)) int32_t find(const PlanarMatrix<n>& m) const { return find(m, hash(m)); }
  // The same, for a key whose hash is already known.
  inline __attribute__((always_inline)) int32_t find(const PlanarMatrix<n>& m, uint64_t h) const {
    for (size_t s = h & mask_;; s = (s + 1) & mask_) {
      const int32_t i = slots_[s];
      if (i < 0) return -1;
      if (same_key(entries_[i], m)) return i;
    }
  }

  // Cache hints for a lookup that follows soon: first the slot of a hash,
  // then the entry that slot names. They change nothing.
  inline __attribute__((always_inline)) void prefetch_slot(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  inline __attribute__((always_inline)) void prefetch_entry(uint64_t h) const {
    const int32_t i = slots_[h & mask_];
    if (i < 0) return;
    const char* p = reinterpret_cast<const char*>(&entries_[i]);
    for (size_t line = 0; line < sizeof(Entry); line += 64) __builtin_prefetch(p + line);
  }

  const PlanarMatrix<n>& key(int32_t i) const { return entries_[i]; }
  size_t size() const { return entries_.size(); }

  // Longest run of slots a lookup of a stored key walks (1 = found at once).
  size_t longest_probe() const {
    size_t longest = 0;
    for (const Entry& e : entries_) {
      size_t steps = 1;
      for (size_t s = hash(e) & mask_; !same_key(entries_[slots_[s]], e); s = (s + 1) & mask_) ++steps;
      if (steps > longest) longest = steps;
    }
    return longest;
  }

  // Mixes every 32-bit half of every part: each column is folded and
  // multiplied by its own odd constant in independent lanes, then the lanes
  // are combined. Any function of the exact bits will do; this one is cheap
  // and spreads the few values a Clifford key is made of.
  static inline __attribute__((always_inline)) uint64_t hash(const PlanarMatrix<n>& m) {
    constexpr int kLanes = 2 * n;
    Words acc = {};
    for (int c = 0; c < n; ++c) acc += mixed((Words)m.re[c]) * kSalts[c];
    for (int c = 0; c < n; ++c) acc += mixed((Words)m.im[c]) * kSalts[n + c];
    uint64_t h = 0;
    uint64_t k = 0xFF51AFD7ED558CCDull;
    for (int l = 0; l < kLanes; l += 2) {
      const uint64_t pair = acc[l] | (static_cast<uint64_t>(acc[l + 1]) << 32);
      h ^= (pair ^ (pair >> 29)) * k;
      k += 0x9E3779B97F4A7C16ull;
    }
    return h ^ (h >> 32);
  }

 private:
  using Words = typename planar::Lanes<n>::Words;

  static inline __attribute__((always_inline)) Words mixed(Words w) { return w ^ (w >> 15); }

  // One odd multiplier per column, fixed at compile time.
  static constexpr std::array<uint32_t, 2 * n> salts() {
    std::array<uint32_t, 2 * n> out{};
    uint32_t salt = 0x9E3779B1u;
    for (int c = 0; c < 2 * n; ++c) {
      out[c] = salt | 1u;
      salt = salt * 0x85EBCA77u + 0xC2B2AE3Du;
    }
    return out;
  }
  static constexpr std::array<uint32_t, 2 * n> kSalts = salts();

  void rebuild(size_t at_least) {
    size_t capacity = 16;
    while (capacity < at_least) capacity <<= 1;
    mask_ = capacity - 1;
    slots_.assign(capacity, -1);
    for (size_t i = 0; i < entries_.size(); ++i) place(static_cast<int32_t>(i));
  }

  void place(int32_t i) {
    size_t s = hash(entries_[i]) & mask_;
    while (slots_[s] >= 0) s = (s + 1) & mask_;
    slots_[s] = i;
  }

  std::vector<Entry> entries_;
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
};

}  // namespace qorvella
