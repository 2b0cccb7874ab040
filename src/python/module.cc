// The Python face of the library: a thin layer over the C++ core, in one
// translation unit, on the binding foundation shared with the companion
// package's module (python/binding_foundation.h): every method takes its
// object as Self (None and foreign objects raise TypeError), no object exists
// without its C++ value, the classes and records refuse pickling and copying,
// results are converted with every allocation checked (MemoryError), and the
// module refuses to load in a subinterpreter.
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
#include <vector>

#include "algebra/checkers.h"
#include "algebra/clifford_group.h"
#include "python/binding_foundation.h"
#include "runtime/key_value_clifford.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"

namespace qorvella {

// The gate lists of rb22_checker: indices by the integer rule, or
// Generator22Enum members, whose values are these very gate indices (the
// gate a member names). The two-qubit checker's gates are other ones: it
// takes indices only.
struct OneQubitGates {
  std::vector<int32_t> gates;
};

}  // namespace qorvella

namespace pybind11::detail {

template <>
class type_caster<qorvella::OneQubitGates> {
 public:
  PYBIND11_TYPE_CASTER(qorvella::OneQubitGates, const_name("list[int]"));
  bool load(handle src, bool convert) {
    make_caster<std::vector<int32_t>> indices;
    if (indices.load(src, convert)) {
      value.gates = cast_op<std::vector<int32_t>&&>(std::move(indices));
      return true;
    }
    return load_int32_sequence(src, value.gates, [](handle h, int32_t& out) {
      if (!isinstance<qorvella::Generator22Enum>(h)) return qorvella::binding::int32_of(h, out);
      out = static_cast<int32_t>(h.cast<qorvella::Generator22Enum>());
      return true;
    });
  }
};

}  // namespace pybind11::detail

namespace py = pybind11;
using namespace qorvella;

namespace {

using binding::BoundClass;
using binding::Int32;
using binding::list_of;
using binding::Self;
using binding::steal_or_throw;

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

void bind_generator_enum(py::module_& m) {
  py::enum_<Generator22Enum> e(m, "Generator22Enum");
  binding::refuse_new_without_value(e);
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
      [e](Self<const Generator22Enum> self) {
        return py::make_tuple(e, py::make_tuple(py::int_(static_cast<int>(*self))));
      },
      py::is_method(e));
}

// Read-only records without a Python constructor: objects arise only as
// copies handed out by get_group_elements.
template <typename Record>
void bind_record(py::module_& m, const char* name) {
  BoundClass<Record>(m, name)
      .def_property_readonly("arr", [](Self<const Record> r) { return list_of<Complex>(r->arr); })
      .def_property_readonly("buffer", [](Self<const Record> r) { return list_of<int>(r->buffer); })
      .def_property_readonly("size", [](Self<const Record> r) { return r->size; });
}

template <typename RB>
void bind_runtime_class(py::module_& m, const char* name) {
  using Record = typename RB::Record;
  using Indices = std::vector<int32_t>;
  using Lists = py::typing::Tuple<py::typing::List<int>, py::typing::List<int>>;
  using S = Self<const RB>;
  BoundClass<RB>(m, name)
      .def(py::init<>())
      .def_property_readonly("N", [](S rb) { return rb->N; })
      .def("load_from_file", [](Self<RB> rb, const std::string& path) { return rb->load_from_file(path); })
      .def("get_multiplication_table_elem",
           [](S rb, Int32 a, Int32 b) { return rb->get_multiplication_table_elem(a, b); })
      .def("get_inverse", [](S rb, Int32 i) { return rb->get_inverse(i); })
      .def("get_group_elements", [](S rb) { return records_of<Record>(rb->get_group_elements()); })
      .def("get_table", [](S rb) { return list_of<int>(rb->get_table()); })
      .def("get_inverse_table", [](S rb) { return list_of<int>(rb->get_inverse_table()); })
      .def("get_matrix", [](S rb, Int32 i) { return list_of<Complex>(rb->get_matrix(i)); })
      .def("get_generator", [](S rb, Int32 i) { return list_of<int>(rb->get_generator(i)); })
      .def("get_generator_size", [](S rb, Int32 i) { return rb->get_generator_size(i); })
      .def("get_full_sequence_and_inverse_sequence",
           [](S rb, const Indices& indices) -> Lists {
             auto [sequence, recovery] = rb->get_full_sequence_and_inverse_sequence(indices);
             py::object first = list_of<int>(sequence);
             py::object second = list_of<int>(recovery);
             return py::reinterpret_steal<Lists>(binding::pair_of(first, second).release());
           })
      .def("get_special_operations", [](S rb) { return list_of<int>(rb->get_special_operations()); })
      .def("get_special_operations_str", [](S rb) { return list_of<py::str>(rb->get_special_operations_str()); });
}

void bind_checkers(py::module_& m) {
  m.def("rb22_checker", [](const OneQubitGates& sequence, const OneQubitGates& inv_sequence) {
    return rb22_checker(sequence.gates, inv_sequence.gates);
  });
  m.def("rb44_checker", &rb44_checker);
}

}  // namespace

QORVELLA_MAIN_INTERPRETER_MODULE(Qorvella, m) {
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
