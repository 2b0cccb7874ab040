#include "compact/gate_set.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "verification/minimal_standard_random.h"

namespace qorvella {
namespace {

template <typename Group>
const CompactGroup<Group>& enumerated() {
  static const CompactGroup<Group> group = CompactGroup<Group>::enumerate();
  return group;
}

template <typename Group>
typename Group::Matrix unitary_of(const SetGate& g) {
  constexpr int n = Group::Matrix::kDim;
  typename Group::Matrix m;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) m(r, c) = g.unitary[static_cast<size_t>(r * n + c)];
  }
  return m;
}

// |tr(A^dagger B)| / d == 1: equal up to a global phase.
template <int n>
bool same_up_to_phase(const Matrix<n>& a, const Matrix<n>& b) {
  Complex t = 0.0;
  for (int p = 0; p < n * n; ++p) t += std::conj(a[p]) * b[p];
  return std::abs(std::abs(t) / n - 1.0) < 1e-9;
}

std::vector<std::string> every_set(int num_qubits) { return GateSet::choices(num_qubits); }

TEST(GateSet, NamesChoicesAndRefusesOthers) {
  EXPECT_EQ(GateSet::choices(1), (std::vector<std::string>{"xy", "sx", "any"}));
  EXPECT_EQ(GateSet::choices(2).size(), 24u);
  EXPECT_EQ(GateSet::choices(2).front(), "cz+xy");
  for (const std::string bad : {"", "ecr", "sx+ecr", "ecr+", "cz+xy+sx", "ECR+sx", "ecr+sx "}) {
    try {
      GateSet::named(2, bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("the choices are cz+xy, cz+sx"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(GateSet::named(1, "cz+xy"), std::invalid_argument);
  EXPECT_THROW(GateSet::named(3, "xy"), std::invalid_argument);
  for (const int bad : {-1, 0, 3}) EXPECT_THROW(GateSet::choices(bad), std::invalid_argument) << bad;
  EXPECT_THROW(GateSetDecompositions<Group22>::build(enumerated<Group22>(), GateSet::named(2, "cz+sx")),
               std::invalid_argument);
}

TEST(GateSet, DefaultSetsAreTheGroupsGates) {
  const GateSet one = GateSet::named(1, "xy"), two = GateSet::named(2, "cz+xy");
  ASSERT_EQ(one.gates().size(), static_cast<size_t>(Group22::kGateCount));
  ASSERT_EQ(two.gates().size(), static_cast<size_t>(Group44::kGateCount));
  for (int32_t k = 0; k < Group22::kGateCount; ++k) {
    EXPECT_EQ(one.gates()[k].name, Group22::kGateNames[k]);
    EXPECT_TRUE(same_up_to_phase(unitary_of<Group22>(one.gates()[k]), gate_matrix<Group22>(k))) << k;
  }
  for (int32_t k = 0; k < Group44::kGateCount; ++k) {
    EXPECT_EQ(two.gates()[k].name, Group44::kGateNames[k]);
    EXPECT_TRUE(same_up_to_phase(unitary_of<Group44>(two.gates()[k]), gate_matrix<Group44>(k))) << k;
  }
  EXPECT_EQ(two.gates()[5].played.name, "rx");
  EXPECT_EQ(two.gates()[5].played.qubits, std::vector<int32_t>{0});
  EXPECT_EQ(two.gates()[8].played.qubits, std::vector<int32_t>{1});
  EXPECT_DOUBLE_EQ(two.gates()[8].played.angles.at(0), -1.5707963267948966);  // "I -X/2"
}

template <typename Group>
void expect_default_unchanged() {
  const CompactGroup<Group>& group = enumerated<Group>();
  const auto set =
      GateSetDecompositions<Group>::build(group, GateSet::named(Group::kQubits, Group::kQubits == 1 ? "xy" : "cz+xy"));
  for (int32_t a = 0; a < Group::kOrder; ++a) ASSERT_EQ(set.decomposition(a), decomposition(group.record(a))) << a;
}

TEST(GateSet, DefaultDecompositionsAreTheGroupsOwn) {
  expect_default_unchanged<Group22>();
  expect_default_unchanged<Group44>();
}

// Each decomposition multiplies to its element (the gates' own matrices), its
// cost is the sum of its gates' roles, and no element reached by one more
// gate costs more than its parent plus that gate: with cost 0 at the
// identity, no gate sequence reaching an element can cost less than its
// decomposition, so every one is minimal.
template <typename Group>
void expect_minimal_and_exact(const std::string& name) {
  const CompactGroup<Group>& group = enumerated<Group>();
  const GateSet gate_set = GateSet::named(Group::kQubits, name);
  const auto set = GateSetDecompositions<Group>::build(group, gate_set);
  const int32_t G = set.gate_count();
  std::vector<typename Group::Matrix> unitaries;
  for (const SetGate& g : gate_set.gates()) unitaries.push_back(unitary_of<Group>(g));
  auto key = [](const GateCost& c) { return std::array<int32_t, 3>{c.two_qubit, c.pulses, c.virtual_z}; };
  auto plus = [&](GateCost c, int32_t g) {
    switch (gate_set.gates()[g].role) {
      case GateRole::kTwoQubit: ++c.two_qubit; break;
      case GateRole::kPulse: ++c.pulses; break;
      case GateRole::kVirtual: ++c.virtual_z; break;
      case GateRole::kIdentity: break;
    }
    return c;
  };
  EXPECT_EQ(key(set.cost(group.identity())), (std::array<int32_t, 3>{0, 0, 0}));
  for (int32_t a = 0; a < Group::kOrder; ++a) {
    typename Group::Matrix product;
    for (int d = 0; d < Group::Matrix::kDim; ++d) product(d, d) = 1.0;
    GateCost sum;
    for (int32_t g : set.decomposition(a)) {
      product = product * unitaries[g];
      sum = plus(sum, g);
    }
    ASSERT_TRUE(same_up_to_phase(product, matrix_of(group.record(a)))) << name << " element " << a;
    ASSERT_EQ(key(sum), key(set.cost(a))) << name << " element " << a;
    for (int32_t g = 0; g < G; ++g) {
      const int32_t b = set.gate_table()[static_cast<size_t>(a) * G + g];
      ASSERT_LE(key(set.cost(b)), key(plus(set.cost(a), g))) << name << " element " << a << " gate " << g;
    }
  }
}

TEST(GateSet, OneQubitDecompositionsAreExactAndMinimal) {
  for (const std::string& name : every_set(1)) {
    if (name != "xy") expect_minimal_and_exact<Group22>(name);
  }
}

TEST(GateSet, TwoQubitDecompositionsAreExactAndMinimal) {
  for (const std::string& name : every_set(2)) {
    if (name != "cz+xy") expect_minimal_and_exact<Group44>(name);
  }
}

// The known two-qubit gate counts: CZ, CX, ECR and the pi/2 ZZ and XX
// interactions are locally equivalent, so they share CZ's distribution.
TEST(GateSet, TwoQubitGateCountsOfTheCzClass) {
  for (const std::string two : {"cz", "cx", "ecr", "rzz", "rxx"}) {
    for (const std::string one : {"sx", "any", "xy"}) {
      const auto set =
          GateSetDecompositions<Group44>::minimal(enumerated<Group44>(), GateSet::named(2, two + "+" + one));
      std::map<int32_t, int32_t> count;
      for (int32_t a = 0; a < Group44::kOrder; ++a) ++count[set.cost(a).two_qubit];
      EXPECT_EQ(count, (std::map<int32_t, int32_t>{{0, 576}, {1, 5184}, {2, 5184}, {3, 576}})) << two << "+" << one;
    }
  }
}

// A flipped directed gate plays on (1, 0) and costs what the forward one
// does: the same distribution of two-qubit gates and pulses over the group.
TEST(GateSet, FlippedDirectedGatesCostTheSame) {
  for (const std::string two : {"cx", "ecr"}) {
    for (const std::string one : {"sx", "xy"}) {
      const GateSet flipped = GateSet::named(2, two + "-flipped+" + one);
      EXPECT_EQ(flipped.gates().back().played.name, two);
      EXPECT_EQ(flipped.gates().back().played.qubits, (std::vector<int32_t>{1, 0}));
      EXPECT_EQ(flipped.gates().back().name, two + "(1,0)");
      const auto forward =
          GateSetDecompositions<Group44>::build(enumerated<Group44>(), GateSet::named(2, two + "+" + one));
      const auto back = GateSetDecompositions<Group44>::build(enumerated<Group44>(), flipped);
      std::map<std::pair<int32_t, int32_t>, int32_t> a, b;
      for (int32_t e = 0; e < Group44::kOrder; ++e) {
        ++a[{forward.cost(e).two_qubit, forward.cost(e).pulses}];
        ++b[{back.cost(e).two_qubit, back.cost(e).pulses}];
      }
      EXPECT_EQ(a, b) << two << "+" << one;
    }
  }
  for (const std::string bad : {"cz-flipped+sx", "-flipped+sx", "ecr-flipped-flipped+sx"}) {
    EXPECT_THROW(GateSet::named(2, bad), std::invalid_argument) << bad;
  }
}

TEST(GateSet, OneQubitPulses) {
  for (const std::string name : {"sx", "any"}) {
    const auto set = GateSetDecompositions<Group22>::build(enumerated<Group22>(), GateSet::named(1, name));
    std::map<int32_t, int32_t> count;
    for (int32_t a = 0; a < Group22::kOrder; ++a) ++count[set.cost(a).pulses];
    EXPECT_EQ(count, (std::map<int32_t, int32_t>{{0, 4}, {1, 20}})) << name;
  }
  // Without free Z rotations the diagonal elements need pulses (Z two, S three).
  const auto xy = GateSetDecompositions<Group22>::minimal(enumerated<Group22>(), GateSet::named(1, "xy"));
  std::map<int32_t, int32_t> count;
  for (int32_t a = 0; a < Group22::kOrder; ++a) ++count[xy.cost(a).pulses];
  EXPECT_EQ(count, (std::map<int32_t, int32_t>{{0, 1}, {1, 6}, {2, 13}, {3, 4}}));
}

// Sequence and recovery multiply to the identity, the gates being the
// decompositions of the indices in order.
TEST(GateSet, SequencesAndRecoveries) {
  const CompactGroup44& group = enumerated<Group44>();
  const auto set = GateSetDecompositions<Group44>::build(group, GateSet::named(2, "ecr+sx"));
  MinimalStandardRandom random(7);
  UniformIndexDraw draw(Group44::kOrder);
  std::vector<int32_t> indices;
  std::vector<int64_t> offsets = {0};
  for (int64_t length : {0, 1, 5, 40}) {
    for (int64_t k = 0; k < length; ++k) indices.push_back(draw(random));
    offsets.push_back(static_cast<int64_t>(indices.size()));
  }
  const SequenceBatch batch = set.sequences_and_recoveries(indices.data(), offsets.data(), offsets.size() - 1);
  const int32_t G = set.gate_count();
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    std::vector<int32_t> expected;
    for (int64_t k = offsets[i]; k < offsets[i + 1]; ++k) {
      const auto d = set.decomposition(indices[k]);
      expected.insert(expected.end(), d.begin(), d.end());
    }
    const std::vector<int32_t> gates(batch.gates.begin() + batch.gate_offsets[i],
                                     batch.gates.begin() + batch.gate_offsets[i + 1]);
    EXPECT_EQ(gates, expected);
    int32_t p = group.identity();
    for (int32_t g : gates) p = set.gate_table()[static_cast<size_t>(p) * G + g];
    for (int64_t k = batch.recovery_offsets[i]; k < batch.recovery_offsets[i + 1]; ++k) {
      p = set.gate_table()[static_cast<size_t>(p) * G + batch.recovery[k]];
    }
    EXPECT_EQ(p, group.identity()) << "list " << i;
  }
  const int32_t bad[1] = {Group44::kOrder};
  const int64_t one[2] = {0, 1};
  EXPECT_THROW(set.sequences_and_recoveries(bad, one, 1), std::out_of_range);
  EXPECT_THROW(set.decomposition(-1), std::out_of_range);
}

}  // namespace
}  // namespace qorvella
