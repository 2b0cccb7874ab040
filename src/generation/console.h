// Progress and result messages of the offline routines: one line on standard
// output, flushed so that it shows up in order with the caller's own output.
#pragma once

#include <cstdio>

namespace qorvella {

inline void say(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
}

}  // namespace qorvella
