// Type-library records: what the interpreter knows of the type libraries it
// has read, kept as internal records in the workspace (saved with it) on one
// chain held by a system pointer, the most recently read first.
//
//   44 library      slots: title, interfaces, enumerations, co-classes, event sets, links
//                   data: GUID (4), record version, major, minor, locale, cached library, 0, read mode
//   55 interface /  slots: name, dispatch properties, puts, gets, puts by reference, methods, 0
//   49 event set    data: GUID (4), cached type, flags (bit 0: members read)
//   48 enumeration  slots: name, constants (n×3: name, help string, value)
//                   data: GUID (4), cached type, VT of the constants
//   50 co-class     slots: name, interface links, event-set links; data: CLSID (4), cached type
//   51 members      3 slots a member (parameter types, result type, names), 2 data words
//                   (DISPID; optional count, flags, function index)
//   52 types        a slot (the record a type names) and a data word (code, flags) a type
//   53 link         slot: the linked record
//
// No native pointer is kept in a record: the cached-library and cached-type
// words stay 0; the libraries' contents are read from their files.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "com/tlb.h"
#include "ws/ws.h"

namespace tv::com {

enum TlibCode : uint32_t {
  TLIB_LIBRARY = 44, TLIB_ENUM = 48, TLIB_EVENTSET = 49, TLIB_COCLASS = 50, TLIB_MEMBERS = 51,
  TLIB_TYPES = 52, TLIB_LINK = 53, TLIB_BINDING = 54, TLIB_INTERFACE = 55,
};
constexpr uint32_t SP_TLIB_CHAIN = 8;
enum ReadMode : uint32_t { READ_QUIET = 1, READ_LAZY = 2, READ_MEMBERS = 4 };
// Slots of an interface record holding member tables.
enum : uint32_t { IF_PROPS = 1, IF_PUTS = 2, IF_GETS = 3, IF_PUTREFS = 4, IF_METHODS = 5 };

inline uint32_t rec_slot_count(Ref r) { return W(r, 4); }
inline uint32_t& rec_slot(Ref r, uint32_t k) { return W(r, 5 + k); }
inline uint32_t& rec_data(Ref r, uint32_t k) { return W(r, 5 + W(r, 4) + k); }
inline uint32_t rec_code(Ref r) { return tw_record_code(type_word(r)); }
bool is_typelib_pocket(Ref r);

// The library of the file (read and put on the chain unless a library of
// that GUID and version is there); 0 when the file is no type library.
Ref tlib_load_file(const std::string& path, uint32_t mode = 0);
Ref tlib_find_library(const Guid& g, int major, int minor);  // major -1: any version
Ref tlib_unknown_types();   // made at first need
Ref tlib_load_stdole();     // the OLE Automation library on the chain; returns Unknown Types
Ref tlib_first_library();
// Unloads a library and every library only it linked (a work list).
void tlib_unload(Ref lib);
// ListTypeLibs and DeleteTypeLib.
Ref tlib_list_libraries();  // a new reference
int tlib_delete_library(const std::u32string& text);

// Counts the changes of the records (a library read or unloaded, a member
// generated or defined): what was looked up in them holds while it stays.
uint32_t tlib_generation();
void tlib_changed();

// Names vectors: n 0 the member's name, n ≥ 1 the n-th parameter's.
std::u32string tlib_name_at(Ref names, uint32_t n);
std::u32string tlib_record_name(Ref r);
Guid tlib_record_guid(Ref r, uint32_t first_data_word = 0);

// The interface (or event set) of the library named so, or 0.
Ref tlib_find_interface_by_name(Ref lib, const std::u32string& name, bool event_set = false);
Ref tlib_find_enum_by_name(Ref lib, const std::u32string& name);

// Where the file of a registered library lies (the registry's TypeLib key).
std::string tlib_registered_file(const Guid& g, int major, int minor);
// What a registered library's file holds now (read again at each call), or
// null when it is not registered or its file is no type library.
std::shared_ptr<const TypeLib> tlib_registered_model(const Guid& g, int major, int minor);
bool tlib_register_file(const TypeLib& lib, const std::string& path);

}  // namespace tv::com
