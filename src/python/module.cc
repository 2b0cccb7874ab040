// The Python face of the library: a thin layer over the C++ core.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "algebra/checkers.h"
#include "algebra/clifford_group.h"
#include "python/bindings.h"

namespace py = pybind11;
using namespace qorvella;

namespace {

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
      [e](const py::object& self) {
        return py::make_tuple(e, py::make_tuple(py::int_(self.attr("value"))));
      },
      py::is_method(e));
}

void bind_checkers(py::module_& m) {
  m.def("rb22_checker", &rb22_checker);
  m.def("rb44_checker", &rb44_checker);
}

}  // namespace

PYBIND11_MODULE(Qorvella, m) {
  bind_generator_enum(m);
  // The records come before the runtime classes so that the signature of
  // get_group_elements names the Python record classes.
  qorvella::python::bind_records(m);
  qorvella::python::bind_runtime_classes(m);
  bind_checkers(m);
  m.doc() = "[Module Qorvella]";
}
