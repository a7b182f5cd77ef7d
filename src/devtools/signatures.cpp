// The signatures of Object Properties' parameter grid (signatures.h).
#include "devtools/signatures.h"

#include <algorithm>

#include "com/vtnames.h"
#include "devtools/wsaccess.h"
#include "devtools/wssearch.h"

namespace tv::devtools {

namespace signatures {

// Takes off blanks at both ends and keeps those inside. Just the space character counts, so a tab
// stays; a text of nothing but spaces becomes empty.
std::u32string trimmed(const std::u32string& s) {
  size_t a = s.find_first_not_of(U' ');
  if (a == std::u32string::npos) return U"";
  return s.substr(a, s.find_last_not_of(U' ') - a + 1);
}

// Words of a header part, a parenthesised strand one word.
std::vector<std::u32string> header_words(const std::u32string& s) {
  // Blanks separate words, and an opening bracket also starts a new one: "x foo(a b)" gives "x",
  // "foo" and "(a b)". The brackets stay on the word, which is how header_rows recognises a
  // strand.
  std::vector<std::u32string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == U' ') ++i;
    if (i >= s.size()) break;
    size_t j = i;
    if (s[i] == U'(' || s[i] == U'{') {
      char32_t close = s[i] == U'(' ? U')' : U'}';
      // Takes the first closing bracket of the same kind, so nested brackets are not matched up.
      // Without one, the word runs to the end of the text.
      j = s.find(close, i);
      j = j == std::u32string::npos ? s.size() : j + 1;
    } else {
      while (j < s.size() && s[j] != U' ' && s[j] != U'(' && s[j] != U'{') ++j;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The records given, a function without a kept signature read from its
// header.
class HeaderRecords final : public ExportRecords {
 public:
  // Takes ownership of the records it wraps; owner is the path that member() joins with a
  // function's name to find its source.
  HeaderRecords(std::unique_ptr<ExportRecords> inner, std::u32string owner)
      : inner_(std::move(inner)), owner_(std::move(owner)) {}
  bool dotnet() const override { return inner_->dotnet(); }
  bool member(int category, const std::u32string& name, ExportMember* out) override {
    bool kept = inner_->member(category, name, out);
    // A kept method with more than one row, or with a type, is taken as having a signature and
    // returned untouched. A single row with no type says nothing about parameters, so the header
    // is read as if nothing were kept.
    if (category != EXPORT_METHODS || (kept && (out->rows.size() > 1 || !out->type.empty()))) return kept;
    std::vector<std::u32string> lines;
    // A name whose lines cannot be read, or that has none, keeps the answer of the wrapped
    // records.
    if (!function_lines(join_path(owner_, name), &lines) || lines.empty()) return kept;
    bool net = inner_->dotnet();
    if (!kept) {
      // Not yet a NetType's method: not public until ticked.
      *out = ExportMember{};
      if (net) out->flags = 4;
    }
    // A kept record loses just its rows here; its flags and other fields stay. Nothing is stored
    // back, so the signature is worked out again at each call and follows edits to the header.
    out->rows = net ? header_rows(name, lines[0], U"System.Object", U"System.Object", U"")
                    : header_rows(name, lines[0], U"VT_VARIANT", U"VT_VARIANT", U"VT_EMPTY");
    // header_rows puts the function's own row first in each case, so rows[0] exists, and its type
    // is the result's.
    if (net) out->type = out->rows[0].type;
    return true;
  }
  bool set_member(int category, const std::u32string& name, const ExportMember& e, std::u32string* why) override {
    return inner_->set_member(category, name, e, why);
  }
  std::vector<std::u32string> exported(int category) override { return inner_->exported(category); }
  std::vector<std::u32string> candidates(int category) override { return inner_->candidates(category); }
  void set_exported(int category, const std::vector<std::u32string>& names) override {
    inner_->set_exported(category, names);
  }

 private:
  std::unique_ptr<ExportRecords> inner_;
  std::u32string owner_;
};

}  // namespace signatures

std::vector<ParamRow> header_rows(const std::u32string& name, const std::u32string& header,
                                  const std::u32string& type, const std::u32string& result,
                                  const std::u32string& none) {
  using namespace signatures;
  // Cuts off the local names after the first semicolon; without one, the whole header is kept.
  std::u32string h = header.substr(0, header.find(U';'));
  // The first row stands for the function and its result. It keeps the type none unless an arrow
  // shows that there is a result.
  std::vector<ParamRow> rows{{name, none, U"", false}};
  size_t brace = h.find(U'{');
  size_t arrow = h.find(U'←');
  // A dfn: name←{…
  if (brace != std::u32string::npos && arrow != std::u32string::npos && arrow < brace &&
      trimmed(h.substr(arrow + 1, brace - arrow - 1)).empty() && header_words(h.substr(0, arrow)).size() == 1) {
    // A body has no named argument, so it gets one parameter called Param1 whatever the braces
    // contain. A header such as "{r}←foo x" does not come here, because its brace stands before
    // the arrow.
    rows[0].type = result;
    rows.push_back({U"Param1", type, U"", false});
    return rows;
  }
  if (arrow != std::u32string::npos) {
    rows[0].type = result;
    h = h.substr(arrow + 1);
  }
  std::vector<std::u32string> words = header_words(h);
  // A lone word is the function's own name, so there are no parameters to add.
  if (words.size() < 2) return rows;
  // The last word is the right argument. A left argument gets no row: "r←x foo (a b);i" yields foo
  // with the result type, then a and b.
  std::u32string right = words.back();
  std::vector<std::u32string> names;
  if (right.front() == U'(' || right.front() == U'{') {
    // The brackets are taken off and the inside is split by the same rule, "(a b)" into "a" and
    // "b", one row a name.
    for (const std::u32string& w : header_words(right.substr(1, right.size() - 2))) names.push_back(w);
  } else {
    names.push_back(right);
  }
  for (const std::u32string& n : names)
    if (!n.empty()) rows.push_back({n, type, U"", false});
  return rows;
}

std::unique_ptr<ExportRecords> with_header_signatures(std::unique_ptr<ExportRecords> records,
                                                      const std::u32string& owner) {
  // Null is passed on, so HeaderRecords can use its inner records without testing them.
  if (!records) return nullptr;
  return std::make_unique<signatures::HeaderRecords>(std::move(records), owner);
}

std::vector<std::u32string> signature_type_names(bool dotnet) {
  if (dotnet)
    return {U"System.Array",   U"System.Boolean", U"System.Byte",   U"System.Char",  U"System.DateTime",
            U"System.Decimal", U"System.Double",  U"System.Int16",  U"System.Int32", U"System.Int64",
            U"System.Object",  U"System.Single",  U"System.String"};
  std::vector<std::u32string> out;
  // Each char becomes one char32_t, which is right for ASCII names; a multi-byte character would
  // be split.
  for (const std::string& n : com::vt_name_list(1)) out.emplace_back(n.begin(), n.end());
  return out;
}

// The category matters just for the names that are not .NET's, where events use a different list
// from the other categories.
std::vector<std::u32string> signature_modifier_names(bool dotnet, int category) {
  if (dotnet) return {U"In", U"Out", U"Modify"};
  std::vector<std::u32string> out;
  for (const std::string& n : com::vt_name_list(category == EXPORT_EVENTS ? 6 : 2)) out.emplace_back(n.begin(), n.end());
  return out;
}

}  // namespace tv::devtools
