// Fixed facts of the MSFT type-library format shared by its reader and writer.
#pragma once
#include <cstdint>

namespace tv::com::msft {

constexpr uint32_t MAGIC1 = 0x5446534D;  // "MSFT"
constexpr uint32_t MAGIC2 = 0x00010002;
constexpr uint32_t HEADER_BYTES = 0x54;
constexpr uint32_t HELPDLL_FLAG = 0x100;
constexpr uint32_t TYPEINFO_BYTES = 0x64;
constexpr uint32_t SEGMENTS = 15;
enum Segment : uint32_t {
  SEG_TYPEINFO, SEG_IMPINFO, SEG_IMPFILES, SEG_REFTAB, SEG_GUIDHASH, SEG_GUID, SEG_NAMEHASH,
  SEG_NAME, SEG_STRING, SEG_TYPEDESC, SEG_ARRAYDESC, SEG_CUSTDATA, SEG_CDGUIDS, SEG_RES0E, SEG_RES0F,
};
constexpr uint32_t GUIDHASH_BYTES = 0x80;   // 32 buckets
constexpr uint32_t NAMEHASH_BYTES = 0x200;  // 128 buckets
constexpr uint32_t GUID_ENTRY_BYTES = 24;   // GUID, hreftype, next in bucket
constexpr uint32_t NAME_INTRO_BYTES = 12;   // hreftype, next in bucket, length and hash
constexpr uint32_t IMPINFO_BYTES = 12;      // flags, import file, GUID or index
constexpr uint32_t IMPINFO_OFFSET_IS_GUID = 0x10000;
constexpr uint32_t REF_RECORD_BYTES = 16;   // hreftype, flags, custom data, next
constexpr uint32_t CDGUID_BYTES = 12;       // GUID, data, next
constexpr uint32_t FUNC_FIXED_BYTES = 24;
constexpr uint32_t VAR_FIXED_BYTES = 20;
constexpr uint32_t PARAM_BYTES = 12;        // type, name, flags
// Bits of a function record's kind word.
constexpr uint32_t FKCCIC_CUSTDATA = 0x80;
constexpr uint32_t FKCCIC_DEFAULTS = 0x1000;
constexpr uint32_t FKCCIC_RETVAL = 0x4000;

}  // namespace tv::com::msft
