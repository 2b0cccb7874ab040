#include "generation/data_file_generation.h"

#include <cstdio>
#include <iterator>

#include "algebra/gates.h"
#include "generation/atomic_file.h"
#include "generation/console.h"
#include "generation/group_enumeration.h"
#include "generation/readable_listing.h"
#include "generation/tables.h"

namespace qorvella {

namespace {

template <typename Map, typename Matrix>
int32_t group_index_of(const Map& map, const Matrix& key) {
  return static_cast<int32_t>(std::distance(map.begin(), map.find(key)));
}

// Writes the four sections in file order. Nothing is opened before every
// table is complete, so a failure in the enumeration or the tables leaves an
// existing data file as it was.
template <typename Group, typename Records>
int32_t write_data_file(const std::vector<int32_t>& specials, const std::vector<int32_t>& table,
                        const std::vector<int32_t>& inverse, const Records& records,
                        int32_t (*write_listing)()) {
  AtomicFile file;
  if (!file.open(Group::kDataFileName, "wb")) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    say("File not found.");
    say("Generate Failed.");
    return -1;
  }
  file.write(specials.data(), specials.size() * sizeof(int32_t));
  file.write(table.data(), table.size() * sizeof(int32_t));
  file.write(inverse.data(), inverse.size() * sizeof(int32_t));
  file.write(records.data(), records.size() * sizeof(records[0]));
  if (!file.commit()) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    say("Generate Failed.");
    return -1;
  }
  if (write_listing() != 0) {
    say("Generate Failed.");
    return -1;
  }
  say("Generate End");
  return 0;
}

}  // namespace

int32_t rb22_generate_data_file() {
  GroupMap22 map = generate_group22();
  std::vector<Matrix22> gates;
  for (int32_t g = 0; g < kGateCount22; ++g) gates.push_back(canonical(gate22(g, "Bad gate in sequence")));
  std::vector<KeyValueClifford22> records = generate_elements22(map);
  std::vector<int32_t> specials;
  for (const Matrix22& g : gates) specials.push_back(group_index_of(map, g));
  std::vector<int32_t> table = generate_table22(map, records);
  std::vector<int32_t> inverse = generate_inverse_table(table, static_cast<int32_t>(map.size()), specials[0]);
  return write_data_file<Group22>(specials, table, inverse, records, &rb22_write_readable_group);
}

int32_t rb44_generate_data_file() {
  GroupMap44 map = generate_group44();
  const Matrix44 identity = canonical(gate44(0)), cz = canonical(gate44(kGateCZ));
  std::vector<KeyValueClifford44> records = generate_elements44(map);
  std::vector<int32_t> specials = {group_index_of(map, identity), group_index_of(map, cz)};
  std::vector<int32_t> table = generate_table44(map, records);
  std::vector<int32_t> inverse = generate_inverse_table(table, static_cast<int32_t>(map.size()), specials[0]);
  // The map and records are no longer needed; only the table is large.
  return write_data_file<Group44>(specials, table, inverse, records, &rb44_write_readable_group);
}

}  // namespace qorvella
