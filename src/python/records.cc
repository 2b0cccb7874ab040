// The element records as read-only Python classes. They have no Python
// constructor: objects arise only as copies handed out by get_group_elements.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "runtime/key_value_clifford.h"

namespace py = pybind11;

namespace qorvella::python {

namespace {

template <typename Record>
void bind_record(py::module_& m, const char* name) {
  py::class_<Record>(m, name)
      .def_readonly("arr", &Record::arr)
      .def_readonly("buffer", &Record::buffer)
      .def_readonly("size", &Record::size);
}

}  // namespace

void bind_records(py::module_& m) {
  bind_record<KeyValueClifford22>(m, "KeyValueClifford22");
  bind_record<KeyValueClifford44>(m, "KeyValueClifford44");
}

}  // namespace qorvella::python
