// Pocket layout: the one representation of every value in the workspace.
//
// A pocket is a run of 32-bit words inside the workspace reservation:
//   word 0  size word: -length while in use, +length while free, 0 = arena end
//   word 1  reference count (1 when created)
//   word 2  type word (kind, rank, element type, flags)
//   word 3+ shape words then data for arrays; kind-specific fields otherwise.
// A reference to a pocket is a Ref: the byte offset of its word 0 from the
// reservation's base. Values below IMMEDIATE_LIMIT are immediates, never
// dereferenced, counted or released.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/linkage.h"

namespace tv {

using Ref = uint32_t;

constexpr uint32_t IMMEDIATE_LIMIT = 512;

enum PocketKind : uint32_t {
  KIND_SYSTEM = 0,
  KIND_SYMBOL = 1,
  KIND_LIST = 2,
  KIND_DEFFN = 3,
  KIND_SELECTIVE = 4,
  KIND_RECORD = 5,
  KIND_EXTFN = 6,
  KIND_NESTED = 7,
  KIND_HANDLE = 8,
  KIND_FUNCTION = 9,
  KIND_SPECIAL = 10,
  KIND_UNUSED11 = 11,
  KIND_DISPLAY = 12,
  KIND_SMFIELDS = 13,
  KIND_TOKENS = 14,
  KIND_SIMPLE = 15,
};

enum ElementType : uint32_t {
  ET_CHAR8 = 0,
  ET_BOOLEAN = 1,
  ET_INT8 = 2,
  ET_INT16 = 3,
  ET_INT32 = 4,
  ET_FLOAT64 = 5,
  ET_NESTED = 6,
  ET_WCHAR8 = 7,
  ET_WCHAR16 = 8,
  ET_WCHAR32 = 9,
  ET_CMPX = 10,
  ET_RATS = 11,
  ET_DECF_DPD = 12,
  ET_INT64 = 13,
  ET_COUNT = 14,
};

// Type-word flags.
constexpr uint32_t POCKET_FIXED = 0x1000;     // never squeeze
constexpr uint32_t POCKET_SQUEEZED = 0x2000;  // already narrowest
constexpr uint32_t POCKET_HELD = 0x4000;      // held during a compaction
constexpr uint32_t POCKET_MAPPED = 0x10000;   // data lies in a mapped file
constexpr uint32_t POCKET_PAD_MASK = 0x60000; // compaction padding (bits 17-18)

// Element-type descriptor flags.
constexpr uint8_t ETF_CHAR = 0x01;
constexpr uint8_t ETF_NUMERIC = 0x02;
constexpr uint8_t ETF_REFS = 0x04;
constexpr uint8_t ETF_FLOAT = 0x10;

struct ElementTypeInfo {
  uint8_t flags;
  uint8_t bytes;       // bytes per element, 0 for Boolean
  uint8_t log2_bits;   // log2 of bits per element
  uint8_t log2_bytes;  // log2 of bytes per element, 0 for Boolean
  uint8_t char_class;  // 0 non-character, 2 wchar8, 3 char8/wchar16, 4 wchar32
  uint8_t align;       // data alignment in words: 1, 2 or 4
  uint8_t promotion;   // order in which mixed types widen
};

// ORDER ElementType
TV_LOCAL inline constexpr ElementTypeInfo kElementTypes[ET_COUNT] = {
    {0x01, 1, 3, 0, 3, 1, 8},   // ET_CHAR8
    {0x02, 0, 0, 0, 0, 1, 0},   // ET_BOOLEAN
    {0x02, 1, 3, 0, 0, 1, 1},   // ET_INT8
    {0x02, 2, 4, 1, 0, 1, 2},   // ET_INT16
    {0x02, 4, 5, 2, 0, 1, 3},   // ET_INT32
    {0x12, 8, 6, 3, 0, 2, 6},   // ET_FLOAT64
    {0x04, 4, 5, 2, 0, 1, 12},  // ET_NESTED
    {0x01, 1, 3, 0, 2, 1, 9},   // ET_WCHAR8
    {0x01, 2, 4, 1, 3, 1, 10},  // ET_WCHAR16
    {0x01, 4, 5, 2, 4, 1, 11},  // ET_WCHAR32
    {0x12, 16, 7, 4, 0, 2, 7},  // ET_CMPX
    {0x06, 8, 6, 3, 0, 1, 5},   // ET_RATS
    {0x12, 16, 7, 4, 0, 4, 6},  // ET_DECF_DPD
    {0x02, 8, 6, 3, 0, 2, 4},   // ET_INT64
};

// Type-word fields.
constexpr uint32_t tw_kind(uint32_t tw) { return tw & 0xF; }
constexpr uint32_t tw_rank(uint32_t tw) { return (tw >> 4) & 0xF; }
constexpr uint32_t tw_etype(uint32_t tw) { return (tw >> 8) & 0xF; }
constexpr uint32_t tw_record_code(uint32_t tw) { return (tw >> 4) & 0xFF; }
constexpr uint32_t tw_record_class(uint32_t tw) { return (tw >> 12) & 0xF; }
constexpr uint32_t tw_list_count(uint32_t tw) { return (tw >> 4) & 0xFFF; }
constexpr uint32_t tw_special_subtype(uint32_t tw) { return (tw >> 4) & 0xFFF; }

// Initial type word of an array of element type t and rank r.
constexpr uint32_t array_type_word(uint32_t t, uint32_t r) {
  return t << 8 | r << 4 | (t == ET_NESTED ? KIND_NESTED : KIND_SIMPLE);
}
constexpr bool kind_is_array(uint32_t k) { return k == KIND_SIMPLE || k == KIND_NESTED; }

// Internal record (kind 5): type word class << 12 | code << 4 | 5.
constexpr uint32_t record_type_word(uint32_t cls, uint32_t code) {
  return cls << 12 | code << 4 | KIND_RECORD;
}

// Classes of records on the frame chain.
enum SiFrameClass : uint32_t {
  SI_BOTTOM = 0,
  SI_PENDING = 2,
  SI_FUNCTION = 3,
  SI_LOCAL = 4,
  SI_RECORD = 5,
  SI_DIAMOND = 6,
  SI_HOLDING = 7,
};

// Codes of internal records owned by the workspace layer.
enum RecordCode : uint32_t {
  REC_HOLDER = 0,
  REC_TRAVERSE = 11,
  REC_NSREF = 15,
  REC_MARKER = 18,
  REC_SAVED_SLOTS = 35,
  REC_CLEANUP = 37,
  REC_CLEANUP_COMPANION = 38,
  REC_NAMESPACE_CLASS = 139,
  REC_NAMESPACE = 141,
  REC_HOLDER_OWN = 137,
};

}  // namespace tv
