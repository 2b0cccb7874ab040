// Conversion of Python lists of ints to std::vector<int32_t>, the argument of
// the sequence builders and the checkers. RB users pass millions of gate and
// Clifford indices per second through here, and pybind11's generic sequence
// conversion costs tens of ns per item. A plain list of exact ints that all
// fit in 32 bits is read directly; anything else (tuples, bools, numpy ints,
// out-of-range values, non-ints) goes through pybind11's own conversion, so
// what is accepted and what raises TypeError is unchanged.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pybind11::detail {

template <>
struct type_caster<std::vector<int32_t>> : list_caster<std::vector<int32_t>, int32_t> {
  bool load(handle src, bool convert) {
    if (PyList_CheckExact(src.ptr()) && load_exact_int_list(src.ptr())) return true;
    return list_caster<std::vector<int32_t>, int32_t>::load(src, convert);
  }

 private:
  bool load_exact_int_list(PyObject* list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    value.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GET_ITEM(list, i);
      if (!PyLong_CheckExact(item)) return false;
      int overflow = 0;
      const long v = PyLong_AsLongAndOverflow(item, &overflow);
      if (overflow != 0 || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return false;
      }
      value[static_cast<size_t>(i)] = static_cast<int32_t>(v);
    }
    return true;
  }
};

}  // namespace pybind11::detail
