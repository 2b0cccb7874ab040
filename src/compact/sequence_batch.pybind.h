// The sequence-batch methods of qorvella_rb._compact's classes, bound once
// for every decomposition table of a compact group (the group's own, a gate
// set's), on the binding foundation: index lists converted and read once,
// the batch built with the GIL released, its arrays owned by numpy.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "compact/sequence_batch.h"
#include "python/binding_foundation.h"

namespace qorvella::python {

// The batch for `lists`, built with the GIL released from the call's own copy.
template <typename Group, typename Table>
SequenceBatch batch_of(const Table& table, pybind11::handle lists) {
  return binding::with_index_lists<Group>(lists, [&table](const auto* indices, const int64_t* offsets, size_t count) {
    return table.sequences_and_recoveries(indices, offsets, count);
  });
}

// sequence_and_recovery, sequences_and_recoveries and sequence_tuples on
// `cls`, for a Table of Group's elements answering sequences_and_recoveries.
template <typename Group, typename Table>
void def_sequence_batches(binding::BoundClass<Table>& cls) {
  namespace py = pybind11;
  using S = binding::Self<const Table>;
  using Pair = py::typing::Tuple<py::typing::List<int>, py::typing::List<int>>;
  cls.def(
         "sequence_and_recovery",
         [](S t, py::handle indices) -> Pair {
           std::vector<int64_t> flat;
           binding::append_indices<Group>(indices, flat);
           const int64_t offsets[2] = {0, static_cast<int64_t>(flat.size())};
           const SequenceBatch b = t->sequences_and_recoveries(flat.data(), offsets, 1);
           py::object gates = binding::list_of<int>(b.gates);
           py::object recovery = binding::list_of<int>(b.recovery);
           return py::reinterpret_steal<Pair>(binding::pair_of(gates, recovery).release());
         },
         py::arg("indices"), py::pos_only())
      .def(
          "sequences_and_recoveries",
          [](S t, py::handle lists) {
            SequenceBatch b = batch_of<Group>(*t, lists);
            return py::make_tuple(
                binding::owning_array(std::move(b.gates)), binding::owning_array(std::move(b.gate_offsets)),
                binding::owning_array(std::move(b.recovery)), binding::owning_array(std::move(b.recovery_offsets)));
          },
          py::arg("index_lists"), py::pos_only())
      .def(
          "sequence_tuples",
          [](S t, py::handle lists) {
            const SequenceBatch b = batch_of<Group>(*t, lists);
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
          py::arg("index_lists"), py::pos_only());
}

}  // namespace qorvella::python
