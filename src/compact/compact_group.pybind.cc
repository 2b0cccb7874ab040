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

#include "python/binding_foundation.h"

namespace py = pybind11;

namespace qorvella::python {

namespace {

using binding::BoundClass;
using binding::for_each_item;
using binding::Self;

template <typename Group>
[[noreturn]] void outside(const std::string& value) {
  throw std::out_of_range("group index " + value + " is outside 0.." + std::to_string(Group::kOrder - 1));
}

// One index: any object with __index__ (int, bool, numpy integer); floats and
// everything else raise TypeError. A value beyond 64 bits is outside the group.
template <typename Group>
int64_t index_of(py::handle item) {
  if (PyLong_CheckExact(item.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
    if (overflow == 0) return v;
    outside<Group>(py::str(item));
  }
  py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
  if (!as_int) throw py::error_already_set();
  return index_of<Group>(as_int);
}

template <typename Group>
int32_t group_index(py::handle item) {
  const int64_t v = index_of<Group>(item);
  if (v < 0 || v >= Group::kOrder) outside<Group>(std::to_string(v));
  return static_cast<int32_t>(v);
}

// Whether `h` is a numpy array. No array can exist before numpy is imported,
// and asking pybind11 would import it (some 20 MB): plain lists leave numpy
// unloaded. Once numpy is loaded it stays so; the GIL guards the flag.
bool is_array(py::handle h) {
  static bool numpy_loaded = false;
  if (!numpy_loaded) {
    const py::str name("numpy");
    PyObject* numpy = PyImport_GetModule(name.ptr());
    if (numpy == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    Py_DECREF(numpy);
    numpy_loaded = true;
  }
  return py::isinstance<py::array>(h);
}

bool is_integer_array(const py::array& a) {
  const char kind = a.dtype().kind();
  return kind == 'i' || kind == 'u';
}

[[noreturn]] void not_integers(const py::array& a) {
  throw py::type_error("group indices must be integers, not an array of " + std::string(py::str(a.dtype())));
}

// Appends the indices of one list (a sequence of index-like items or a 1-D
// integer array) to `out`.
template <typename Group>
void append_indices(py::handle list, std::vector<int64_t>& out) {
  if (is_array(list)) {
    const py::array a = py::reinterpret_borrow<py::array>(list);
    if (!is_integer_array(a)) not_integers(a);
    if (a.ndim() != 1) throw py::type_error("an index list must be 1-D, not " + std::to_string(a.ndim()) + "-D");
    const auto values = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!values) throw py::type_error("an index list does not convert to int64");
    out.insert(out.end(), values.data(), values.data() + values.size());
    return;
  }
  if (PyUnicode_Check(list.ptr()) || PyBytes_Check(list.ptr()))
    throw py::type_error("an index list cannot be a string");
  for_each_item(list, "expected a sequence of group indices",
                [&out](py::handle item) { out.push_back(index_of<Group>(item)); });
}

// The indices of many lists, flat, with list i at [offsets[i], offsets[i + 1]),
// in storage of their own: a caller's array is read once, while the GIL is
// held, and the batch reads only this copy.
struct IndexLists {
  std::vector<int32_t> narrow;  // a C-contiguous int32 array's values
  std::vector<int64_t> wide;    // every other input's values
  std::vector<int64_t> offsets = {0};
};

template <typename Group>
IndexLists index_lists_of(py::handle lists) {
  IndexLists out;
  if (is_array(lists)) {
    py::array a = py::reinterpret_borrow<py::array>(lists);
    if (!is_integer_array(a)) not_integers(a);
    if (a.ndim() != 2) {
      throw py::type_error("index lists must be a 2-D integer array, not " + std::to_string(a.ndim()) + "-D");
    }
    const int64_t rows = a.shape(0), columns = a.shape(1);
    out.offsets.reserve(static_cast<size_t>(rows) + 1);
    for (int64_t r = 1; r <= rows; ++r) out.offsets.push_back(r * columns);
    const size_t count = static_cast<size_t>(rows * columns);
    const bool contiguous = (a.flags() & py::array::c_style) != 0;
    if (contiguous && a.dtype().is(py::dtype::of<int32_t>())) {
      out.narrow = binding::read_once(static_cast<const int32_t*>(a.data()), count);
    } else {
      if (!(contiguous && a.dtype().is(py::dtype::of<int64_t>()))) {
        a = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!a) throw py::type_error("index lists do not convert to int64");
      }
      out.wide = binding::read_once(static_cast<const int64_t*>(a.data()), count);
    }
    return out;
  }
  if (PyUnicode_Check(lists.ptr()) || PyBytes_Check(lists.ptr()))
    throw py::type_error("index lists cannot be a string");
  for_each_item(lists, "expected a sequence of index lists", [&out](py::handle list) {
    append_indices<Group>(list, out.wide);
    out.offsets.push_back(static_cast<int64_t>(out.wide.size()));
  });
  return out;
}

// The batch for `lists`, built with the GIL released (from the call's own copy).
template <typename Group>
SequenceBatch batch_of(const CompactGroup<Group>& g, py::handle lists) {
  const IndexLists in = index_lists_of<Group>(lists);
  const size_t count = in.offsets.size() - 1;
  py::gil_scoped_release unlocked;
  return in.wide.empty() && !in.narrow.empty() ? g.sequences_and_recoveries(in.narrow.data(), in.offsets.data(), count)
                                               : g.sequences_and_recoveries(in.wide.data(), in.offsets.data(), count);
}

// A 1-D numpy array that owns the vector's storage (no copy).
template <typename T>
py::array_t<T> owning_array(std::vector<T>&& v) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule free_when_done(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(held->size())}, {static_cast<py::ssize_t>(sizeof(T))}, held->data(),
                        free_when_done);
}

// A read-only view of storage owned by `owner` (which it keeps alive).
template <typename T>
py::array read_only_view(const T* data, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                         py::handle owner) {
  py::array view(py::dtype::of<T>(), std::move(shape), std::move(strides), data, owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

template <typename Group>
void bind_group(py::module_& m, const char* name, int num_qubits) {
  using CG = CompactGroup<Group>;
  using Record = KeyValueClifford<Group>;
  using S = Self<const CG>;
  using binding::list_of;
  constexpr py::ssize_t d = Group::Matrix::kDim;
  constexpr py::ssize_t stride = sizeof(Record);
  BoundClass<CG> cls(m, name);
  cls.attr("order") = Group::kOrder;
  cls.attr("num_qubits") = num_qubits;
  cls.attr("dimension") = static_cast<int>(d);
  cls.attr("gate_names") =
      py::tuple(py::cast(std::vector<std::string>(Group::kGateNames.begin(), Group::kGateNames.end())));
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
      .def(
          "sequence_and_recovery",
          [](S g, py::handle indices) -> py::typing::Tuple<py::typing::List<int>, py::typing::List<int>> {
            std::vector<int64_t> flat;
            append_indices<Group>(indices, flat);
            const int64_t offsets[2] = {0, static_cast<int64_t>(flat.size())};
            const SequenceBatch b = g->sequences_and_recoveries(flat.data(), offsets, 1);
            py::object gates = list_of<int>(b.gates);
            py::object recovery = list_of<int>(b.recovery);
            return py::reinterpret_steal<py::typing::Tuple<py::typing::List<int>, py::typing::List<int>>>(
                binding::pair_of(gates, recovery).release());
          },
          py::arg("indices"), py::pos_only())
      .def(
          "sequences_and_recoveries",
          [](S g, py::handle lists) {
            SequenceBatch b = batch_of(*g, lists);
            return py::make_tuple(owning_array(std::move(b.gates)), owning_array(std::move(b.gate_offsets)),
                                  owning_array(std::move(b.recovery)), owning_array(std::move(b.recovery_offsets)));
          },
          py::arg("index_lists"), py::pos_only())
      .def(
          "sequence_tuples",
          [](S g, py::handle lists) {
            const SequenceBatch b = batch_of(*g, lists);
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
}

}  // namespace

}  // namespace qorvella::python

namespace qorvella::python {
void bind_gate_sets(py::module_& m);  // gate_set.pybind.cc
}  // namespace qorvella::python

QORVELLA_MAIN_INTERPRETER_MODULE(_compact, m) {
  m.doc() = "The one- and two-qubit Clifford groups built in process (qorvella_rb's compiled part).";
  qorvella::python::bind_group<qorvella::Group22>(m, "CompactGroup22", 1);
  qorvella::python::bind_group<qorvella::Group44>(m, "CompactGroup44", 2);
  qorvella::python::bind_gate_sets(m);
}
