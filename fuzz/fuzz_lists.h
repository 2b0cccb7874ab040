// Turns fuzz input into int32 lists that mostly hold values near a valid
// range, with the occasional arbitrary 32-bit value, so that both the valid
// paths and every kind of bad index are reached.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qorvella::fuzz {

class ListReader {
 public:
  ListReader(const uint8_t* data, size_t size) : data_(data), end_(data + size) {}

  bool done() const { return data_ == end_; }

  // A byte below 0xF0 gives (byte % span) - 1, so -1 and `span - 2` are both
  // reachable; 0xF0 and above take the next four bytes as a raw int32.
  int32_t next(int32_t span) {
    uint8_t b = *data_++;
    if (b < 0xF0 || end_ - data_ < 4) return static_cast<int32_t>(b % span) - 1;
    int32_t v;
    std::memcpy(&v, data_, 4);
    data_ += 4;
    return v;
  }

  // Like next, with two bytes for spans beyond a byte.
  int32_t next_wide(int32_t span) {
    if (end_ - data_ < 2) return next(span);
    uint16_t w = static_cast<uint16_t>(data_[0] | data_[1] << 8);
    data_ += 2;
    if (w < 0xFFF0 || end_ - data_ < 4) return static_cast<int32_t>(w % span) - 1;
    int32_t v;
    std::memcpy(&v, data_, 4);
    data_ += 4;
    return v;
  }

 private:
  const uint8_t* data_;
  const uint8_t* end_;
};

}  // namespace qorvella::fuzz
