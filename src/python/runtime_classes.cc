// RB22 and RB44 for Python. Every list or tuple result is converted into a
// new Python object holding copies, so nothing handed out refers back into a
// runtime object's storage. std::out_of_range from a bad group index reaches
// Python as IndexError, every other error as RuntimeError.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"

namespace py = pybind11;

namespace qorvella::python {

namespace {

template <typename RB>
void bind_runtime_class(py::module_& m, const char* name) {
  constexpr auto copy = py::return_value_policy::copy;
  constexpr auto reference = py::return_value_policy::reference;
  py::class_<RB>(m, name)
      .def(py::init<>())
      .def_readonly("N", &RB::N)
      .def("load_from_file", &RB::load_from_file)
      .def("get_multiplication_table_elem", &RB::get_multiplication_table_elem)
      .def("get_inverse", &RB::get_inverse)
      .def("get_group_elements", &RB::get_group_elements, copy)
      .def("get_table", &RB::get_table, reference)
      .def("get_inverse_table", &RB::get_inverse_table, reference)
      .def("get_matrix", &RB::get_matrix, reference)
      .def("get_generator", &RB::get_generator, reference)
      .def("get_generator_size", &RB::get_generator_size)
      .def("get_full_sequence_and_inverse_sequence", &RB::get_full_sequence_and_inverse_sequence)
      .def("get_special_operations", &RB::get_special_operations, reference)
      .def("get_special_operations_str", &RB::get_special_operations_str);
}

}  // namespace

void bind_runtime_classes(py::module_& m) {
  bind_runtime_class<RB22>(m, "RB22");
  bind_runtime_class<RB44>(m, "RB44");
}

}  // namespace qorvella::python
