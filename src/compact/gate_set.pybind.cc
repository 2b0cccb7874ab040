// qorvella_rb._compact's gate sets: GateSet (the gates, their unitaries and
// played operations) and the decompositions of a compact group in one set.
// A thin layer: argument conversion, GIL release around the batch work and
// read-only numpy views of the C++ storage.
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

namespace py = pybind11;

namespace qorvella::python {

void bind_gate_sets(py::module_& m);

namespace {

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
[[noreturn]] void outside(const std::string& value) {
  throw std::out_of_range("group index " + value + " is outside 0.." + std::to_string(Group::kOrder - 1));
}

// One index: any object with __index__; a value beyond 64 bits is outside the group.
template <typename Group>
int64_t index_of(py::handle item) {
  py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
  if (!as_int) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  if (overflow != 0) outside<Group>(py::str(as_int));
  return v;
}

template <typename Group>
int32_t group_index(py::handle item) {
  const int64_t v = index_of<Group>(item);
  if (v < 0 || v >= Group::kOrder) outside<Group>(std::to_string(v));
  return static_cast<int32_t>(v);
}

// Whether `h` is a numpy array, without importing numpy when it is not loaded
// (no array can exist then).
bool is_array(py::handle h) {
  const py::str name("numpy");
  PyObject* numpy = PyImport_GetModule(name.ptr());
  if (numpy == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
  }
  Py_DECREF(numpy);
  return py::isinstance<py::array>(h);
}

py::array_t<int64_t> integer_array(py::handle h, int ndim) {
  const py::array a = py::reinterpret_borrow<py::array>(h);
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("group indices must be integers, not an array of " + std::string(py::str(a.dtype())));
  }
  if (a.ndim() != ndim) {
    throw py::type_error(
        std::string(ndim == 1 ? "an index list must be 1-D" : "index lists must be a 2-D integer array") + ", not " +
        std::to_string(a.ndim()) + "-D");
  }
  return py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
}

template <typename Group>
void append_indices(py::handle list, std::vector<int64_t>& out) {
  if (is_array(list)) {
    const auto values = integer_array(list, 1);
    out.insert(out.end(), values.data(), values.data() + values.size());
    return;
  }
  if (PyUnicode_Check(list.ptr()) || PyBytes_Check(list.ptr()))
    throw py::type_error("an index list cannot be a string");
  py::object items =
      py::reinterpret_steal<py::object>(PySequence_Fast(list.ptr(), "expected a sequence of group indices"));
  if (!items) throw py::error_already_set();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  for (Py_ssize_t k = 0; k < n; ++k) out.push_back(index_of<Group>(item[k]));
}

// Many lists, flat, list i at [offsets[i], offsets[i + 1]), and the batch for them.
template <typename Group>
SequenceBatch batch_of(const GateSetDecompositions<Group>& set, py::handle lists) {
  std::vector<int64_t> flat, offsets = {0};
  if (is_array(lists)) {
    py::array given = py::reinterpret_borrow<py::array>(lists);
    // A C-contiguous int32 array (what designs draw) is read in place.
    if (given.ndim() == 2 && given.dtype().is(py::dtype::of<int32_t>()) && (given.flags() & py::array::c_style)) {
      for (py::ssize_t r = 1; r <= given.shape(0); ++r) offsets.push_back(r * given.shape(1));
      const auto* data = static_cast<const int32_t*>(given.data());
      py::gil_scoped_release unlocked;
      return set.sequences_and_recoveries(data, offsets.data(), offsets.size() - 1);
    }
    const auto a = integer_array(lists, 2);
    flat.assign(a.data(), a.data() + a.size());
    for (py::ssize_t r = 1; r <= a.shape(0); ++r) offsets.push_back(r * a.shape(1));
  } else {
    if (PyUnicode_Check(lists.ptr()) || PyBytes_Check(lists.ptr()))
      throw py::type_error("index lists cannot be a string");
    py::object items =
        py::reinterpret_steal<py::object>(PySequence_Fast(lists.ptr(), "expected a sequence of index lists"));
    if (!items) throw py::error_already_set();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    for (Py_ssize_t k = 0; k < n; ++k) {
      append_indices<Group>(item[k], flat);
      offsets.push_back(static_cast<int64_t>(flat.size()));
    }
  }
  py::gil_scoped_release unlocked;
  return set.sequences_and_recoveries(flat.data(), offsets.data(), offsets.size() - 1);
}

py::tuple int_tuple(const std::vector<int32_t>& values, int64_t begin, int64_t end) {
  py::tuple out(static_cast<size_t>(end - begin));
  for (int64_t k = begin; k < end; ++k) {
    PyObject* item = PyLong_FromLong(values[static_cast<size_t>(k)]);
    if (item == nullptr) throw py::error_already_set();
    PyTuple_SET_ITEM(out.ptr(), k - begin, item);
  }
  return out;
}

template <typename T>
py::array_t<T> owning_array(std::vector<T>&& v) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule free_when_done(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(held->size())}, {static_cast<py::ssize_t>(sizeof(T))}, held->data(),
                        free_when_done);
}

template <typename T>
py::array read_only_view(const T* data, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                         py::handle owner) {
  py::array view(py::dtype::of<T>(), std::move(shape), std::move(strides), data, owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

template <typename Group>
void bind_decompositions(py::module_& m, const char* name, const char* group_name) {
  using D = GateSetDecompositions<Group>;
  using CG = CompactGroup<Group>;
  py::class_<D> cls(m, name);
  cls.def(py::init([](const CG& group, const GateSet& set, bool minimal) {
            py::gil_scoped_release unlocked;
            return std::make_unique<D>(minimal ? D::minimal(group, set) : D::build(group, set));
          }),
          py::arg("group"), py::arg("gate_set"), py::kw_only(), py::arg("minimal") = false, py::keep_alive<1, 2>(),
          (std::string("The decompositions of every element of a ") + group_name +
           " in gate_set: the group's own for the default set (unless minimal), else minimal ones.")
              .c_str())
      .def_property_readonly("gate_set", &D::gate_set)
      .def_property_readonly("gate_elements", &D::gate_elements)
      .def(
          "decomposition", [](const D& d, py::handle i) { return d.decomposition(group_index<Group>(i)); },
          py::arg("i"), py::pos_only())
      .def(
          "cost",
          [](const D& d, py::handle i) {
            const GateCost c = d.cost(group_index<Group>(i));
            return py::make_tuple(c.two_qubit, c.pulses, c.virtual_z);
          },
          py::arg("i"), py::pos_only())
      .def(
          "sequence_and_recovery",
          [](const D& d, py::handle indices) {
            std::vector<int64_t> flat;
            append_indices<Group>(indices, flat);
            const int64_t offsets[2] = {0, static_cast<int64_t>(flat.size())};
            SequenceBatch b = d.sequences_and_recoveries(flat.data(), offsets, 1);
            return std::make_pair(std::move(b.gates), std::move(b.recovery));
          },
          py::arg("indices"), py::pos_only())
      .def(
          "sequences_and_recoveries",
          [](const D& d, py::handle lists) {
            SequenceBatch b = batch_of(d, lists);
            return py::make_tuple(owning_array(std::move(b.gates)), owning_array(std::move(b.gate_offsets)),
                                  owning_array(std::move(b.recovery)), owning_array(std::move(b.recovery_offsets)));
          },
          py::arg("index_lists"), py::pos_only())
      .def(
          "sequence_tuples",
          [](const D& d, py::handle lists) {
            const SequenceBatch b = batch_of(d, lists);
            const size_t count = b.gate_offsets.size() - 1;
            py::list out(count);
            for (size_t i = 0; i < count; ++i) {
              out[i] = py::make_tuple(int_tuple(b.gates, b.gate_offsets[i], b.gate_offsets[i + 1]),
                                      int_tuple(b.recovery, b.recovery_offsets[i], b.recovery_offsets[i + 1]));
            }
            return out;
          },
          py::arg("index_lists"), py::pos_only())
      .def_property_readonly("gate_table",
                             [](py::object self) {
                               const D& d = self.cast<const D&>();
                               const py::ssize_t G = d.gate_count();
                               return read_only_view(d.gate_table().data(), {Group::kOrder, G}, {4 * G, 4}, self);
                             })
      // Every decomposition, flat: element i's gates are gates[offsets[i]:offsets[i + 1]].
      .def_property_readonly("gates",
                             [](py::object self) {
                               const D& d = self.cast<const D&>();
                               return read_only_view(d.gates().data(), {static_cast<py::ssize_t>(d.gates().size())},
                                                     {4}, self);
                             })
      .def_property_readonly("offsets",
                             [](py::object self) {
                               const D& d = self.cast<const D&>();
                               return read_only_view(d.offsets().data(), {Group::kOrder + 1}, {4}, self);
                             })
      // [i] = (two-qubit gates, pulses, virtual Z rotations) of element i's decomposition.
      .def_property_readonly("costs", [](const D& d) {
        py::array_t<int32_t> out({static_cast<py::ssize_t>(Group::kOrder), py::ssize_t{3}});
        auto w = out.mutable_unchecked<2>();
        for (int32_t a = 0; a < Group::kOrder; ++a) {
          const GateCost c = d.cost(a);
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
  py::class_<GateSet>(m, "GateSet")
      .def(py::init(&GateSet::named), py::arg("num_qubits"), py::arg("name"))
      .def_property_readonly("name", &GateSet::name)
      .def_property_readonly("num_qubits", &GateSet::num_qubits)
      .def_property_readonly("is_default", &GateSet::is_default)
      .def_property_readonly("gate_names",
                             [](const GateSet& s) {
                               std::vector<std::string> out;
                               for (const SetGate& g : s.gates()) out.push_back(g.name);
                               return out;
                             })
      .def_property_readonly("gate_roles",
                             [](const GateSet& s) {
                               std::vector<std::string> out;
                               for (const SetGate& g : s.gates()) out.emplace_back(role_name(g.role));
                               return out;
                             })
      // One (operation, package qubits, angles) per gate.
      .def_property_readonly("played",
                             [](const GateSet& s) {
                               py::list out;
                               for (const SetGate& g : s.gates()) {
                                 out.append(py::make_tuple(g.played.name, py::tuple(py::cast(g.played.qubits)),
                                                           py::tuple(py::cast(g.played.angles))));
                               }
                               return out;
                             })
      // (G, d, d) complex: [g, row, column].
      .def_property_readonly("unitaries", [](const GateSet& s) {
        const py::ssize_t G = static_cast<py::ssize_t>(s.gates().size());
        const py::ssize_t d = s.num_qubits() == 1 ? 2 : 4;
        py::array_t<std::complex<double>> out({G, d, d});
        auto w = out.mutable_unchecked<3>();
        for (py::ssize_t g = 0; g < G; ++g) {
          for (py::ssize_t r = 0; r < d; ++r) {
            for (py::ssize_t c = 0; c < d; ++c) w(g, r, c) = s.gates()[g].unitary[static_cast<size_t>(r * d + c)];
          }
        }
        return out;
      });
  bind_decompositions<Group22>(m, "GateSetDecompositions22", "CompactGroup22");
  bind_decompositions<Group44>(m, "GateSetDecompositions44", "CompactGroup44");
}

}  // namespace qorvella::python
