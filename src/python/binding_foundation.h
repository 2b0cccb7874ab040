// What every compiled class and module of this project gets at the Python
// boundary, written once and used by both extension modules (Qorvella and
// qorvella_rb._compact):
//
// - Self<T>: the one way a method or property receives its object. None,
//   an object of another class, or an object whose C++ value was never made
//   raise TypeError instead of reaching the C++ code (the binding's generic
//   conversion would hand such a method a null pointer or freshly allocated,
//   uninitialised storage). BoundClass refuses, at compile time, a method or
//   property that takes its object any other way.
// - BoundClass<T>: a class that cannot be created without its C++ value
//   (inherited and direct __new__ refused) and that refuses pickling and
//   copying under every protocol (the default reduction of protocols 0 and 1
//   aborts the interpreter). refuse_new_without_value gives the first to
//   other kinds of class (an enum, whose pickling is its own).
// - Conversions: for_each_item walks a Python sequence holding a reference
//   to the current item while any Python code may run (an item's __index__
//   may empty or refill the list), reading the size again before each item;
//   the results are built with every allocation checked (MemoryError).
// - Caller arrays: read_once copies a caller's buffer into storage the call
//   owns, so that another thread writing the caller's array while the work
//   runs without the GIL cannot change what was checked. index_lists_of and
//   append_indices turn a caller's index lists (sequences of index-like
//   objects or integer arrays) into such storage through both rules above.
// - Results as numpy arrays: owning_array (the array owns the vector) and
//   read_only_view (a view of an object's storage that cannot be made
//   writeable through the view).
// - QORVELLA_MAIN_INTERPRETER_MODULE: the module initialisation, which
//   refuses any interpreter but the main one with ImportError (the binding's
//   type registry is process-wide: a subinterpreter registering the classes
//   again breaks them) and hands the main interpreter the same module on every
//   import, also after CPython initialised it there for a refused
//   subinterpreter's import.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qorvella::binding {

namespace py = pybind11;

// A method's object, checked. T is the class or its const form.
template <typename T>
class Self {
 public:
  Self() = default;
  Self(T* value, py::handle object) : value_(value), object_(object) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  // The Python object, borrowed for the call (views keep it alive).
  py::handle object() const { return object_; }

 private:
  T* value_ = nullptr;
  py::handle object_;
};

template <typename T>
struct is_self : std::false_type {};
template <typename T>
struct is_self<Self<T>> : std::true_type {};

// The first parameter of a callable object (a lambda).
template <typename Signature>
struct first_parameter;
template <typename C, typename R, typename A, typename... As>
struct first_parameter<R (C::*)(A, As...) const> {
  using type = A;
};
template <typename C, typename R, typename A, typename... As>
struct first_parameter<R (C::*)(A, As...)> {
  using type = A;
};
template <typename F>
constexpr bool takes_self =
    is_self<std::decay_t<typename first_parameter<decltype(&std::decay_t<F>::operator())>::type>>::value;

inline py::object steal_or_throw(PyObject* p) {
  if (p == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

// The allocation guard for objects created from Python. Installed as the
// class's own creation slot it has a second effect: Python refuses to call
// an inherited __new__ on the class (object.__new__(C) "is not safe"), and
// C.__new__(C) makes nothing a method would accept (Self checks the value).
extern "C" inline PyObject* checked_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* probe = type->tp_alloc(type, 0);
  if (probe == nullptr) return nullptr;
  type->tp_free(probe);
  return py::detail::pybind11_object_new(type, args, kwargs);
}

// No object without its C++ value, for any class of the binding (an enum
// too): the creation slot is the guard above.
template <typename Class>
void refuse_new_without_value(Class& cls) {
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_new = checked_new;
}

// No object without its C++ value; pickling and copying refused under every
// protocol ("cannot pickle 'C' object", as for other unpicklable objects).
template <typename Class>
void guard_class(Class& cls) {
  refuse_new_without_value(cls);
  const std::string name = cls.attr("__name__").template cast<std::string>();
  auto refuse = [name](const py::object&, const py::args&) -> py::object {
    throw py::type_error("cannot pickle '" + name + "' object");
  };
  cls.def("__reduce_ex__", refuse).def("__reduce__", refuse);
}

// A class whose methods and properties all take Self<T>; created guarded.
template <typename T>
class BoundClass : public py::class_<T> {
 public:
  using Base = py::class_<T>;
  template <typename... Extra>
  BoundClass(py::handle scope, const char* name, const Extra&... extra) : Base(scope, name, extra...) {
    guard_class(static_cast<Base&>(*this));
  }

  template <typename F, typename... Extra>
  BoundClass& def(const char* name, F&& f, const Extra&... extra) {
    static_assert(takes_self<F>, "a method takes its object as Self<T>");
    Base::def(name, std::forward<F>(f), extra...);
    return *this;
  }
  template <typename... Args, typename... Extra>
  BoundClass& def(py::detail::initimpl::constructor<Args...>&& init, const Extra&... extra) {
    Base::def(std::move(init), extra...);
    return *this;
  }
  template <typename... Args, typename... Extra>
  BoundClass& def(py::detail::initimpl::factory<Args...>&& init, const Extra&... extra) {
    Base::def(std::move(init), extra...);
    return *this;
  }
  template <typename F, typename... Extra>
  BoundClass& def_property_readonly(const char* name, F&& f, const Extra&... extra) {
    static_assert(takes_self<F>, "a property takes its object as Self<T>");
    Base::def_property_readonly(name, std::forward<F>(f), extra...);
    return *this;
  }
};

// Calls f(item) for each item of a sequence with a reference to the item
// held for the call. Any Python code f runs (an __index__) may change the
// sequence: the size is read again before each item, and no item pointer is
// kept from one step to the next. `what` is the TypeError message for an
// object that is no sequence.
template <typename F>
void for_each_item(py::handle sequence, const char* what, F&& f) {
  py::object items = steal_or_throw(PySequence_Fast(sequence.ptr(), what));
  for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(items.ptr()); ++k) {
    const py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(items.ptr(), k));
    f(item);
  }
}

// `count` elements of a caller's buffer in storage the call owns, each read
// once. Work that checks values and then uses them reads this copy: another
// thread writing the caller's array meanwhile cannot turn a checked value
// into an unchecked one.
template <typename T>
std::vector<T> read_once(const T* data, size_t count) {
  std::vector<T> out(count);
  if (count > 0) std::memcpy(out.data(), data, count * sizeof(T));
  return out;
}

// --- group indices and caller index lists --------------------------------

// Whether numpy is loaded. No numpy object can exist before numpy is
// imported, and asking pybind11 would import it (its memory:
// docs/performance.md): plain lists leave numpy unloaded. Once numpy is
// loaded it stays so; the GIL guards the flag.
inline bool numpy_loaded() {
  static bool loaded = false;
  if (!loaded) {
    const py::str name("numpy");
    PyObject* numpy = PyImport_GetModule(name.ptr());
    if (numpy == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    Py_DECREF(numpy);
    loaded = true;
  }
  return loaded;
}

// Whether `h` is a numpy array.
inline bool is_array(py::handle h) { return numpy_loaded() && py::isinstance<py::array>(h); }

// The integer rule of docs/conventions.md: a Python int (not a bool) or a
// numpy integer scalar. Everything else is refused, whatever __index__ or
// __int__ it has: bool, floats, Decimal, Fraction, enum members and 0-d
// arrays (an array, not a scalar), so that no value is ever truncated or
// taken for the number it happens to convert to.
inline bool is_integer(py::handle h) {
  if (PyLong_Check(h.ptr())) return !PyBool_Check(h.ptr());
  if (!numpy_loaded()) return false;
  static PyObject* integer = nullptr;  // numpy.integer, held for the life of the process
  if (integer == nullptr) integer = py::object(py::module_::import("numpy").attr("integer")).release().ptr();
  return PyObject_TypeCheck(h.ptr(), reinterpret_cast<PyTypeObject*>(integer));
}

// An integer's value (`h` passed is_integer): runs no Python code (an int
// subclass's __index__ is not called, a numpy scalar's is numpy's own).
// False for a value beyond 64 bits.
inline bool integer_value(py::handle h, int64_t& out) {
  py::object as_int =
      PyLong_CheckExact(h.ptr()) ? py::reinterpret_borrow<py::object>(h) : steal_or_throw(PyNumber_Index(h.ptr()));
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  out = v;
  return overflow == 0;
}

// An int32 argument by the integer rule: false (the binding's TypeError) for
// a non-integer or a value outside int32.
inline bool int32_of(py::handle h, int32_t& out) {
  int64_t v = 0;
  if (!is_integer(h) || !integer_value(h, v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// An int32 parameter taken by the integer rule (its Python type is int).
struct Int32 {
  int32_t value = 0;
  operator int32_t() const { return value; }  // NOLINT(google-explicit-constructor): reads as the int it is
};

[[noreturn]] inline void not_an_integer(py::handle h, const std::string& what) {
  throw py::type_error(what + " must be an int or a numpy integer, not " + Py_TYPE(h.ptr())->tp_name);
}

// A mapping (dict or any collections.abc.Mapping) is no list of indices,
// though iterating it yields its keys.
inline bool is_mapping(py::handle h) {
  if (PyList_CheckExact(h.ptr()) || PyTuple_CheckExact(h.ptr())) return false;  // the common case, at no cost
  if (PyDict_Check(h.ptr())) return true;
  static PyObject* mapping = nullptr;  // collections.abc.Mapping, held for the life of the process
  if (mapping == nullptr) mapping = py::object(py::module_::import("collections.abc").attr("Mapping")).release().ptr();
  const int r = PyObject_IsInstance(h.ptr(), mapping);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Group is any type with kOrder, the number of valid indices 0..kOrder-1.
template <typename Group>
[[noreturn]] void outside(const std::string& value) {
  throw std::out_of_range("group index " + value + " is outside 0.." + std::to_string(Group::kOrder - 1));
}

// One index by the integer rule (TypeError for anything else). A value
// beyond 64 bits is outside the group.
template <typename Group>
int64_t index_of(py::handle item) {
  if (!is_integer(item)) not_an_integer(item, "a group index");
  int64_t v = 0;
  if (!integer_value(item, v)) outside<Group>(py::str(item));
  return v;
}

template <typename Group>
int32_t group_index(py::handle item) {
  const int64_t v = index_of<Group>(item);
  if (v < 0 || v >= Group::kOrder) outside<Group>(std::to_string(v));
  return static_cast<int32_t>(v);
}

inline bool is_integer_array(const py::array& a) {
  const char kind = a.dtype().kind();
  return kind == 'i' || kind == 'u';
}

[[noreturn]] inline void not_integers(const py::array& a) {
  throw py::type_error("group indices must be integers, not an array of " + std::string(py::str(a.dtype())));
}

// Appends the indices of one list (a sequence of index-like items or a 1-D
// integer array) to `out`, each read once.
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
  if (is_mapping(list)) throw py::type_error("an index list cannot be a mapping");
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
  size_t count() const { return offsets.size() - 1; }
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
      out.narrow = read_once(static_cast<const int32_t*>(a.data()), count);
    } else {
      if (!(contiguous && a.dtype().is(py::dtype::of<int64_t>()))) {
        a = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!a) throw py::type_error("index lists do not convert to int64");
      }
      out.wide = read_once(static_cast<const int64_t*>(a.data()), count);
    }
    return out;
  }
  if (PyUnicode_Check(lists.ptr()) || PyBytes_Check(lists.ptr()))
    throw py::type_error("index lists cannot be a string");
  if (is_mapping(lists)) throw py::type_error("index lists cannot be a mapping");
  for_each_item(lists, "expected a sequence of index lists", [&out](py::handle list) {
    append_indices<Group>(list, out.wide);
    out.offsets.push_back(static_cast<int64_t>(out.wide.size()));
  });
  return out;
}

// work(indices, offsets, count) on the call's own copy of `lists`, with the
// GIL released: `work` is a batch builder taking int32 or int64 indices.
template <typename Group, typename Work>
auto with_index_lists(py::handle lists, Work&& work) {
  const IndexLists in = index_lists_of<Group>(lists);
  py::gil_scoped_release unlocked;
  return in.wide.empty() && !in.narrow.empty() ? work(in.narrow.data(), in.offsets.data(), in.count())
                                               : work(in.wide.data(), in.offsets.data(), in.count());
}

// --- numpy results ---------------------------------------------------------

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

// --- results, every allocation checked -----------------------------------

inline PyObject* to_python(int32_t v) { return PyLong_FromLong(v); }
inline PyObject* to_python(int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_python(const std::complex<double>& z) { return PyComplex_FromDoubles(z.real(), z.imag()); }
inline PyObject* to_python(const std::string& s) {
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

// items[begin, end) as a tuple of ints.
template <typename T>
py::tuple tuple_of(const std::vector<T>& items, size_t begin, size_t end) {
  py::object out = steal_or_throw(PyTuple_New(static_cast<Py_ssize_t>(end - begin)));
  for (size_t k = begin; k < end; ++k) {
    PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k - begin),
                     steal_or_throw(to_python(items[k])).release().ptr());
  }
  return py::reinterpret_steal<py::tuple>(out.release());
}

// The tuple (first, second).
inline py::tuple pair_of(const py::object& first, const py::object& second) {
  return py::reinterpret_steal<py::tuple>(steal_or_throw(PyTuple_Pack(2, first.ptr(), second.ptr())).release());
}

}  // namespace qorvella::binding

namespace pybind11::detail {

// Self<T> from the method's first argument: the object must be an
// initialised instance of T's class (or a subclass). None and uninitialised
// objects raise TypeError; another class's object does not convert (the
// binding's own TypeError naming the expected signature).
template <typename T>
class type_caster<qorvella::binding::Self<T>> {
  using Value = std::remove_const_t<T>;
  using Self = qorvella::binding::Self<T>;

 public:
  static constexpr auto name = type_caster_base<Value>::name;
  template <typename U>
  using cast_op_type = Self;
  operator Self() const { return self_; }

  bool load(handle src, bool) {
    const detail::type_info* info = get_type_info(typeid(Value));
    if (info == nullptr) return false;
    if (src.is_none()) throw type_error(type_id<Value>() + " method called on None");
    if (!PyObject_TypeCheck(src.ptr(), info->type)) return false;
    auto* inst = reinterpret_cast<instance*>(src.ptr());
    value_and_holder v_h = inst->get_value_and_holder(info, /*throw_if_missing=*/false);
    if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
      throw type_error(std::string(Py_TYPE(src.ptr())->tp_name) + " object was not initialised by its constructor");
    }
    self_ = Self(v_h.template value_ptr<Value>(), src);
    return true;
  }

 private:
  Self self_;
};

// An int32 argument by the integer rule (binding_foundation's Int32): its
// Python type is int; anything but an int or a numpy integer, and any value
// outside int32, does not convert (the binding's TypeError).
template <>
class type_caster<qorvella::binding::Int32> {
 public:
  PYBIND11_TYPE_CASTER(qorvella::binding::Int32, const_name("int"));
  bool load(handle src, bool) { return qorvella::binding::int32_of(src, value.value); }
  static handle cast(qorvella::binding::Int32 v, return_value_policy, handle) { return PyLong_FromLong(v.value); }
};

// Reads a sequence (no string, bytes or mapping; not an iterator) into
// `out`, each item through item(h, int32&), which says whether it converts.
// Each item is held while it is read and the size read again before each
// item (the sequence cannot change under the walk).
template <typename Item>
bool load_int32_sequence(handle src, std::vector<int32_t>& out, Item&& item) {
  if (!isinstance<sequence>(src) || PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) ||
      qorvella::binding::is_mapping(src)) {
    return false;
  }
  // Storage for the length the sequence claims, taken first: an absurd
  // length is a MemoryError before any item is read.
  const Py_ssize_t claimed = PySequence_Size(src.ptr());
  if (claimed < 0) throw error_already_set();
  out.clear();
  out.reserve(static_cast<size_t>(claimed));
  bool converted = true;
  qorvella::binding::for_each_item(src, "expected a sequence", [&](handle h) {
    int32_t v = 0;
    if (converted && item(h, v)) {
      out.push_back(v);
    } else {
      converted = false;
    }
  });
  return converted;
}

// Python lists of ints as std::vector<int32_t>, the argument of the
// sequence builders and the checkers. RB users pass millions of gate and
// Clifford indices per second through here, and a generic per-item
// conversion costs tens of ns per item. A plain list of exact ints that all
// fit in 32 bits is read directly (no Python code runs while it is read);
// any other sequence (tuples, ranges, numpy arrays) is read item by item by
// the integer rule (Int32 above): an int or a numpy integer, not a bool, a
// float, Decimal, Fraction, an enum member or a 0-d array, and a mapping is
// no sequence. Anything else does not convert (the binding's TypeError).
template <>
struct type_caster<std::vector<int32_t>> : list_caster<std::vector<int32_t>, int32_t> {
  bool load(handle src, bool) {
    if (PyList_CheckExact(src.ptr()) && load_exact_int_list(src.ptr())) return true;
    return load_int32_sequence(src, value, qorvella::binding::int32_of);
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

namespace qorvella::binding {

// CPython 3.13 runs the first initialisation of a module imported by a
// subinterpreter in the main interpreter, on a thread state made for that
// call and deleted after it (then refuses the import in the subinterpreter,
// or calls the initialisation again there, which refuses it). The binding's
// internals, when made in that call, keep its thread state as the thread's
// own and would resume it, freed, at the first later call that takes the GIL
// back (a crash). That thread state runs no Python code, while an import in
// the main interpreter runs the import system's frames: after a frameless
// initialisation the internals forget it, and take the thread's state from
// the GIL state API, as on any other thread. Refusing that initialisation
// instead is no way out: CPython 3.13 moves the refusal's exception into an
// isolated subinterpreter, whose allocator then frees it (an abort).
inline void forget_borrowed_thread_state() {
  PyThreadState* current = PyThreadState_Get();
  PyFrameObject* frame = PyThreadState_GetFrame(current);
  Py_XDECREF(frame);
  auto& key = py::detail::get_internals().tstate;
  if (frame == nullptr && PYBIND11_TLS_GET_VALUE(key) == current) PYBIND11_TLS_DELETE_VALUE(key);
}

}  // namespace qorvella::binding

// The initialisation of a module that lives in the main interpreter only:
// PYBIND11_MODULE written out with two changes. The module is declared
// re-initialisable (otherwise each further interpreter gets a copy of the
// module's dictionary without this function being called), it refuses a
// subinterpreter with ImportError, and in the main interpreter it registers
// its classes once (also when CPython does so for a subinterpreter's import,
// see above) and hands out the same module on every later import.
#define QORVELLA_MAIN_INTERPRETER_MODULE(name, variable)                                                \
  static void qorvella_init_##name(::pybind11::module_&);                                               \
  static ::pybind11::module_::module_def qorvella_definition_##name;                                    \
  PYBIND11_PLUGIN_IMPL(name) {                                                                          \
    PYBIND11_CHECK_PYTHON_VERSION                                                                       \
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {                                        \
      PyErr_SetString(PyExc_ImportError, #name " can be imported only in the main interpreter");        \
      return nullptr;                                                                                   \
    }                                                                                                   \
    static PyObject* module = nullptr; /* owned for the life of the process */                          \
    if (module != nullptr) return Py_NewRef(module);                                                    \
    PYBIND11_ENSURE_INTERNALS_READY                                                                     \
    ::qorvella::binding::forget_borrowed_thread_state();                                                \
    auto m = ::pybind11::module_::create_extension_module(#name, nullptr, &qorvella_definition_##name); \
    qorvella_definition_##name.m_size = 0;                                                              \
    try {                                                                                               \
      qorvella_init_##name(m);                                                                          \
      module = Py_NewRef(m.ptr());                                                                      \
      return m.ptr();                                                                                   \
    }                                                                                                   \
    PYBIND11_CATCH_INIT_EXCEPTIONS                                                                      \
  }                                                                                                     \
  void qorvella_init_##name(::pybind11::module_& variable)
