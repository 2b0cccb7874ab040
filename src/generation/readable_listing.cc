#include "generation/readable_listing.h"

#include <cstdio>

#include "generation/atomic_file.h"
#include "generation/group_enumeration.h"
#include "runtime/data_file.h"

namespace qorvella {

std::string format_index_list(const std::vector<int32_t>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += std::to_string(items[k]);
  }
  return out + "]";
}

template <typename Group>
int32_t write_readable_group(ProgressSink& progress) {
  const std::vector<KeyValueClifford<Group>> records = element_records<Group>(enumerate_group<Group>(progress));
  AtomicFile file;
  if (!file.open(FileNames<Group>::kListing, "w")) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    progress.line("File not found.", true);
    return -1;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    file.print("%5d : %s\n", static_cast<int>(i), format_index_list(decomposition(records[i])).c_str());
  }
  if (!file.commit()) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return -1;
  }
  return 0;
}

template int32_t write_readable_group<Group22>(ProgressSink&);
template int32_t write_readable_group<Group44>(ProgressSink&);

}  // namespace qorvella
