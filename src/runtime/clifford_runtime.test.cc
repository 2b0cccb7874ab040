/*
 * Exercises the table-driven runtime of both groups on data files written into a scratch
 * directory. The single-qubit tests load a complete generated file, rebuild products, gate
 * sequences and recoveries from the plain accessors, and compare them with the runtime's answers.
 * Failure tests take a Snapshot before a refused load or adopt and require the same state
 * afterwards. The two-qubit tests use almost entirely zero files for refusals, and a real
 * generated file only when an environment variable names one. Random index lists come from fixed
 * seeds, so a failing list comes back on the next run.
 */
#include "runtime/clifford_runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "algebra/checkers.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"
#include "test_support/test_support.h"
#include "verification/minimal_standard_random.h"

namespace qorvella {
namespace {

using qorvella_test::valid_rb22_bytes;
using Seq = std::vector<int32_t>;
using Layout22 = DataFileLayout<Group22>;
using Layout44 = DataFileLayout<Group44>;

// Returns the message of what fn throws, so that one string shows both text and type.
// std::out_of_range derives from std::logic_error, not std::runtime_error, hence the separate
// handler; its prefix keeps index errors apart from load errors. An exception of another type
// passes through to the test.
template <typename Fn>
std::string runtime_error_of(Fn fn) {
  try {
    fn();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no throw>";
}

// Everything an object answers, for comparing its state before and after a call.
template <typename RB>
struct Snapshot {
  bool loaded;
  Seq special, table, inverse;
  std::string records;
  explicit Snapshot(const RB& rb) : loaded(rb.is_loaded()) {
    // The getters throw on an unloaded object, so its snapshot keeps empty members, and two
    // unloaded objects compare equal.
    if (!loaded) return;
    special = rb.get_special_operations();
    table = rb.get_table();
    inverse = rb.get_inverse_table();
    const auto& r = rb.get_group_elements();
    // The raw bytes cover matrix, gate slots and size together, and any padding too, so equality
    // here means bit for bit.
    records.assign(reinterpret_cast<const char*>(r.data()), r.size() * sizeof(r[0]));
  }
  bool operator==(const Snapshot& o) const {
    return loaded == o.loaded && special == o.special && table == o.table && inverse == o.inverse &&
           records == o.records;
  }
};

class RB22Test : public qorvella_test::ScratchDirectoryTest {
 protected:
  std::string valid_path() { return write_file("rb22.dat", valid_rb22_bytes()); }
};

TEST_F(RB22Test, FreshObjectIsUnloadedAndGuardsEveryQuery) {
  RB22 rb;
  EXPECT_EQ(rb.N, 24);
  EXPECT_EQ(rb.generator_count, 7);
  EXPECT_FALSE(rb.is_loaded());
  // The empty list belongs here too: its answer still reads the identity's index and the inverse
  // table, so it needs loaded data.
  const std::function<void()> guarded[] = {
      [&] { rb.check_loaded(); },
      [&] { rb.get_multiplication_table_elem(0, 0); },
      [&] { rb.get_inverse(0); },
      [&] { rb.get_group_elements(); },
      [&] { rb.get_table(); },
      [&] { rb.get_inverse_table(); },
      [&] { rb.get_matrix(0); },
      [&] { rb.get_generator(0); },
      [&] { rb.get_generator_size(0); },
      [&] { rb.get_full_sequence_and_inverse_sequence({0}); },
      [&] { rb.get_full_sequence_and_inverse_sequence({}); },
      [&] { rb.get_special_operations(); },
      // The guard comes before the index check.
      [&] { rb.get_inverse(-1); },
      [&] { rb.get_matrix(24); },
      [&] { rb.get_full_sequence_and_inverse_sequence({99}); },
  };
  for (const auto& call : guarded) {
    EXPECT_EQ(runtime_error_of(call), "Load data before using RB classes!") << "case " << &call - guarded;
  }
  EXPECT_EQ(rb.get_special_operations_str(), (std::vector<std::string>{"I", "X", "Y", "X/2", "Y/2", "-X/2", "-Y/2"}));
  EXPECT_EQ(RB44().get_special_operations_str(), (std::vector<std::string>{"I", "CZ"}));
}

TEST_F(RB22Test, LoadedAccessorsAgree) {
  RB22 rb;
  EXPECT_TRUE(rb.load_from_file(valid_path()));
  EXPECT_TRUE(rb.is_loaded());
  // The positions match the names I, X, Y, X/2, Y/2, -X/2, -Y/2, so the identity is element 23,
  // not element 0.
  EXPECT_EQ(rb.get_special_operations(), (Seq{23, 3, 0, 9, 16, 14, 7}));
  const Seq& table = rb.get_table();
  ASSERT_EQ(table.size(), 576u);
  // Row 0 holds the products 0 x b. Its last entry, column 23, is 0, as the identity must give,
  // and its first is 23, so element 0, which is Y, is its own inverse.
  EXPECT_EQ(Seq(table.begin(), table.begin() + 24),
            (Seq{23, 22, 21, 20, 19, 18, 17, 16, 11, 10, 9, 8, 15, 14, 13, 12, 7, 6, 5, 4, 3, 2, 1, 0}));
  const auto& records = rb.get_group_elements();
  ASSERT_EQ(records.size(), 24u);
  for (int32_t a = 0; a < 24; ++a) {
    for (int32_t b = 0; b < 24; ++b) EXPECT_EQ(rb.get_multiplication_table_elem(a, b), table[a * 24 + b]);
    EXPECT_EQ(rb.get_inverse(a), rb.get_inverse_table()[a]);
    EXPECT_EQ(rb.get_multiplication_table_elem(a, rb.get_inverse(a)), 23);
    // Equal addresses show that both getters refer into the stored records and do not hand out
    // copies.
    EXPECT_EQ(&rb.get_matrix(a), &records[a].arr);
    EXPECT_EQ(&rb.get_generator(a), &records[a].buffer);
    EXPECT_EQ(rb.get_generator_size(a), records[a].size);
  }
}

TEST_F(RB22Test, SequencesFollowTheTableAndPassTheChecker) {
  RB22 rb;
  rb.load_from_file(valid_path());
  const auto& r = rb.get_group_elements();
  for (int32_t c = 0; c < 24; ++c) {
    auto [seq, rec] = rb.get_full_sequence_and_inverse_sequence({c});
    EXPECT_EQ(seq, decomposition(r[c]));
    EXPECT_EQ(rec, decomposition(r[rb.get_inverse(c)]));
    // With d this covers all 576 ordered pairs: the sequence must be c's gates followed by d's,
    // and the recovery must come from the entry at row c, column d. Swapping the two would show
    // wherever the elements do not commute.
    for (int32_t d = 0; d < 24; ++d) {
      auto [seq2, rec2] = rb.get_full_sequence_and_inverse_sequence({c, d});
      Seq expected = decomposition(r[c]);
      Seq second = decomposition(r[d]);
      expected.insert(expected.end(), second.begin(), second.end());
      EXPECT_EQ(seq2, expected);
      EXPECT_EQ(rec2, decomposition(r[rb.get_inverse(rb.get_multiplication_table_elem(c, d))]));
      EXPECT_TRUE(rb22_checker(seq2, rec2)) << c << " " << d;
    }
  }
  std::mt19937 gen(7);
  for (int length : {3, 10, 100, 1000}) {
    Seq indices(length);
    for (int32_t& c : indices) c = static_cast<int32_t>(gen() % 24);
    auto [seq, rec] = rb.get_full_sequence_and_inverse_sequence(indices);
    EXPECT_TRUE(rb22_checker(seq, rec)) << length;
    // Holds only if the counted gates equal the appended ones, and if reserve on an empty vector
    // allocates exactly what was asked, which the standard permits but does not promise.
    EXPECT_EQ(seq.capacity(), seq.size());  // allocated once, at its exact length
  }
}

TEST_F(RB22Test, RecoveryIsTheInverseOfTheLeftToRightProduct) {
  // The product is walked in interleaved runs; it must be the element a plain
  // left-to-right walk reaches, for every length around the run boundaries.
  RB22 rb;
  rb.load_from_file(valid_path());
  const auto& r = rb.get_group_elements();
  std::mt19937 gen(11);
  for (int length = 1; length <= 70; ++length) {
    for (int trial = 0; trial < 20; ++trial) {
      Seq indices(length);
      for (int32_t& c : indices) c = static_cast<int32_t>(gen() % 24);
      // The reference walk makes one table lookup at a time: p becomes table[p * 24 + next]. The
      // product's index is not returned, so the recovery, the decomposition of its inverse, is
      // compared in its place.
      int32_t p = indices[0];
      for (int k = 1; k < length; ++k) p = rb.get_multiplication_table_elem(p, indices[k]);
      auto [seq, rec] = rb.get_full_sequence_and_inverse_sequence(indices);
      ASSERT_EQ(rec, decomposition(r[rb.get_inverse(p)])) << length;
    }
  }
}

TEST_F(RB22Test, EmptyListIsTheIdentity) {
  RB22 rb;
  rb.load_from_file(valid_path());
  auto [seq, rec] = rb.get_full_sequence_and_inverse_sequence({});
  EXPECT_TRUE(seq.empty());
  EXPECT_EQ(rec, decomposition(rb.get_group_elements()[rb.get_inverse(23)]));
  EXPECT_TRUE(rb22_checker(seq, rec));
}

TEST_F(RB22Test, IndicesOutsideTheGroupAreRejected) {
  RB22 rb;
  rb.load_from_file(valid_path());
  // Values on both sides of the range. The runtime compares as unsigned, so -1 becomes 4294967295
  // and INT_MIN 2147483648, and the single comparison with 24 refuses them together with 24, 25
  // and INT_MAX.
  for (int32_t bad : {-1, 24, 25, INT_MIN, INT_MAX}) {
    const std::string expected = "out_of_range: group index " + std::to_string(bad) + " is outside 0..23";
    const std::function<void()> calls[] = {
        [&] { rb.get_multiplication_table_elem(bad, 0); },
        [&] { rb.get_multiplication_table_elem(0, bad); },
        [&] { rb.get_inverse(bad); },
        [&] { rb.get_matrix(bad); },
        [&] { rb.get_generator(bad); },
        [&] { rb.get_generator_size(bad); },
        [&] { rb.get_full_sequence_and_inverse_sequence({bad}); },
        [&] { rb.get_full_sequence_and_inverse_sequence({1, 2, bad, 3}); },
    };
    for (const auto& call : calls) EXPECT_EQ(runtime_error_of(call), expected) << "case " << &call - calls;
  }
}

TEST_F(RB22Test, FailedLoadsLeaveTheObjectAsItWas) {
  std::string damaged = valid_rb22_bytes();
  // The first inverse entry becomes 24, one past the last index, which is a range error.
  qorvella_test::put_int32(damaged, Layout22::kInverseOffset, 24);
  // Every value in range, one special operation changed.
  std::string other = valid_rb22_bytes();
  // The identity's index changes from 23 to 5. It stays in range, so only the comparison with the
  // generated file's digest can tell.
  qorvella_test::put_int32(other, 0, 5);
  const std::string failing[] = {
      (dir_ / "absent.dat").string(),
      write_file("short.dat", valid_rb22_bytes().substr(0, 4347)),
      write_file("long.dat", valid_rb22_bytes() + "x"),
      write_file("damaged.dat", damaged),
      write_file("other.dat", other),
  };
  RB22 fresh;
  RB22 loaded;
  loaded.load_from_file(valid_path());
  // The same failures run against both objects: the first must stay unloaded, the second must keep
  // its old tables.
  for (RB22* rb : {&fresh, &loaded}) {
    const Snapshot<RB22> before(*rb);
    for (const std::string& path : failing) {
      EXPECT_THROW(rb->load_from_file(path), std::runtime_error) << path;
      EXPECT_TRUE(Snapshot<RB22>(*rb) == before) << path;
    }
  }
  EXPECT_FALSE(fresh.is_loaded());
  // A successful load replaces everything.
  fresh.load_from_file(valid_path());
  EXPECT_TRUE(Snapshot<RB22>(fresh) == Snapshot<RB22>(loaded));
}

// Contents from elsewhere pass the loader's checks before they are taken; a
// rejection changes neither them nor the object, and release hands them back.
TEST_F(RB22Test, AdoptsCheckedContentsAndReleasesThem) {
  const DataFileContents<Group22> valid = read_data_file<Group22>(valid_path());
  RB22 loaded;
  loaded.load_from_file(valid_path());
  RB22 rb;
  const Snapshot<RB22> before(rb);

  DataFileContents<Group22> bad = valid;
  bad.table[7] = 24;
  // std::move is only a cast, and adopt checks the contents before it moves from them, so bad is
  // still whole and may be read afterwards.
  EXPECT_EQ(runtime_error_of([&] { rb.adopt(std::move(bad), "patched"); }),
            "Bad data file 'patched': multiplication table entry 7 is 24, outside the group indices 0..23");
  EXPECT_TRUE(Snapshot<RB22>(rb) == before);
  ASSERT_EQ(bad.table.size(), valid.table.size());
  EXPECT_EQ(bad.table[7], 24);
  // Entry 7 of row 0 goes from 16 to 17. The modulo would turn 23 into 0, so the result stays in
  // range and the refusal has to come from the digest.
  bad.table[7] = (valid.table[7] + 1) % 24;  // in range, and not the generated file
  EXPECT_EQ(runtime_error_of([&] {
              rb.adopt(std::move(bad), "patched");
            }).rfind("Bad data file 'patched': the multiplication table is damaged (digest ", 0),
            0u);
  EXPECT_TRUE(Snapshot<RB22>(rb) == before);

  DataFileContents<Group22> good = valid;
  rb.adopt(std::move(good), "built");
  EXPECT_TRUE(Snapshot<RB22>(rb) == Snapshot<RB22>(loaded));
  const DataFileContents<Group22> back = rb.release();
  EXPECT_FALSE(rb.is_loaded());
  EXPECT_EQ(runtime_error_of([&] { rb.get_inverse(0); }), "Load data before using RB classes!");
  EXPECT_EQ(back.table, valid.table);
  EXPECT_EQ(back.special_operations, valid.special_operations);
  // Comparing the whole file image covers the element records, which the vector comparisons above
  // leave out.
  EXPECT_EQ(qorvella_test::data_file_bytes(back), valid_rb22_bytes());
}

// rb44.dat is too slow to generate here: sparse files of the exact size,
// zero but for one value, exercise the size and range checks, and the
// comparison with the generated file refuses the all-in-range ones.
class RB44Test : public qorvella_test::ScratchDirectoryTest {
 protected:
  // Makes a file of the given length that reads as zeros, with one 32-bit value written at offset;
  // a negative offset writes none. ftruncate extends the empty file with zeros, which a file
  // system with sparse files need not store, so even 534574088 bytes cost little. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string sparse_file(const std::string& name, int64_t length, int64_t offset = -1, int32_t value = 0) {
    std::string path = (dir_ / name).string();
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, length), 0);
    if (offset >= 0) {
      EXPECT_EQ(::pwrite(fd, &value, sizeof value, offset), static_cast<ssize_t>(sizeof value));
    }
    ::close(fd);
    return path;
  }
};

TEST_F(RB44Test, LoadChecksSizeRangesAndContentsAndKeepsStateOnFailure) {
  RB44 rb;
  EXPECT_EQ(rb.N, 11520);
  EXPECT_EQ(runtime_error_of([&] { rb.get_generator(0); }), "Load data before using RB classes!");
  EXPECT_THROW(rb.load_from_file(sparse_file("short.dat", Layout44::kFileBytes - 4)), std::runtime_error);
  EXPECT_THROW(rb.load_from_file(write_file("rb22.dat", valid_rb22_bytes())), std::runtime_error);

  // Zero everywhere, except that the identity is given as element 7: every
  // value in range, and nothing like the generated file.
  const std::string zero = sparse_file("zero.dat", Layout44::kFileBytes, 0, 7);
  // The digests are compared in file order, so the special operations are the ones named although
  // the zero table differs as well.
  EXPECT_EQ(runtime_error_of([&] {
              rb.load_from_file(zero);
            }).rfind("Bad data file '" + zero + "': the special operations are damaged (digest ", 0),
            0u);

  const int64_t last_table_entry = Layout44::kInverseOffset - 4;
  // A record takes 320 bytes, with the size field at 312 and four bytes of padding behind it, so
  // the last size lies 8 bytes before the end of the file.
  const int64_t last_size_field = Layout44::kFileBytes - 8;
  // Each value is one past its limit: 11520 follows the last index 11519, and 15 exceeds the 14
  // gate slots.
  for (auto [offset, value] : {std::pair<int64_t, int32_t>{last_table_entry, 11520}, {last_size_field, 15}}) {
    std::string message =
        runtime_error_of([&] { rb.load_from_file(sparse_file("bad.dat", Layout44::kFileBytes, offset, value)); });
    EXPECT_NE(message.find(std::to_string(value)), std::string::npos) << message;
  }
  EXPECT_FALSE(rb.is_loaded());
  EXPECT_EQ(runtime_error_of([&] { rb.get_inverse(0); }), "Load data before using RB classes!");
}

// A two-qubit file written by the generator: too slow to build here, so the
// test command generates it once and names it in QORVELLA_RB44_DAT (the
// sanitizer run uses this to load and query a real file).
TEST(RB44GeneratedFile, LoadsAndServesSequencesThatPassTheChecker) {
  const char* path = std::getenv("QORVELLA_RB44_DAT");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "QORVELLA_RB44_DAT names no generated rb44.dat";
  RB44 rb;
  ASSERT_TRUE(rb.load_from_file(path));
  const Seq& special = rb.get_special_operations();
  ASSERT_EQ(special.size(), 2u);
  const int32_t identity = special[0];
  EXPECT_EQ(rb.get_inverse(identity), identity);
  const Seq identity_gates = decomposition(rb.get_group_elements()[identity]);
  EXPECT_TRUE(rb44_checker(identity_gates, {}));
  // CZ is its own inverse: the recovery of CZ CZ is the identity's decomposition.
  EXPECT_EQ(rb.get_full_sequence_and_inverse_sequence({special[1], special[1]}).second, identity_gates);

  MinimalStandardRandom random(10085);
  UniformIndexDraw draw(rb.N);
  for (int32_t depth : {1, 2, 15, 16, 17, 100, 1000}) {
    Seq indices(depth);
    for (int32_t& c : indices) c = draw(random);
    auto [sequence, recovery] = rb.get_full_sequence_and_inverse_sequence(indices);
    Seq expected;
    // Both references grow in one pass: gates are appended in list order, while the product starts
    // at the first index and takes one lookup for each later one, so depth 1 needs none.
    int32_t product = indices[0];
    for (size_t k = 0; k < indices.size(); ++k) {
      Seq part = decomposition(rb.get_group_elements()[indices[k]]);
      expected.insert(expected.end(), part.begin(), part.end());
      if (k > 0) product = rb.get_multiplication_table_elem(product, indices[k]);
    }
    EXPECT_EQ(sequence, expected) << "depth " << depth;
    EXPECT_EQ(recovery, decomposition(rb.get_group_elements()[rb.get_inverse(product)])) << "depth " << depth;
    EXPECT_TRUE(rb44_checker(sequence, recovery)) << "depth " << depth;
  }
  // The first and last records and table entries, where an off-by-one shows.
  for (int32_t i : {0, 1, rb.N - 2, rb.N - 1}) {
    EXPECT_EQ(rb.get_generator(i).size(), 14u);
    EXPECT_TRUE(rb44_checker(decomposition(rb.get_group_elements()[i]),
                             decomposition(rb.get_group_elements()[rb.get_inverse(i)])));
    // For i = 11519 this is position 11519 * 11520 + 11519 = 132710399, the last of the 132710400
    // entries.
    EXPECT_EQ(rb.get_multiplication_table_elem(i, rb.N - 1), rb.get_table()[static_cast<size_t>(i) * rb.N + rb.N - 1]);
  }
  EXPECT_THROW(rb.get_full_sequence_and_inverse_sequence({0, rb.N}), std::out_of_range);
}

}  // namespace
}  // namespace qorvella
