// Registration of the Python-visible names, one function per bound concept;
// the module body calls them in registration order.
#pragma once

#include <pybind11/pybind11.h>

// Every binding file sees the same list<int> conversion.
#include "python/index_list_caster.h"

namespace qorvella::python {

void bind_records(pybind11::module_& m);          // KeyValueClifford22, KeyValueClifford44
void bind_runtime_classes(pybind11::module_& m);  // RB22, RB44

}  // namespace qorvella::python
