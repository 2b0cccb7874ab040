// Where the offline routines report progress and results: one line at a
// time, each either flushed at once (messages the caller waits for, to show
// up in order with its own output) or left to the stream's buffering
// (progress lines). The command-line host passes standard output, tests
// record the lines, benchmarks discard them.
#pragma once

#include <cstdio>
#include <string>

namespace qorvella {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `text` without its line end.
  virtual void line(const std::string& text, bool flush) = 0;
};

class StandardOutputSink final : public ProgressSink {
 public:
  void line(const std::string& text, bool flush) override {
    std::printf("%s\n", text.c_str());
    if (flush) std::fflush(stdout);
  }
};

class DiscardingSink final : public ProgressSink {
 public:
  void line(const std::string&, bool) override {}
};

}  // namespace qorvella
