// qorvella_rb._compact's gate sets: GateSet (the gates, their unitaries and
// played operations) and the decompositions of a compact group in one set.
// A thin layer on the binding foundation (python/binding_foundation.h), as
// the compact groups: argument conversion, GIL release around the batch work
// and read-only numpy views of the C++ storage.
#include "compact/gate_set.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compact/sequence_batch.pybind.h"
#include "python/binding_foundation.h"

namespace py = pybind11;

namespace qorvella::python {

void bind_gate_sets(py::module_& m);

namespace {

using binding::BoundClass;
using binding::group_index;
using binding::read_only_view;
using binding::Self;

const char* role_name(GateRole role) {
  switch (role) {
    case GateRole::kIdentity: return "identity";
    case GateRole::kPulse: return "pulse";
    case GateRole::kVirtual: return "virtual";
    case GateRole::kTwoQubit: return "two_qubit";
  }
  return "";
}

template <typename Group>
void bind_decompositions(py::module_& m, const char* name, const char* group_name) {
  using D = GateSetDecompositions<Group>;
  using CG = CompactGroup<Group>;
  using S = Self<const D>;
  using binding::list_of;
  BoundClass<D> cls(m, name);
  cls.def(py::init([](Self<const CG> group, Self<const GateSet> set, bool minimal) {
            py::gil_scoped_release unlocked;
            return std::make_unique<D>(minimal ? D::minimal(*group, *set) : D::build(*group, *set));
          }),
          py::arg("group"), py::arg("gate_set"), py::kw_only(), py::arg("minimal") = false, py::keep_alive<1, 2>(),
          (std::string("The decompositions of every element of a ") + group_name +
           " in gate_set: the group's own for the default set (unless minimal), else minimal ones.")
              .c_str())
      // The set the decompositions hold, kept alive by this object.
      // A copy: an object of its own (one borrowed from this object would not
      // own its value, and its methods would refuse it).
      .def_property_readonly("gate_set", [](S d) { return GateSet(d->gate_set()); })
      .def_property_readonly("gate_elements", [](S d) { return list_of<int>(d->gate_elements()); })
      .def(
          "decomposition", [](S d, py::handle i) { return list_of<int>(d->decomposition(group_index<Group>(i))); },
          py::arg("i"), py::pos_only())
      .def(
          "cost",
          [](S d, py::handle i) {
            const GateCost c = d->cost(group_index<Group>(i));
            return py::make_tuple(c.two_qubit, c.pulses, c.virtual_z);
          },
          py::arg("i"), py::pos_only())
      .def_property_readonly("gate_table",
                             [](S d) {
                               const py::ssize_t G = d->gate_count();
                               return read_only_view(d->gate_table().data(), {Group::kOrder, G}, {4 * G, 4},
                                                     d.object());
                             })
      // Every decomposition, flat: element i's gates are gates[offsets[i]:offsets[i + 1]].
      .def_property_readonly("gates",
                             [](S d) {
                               return read_only_view(d->gates().data(), {static_cast<py::ssize_t>(d->gates().size())},
                                                     {4}, d.object());
                             })
      .def_property_readonly(
          "offsets", [](S d) { return read_only_view(d->offsets().data(), {Group::kOrder + 1}, {4}, d.object()); })
      // [i] = (two-qubit gates, pulses, virtual Z rotations) of element i's decomposition.
      .def_property_readonly("costs", [](S d) {
        py::array_t<int32_t> out({static_cast<py::ssize_t>(Group::kOrder), py::ssize_t{3}});
        auto w = out.mutable_unchecked<2>();
        for (int32_t a = 0; a < Group::kOrder; ++a) {
          const GateCost c = d->cost(a);
          w(a, 0) = c.two_qubit;
          w(a, 1) = c.pulses;
          w(a, 2) = c.virtual_z;
        }
        return out;
      });
  def_sequence_batches<Group>(cls);
}

}  // namespace

void bind_gate_sets(py::module_& m) {
  // Qubit counts by the integer rule (a bool is no count): binding::Int32.
  m.def(
      "gate_set_choices", [](binding::Int32 num_qubits) { return GateSet::choices(num_qubits); }, py::arg("num_qubits"),
      "Every gate-set name for that many qubits, the default first.");
  using S = Self<const GateSet>;
  BoundClass<GateSet>(m, "GateSet")
      .def(
          py::init([](binding::Int32 num_qubits, const std::string& name) { return GateSet::named(num_qubits, name); }),
          py::arg("num_qubits"), py::arg("name"))
      .def_property_readonly("name", [](S s) { return s->name(); })
      .def_property_readonly("num_qubits", [](S s) { return s->num_qubits(); })
      .def_property_readonly("is_default", [](S s) { return s->is_default(); })
      .def_property_readonly("gate_names",
                             [](S s) {
                               std::vector<std::string> out;
                               for (const SetGate& g : s->gates()) out.push_back(g.name);
                               return binding::list_of<py::str>(out);
                             })
      .def_property_readonly("gate_roles",
                             [](S s) {
                               std::vector<std::string> out;
                               for (const SetGate& g : s->gates()) out.emplace_back(role_name(g.role));
                               return binding::list_of<py::str>(out);
                             })
      // One (operation, package qubits, angles) per gate.
      .def_property_readonly("played",
                             [](S s) {
                               py::list out;
                               for (const SetGate& g : s->gates()) {
                                 out.append(py::make_tuple(g.played.name, py::tuple(py::cast(g.played.qubits)),
                                                           py::tuple(py::cast(g.played.angles))));
                               }
                               return out;
                             })
      // (G, d, d) complex: [g, row, column].
      .def_property_readonly("unitaries", [](S s) {
        const py::ssize_t G = static_cast<py::ssize_t>(s->gates().size());
        const py::ssize_t d = s->num_qubits() == 1 ? 2 : 4;
        py::array_t<std::complex<double>> out({G, d, d});
        auto w = out.mutable_unchecked<3>();
        for (py::ssize_t g = 0; g < G; ++g) {
          for (py::ssize_t r = 0; r < d; ++r) {
            for (py::ssize_t c = 0; c < d; ++c) w(g, r, c) = s->gates()[g].unitary[static_cast<size_t>(r * d + c)];
          }
        }
        return out;
      });
  bind_decompositions<Group22>(m, "GateSetDecompositions22", "CompactGroup22");
  bind_decompositions<Group44>(m, "GateSetDecompositions44", "CompactGroup44");
}

}  // namespace qorvella::python
