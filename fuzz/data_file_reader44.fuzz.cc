// rb44.dat with mutations inside its sections. Random 534 MB inputs would
// almost all fail the size check, so the harness loads a generated file once
// (QORVELLA_RB44_DAT) and reads each input as a few patches of that file:
// int32 values written into the special operations, the table, the inverse
// table or the records (the `buffer` and `size` fields included). The
// patched contents go to a runtime object through the same value checks as a
// load; when they pass, the patched places are queried, and the sanitizers
// watch every read. The checks compare the sections with the generated
// file's digests, so they must accept exactly the inputs that leave every
// value as it was. The contents are handed back and the patches undone
// before the next input.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/checkers.h"
#include "fuzz/fuzz_support.h"
#include "runtime/data_file_reader.h"
#include "runtime/rb44.h"

using namespace qorvella;
using qorvella::fuzz::expect;
using qorvella::fuzz::fault;

namespace {

// Read once: a fresh 534 MB load per input would be far too slow.
DataFileContents<Group44>& contents() {
  static auto* c = new DataFileContents<Group44>(
      read_data_file<Group44>(qorvella::fuzz::data_file_from_environment("QORVELLA_RB44_DAT")));
  return *c;
}

enum Section : uint8_t { kSpecial, kTable, kInverse, kRecords, kSectionCount };

struct Patch {
  Section section;
  size_t word;  // int32 position inside the section
  int32_t old_value;
};

constexpr size_t kRecordWords = sizeof(KeyValueClifford44) / 4;

// The last word of a record is alignment filler, ignored when read.
bool is_filler(size_t word) { return word % kRecordWords == kRecordWords - 1; }

int32_t* section_words(DataFileContents<Group44>& c, Section s, size_t* count) {
  auto words = [count](auto& v) {
    *count = v.size() * sizeof(v[0]) / 4;
    return reinterpret_cast<int32_t*>(v.data());
  };
  switch (s) {
    case kSpecial: return words(c.special_operations);
    case kTable: return words(c.table);
    case kInverse: return words(c.inverse_table);
    default: return words(c.group_elements);
  }
}

void query_and_check(const RB44& rb, const std::vector<int32_t>& indices) {
  auto [sequence, recovery] = rb.get_full_sequence_and_inverse_sequence(indices);
  try {
    (void)rb44_checker(sequence, recovery);
  } catch (const std::exception& e) {
    fault(std::string("checker rejected gates of a checked file: ") + e.what());
  }
}

// Queries that read the patched place.
void query_patched_place(const RB44& rb, Section s, size_t word) {
  const int32_t n = rb.N;
  switch (s) {
    case kSpecial:
      query_and_check(rb, {});  // the empty list uses the identity entry
      break;
    case kTable: {
      int32_t a = static_cast<int32_t>(word / n), b = static_cast<int32_t>(word % n);
      int32_t p = rb.get_multiplication_table_elem(a, b);
      expect(p >= 0 && p < n, "checked table entry out of range");
      query_and_check(rb, {a, b});
      // a, b eight times over: runs of two, so the interleaved walk reads it too.
      std::vector<int32_t> pairs;
      for (int k = 0; k < 8; ++k) pairs.insert(pairs.end(), {a, b});
      query_and_check(rb, pairs);
      break;
    }
    case kInverse: {
      int32_t i = static_cast<int32_t>(word);
      expect(rb.get_inverse(i) >= 0 && rb.get_inverse(i) < n, "checked inverse out of range");
      query_and_check(rb, {i});
      break;
    }
    default: {
      int32_t r = static_cast<int32_t>(word / kRecordWords);
      int32_t size = rb.get_generator_size(r);
      expect(size >= 0 && size <= 14, "checked record size out of range");
      expect(decomposition(rb.get_group_elements()[r]).size() == static_cast<size_t>(size), "decomposition size");
      query_and_check(rb, {r, r});
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  contents();
  return 0;
}

// Input: up to 8 patches of 9 bytes (section, position, value), little-endian.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DataFileContents<Group44>& c = contents();
  std::vector<Patch> patches;
  for (size_t k = 0; k + 9 <= size && patches.size() < 8; k += 9) {
    Section s = static_cast<Section>(data[k] % kSectionCount);
    uint32_t position;
    int32_t value;
    std::memcpy(&position, data + k + 1, 4);
    std::memcpy(&value, data + k + 5, 4);
    size_t count;
    int32_t* words = section_words(c, s, &count);
    size_t word = position % count;
    patches.push_back({s, word, words[word]});
    words[word] = value;
  }
  // A word patched twice keeps its true original in its first patch.
  bool unchanged = true;
  for (size_t k = 0; k < patches.size(); ++k) {
    size_t count;
    const int32_t now = section_words(c, patches[k].section, &count)[patches[k].word];
    bool first = true;
    for (size_t j = 0; j < k; ++j) {
      first &= !(patches[j].section == patches[k].section && patches[j].word == patches[k].word);
    }
    if (first)
      unchanged &= now == patches[k].old_value || (patches[k].section == kRecords && is_filler(patches[k].word));
  }
  RB44 rb;
  try {
    rb.adopt(std::move(c), "rb44.dat");
  } catch (const std::runtime_error& e) {
    expect(std::string(e.what()).rfind("Bad data file 'rb44.dat': ", 0) == 0,
           std::string("unexpected check error: ") + e.what());
    expect(!rb.is_loaded() && c.table.size() == static_cast<size_t>(rb.N) * rb.N, "rejection changed the contents");
  }
  expect(rb.is_loaded() == unchanged,
         rb.is_loaded() ? "a changed value was accepted" : "an unchanged file was refused");
  if (rb.is_loaded()) {
    for (const Patch& p : patches) query_patched_place(rb, p.section, p.word);
    c = rb.release();
  }
  // Undo in reverse order so that a place patched twice gets its original back.
  for (auto p = patches.rbegin(); p != patches.rend(); ++p) {
    size_t count;
    section_words(c, p->section, &count)[p->word] = p->old_value;
  }
  return 0;
}
