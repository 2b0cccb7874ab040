// Offline generation of rb22.dat / rb44.dat and their listings, in the
// working directory. Each returns 0 on success and -1 on failure, printing
// "Generate End" or "Generate Failed." last.
#pragma once

#include <cstdint>

namespace qorvella {

int32_t rb22_generate_data_file();
int32_t rb44_generate_data_file();

}  // namespace qorvella
