// Reads rb22.dat / rb44.dat into fresh storage and checks every value that the
// runtime later uses as an index, so that a loaded object never reads outside
// its own vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data_file.h"
#include "runtime/data_file_integrity.h"

namespace qorvella {

// Opens `path` as given and reads each section straight into its sized
// vector. Throws std::runtime_error("File not found.") when the file
// cannot be opened, and a std::runtime_error naming the path and the problem
// when the file is not exactly the group's size, cannot be read completely,
// holds a group index outside 0..N-1 (sections 1 to 3), a record `size`
// outside 0..max, or a used decomposition slot outside the gate set, or
// differs in any value from the generated file (data_file_integrity.h).
// std::bad_alloc passes through.
template <typename Group>
DataFileContents<Group> read_data_file(const std::string& path);

extern template DataFileContents<Group22> read_data_file<Group22>(const std::string& path);
extern template DataFileContents<Group44> read_data_file<Group44>(const std::string& path);

// read_data_file without the comparison with the generated file, for a
// caller that runs its own checks first: `digests` receives the digests of
// the sections as read, for check_section_digests.
template <typename Group>
DataFileContents<Group> read_data_file_unverified(const std::string& path, SectionDigests& digests);

extern template DataFileContents<Group22> read_data_file_unverified<Group22>(const std::string&, SectionDigests&);
extern template DataFileContents<Group44> read_data_file_unverified<Group44>(const std::string&, SectionDigests&);

// The checks that read_data_file applies, digests included, on contents
// from elsewhere (the runtime adopting them, a fuzz harness that patches
// them). Throws the same messages, naming `path`; sections of the wrong
// length are rejected too.
template <typename Group>
void check_data_file_sections(const DataFileContents<Group>& contents, const std::string& path);

extern template void check_data_file_sections<Group22>(const DataFileContents<Group22>&, const std::string&);
extern template void check_data_file_sections<Group44>(const DataFileContents<Group44>&, const std::string&);

}  // namespace qorvella
