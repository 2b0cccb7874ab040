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

#include "python/binding_foundation.h"

namespace py = pybind11;

namespace qorvella::python {

void bind_gate_sets(py::module_& m);

namespace {

using binding::append_indices;
using binding::BoundClass;
using binding::group_index;
using binding::owning_array;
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

// The batch for `lists`, built with the GIL released from the call's own copy.
template <typename Group>
SequenceBatch batch_of(const GateSetDecompositions<Group>& set, py::handle lists) {
  return binding::with_index_lists<Group>(lists, [&set](const auto* indices, const int64_t* offsets, size_t count) {
    return set.sequences_and_recoveries(indices, offsets, count);
  });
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
      .def(
          "sequence_and_recovery",
          [](S d, py::handle indices) -> py::typing::Tuple<py::typing::List<int>, py::typing::List<int>> {
            std::vector<int64_t> flat;
            append_indices<Group>(indices, flat);
            const int64_t offsets[2] = {0, static_cast<int64_t>(flat.size())};
            const SequenceBatch b = d->sequences_and_recoveries(flat.data(), offsets, 1);
            py::object gates = list_of<int>(b.gates);
            py::object recovery = list_of<int>(b.recovery);
            return py::reinterpret_steal<py::typing::Tuple<py::typing::List<int>, py::typing::List<int>>>(
                binding::pair_of(gates, recovery).release());
          },
          py::arg("indices"), py::pos_only())
      .def(
          "sequences_and_recoveries",
          [](S d, py::handle lists) {
            SequenceBatch b = batch_of(*d, lists);
            return py::make_tuple(owning_array(std::move(b.gates)), owning_array(std::move(b.gate_offsets)),
                                  owning_array(std::move(b.recovery)), owning_array(std::move(b.recovery_offsets)));
          },
          py::arg("index_lists"), py::pos_only())
      .def(
          "sequence_tuples",
          [](S d, py::handle lists) {
            const SequenceBatch b = batch_of(*d, lists);
            const size_t count = b.gate_offsets.size() - 1;
            py::list out(count);
            for (size_t i = 0; i < count; ++i) {
              py::object gates = binding::tuple_of(b.gates, static_cast<size_t>(b.gate_offsets[i]),
                                                   static_cast<size_t>(b.gate_offsets[i + 1]));
              py::object recovery = binding::tuple_of(b.recovery, static_cast<size_t>(b.recovery_offsets[i]),
                                                      static_cast<size_t>(b.recovery_offsets[i + 1]));
              PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), binding::pair_of(gates, recovery).release().ptr());
            }
            return out;
          },
          py::arg("index_lists"), py::pos_only())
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
}

}  // namespace

void bind_gate_sets(py::module_& m) {
  m.def("gate_set_choices", &GateSet::choices, py::arg("num_qubits"),
        "Every gate-set name for that many qubits, the default first.");
  using S = Self<const GateSet>;
  BoundClass<GateSet>(m, "GateSet")
      .def(py::init(&GateSet::named), py::arg("num_qubits"), py::arg("name"))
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
