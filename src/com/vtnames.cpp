/*
 * Translates between VARIANT type numbers and their names, all from one table scanned from the top
 * until a row with a null name. Composite types are handled as a base type with modifier bits:
 * vt_describe peels the bits off and names the rest through vt_name, while vt_parse looks each
 * word up with vt_lookup and ORs the numbers together. Words the table lacks go to the caller's
 * resolver.
 */
#include "com/vtnames.h"

#include "com/variant.h"

namespace tv::com {

// Row order counts: look-ups take the first match and vt_name_list keeps this order. The words
// "to" and "of" have the value 0, so they add nothing when a description is parsed: "VT_ARRAY of
// VT_I4" gives 8192 | 0 | 3 = 8195.
const VtNameEntry kVtNames[] = {
    {0, "VT_EMPTY", 0},          {1, "VT_NULL", 0},           {11, "VT_BOOL", 1},
    {265, "VT_BYTE", 1},         {16, "VT_I1", 1},            {17, "VT_UI1", 1},
    {18, "VT_UI2", 1},           {19, "VT_UI4", 1},           {20, "VT_I8", 0},
    {21, "VT_UI8", 0},           {22, "VT_INT", 0},           {23, "VT_UINT", 0},
    {2, "VT_I2", 1},             {3, "VT_I4", 1},             {4, "VT_R4", 1},
    {5, "VT_R8", 1},             {8, "VT_BSTR", 1},           {30, "VT_LPSTR", 0},
    {31, "VT_LPWSTR", 0},        {6, "VT_CY", 1},             {7, "VT_DATE", 1},
    {10, "VT_ERROR", 0},         {12, "VT_VARIANT", 1},       {13, "VT_UNKNOWN", 0},
    {14, "VT_DECIMAL", 1},       {24, "VT_VOID", 1},          {25, "VT_HRESULT", 0},
    {26, "VT_PNTR", 0},          {27, "VT_SAFEARRAY", 0},     {28, "VT_CARRAY", 0},
    {29, "VT_USERDEFINED", 0},   {64, "VT_FILETIME", 0},      {65, "VT_BLOB", 0},
    {66, "VT_STREAM", 0},        {67, "VT_STORAGE", 0},       {68, "VT_STREAMED_OBJECT", 0},
    {261, "VT_UNSUPPORTED", 0},  {69, "VT_STORED_OBJECT", 0}, {70, "VT_BLOB_OBJECT", 0},
    {71, "VT_CF", 0},            {72, "VT_CLSID", 0},         {9, "VT_DISPATCH", 1},
    {256, "VT_COLOR", 1},        {257, "VT_HANDLE", 0},       {258, "VT_COORD", 0},
    {259, "VT_PICTURE", 0},      {260, "VT_FONT", 0},         {263, "VT_STRUCTURE", 0},
    {264, "VT_COCLASS", 0},      {266, "VT_ISTR", 1},         {16384, "VT_PTR", 4},
    {4096, "VT_VECTOR", 0},      {8192, "VT_ARRAY", 2},       {0, "to", 0},
    {0, "of", 0},                {0, nullptr, 0},
};

namespace {
// Rows that answer a number look-up: the connecting words do not.
bool names_type(const VtNameEntry& e) { return e.name[0] == 'V'; }

char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

// The number must match a row exactly, so a type with modifier bits has to be masked first, as
// vt_describe does.
const char* vt_name(uint32_t vt) {
  for (const VtNameEntry* e = kVtNames; e->name; ++e)
    if (e->vt == vt && names_type(*e)) return e->name;
  return "VT_UNSUPPORTED";
}

// A result of 0 is a real match (VT_EMPTY, "to" or "of"); only a negative one means the name is
// unknown.
int32_t vt_lookup(const std::u32string& name) {
  for (const VtNameEntry* e = kVtNames; e->name; ++e) {
    size_t n = std::char_traits<char>::length(e->name);
    if (n != name.size()) continue;
    size_t i = 0;
    while (i < n && lower(static_cast<unsigned char>(e->name[i])) == lower(name[i])) ++i;
    if (i == n) return static_cast<int32_t>(e->vt);
  }
  return -1;
}

// The modifiers are written outermost first: 0x6003 gives "VT_PTR to VT_ARRAY of VT_I4", which
// vt_parse turns back into the same number.
std::string vt_describe(uint32_t t) {
  std::string s;
  if (t & VT_BYREF) s += "VT_PTR to ";
  if (t & VT_ARRAY) s += "VT_ARRAY of ";
  if (t & VT_VECTOR) s += "VT_VECTOR of ";
  uint32_t base = t & VT_TYPEMASK;
  s += vt_name(base);
  return s;
}

int32_t vt_parse(const std::u32string& text, const VtResolver& resolve) {
  int32_t result = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // Only trailing blanks were left. Text that is empty or all blanks therefore gives 0.
    if (j == i) break;
    std::u32string word = text.substr(i, j - i);
    i = j;
    int32_t k = vt_lookup(word);
    if (k >= 0) {
      result |= k;
      continue;
    }
    // The test is for the exact value, so after "VT_PTR to VT_DISPATCH" an unknown word is looked
    // up as a user-defined type instead.
    if (result == VT_DISPATCH) {
      if (resolve) resolve(word, true);
      continue;
    }
    if (!resolve || !resolve(word, false)) return -1;
    result |= VT_USERDEFINED;
  }
  return result;
}

std::vector<std::string> vt_name_list(uint32_t mask) {
  std::vector<std::string> r;
  if (mask & 2) r.emplace_back();
  for (const VtNameEntry* e = kVtNames; e->name; ++e)
    if (e->flags & mask) r.emplace_back(e->name);
  return r;
}

}  // namespace tv::com
