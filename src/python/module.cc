// The Python face of the library: a thin layer over the C++ core, in one
// translation unit.
//
// What the binding adds to the core is safety at the boundary:
// - every method takes `self` as a pointer and refuses a null one (None)
//   with TypeError instead of calling through it, and no object without a
//   C++ value can be made through __new__ (guard_class);
// - results are converted here, with every allocation checked, so that an
//   allocation failure anywhere in a call reaches Python as MemoryError (the
//   generic conversions report some as TypeError or RuntimeError);
// - the classes and records refuse pickling under every protocol (the
//   default reduction of protocols 0 and 1 aborts the interpreter);
// - the module refuses to load in a subinterpreter, whose classes would
//   replace the main interpreter's in the binding's process-wide registry.
// std::out_of_range from a bad group index reaches Python as IndexError, every
// other library error as RuntimeError with its message.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <complex>
#include <string>
#include <type_traits>
#include <utility>

#include "algebra/checkers.h"
#include "algebra/clifford_group.h"
#include "python/index_list_caster.h"
#include "runtime/key_value_clifford.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"

namespace py = pybind11;
using namespace qorvella;

namespace {

template <typename T>
T& checked(T* self) {
  if (self == nullptr) {
    throw py::type_error(py::type_id<std::remove_const_t<T>>() + " method called on None");
  }
  return *self;
}

py::object steal_or_throw(PyObject* p) {
  if (p == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

PyObject* to_python(int32_t v) { return PyLong_FromLong(v); }
PyObject* to_python(const Complex& z) { return PyComplex_FromDoubles(z.real(), z.imag()); }
PyObject* to_python(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}

// A new list of the converted items; MemoryError when any allocation fails.
template <typename Item, typename Container>
py::typing::List<Item> list_of(const Container& items) {
  py::object list = steal_or_throw(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t k = 0;
  for (const auto& item : items) PyList_SET_ITEM(list.ptr(), k++, steal_or_throw(to_python(item)).release().ptr());
  return py::reinterpret_steal<py::typing::List<Item>>(list.release());
}

// Records are copied into new Python objects. The binding's instance
// allocation does not check for failure, so the allocation is tried (and
// undone) first: a block of that size just freed is handed out again by the
// interpreter's small-object allocator, and a failure arrives as MemoryError.
template <typename Record>
py::typing::List<Record> records_of(const std::vector<Record>& records) {
  auto* type = reinterpret_cast<PyTypeObject*>(py::type::of<Record>().ptr());
  py::object list = steal_or_throw(PyList_New(static_cast<Py_ssize_t>(records.size())));
  Py_ssize_t k = 0;
  for (const Record& r : records) {
    PyObject* probe = type->tp_alloc(type, 0);
    if (probe == nullptr) throw py::error_already_set();
    type->tp_free(probe);
    PyList_SET_ITEM(list.ptr(), k++, py::cast(r, py::return_value_policy::copy).release().ptr());
  }
  return py::reinterpret_steal<py::typing::List<Record>>(list.release());
}

// The allocation guard for objects created from Python. Installing it as the
// class's own creation slot has a second effect: Python refuses to call an
// inherited __new__ on the class (object.__new__(RB22) "is not safe"), so no
// object without a C++ value can be made; a value made that way would be
// allocated, uninitialised, on first use.
extern "C" PyObject* checked_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* probe = type->tp_alloc(type, 0);
  if (probe == nullptr) return nullptr;
  type->tp_free(probe);
  return py::detail::pybind11_object_new(type, args, kwargs);
}

// Pickling refused under every protocol, allocation checked, no __new__.
template <typename Class>
void guard_class(Class& cls) {
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_new = checked_new;
  const std::string name = cls.attr("__name__").template cast<std::string>();
  auto refuse = [name](const py::object&, const py::args&) -> py::object {
    throw py::type_error("cannot pickle '" + name + "' object");
  };
  cls.def("__reduce_ex__", refuse).def("__reduce__", refuse);
}

void bind_generator_enum(py::module_& m) {
  py::enum_<Generator22Enum> e(m, "Generator22Enum");
  e.value("Generator_I22", Generator_I22)
      .value("Generator_X", Generator_X)
      .value("Generator_Y", Generator_Y)
      .value("Generator_SX", Generator_SX)
      .value("Generator_SY", Generator_SY)
      .value("Generator_SXdag", Generator_SXdag)
      .value("Generator_SYdag", Generator_SYdag)
      .export_values();
  // The binding's own pickle support aborts the interpreter under protocols
  // 0 and 1; rebuilding a member from its int value works under every protocol.
  e.attr("__reduce__") = py::cpp_function(
      [e](const py::object& self) { return py::make_tuple(e, py::make_tuple(py::int_(self.attr("value")))); },
      py::is_method(e));
}

// Read-only records without a Python constructor: objects arise only as
// copies handed out by get_group_elements.
template <typename Record>
void bind_record(py::module_& m, const char* name) {
  py::class_<Record> cls(m, name);
  cls.def_property_readonly("arr", [](const Record* r) { return list_of<Complex>(checked(r).arr); })
      .def_property_readonly("buffer", [](const Record* r) { return list_of<int>(checked(r).buffer); })
      .def_property_readonly("size", [](const Record* r) { return checked(r).size; });
  guard_class(cls);
}

template <typename RB>
void bind_runtime_class(py::module_& m, const char* name) {
  using Record = typename RB::Record;
  using Indices = std::vector<int32_t>;
  py::class_<RB> cls(m, name);
  cls.def(py::init<>())
      .def_property_readonly("N", [](const RB* rb) { return checked(rb).N; })
      .def("load_from_file", [](RB* rb, const std::string& path) { return checked(rb).load_from_file(path); })
      .def("get_multiplication_table_elem",
           [](const RB* rb, int32_t a, int32_t b) { return checked(rb).get_multiplication_table_elem(a, b); })
      .def("get_inverse", [](const RB* rb, int32_t i) { return checked(rb).get_inverse(i); })
      .def("get_group_elements", [](const RB* rb) { return records_of<Record>(checked(rb).get_group_elements()); })
      .def("get_table", [](const RB* rb) { return list_of<int>(checked(rb).get_table()); })
      .def("get_inverse_table", [](const RB* rb) { return list_of<int>(checked(rb).get_inverse_table()); })
      .def("get_matrix", [](const RB* rb, int32_t i) { return list_of<Complex>(checked(rb).get_matrix(i)); })
      .def("get_generator", [](const RB* rb, int32_t i) { return list_of<int>(checked(rb).get_generator(i)); })
      .def("get_generator_size", [](const RB* rb, int32_t i) { return checked(rb).get_generator_size(i); })
      .def("get_full_sequence_and_inverse_sequence",
           [](const RB* rb, const Indices& indices) -> py::typing::Tuple<py::typing::List<int>, py::typing::List<int>> {
             auto [sequence, recovery] = checked(rb).get_full_sequence_and_inverse_sequence(indices);
             py::object first = list_of<int>(sequence);
             py::object second = list_of<int>(recovery);
             return py::reinterpret_steal<py::typing::Tuple<py::typing::List<int>, py::typing::List<int>>>(
                 steal_or_throw(PyTuple_Pack(2, first.ptr(), second.ptr())).release());
           })
      .def("get_special_operations", [](const RB* rb) { return list_of<int>(checked(rb).get_special_operations()); })
      .def("get_special_operations_str",
           [](const RB* rb) { return list_of<py::str>(checked(rb).get_special_operations_str()); });
  guard_class(cls);
}

void bind_checkers(py::module_& m) {
  m.def("rb22_checker", &rb22_checker);
  m.def("rb44_checker", &rb44_checker);
}

void init_module(py::module_& m) {
  bind_generator_enum(m);
  // The records come before the runtime classes so that the signature of
  // get_group_elements names the Python record classes.
  bind_record<KeyValueClifford22>(m, "KeyValueClifford22");
  bind_record<KeyValueClifford44>(m, "KeyValueClifford44");
  bind_runtime_class<RB22>(m, "RB22");
  bind_runtime_class<RB44>(m, "RB44");
  bind_checkers(m);
  m.doc() = "[Module Qorvella]";
}

py::module_::module_def module_definition;

}  // namespace

// PYBIND11_MODULE written out, with two changes. The classes live in the
// binding's process-wide registry, which a legacy subinterpreter shares with
// the main interpreter: registering them again from a subinterpreter, or
// handing one the main interpreter's module, breaks the classes. So the
// module is declared re-initialisable (otherwise each further interpreter
// gets a copy of the module's dictionary without calling this function), it
// refuses a subinterpreter with ImportError, and in the main interpreter it
// registers once and hands out the same module on every later call.
PYBIND11_PLUGIN_IMPL(Qorvella) {
  PYBIND11_CHECK_PYTHON_VERSION
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "Qorvella can be imported only in the main interpreter");
    return nullptr;
  }
  static PyObject* module = nullptr;  // owned for the life of the process
  if (module != nullptr) return Py_NewRef(module);
  PYBIND11_ENSURE_INTERNALS_READY
  auto m = py::module_::create_extension_module("Qorvella", nullptr, &module_definition);
  module_definition.m_size = 0;
  try {
    init_module(m);
    module = Py_NewRef(m.ptr());
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
