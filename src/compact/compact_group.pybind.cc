// qorvella_rb._compact: the compact Clifford groups for the companion
// package. A thin layer on the binding foundation (python/binding_foundation.h):
// argument conversion (Python ints, numpy integer scalars and arrays), GIL
// release around the batch work, and read-only numpy views of the group's own
// storage. std::out_of_range reaches Python as IndexError,
// std::invalid_argument as ValueError (pybind11's own mapping).
#include "compact/compact_group.h"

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

#include "algebra/clifford_group.h"
#include "compact/sequence_batch.pybind.h"
#include "python/binding_foundation.h"

namespace py = pybind11;

namespace qorvella::python {

namespace {

using binding::BoundClass;
using binding::group_index;
using binding::read_only_view;
using binding::Self;

template <typename Group>
void bind_group(py::module_& m, const char* name) {
  using CG = CompactGroup<Group>;
  using Record = KeyValueClifford<Group>;
  using S = Self<const CG>;
  using binding::list_of;
  constexpr py::ssize_t d = Group::Matrix::kDim;
  constexpr py::ssize_t stride = sizeof(Record);
  BoundClass<CG> cls(m, name);
  cls.attr("order") = Group::kOrder;
  cls.attr("num_qubits") = Group::kQubits;
  cls.attr("dimension") = static_cast<int>(d);
  cls.attr("gate_names") =
      py::tuple(py::cast(std::vector<std::string>(Group::kGateNames.begin(), Group::kGateNames.end())));
  // [k][row][column]: the native gates as defined, whose elements' `matrices`
  // are their canonical forms. Tuples, so that importing the module leaves
  // numpy unloaded.
  py::tuple gate_matrices(Group::kGateCount);
  for (int32_t k = 0; k < Group::kGateCount; ++k) {
    const typename Group::Matrix gate = defined_gate_matrix<Group>(k);
    py::tuple rows(d);
    for (int r = 0; r < d; ++r) {
      py::tuple row(d);
      for (int j = 0; j < d; ++j) row[j] = py::cast(gate(r, j));
      rows[r] = row;
    }
    gate_matrices[k] = rows;
  }
  cls.attr("gate_matrices") = gate_matrices;
  cls.def(py::init([] {
       py::gil_scoped_release unlocked;
       return std::make_unique<CG>(CG::enumerate());
     }))
      .def_property_readonly("identity", [](S g) { return g->identity(); })
      .def_property_readonly("gate_elements",
                             [](S g) {
                               std::vector<int32_t> out;
                               for (int32_t k = 0; k < Group::kGateCount; ++k) out.push_back(g->gate_element(k));
                               return list_of<int>(out);
                             })
      .def(
          "product",
          [](S g, py::handle a, py::handle b) { return g->product(group_index<Group>(a), group_index<Group>(b)); },
          py::arg("a"), py::arg("b"), py::pos_only())
      .def(
          "inverse", [](S g, py::handle i) { return g->inverse(group_index<Group>(i)); }, py::arg("i"), py::pos_only())
      .def(
          "decomposition",
          [](S g, py::handle i) { return list_of<int>(decomposition(g->record(group_index<Group>(i)))); }, py::arg("i"),
          py::pos_only())
      .def_property_readonly(
          "inverse_table",
          [](S g) { return read_only_view(g->inverse_table().data(), {Group::kOrder}, {4}, g.object()); })
      .def_property_readonly("gate_table",
                             [](S g) {
                               return read_only_view(g->gate_table().data(), {Group::kOrder, Group::kGateCount},
                                                     {4 * Group::kGateCount, 4}, g.object());
                             })
      // [k, row, column]: the records store each matrix column-major.
      .def_property_readonly("matrices",
                             [](S g) {
                               const auto* first =
                                   reinterpret_cast<const std::complex<double>*>(g->records()[0].arr.data());
                               return read_only_view(first, {Group::kOrder, d, d}, {stride, 16, 16 * d}, g.object());
                             })
      // [k, slot]: the gates of each decomposition, -1 from its length on.
      .def_property_readonly("decompositions",
                             [](S g) {
                               return read_only_view(g->records()[0].buffer.data(),
                                                     {Group::kOrder, Group::kMaxDecomposition}, {stride, 4},
                                                     g.object());
                             })
      .def_property_readonly("decomposition_lengths", [](S g) {
        return read_only_view(&g->records()[0].size, {Group::kOrder}, {stride}, g.object());
      });
  def_sequence_batches<Group>(cls);
}

}  // namespace

}  // namespace qorvella::python

namespace qorvella::python {
void bind_gate_sets(py::module_& m);  // gate_set.pybind.cc
}  // namespace qorvella::python

QORVELLA_MAIN_INTERPRETER_MODULE(_compact, m) {
  m.doc() = "The one- and two-qubit Clifford groups built in process (qorvella_rb's compiled part).";
  qorvella::python::bind_group<qorvella::Group22>(m, "CompactGroup22");
  qorvella::python::bind_group<qorvella::Group44>(m, "CompactGroup44");
  qorvella::python::bind_gate_sets(m);
}
