#include "compact/gate_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

#include "algebra/list_product.h"
#include "algebra/planar_matrix.h"
#include "generation/key_hash_map.h"

namespace qorvella {

namespace {

constexpr double kPi = 3.14159265358979323846;
const Complex kI(0.0, 1.0);

// A single-qubit gate of a family, before it is placed on a qubit.
struct OneQubitGate {
  std::string name;
  GateRole role;
  std::string operation;
  std::vector<double> angles;
  Matrix22 matrix;
};

Matrix22 rx(double t) {
  return from_rows(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2));
}
Matrix22 ry(double t) { return from_rows(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
Matrix22 rz(double t) { return from_rows(std::polar(1.0, -t / 2), 0.0, 0.0, std::polar(1.0, t / 2)); }
// Qiskit's and OpenQASM's U(theta, phi, lambda).
Matrix22 u(double t, double p, double l) {
  return from_rows(std::cos(t / 2), -std::polar(1.0, l) * std::sin(t / 2), std::polar(1.0, p) * std::sin(t / 2),
                   std::polar(1.0, p + l) * std::cos(t / 2));
}

// A multiple of pi/2 as text: "0", "pi/2", "pi", "-pi/2".
std::string angle_text(int quarter_turns) {
  switch (((quarter_turns % 4) + 4) % 4) {
    case 0: return "0";
    case 1: return "pi/2";
    case 2: return "pi";
    default: return "-pi/2";
  }
}

double angle_of(int quarter_turns) {
  switch (((quarter_turns % 4) + 4) % 4) {
    case 0: return 0.0;
    case 1: return kPi / 2;
    case 2: return kPi;
    default: return -kPi / 2;
  }
}

// The virtual Z rotations of the sx and any families.
std::vector<OneQubitGate> z_rotations() {
  std::vector<OneQubitGate> out;
  for (int q : {1, 2, 3}) {
    out.push_back({"rz(" + angle_text(q) + ")", GateRole::kVirtual, "rz", {angle_of(q)}, rz(angle_of(q))});
  }
  return out;
}

// The single-qubit gates of a family, in gate order.
std::vector<OneQubitGate> family(const std::string& name) {
  std::vector<OneQubitGate> out;
  if (name == "xy") {
    // The default groups' names and order (their identity apart).
    const double h = kPi / 2;
    out = {
        {"X", GateRole::kPulse, "x", {}, from_rows(0.0, 1.0, 1.0, 0.0)},
        {"Y", GateRole::kPulse, "y", {}, from_rows(0.0, -kI, kI, 0.0)},
        {"X/2", GateRole::kPulse, "rx", {h}, rx(h)},
        {"Y/2", GateRole::kPulse, "ry", {h}, ry(h)},
        {"-X/2", GateRole::kPulse, "rx", {-h}, rx(-h)},
        {"-Y/2", GateRole::kPulse, "ry", {-h}, ry(-h)},
    };
  } else if (name == "sx") {
    out = {
        {"sx",
         GateRole::kPulse,
         "sx",
         {},
         from_rows(Complex(0.5, 0.5), Complex(0.5, -0.5), Complex(0.5, -0.5), Complex(0.5, 0.5))},
        {"x", GateRole::kPulse, "x", {}, from_rows(0.0, 1.0, 1.0, 0.0)},
    };
    for (OneQubitGate& z : z_rotations()) out.push_back(std::move(z));
  } else if (name == "any") {
    // Every non-diagonal Clifford once, as U(theta, phi, lambda): a quarter
    // turn (16 of them) or a half turn (4); the diagonal ones are Z rotations.
    for (int p = 0; p < 4; ++p) {
      for (int l = 0; l < 4; ++l) {
        out.push_back({"u(pi/2," + angle_text(p) + "," + angle_text(l) + ")",
                       GateRole::kPulse,
                       "u",
                       {kPi / 2, angle_of(p), angle_of(l)},
                       u(kPi / 2, angle_of(p), angle_of(l))});
      }
    }
    for (int p = 0; p < 4; ++p) {
      out.push_back(
          {"u(pi," + angle_text(p) + ",0)", GateRole::kPulse, "u", {kPi, angle_of(p), 0.0}, u(kPi, angle_of(p), 0.0)});
    }
    for (OneQubitGate& z : z_rotations()) out.push_back(std::move(z));
  }
  return out;
}

// Row-major d x d entries of a column-major matrix.
template <int n>
std::vector<Complex> row_major(const Matrix<n>& m) {
  std::vector<Complex> out;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) out.push_back(m(r, c));
  }
  return out;
}

// The two-qubit gates, qubit 0 first; false when `name` is none of them.
// "<gate>-flipped" is a directed gate (cx, ecr) the other way round: played
// on package qubits (1, 0), its matrix the gate's conjugated by SWAP, for a
// device that runs it only from the pair's second qubit to its first.
bool two_qubit_gate(const std::string& name, SetGate& out) {
  const std::string flipped_suffix = "-flipped";
  if (name.size() > flipped_suffix.size() &&
      name.compare(name.size() - flipped_suffix.size(), flipped_suffix.size(), flipped_suffix) == 0) {
    const std::string base = name.substr(0, name.size() - flipped_suffix.size());
    if ((base != "cx" && base != "ecr") || !two_qubit_gate(base, out)) return false;
    std::vector<Complex> m(16);
    // SWAP maps basis index b1 b0 to b0 b1: 1 <-> 2.
    const int swap[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c)
        m[static_cast<size_t>(r * 4 + c)] = out.unitary[static_cast<size_t>(swap[r] * 4 + swap[c])];
    }
    out.name = base + "(1,0)";
    out.played.qubits = {1, 0};
    out.unitary = std::move(m);
    return true;
  }
  const double c = std::sqrt(0.5);
  const Complex e(c, -c), f(c, c);  // exp(-i pi/4), exp(i pi/4)
  const Complex ic(0.0, c);
  std::vector<Complex> m;
  std::vector<double> angles;
  if (name == "cz") {
    m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
  } else if (name == "cx") {  // qubit 0 controls
    m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  } else if (name == "ecr") {  // (X x I - Y x X) / sqrt(2): a ZX interaction from qubit 0 to 1
    m = {0, 0, c, ic, 0, 0, ic, c, c, -ic, 0, 0, -ic, c, 0, 0};
  } else if (name == "iswap") {
    m = {1, 0, 0, 0, 0, 0, kI, 0, 0, kI, 0, 0, 0, 0, 0, 1};
  } else if (name == "rzz") {  // exp(-i pi/4 Z x Z)
    m = {e, 0, 0, 0, 0, f, 0, 0, 0, 0, f, 0, 0, 0, 0, e};
    angles = {kPi / 2};
  } else if (name == "rxx") {  // exp(-i pi/4 X x X)
    m = {c, 0, 0, -ic, 0, c, -ic, 0, 0, -ic, c, 0, -ic, 0, 0, c};
    angles = {kPi / 2};
  } else {
    return false;
  }
  out.name = angles.empty() ? name : name + "(pi/2)";
  out.role = GateRole::kTwoQubit;
  out.played = {name, {0, 1}, angles};
  out.unitary = std::move(m);
  return true;
}

const std::vector<std::string> kTwoQubitNames = {"cz", "cx", "ecr", "iswap", "rzz", "rxx", "cx-flipped", "ecr-flipped"};
const std::vector<std::string> kFamilyNames = {"xy", "sx", "any"};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& s : names) out += (out.empty() ? "" : ", ") + s;
  return out;
}

SetGate placed(const OneQubitGate& g, int num_qubits, int qubit) {
  SetGate out;
  out.role = g.role;
  out.played = {g.operation, {qubit}, g.angles};
  if (num_qubits == 1) {
    out.name = g.name;
    out.unitary = row_major(g.matrix);
  } else {
    const Matrix22 one = from_rows(1.0, 0.0, 0.0, 1.0);
    out.name = qubit == 0 ? g.name + " I" : "I " + g.name;
    out.unitary = row_major(qubit == 0 ? kron(g.matrix, one) : kron(one, g.matrix));
  }
  return out;
}

// The default sets: the groups' own gates by their names ("X/2 I" is X/2 on
// qubit 0), each played as its own operation.
std::vector<SetGate> default_gates(int num_qubits) {
  const std::vector<OneQubitGate> xy = family("xy");
  auto one_qubit = [&xy](const std::string& name) -> const OneQubitGate* {
    for (const OneQubitGate& g : xy) {
      if (g.name == name) return &g;
    }
    return nullptr;
  };
  SetGate identity{"I", GateRole::kIdentity, {"id", {}, {}}, {}};
  std::vector<SetGate> out;
  if (num_qubits == 1) {
    identity.played.qubits = {0};
    identity.unitary = row_major(from_rows(1.0, 0.0, 0.0, 1.0));
    out.push_back(identity);
    for (int32_t k = 1; k < Group22::kGateCount; ++k) out.push_back(placed(*one_qubit(Group22::kGateNames[k]), 1, 0));
    return out;
  }
  identity.played.qubits = {0, 1};
  identity.unitary = row_major(kron(from_rows(1.0, 0.0, 0.0, 1.0), from_rows(1.0, 0.0, 0.0, 1.0)));
  out.push_back(identity);
  for (int32_t k = 1; k < Group44::kGateCount; ++k) {
    const std::string name = Group44::kGateNames[k];
    if (k == Group44::kGateCZ) {
      SetGate cz;
      two_qubit_gate("cz", cz);
      cz.name = name;
      out.push_back(cz);
      continue;
    }
    const size_t space = name.find(' ');
    const std::string first = name.substr(0, space), second = name.substr(space + 1);
    const int qubit = first == "I" ? 1 : 0;
    SetGate g = placed(*one_qubit(qubit == 0 ? first : second), 2, qubit);
    g.name = name;
    out.push_back(g);
  }
  return out;
}

[[noreturn]] void unknown_set(int num_qubits, const std::string& name) {
  throw std::invalid_argument("unknown gate set '" + name + "' for " + std::to_string(num_qubits) +
                              (num_qubits == 1 ? " qubit" : " qubits") + "; the choices are " +
                              joined(GateSet::choices(num_qubits)));
}

}  // namespace

namespace {

void check_qubits(int num_qubits) {
  if (num_qubits != 1 && num_qubits != 2) {
    throw std::invalid_argument("num_qubits must be 1 or 2, not " + std::to_string(num_qubits));
  }
}

}  // namespace

std::vector<std::string> GateSet::choices(int num_qubits) {
  check_qubits(num_qubits);
  if (num_qubits == 1) return kFamilyNames;
  std::vector<std::string> out;
  for (const std::string& two : kTwoQubitNames) {
    for (const std::string& one : kFamilyNames) out.push_back(two + "+" + one);
  }
  return out;
}

GateSet GateSet::named(int num_qubits, const std::string& name) {
  check_qubits(num_qubits);
  GateSet set;
  set.name_ = name;
  set.num_qubits_ = num_qubits;
  if (name == default_name(num_qubits)) {
    set.gates_ = default_gates(num_qubits);
    return set;
  }
  std::string one = name;
  SetGate two;
  if (num_qubits == 2) {
    const size_t plus = name.find('+');
    if (plus == std::string::npos || !two_qubit_gate(name.substr(0, plus), two)) unknown_set(num_qubits, name);
    one = name.substr(plus + 1);
  }
  const std::vector<OneQubitGate> gates = family(one);
  if (gates.empty()) unknown_set(num_qubits, name);
  for (const OneQubitGate& g : gates) {
    for (int q = 0; q < num_qubits; ++q) set.gates_.push_back(placed(g, num_qubits, q));
  }
  if (num_qubits == 2) set.gates_.push_back(two);
  return set;
}

template <typename Group>
GateSetDecompositions<Group>::GateSetDecompositions(const CompactGroup<Group>& group, const GateSet& set)
    : group_(&group), set_(set) {
  constexpr int n = Group::Matrix::kDim;
  if (set.num_qubits() != Group::kQubits) {
    throw std::invalid_argument("gate set '" + set.name() + "' is for " + std::to_string(set.num_qubits()) +
                                " qubits, the group for " + std::to_string(Group::kQubits));
  }
  // Each gate's group index, found by its canonical matrix among the elements'.
  std::vector<PlanarMatrix<n>> keys;
  keys.reserve(kOrder);
  for (const auto& r : group.records()) keys.push_back(to_planar(matrix_of(r)));
  const KeyHashMap<n> index(std::move(keys));
  for (const SetGate& g : set.gates()) {
    typename Group::Matrix m;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) m(r, c) = g.unitary[static_cast<size_t>(r * n + c)];
    }
    PlanarMatrix<n> key;
    make_canonical(to_planar(m), key);
    const int32_t e = index.find(key);
    if (e < 0) throw std::logic_error("gate " + g.name + " is no element of the group");
    gate_elements_.push_back(e);
  }
  const size_t G = set.gates().size();
  gate_table_.resize(static_cast<size_t>(kOrder) * G);
  for (int32_t a = 0; a < kOrder; ++a) {
    for (size_t g = 0; g < G; ++g) gate_table_[a * G + g] = group.product(a, gate_elements_[g]);
  }
}

template <typename Group>
GateSetDecompositions<Group> GateSetDecompositions<Group>::build(const CompactGroup<Group>& group, const GateSet& set) {
  GateSetDecompositions out(group, set);
  if (set.is_default()) {
    out.take_records();
  } else {
    out.search(group.identity());
  }
  out.fill_blocks();
  return out;
}

template <typename Group>
GateSetDecompositions<Group> GateSetDecompositions<Group>::minimal(const CompactGroup<Group>& group,
                                                                   const GateSet& set) {
  GateSetDecompositions out(group, set);
  out.search(group.identity());
  out.fill_blocks();
  return out;
}

template <typename Group>
void GateSetDecompositions<Group>::take_records() {
  offsets_.assign(1, 0);
  for (const auto& r : group_->records()) {
    append_decomposition(gates_, r);
    offsets_.push_back(static_cast<int32_t>(gates_.size()));
  }
  costs_.assign(kOrder, GateCost{});
  for (int32_t a = 0; a < kOrder; ++a) {
    for (int32_t k = offsets_[a]; k < offsets_[a + 1]; ++k) {
      switch (set_.gates()[gates_[k]].role) {
        case GateRole::kTwoQubit: ++costs_[a].two_qubit; break;
        case GateRole::kPulse: ++costs_[a].pulses; break;
        case GateRole::kVirtual: ++costs_[a].virtual_z; break;
        case GateRole::kIdentity: break;
      }
    }
    longest_ = std::max(longest_, offsets_[a + 1] - offsets_[a]);
  }
}

// Dijkstra's search from the identity over the group, one edge per element
// and gate (M_a -> M_a x G_g), with the costs ordered two-qubit gates first,
// then pulses, then virtual rotations: packed into one integer whose fields
// cannot overflow into each other (at most 3 two-qubit gates, and far fewer
// than 1024 single-qubit gates, on any shortest path). Ties keep the first
// path found: elements leave the queue by cost, then group index, and their
// edges are tried in gate order, so the result is the same on every run.
template <typename Group>
void GateSetDecompositions<Group>::search(int32_t identity) {
  constexpr uint64_t kTwo = uint64_t{1} << 40, kPulse = uint64_t{1} << 20, kVirtual = 1;
  constexpr uint64_t kUnreached = ~uint64_t{0};
  const size_t G = set_.gates().size();
  std::vector<uint64_t> weight(G);
  std::vector<bool> used(G);
  for (size_t g = 0; g < G; ++g) {
    switch (set_.gates()[g].role) {
      case GateRole::kTwoQubit: weight[g] = kTwo; break;
      case GateRole::kPulse: weight[g] = kPulse; break;
      case GateRole::kVirtual: weight[g] = kVirtual; break;
      case GateRole::kIdentity: weight[g] = 0; break;
    }
    used[g] = set_.gates()[g].role != GateRole::kIdentity;
  }
  std::vector<uint64_t> distance(kOrder, kUnreached);
  std::vector<int32_t> parent(kOrder, -1), via(kOrder, -1);
  using Entry = std::pair<uint64_t, int32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  distance[identity] = 0;
  queue.push({0, identity});
  std::vector<int32_t> order;  // elements by final distance
  order.reserve(kOrder);
  while (!queue.empty()) {
    const auto [d, a] = queue.top();
    queue.pop();
    if (d != distance[a]) continue;
    order.push_back(a);
    const int32_t* row = gate_table_.data() + static_cast<size_t>(a) * G;
    for (size_t g = 0; g < G; ++g) {
      if (!used[g]) continue;
      const int32_t b = row[g];
      const uint64_t nd = d + weight[g];
      if (nd < distance[b]) {
        distance[b] = nd;
        parent[b] = a;
        via[b] = static_cast<int32_t>(g);
        queue.push({nd, b});
      }
    }
  }
  if (order.size() != static_cast<size_t>(kOrder)) {
    throw std::logic_error("gate set " + set_.name() + " does not generate the group");
  }
  // Parents are settled before their children: lengths, then each path written backwards.
  std::vector<int32_t> length(kOrder, 0);
  for (int32_t a : order) {
    if (a != identity) length[a] = length[parent[a]] + 1;
  }
  offsets_.assign(kOrder + 1, 0);
  for (int32_t a = 0; a < kOrder; ++a) offsets_[a + 1] = offsets_[a] + length[a];
  gates_.assign(static_cast<size_t>(offsets_[kOrder]), -1);
  costs_.assign(kOrder, GateCost{});
  for (int32_t a = 0; a < kOrder; ++a) {
    longest_ = std::max(longest_, length[a]);
    GateCost& c = costs_[a];
    c.two_qubit = static_cast<int32_t>(distance[a] / kTwo);
    c.pulses = static_cast<int32_t>((distance[a] % kTwo) / kPulse);
    c.virtual_z = static_cast<int32_t>(distance[a] % kPulse);
    int32_t k = offsets_[a + 1];
    for (int32_t b = a; b != identity; b = parent[b]) gates_[--k] = via[b];
  }
}

template <typename Group>
void GateSetDecompositions<Group>::fill_blocks() {
  if (longest_ > kSlots) return;
  blocks_.assign(kOrder, Block{});
  for (int32_t a = 0; a < kOrder; ++a) {
    std::copy(gates_.begin() + offsets_[a], gates_.begin() + offsets_[a + 1], blocks_[a].gates);
    blocks_[a].size = offsets_[a + 1] - offsets_[a];
  }
}

template <typename Group>
typename GateSetDecompositions<Group>::GateSequence GateSetDecompositions<Group>::decomposition(int32_t i) const {
  group_->record(i);  // the range check
  return GateSequence(gates_.begin() + offsets_[i], gates_.begin() + offsets_[i + 1]);
}

template <typename Group>
GateCost GateSetDecompositions<Group>::cost(int32_t i) const {
  group_->record(i);
  return costs_[i];
}

template <typename Group>
template <typename Index>
SequenceBatch GateSetDecompositions<Group>::sequences_and_recoveries(const Index* indices, const int64_t* offsets,
                                                                     size_t count) const {
  const int32_t* own = gates_.data();
  auto length = [this](int32_t e) { return blocks_.empty() ? offsets_[e + 1] - offsets_[e] : blocks_[e].size; };
  auto copy = [this, own](int32_t e, int32_t* out) {
    if (blocks_.empty()) {
      const int32_t size = offsets_[e + 1] - offsets_[e];
      std::memcpy(out, own + offsets_[e], sizeof(int32_t) * static_cast<size_t>(size));
      return size;
    }
    const Block& b = blocks_[e];
    std::memcpy(out, b.gates, sizeof b.gates);
    return b.size;
  };
  auto append = [own, this](int32_t e, std::vector<int32_t>& out) {
    out.insert(out.end(), own + offsets_[e], own + offsets_[e + 1]);
  };
  // The group's look-ups, but each product walked over this set's gate table
  // and decompositions: the batch then reads this set's blocks alone, not the
  // group's own decompositions as well.
  struct SetProducts {
    const GateSetDecompositions& set;
    void check_index(int64_t i) const { set.group_->check_index(i); }
    int32_t identity() const { return set.group_->identity(); }
    const std::vector<int32_t>& inverse_table() const { return set.group_->inverse_table(); }
    int32_t product_of(const Index* c, size_t m) const {
      const int32_t* table = set.gate_table_.data();
      const size_t G = set.set_.gates().size();
      return list_product(c, m, [&](int32_t a, auto b) {
        const int32_t e = static_cast<int32_t>(b);
        if (set.blocks_.empty()) {
          for (int32_t k = set.offsets_[e]; k < set.offsets_[e + 1]; ++k) {
            a = table[static_cast<size_t>(a) * G + set.gates_[k]];
          }
          return a;
        }
        const Block& block = set.blocks_[e];
        for (int32_t k = 0; k < block.size; ++k) a = table[static_cast<size_t>(a) * G + block.gates[k]];
        return a;
      });
    }
  };
  return build_sequence_batch(SetProducts{*this}, indices, offsets, count, kSlots, static_cast<size_t>(longest_),
                              length, copy, append);
}

template class GateSetDecompositions<Group22>;
template class GateSetDecompositions<Group44>;
template SequenceBatch GateSetDecompositions<Group22>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                                size_t) const;
template SequenceBatch GateSetDecompositions<Group22>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                                size_t) const;
template SequenceBatch GateSetDecompositions<Group44>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                                size_t) const;
template SequenceBatch GateSetDecompositions<Group44>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                                size_t) const;

}  // namespace qorvella
