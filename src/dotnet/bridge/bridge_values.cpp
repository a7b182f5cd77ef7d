// Values of the interpreter (NetValue trees) as managed objects and back:
// scalars boxed, arrays of numbers and characters copied whole (or lent in
// place), other arrays item by item through object[], objects as handles.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "dotnet/bridge/bridge_internal.h"

namespace bridge {
MonoObject* box_int(Context* c, int64_t i) {
  if (i >= INT32_MIN && i <= INT32_MAX) {
    int32_t v = static_cast<int32_t>(i);
    return mono_value_box(c->domain, mono_get_int32_class(), &v);
  }
  return mono_value_box(c->domain, mono_get_int64_class(), &i);
}


// A large array the collector has just mapped is filled at first touch, a
// page fault per page: the interpreter's platform layer asks the system for
// its whole pages at once (in large pages where it gives them). Advice only:
// the array stays the collector's, and a refusal changes nothing.
void prefault(void* p, size_t n) {
  if (g_callbacks && g_callbacks->prepare_write) g_callbacks->prepare_write(p, n);
}

// A value as a managed object (*bad: it could not be made).
MonoObject* to_managed(Context* c, const NetValue* v, bool* bad, int depth) {
  if (depth > 64) {
    *bad = true;
    return nullptr;
  }
  switch (v->tag) {
    case NV_NONE:
    case NV_NULL:
      return nullptr;
    case NV_BOOL:
    case NV_INT:
      return box_int(c, v->i);
    case NV_FLOAT: {
      double d = v->f;
      return mono_value_box(c->domain, mono_get_double_class(), &d);
    }
    case NV_CHAR: {
      mono_unichar2 ch = static_cast<mono_unichar2>(v->i);
      return mono_value_box(c->domain, mono_get_char_class(), &ch);
    }
    case NV_STRING:
      return reinterpret_cast<MonoObject*>(mono_string_new_utf16(c->domain, static_cast<const mono_unichar2*>(v->data),
                                                                 static_cast<int32_t>(v->count)));
    case NV_HANDLE: {
      MonoObject* o = target(v->handle);
      if (!o) *bad = !v->handle || v->handle->magic != MAGIC;
      return o;
    }
    case NV_ARRAY:
      break;
    default:
      *bad = true;
      return nullptr;
  }
  uintptr_t n = static_cast<uintptr_t>(v->count);
  MonoArray* a = nullptr;
  bool flat = v->rank == 1;
  if (flat && v->elem == NV_FLOAT) {
    a = mono_array_new(c->domain, mono_get_double_class(), n);
    if (n) {
      void* to = mono_array_addr_with_size(a, 8, 0);
      prefault(to, n * 8);
      std::memcpy(to, v->data, n * 8);
    }
    return reinterpret_cast<MonoObject*>(a);
  }
  if (flat && (v->elem == NV_INT || v->elem == NV_BOOL)) {
    bool narrow = true;
    for (uintptr_t k = 0; k < n && narrow && v->elem == NV_INT; ++k) {
      int64_t x = static_cast<const int64_t*>(v->data)[k];
      narrow = x >= INT32_MIN && x <= INT32_MAX;
    }
    if (narrow) {
      a = mono_array_new(c->domain, mono_get_int32_class(), n);
      auto* d = reinterpret_cast<int32_t*>(mono_array_addr_with_size(a, 4, 0));
      prefault(d, n * 4);
      for (uintptr_t k = 0; k < n; ++k)
        d[k] = v->elem == NV_BOOL ? static_cast<const uint8_t*>(v->data)[k]
                                  : static_cast<int32_t>(static_cast<const int64_t*>(v->data)[k]);
    } else {
      a = mono_array_new(c->domain, mono_get_int64_class(), n);
      if (n) {
        void* to = mono_array_addr_with_size(a, 8, 0);
        prefault(to, n * 8);
        std::memcpy(to, v->data, n * 8);
      }
    }
    return reinterpret_cast<MonoObject*>(a);
  }
  if (flat && v->elem == NV_STRING) {
    // Texts in one block: string[]; a text equal to the one before it is
    // the same (immutable) string.
    a = mono_array_new(c->domain, mono_get_string_class(), n);
    Kept keep(a);
    const auto* at = static_cast<const int64_t*>(v->data);
    const auto* units = reinterpret_cast<const mono_unichar2*>(at + n + 1);
    MonoString* last = nullptr;
    for (uintptr_t k = 0; k < n; ++k) {
      int64_t from = at[k], len = at[k + 1] - at[k];
      bool same = last && k > 0 && len == at[k] - at[k - 1] &&
                  std::memcmp(units + from, units + at[k - 1], static_cast<size_t>(len) * 2) == 0;
      if (!same) last = mono_string_new_utf16(c->domain, units + from, static_cast<int32_t>(len));
      mono_array_setref(a, k, last);
    }
    return reinterpret_cast<MonoObject*>(a);
  }
  if (flat && v->elem == NV_CHAR) {
    a = mono_array_new(c->domain, mono_get_char_class(), n);
    if (n) {
      void* to = mono_array_addr_with_size(a, 2, 0);
      prefault(to, n * 2);
      std::memcpy(to, v->data, n * 2);
    }
    return reinterpret_cast<MonoObject*>(a);
  }
  if (v->rank == 0 && v->count == 1) {
    // A scalar is its one item.
    NetValue item{};
    switch (v->elem) {
      case NV_FLOAT: item.tag = NV_FLOAT; item.f = *static_cast<const double*>(v->data); break;
      case NV_INT: item.tag = NV_INT; item.i = *static_cast<const int64_t*>(v->data); break;
      case NV_BOOL: item.tag = NV_INT; item.i = *static_cast<const uint8_t*>(v->data); break;
      case NV_CHAR: item.tag = NV_CHAR; item.i = *static_cast<const uint16_t*>(v->data); break;
      default: item = *static_cast<const NetValue*>(v->data);
    }
    return to_managed(c, &item, bad, depth + 1);
  }
  // Items one by one into object[] (reshaped for a rank other than 1).
  a = mono_array_new(c->domain, mono_get_object_class(), n);
  Kept keep(a);
  for (uintptr_t k = 0; k < n && !*bad; ++k) {
    NetValue item{};
    switch (v->elem) {
      case NV_FLOAT:
        item.tag = NV_FLOAT;
        item.f = static_cast<const double*>(v->data)[k];
        break;
      case NV_INT:
        item.tag = NV_INT;
        item.i = static_cast<const int64_t*>(v->data)[k];
        break;
      case NV_BOOL:
        item.tag = NV_INT;
        item.i = static_cast<const uint8_t*>(v->data)[k];
        break;
      case NV_CHAR:
        item.tag = NV_CHAR;
        item.i = static_cast<const uint16_t*>(v->data)[k];
        break;
      default:
        item = static_cast<const NetValue*>(v->data)[k];
    }
    MonoObject* o = to_managed(c, &item, bad, depth + 1);
    mono_array_setref(a, k, o);
  }
  MonoObject* r = reinterpret_cast<MonoObject*>(a);
  if (v->rank != 1 && !*bad) {
    MonoArray* shape = mono_array_new(c->domain, mono_get_int64_class(), static_cast<uintptr_t>(v->rank));
    for (int k = 0; k < v->rank; ++k) mono_array_set(shape, int64_t, k, v->shape[k]);
    void* args[2] = {a, shape};
    MonoObject* exc = nullptr;
    r = invoke(c, c->reshape, args, &exc);
    if (exc) *bad = true;
  }
  return r;
}

// filled: the caller writes every element (no zeroing).
bool alloc_array(NetValue* out, int elem, int64_t n, size_t width, bool filled) {
  out->tag = NV_ARRAY;
  out->elem = elem;
  out->count = n;
  out->rank = 1;
  out->shape[0] = n;
  size_t count = n ? static_cast<size_t>(n) : 1;
  out->data = filled ? std::malloc(count * width) : std::calloc(count, width);
  return out->data != nullptr;
}

// The handles of a value from_managed made (at any depth), given back when
// the value as a whole fails and never reaches the interpreter.
void drop_made_handles(NetValue* v) {
  if (v->tag == NV_HANDLE && v->handle) {
    mono_gchandle_free(v->handle->gchandle);
    std::free(v->handle->fast);
    std::free(v->handle);
    v->handle = nullptr;
    v->tag = NV_NONE;
    --g_live;
  } else if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    auto* items = static_cast<NetValue*>(v->data);
    for (int64_t k = 0; k < v->count; ++k) drop_made_handles(&items[k]);
  }
}

// A managed object as a value: 0, or an event number.
int from_managed(Context* c, MonoObject* o, NetValue* out, int depth) {
  *out = NetValue{};
  if (!o) {
    out->tag = NV_NULL;
    return 0;
  }
  if (depth > 64) return EV_DOMAIN;
  MonoClass* k = mono_object_get_class(o);
  if (k == c->void_class) {
    out->tag = NV_NONE;
    return 0;
  }
  void* p = mono_class_is_valuetype(k) ? mono_object_unbox(o) : nullptr;
  if (k == mono_get_boolean_class()) {
    out->tag = NV_BOOL;
    out->i = *static_cast<uint8_t*>(p) ? 1 : 0;
    return 0;
  }
  if (k == mono_get_int32_class()) return out->tag = NV_INT, out->i = *static_cast<int32_t*>(p), 0;
  if (k == mono_get_int64_class()) return out->tag = NV_INT, out->i = *static_cast<int64_t*>(p), 0;
  if (k == mono_get_int16_class()) return out->tag = NV_INT, out->i = *static_cast<int16_t*>(p), 0;
  if (k == mono_get_byte_class()) return out->tag = NV_INT, out->i = *static_cast<uint8_t*>(p), 0;
  if (k == mono_get_sbyte_class()) return out->tag = NV_INT, out->i = *static_cast<int8_t*>(p), 0;
  if (k == mono_get_uint16_class()) return out->tag = NV_INT, out->i = *static_cast<uint16_t*>(p), 0;
  if (k == mono_get_uint32_class()) return out->tag = NV_INT, out->i = *static_cast<uint32_t*>(p), 0;
  if (k == mono_get_uint64_class()) {
    uint64_t u = *static_cast<uint64_t*>(p);
    if (u <= static_cast<uint64_t>(INT64_MAX)) return out->tag = NV_INT, out->i = static_cast<int64_t>(u), 0;
    return out->tag = NV_FLOAT, out->f = static_cast<double>(u), 0;
  }
  if (k == mono_get_double_class()) return out->tag = NV_FLOAT, out->f = *static_cast<double*>(p), 0;
  if (k == mono_get_single_class()) return out->tag = NV_FLOAT, out->f = *static_cast<float*>(p), 0;
  if (k == mono_get_char_class()) return out->tag = NV_CHAR, out->i = *static_cast<uint16_t*>(p), 0;
  if (k == mono_get_string_class()) {
    MonoString* s = reinterpret_cast<MonoString*>(o);
    int32_t n = mono_string_length(s);
    out->tag = NV_STRING;
    out->count = n;
    out->data = std::malloc(n ? static_cast<size_t>(n) * 2 : 1);
    if (!out->data) return out->tag = NV_NONE, EV_WSFULL;
    if (n) std::memcpy(out->data, mono_string_chars(s), static_cast<size_t>(n) * 2);
    return 0;
  }
  int rank = mono_class_get_rank(k);
  if (rank > 0) {
    MonoArray* a = reinterpret_cast<MonoArray*>(o);
    if (rank > NV_MAX_RANK) return EV_RANK;
    MonoClass* e = mono_class_get_element_class(k);
    int64_t n = static_cast<int64_t>(mono_array_length(a));
    int64_t shape[NV_MAX_RANK] = {n};
    if (rank > 1) {
      void* args[1] = {a};
      MonoObject* exc = nullptr;
      MonoObject* s = invoke(c, c->shape_of, args, &exc);
      if (exc || !s) return EV_DOMAIN;
      for (int d = 0; d < rank; ++d) shape[d] = mono_array_get(reinterpret_cast<MonoArray*>(s), int64_t, d);
    }
    bool ok = true;
    if (e == mono_get_double_class()) {
      ok = alloc_array(out, NV_FLOAT, n, 8, true);
      if (ok && n) std::memcpy(out->data, mono_array_addr_with_size(a, 8, 0), static_cast<size_t>(n) * 8);
    } else if (e == mono_get_int32_class() || e == mono_get_int64_class() || e == mono_get_int16_class() ||
               e == mono_get_byte_class()) {
      ok = alloc_array(out, NV_INT, n, 8);
      auto* d = static_cast<int64_t*>(out->data);
      for (int64_t j = 0; ok && j < n; ++j) {
        if (e == mono_get_int32_class()) d[j] = mono_array_get(a, int32_t, j);
        else if (e == mono_get_int64_class()) d[j] = mono_array_get(a, int64_t, j);
        else if (e == mono_get_int16_class()) d[j] = mono_array_get(a, int16_t, j);
        else d[j] = mono_array_get(a, uint8_t, j);
      }
    } else if (e == mono_get_boolean_class()) {
      ok = alloc_array(out, NV_BOOL, n, 1);
      for (int64_t j = 0; ok && j < n; ++j) static_cast<uint8_t*>(out->data)[j] = mono_array_get(a, uint8_t, j) ? 1 : 0;
    } else if (e == mono_get_char_class()) {
      ok = alloc_array(out, NV_CHAR, n, 2);
      if (ok && n) std::memcpy(out->data, mono_array_addr_with_size(a, 2, 0), static_cast<size_t>(n) * 2);
    } else {
      // Items of any other type (references, or value types boxed one by
      // one) through object[].
      MonoArray* items = a;
      if (mono_class_is_valuetype(e) || rank > 1) {
        void* args[1] = {a};
        MonoObject* exc = nullptr;
        MonoObject* f = invoke(c, c->flatten, args, &exc);
        if (exc || !f) return EV_DOMAIN;
        items = reinterpret_cast<MonoArray*>(f);
      }
      Kept keep(items);
      ok = alloc_array(out, 0, n, sizeof(NetValue));
      int ev = 0;
      for (int64_t j = 0; ok && j < n && !ev; ++j)
        ev = from_managed(c, mono_array_get(items, MonoObject*, j), &static_cast<NetValue*>(out->data)[j], depth + 1);
      if (ev) {
        // Handles made for the items so far go again, also those inside
        // items that are arrays themselves.
        drop_made_handles(out);
        net_value_clear(out);
        return ev;
      }
    }
    if (!ok) {
      net_value_clear(out);
      return EV_WSFULL;
    }
    out->rank = rank;
    for (int d = 0; d < rank; ++d) out->shape[d] = shape[d];
    return 0;
  }
  out->tag = NV_HANDLE;
  out->handle = handle_new(c, o);
  return out->handle ? 0 : EV_WSFULL;
}

// A managed result as a value, or its failure's event.
int result_of(Context* c, MonoObject* r, MonoObject* exc, NetValue* out) {
  *out = NetValue{};
  if (exc) return escaped(c, exc);
  if (is_failure(c, r)) return failure_event(c, r);
  return from_managed(c, r, out);
}

// A method's result that is a large array of doubles is lent: the value's
// data is the array's own (pinned, its pin in `i`), copied once by the
// interpreter, which gives it back (give_back) when done with it.
int lent_result_of(Context* c, MonoObject* r, MonoObject* exc, NetValue* out) {
  constexpr uintptr_t kLendFrom = 1u << 17;  // doubles (1 MB)
  if (!exc && r && !is_failure(c, r)) {
    MonoClass* k = mono_object_get_class(r);
    if (mono_class_get_rank(k) == 1 && mono_class_get_element_class(k) == mono_get_double_class()) {
      MonoArray* a = reinterpret_cast<MonoArray*>(r);
      uintptr_t n = mono_array_length(a);
      if (n >= kLendFrom) {
        *out = NetValue{};
        out->tag = NV_ARRAY;
        out->elem = NV_FLOAT;
        out->rank = 1;
        out->count = static_cast<int64_t>(n);
        out->shape[0] = static_cast<int64_t>(n);
        out->i = mono_gchandle_new(r, true);
        out->data = mono_array_addr_with_size(a, 8, 0);
        out->flags = NV_BORROWED;
        return 0;
      }
    }
  }
  return result_of(c, r, exc, out);
}

void give_back(BridgeContext*, NetValue* v) {
  if (v->tag != NV_ARRAY || !(v->flags & NV_BORROWED) || !v->i) return;
  mono_gchandle_free(static_cast<uint32_t>(v->i));
  v->i = 0;
  v->data = nullptr;
  v->flags = 0;
  v->tag = NV_NONE;
}

}  // namespace bridge
