// qorvella-tables: command-line host of the offline routines (generation,
// listings, verification, timing). The routines use fixed relative file
// names, so --dir DIR runs them in DIR.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "generation/data_file_generation.h"
#include "generation/readable_listing.h"
#include "verification/self_test.h"
#include "verification/sequence_benchmark.h"

namespace {

using Routine = std::function<int32_t(const std::vector<std::string>& extra)>;

// One row of the command table: main matches name with the first positional argument and picks
// run22 or run44 by the second. commands() fills the members by position and leaves out writes for
// the commands that only read, so a new member belongs at the end, with a default.
struct Command {
  const char* name;
  const char* help;
  Routine run22;
  Routine run44;
  int max_extra;        // extra positional arguments after the group size, all 32-bit integers
  bool writes = false;  // creates --dir when it is missing; the others only read from it
};

// Accepts a whole decimal number in the 32-bit range and leaves value untouched otherwise. "12x"
// fails because parsing stops at the x, and "3000000000" fits a long long but exceeds INT32_MAX.
// Empty text needs its own test, since there the end pointer also rests on the terminator.
bool parse_int32(const std::string& text, int32_t& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would look
  // like a failure.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// The arguments were checked by main before the routine runs.
int32_t int_argument(const std::vector<std::string>& extra, size_t k, int32_t fallback) {
  // The fallback survives when argument k is absent.
  int32_t value = fallback;
  if (extra.size() > k) parse_int32(extra[k], value);
  return value;
}
// The positions follow the order COUNT DEPTH: "benchmark 22 500" runs 500 sequences at the default
// depth of 1000. The benchmark help text repeats both defaults and has to change with them.
int32_t count_of(const std::vector<std::string>& extra) { return int_argument(extra, 0, 1000); }
int32_t depth_of(const std::vector<std::string>& extra) { return int_argument(extra, 1, 1000); }

std::vector<Command> commands() {
  using qorvella::Group22;
  using qorvella::Group44;
  // Static storage lets the lambdas use the sink without capturing it, and keeps it alive after
  // the returned vector has left this function.
  static qorvella::StandardOutputSink out;
  return {
      {"generate", "enumerate the group, build the tables, write rb22.dat / rb44.dat and the listing",
       [](auto&) { return qorvella::generate_data_file<Group22>(out); },
       [](auto&) { return qorvella::generate_data_file<Group44>(out); }, 0, true},
      {"listing", "write readable_group22.txt / readable_group44.txt only",
       [](auto&) { return qorvella::write_readable_group<Group22>(out); },
       [](auto&) { return qorvella::write_readable_group<Group44>(out); }, 0, true},
      {"self-test", "walk the multiplication table of rb22.dat / rb44.dat and check it against the matrices",
       [](auto&) { return qorvella::self_test<Group22>(out); }, [](auto&) { return qorvella::self_test<Group44>(out); },
       0},
      {"rebuild-inverse", "rebuild the inverse table from the stored multiplication table",
       [](auto&) { return qorvella::rebuild_inverse_table<Group22>(out); },
       [](auto&) { return qorvella::rebuild_inverse_table<Group44>(out); }, 0},
      {"benchmark", "[COUNT DEPTH] time COUNT random sequences of DEPTH Cliffords with their checks (1000 1000)",
       [](auto& extra) { return qorvella::sequence_benchmark<Group22>(count_of(extra), depth_of(extra), out); },
       [](auto& extra) { return qorvella::sequence_benchmark<Group44>(count_of(extra), depth_of(extra), out); }, 2},
  };
}

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: qorvella-tables [--dir DIR] COMMAND 22|44 [COUNT DEPTH]\n"
               "\n"
               "Runs an offline routine of the Qorvella library for the single-qubit (22)\n"
               "or two-qubit (44) Clifford group. Files are read and written under fixed\n"
               "names (rb22.dat, rb44.dat, readable_group22.txt, readable_group44.txt) in\n"
               "the working directory, or in DIR with --dir (created by generate and\n"
               "listing if missing).\n"
               "\n"
               "commands:\n");
  // The list comes from the command table, so a new command appears here by itself; the fixed text
  // above does not follow.
  for (const Command& c : commands()) std::fprintf(out, "  %-16s %s\n", c.name, c.help);
  std::fprintf(out,
               "\nExit status: 0 on success; 1 when the routine fails (a message says why);\n"
               "2 for a usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir;
  std::vector<std::string> positional;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--help" || args[k] == "-h") {
      usage(stdout);
      return 0;
    }
    if (args[k] == "--dir") {
      if (k + 1 == args.size()) {
        std::fprintf(stderr, "qorvella-tables: --dir needs a directory\n");
        return 2;
      }
      // The next word is taken whatever it is, so "--dir --help" names a directory called --help.
      // A later --dir replaces an earlier one.
      dir = args[++k];
    } else if (args[k].rfind("--dir=", 0) == 0) {
      dir = args[k].substr(6);
    } else {
      // Unknown options land here too, which lets a negative number through to the integer check.
      positional.push_back(args[k]);
    }
  }
  if (positional.size() < 2) {
    usage(stderr);
    return 2;
  }
  const Command* command = nullptr;
  // command points into this vector, so the vector must outlive it; looping over commands()
  // directly would leave the pointer dangling.
  std::vector<Command> all = commands();
  for (const Command& c : all) {
    if (positional[0] == c.name) command = &c;
  }
  const std::string& size = positional[1];
  std::vector<std::string> extra(positional.begin() + 2, positional.end());
  // The null test comes first because max_extra is read through command.
  if (command == nullptr || (size != "22" && size != "44") || static_cast<int>(extra.size()) > command->max_extra) {
    usage(stderr);
    return 2;
  }
  for (const std::string& text : extra) {
    // Only the verdict matters here; int_argument parses the text again. Checking before --dir is
    // handled means a usage error creates no directory.
    int32_t ignored;
    if (!parse_int32(text, ignored)) {
      std::fprintf(stderr, "qorvella-tables: not a 32-bit integer: '%s'\n", text.c_str());
      return 2;
    }
  }
  try {
    if (!dir.empty()) {
      std::error_code error;
      // A directory that already exists is no error. For a command that only reads, a missing one
      // is reported by current_path below, with exit status 1.
      if (command->writes) std::filesystem::create_directories(dir, error);
      if (!error) std::filesystem::current_path(dir, error);
      if (error) {
        std::fprintf(stderr, "qorvella-tables: --dir %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
      }
    }
    int32_t result = (size == "22" ? command->run22 : command->run44)(extra);
    std::fflush(stdout);
    // Any non-zero result becomes 1, which keeps 2 for usage errors.
    return result == 0 ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first. The flush puts the
    // routine's own output ahead of the message when both streams share a destination.
    std::fflush(stdout);
    std::fprintf(stderr, "qorvella-tables: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qorvella-tables: %s\n", e.what());
    return 1;
  }
}
