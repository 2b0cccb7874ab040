// Test helpers: the bytes of a valid rb22.dat built with the generation
// routines, and files written from bytes into a private temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "algebra/gates.h"
#include "generation/group_enumeration.h"
#include "generation/tables.h"
#include "runtime/key_value_clifford.h"

namespace qorvella::testing {

template <typename T>
void append_bytes(std::string& out, const std::vector<T>& v) {
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Built once per test process: the enumeration prints progress lines.
inline const std::string& valid_rb22_bytes() {
  static const std::string bytes = [] {
    GroupMap22 map = generate_group22();
    std::vector<KeyValueClifford22> records = generate_elements22(map);
    std::vector<int32_t> specials;
    for (int32_t g = 0; g < kGateCount22; ++g) {
      auto at = map.find(canonical(gate22(g, "Bad gate in sequence")));
      specials.push_back(static_cast<int32_t>(std::distance(map.begin(), at)));
    }
    std::vector<int32_t> table = generate_table22(map, records);
    std::vector<int32_t> inverse = generate_inverse_table(table, Group22::kOrder, specials[0]);
    std::string out;
    append_bytes(out, specials);
    append_bytes(out, table);
    append_bytes(out, inverse);
    append_bytes(out, records);
    return out;
  }();
  return bytes;
}

inline void put_int32(std::string& bytes, int64_t offset, int32_t value) {
  std::memcpy(&bytes[offset], &value, sizeof value);
}

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorvella-runtime-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::filesystem::path dir_;
};

}  // namespace qorvella::testing
