#include "generation/readable_listing.h"

#include <cstdio>

#include "generation/atomic_file.h"
#include "generation/console.h"
#include "generation/group_enumeration.h"

namespace qorvella {

std::string format_index_list(const std::vector<int32_t>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += std::to_string(items[k]);
  }
  return out + "]";
}

namespace {

template <typename Group, typename Records>
int32_t write_listing(const Records& records) {
  AtomicFile file;
  if (!file.open(Group::kListingFileName, "w")) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    say("File not found.");
    return -1;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    std::vector<int32_t> used(r.buffer.begin(), r.buffer.begin() + r.size);
    file.print("%5d : %s\n", static_cast<int>(i), format_index_list(used).c_str());
  }
  if (!file.commit()) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int32_t rb22_write_readable_group() {
  return write_listing<Group22>(generate_elements22(generate_group22()));
}

int32_t rb44_write_readable_group() {
  return write_listing<Group44>(generate_elements44(generate_group44()));
}

}  // namespace qorvella
