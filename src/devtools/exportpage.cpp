/*
 * Keeps the state behind one export page and carries a member between the records and the editable
 * fields. show() copies a member from the records into fields_, kept_flags_, rows_ and a new grid;
 * edits touch only those copies and set changed_; apply() builds a record from them and hands it
 * back. select() applies pending changes before it shows another member, so a refused apply leaves
 * the page where it was. The name lists are copies as well, which refill() reads again after the
 * records may have changed.
 */
#include "devtools/exportpage.h"

#include <algorithm>

namespace tv::devtools {

namespace exportpage {

// The .NET method bits the page's boxes show (dotnet/net.h).
constexpr uint32_t
  NB_PUBLIC = 1, NB_CONSTRUCTOR = 2, NB_METHOD = 4, NB_PROPSET = 8, NB_PROPGET = 16, NB_STATIC = 64,
  NB_PROTECTED = 128, NB_WEBMETHOD = 256, NB_OVERRIDABLE = 0x8000,
  NB_SHOWN = NB_PUBLIC | NB_CONSTRUCTOR | NB_METHOD | NB_PROPSET | NB_PROPGET | NB_STATIC | NB_PROTECTED | NB_WEBMETHOD |
             NB_OVERRIDABLE;

std::u32string decimal(int64_t n) {
  std::string s = std::to_string(n);
  return std::u32string(s.begin(), s.end());
}

// A number's field: empty is none (-1); false for anything but a whole
// number from -1 up.
bool number_of(const std::u32string& t, int32_t* out) {
  // Only spaces around the number are ignored. " 42 " gives 42, and a field of nothing but spaces
  // is as good as empty.
  size_t a = t.find_first_not_of(U' '), b = t.find_last_not_of(U' ');
  if (a == std::u32string::npos) {
    *out = -1;
    return true;
  }
  std::u32string s = t.substr(a, b - a + 1);
  bool neg = s[0] == U'-' || s[0] == U'¯';
  if (neg) s.erase(0, 1);
  // Nine digits at most, so the value fits an int32_t without a further check: 999999999 is below
  // 2147483647. A lone minus is refused here too.
  if (s.empty() || s.size() > 9) return false;
  int64_t v = 0;
  for (char32_t c : s) {
    if (c < U'0' || c > U'9') return false;
    v = v * 10 + (c - U'0');
  }
  if (neg) v = -v;
  // "-1" is accepted and means the same as an empty field; "-5" is refused.
  if (v < -1) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace exportpage

ExportPage::ExportPage(ExportRecords& records, int category, const std::u32string& member)
    : records_(records), category_(category), member_(member) {
  // Only a list page fills names_ and choices_; on a member page both stay empty, and the member
  // named is shown directly.
  if (list_page()) {
    refill();
    // The first name is shown.
    std::u32string first = names_.empty() ? U"" : names_[0];
    entry_ = first;
    show(first);
  } else {
    show(member_);
  }
}

// Needed after each change to the exported names, since listed() and so editor_enabled() go by
// these copies and not by the records.
void ExportPage::refill() {
  names_ = records_.exported(category_);
  choices_ = records_.candidates(category_);
}

bool ExportPage::listed(const std::u32string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool ExportPage::editor_enabled() const {
  // Ticking the Exported (Public) box enables every control of the page, the
  // editor with them.
  if (!fields_.on) return false;
  return list_page() ? !shown_.empty() && listed(shown_) : true;
}

// Overwrites the fields, rows and grid without applying them, so a caller that wants the edits
// kept must call apply() first. An empty name, or one without a record, gives the defaults.
void ExportPage::show(const std::u32string& name) {
  using namespace exportpage;
  shown_ = name;
  ExportMember m;
  bool has = !name.empty() && records_.member(category_, name, &m);
  fields_ = ExportFields{};
  // The flags as the record had them; apply() takes from here the bits that no box of the page
  // shows.
  kept_flags_ = has ? m.flags : 0;
  if (records_.dotnet()) {
    if (has) {
      fields_.number = m.number < 0 ? U"" : exportpage::decimal(m.number);
      fields_.type = m.type.substr(0, 255);
      // One radio button has to stand for several bits, so the first match wins: get, then set,
      // then web method. Flags 5 (public and method) match none of them and show as a plain method
      // with the box ticked.
      fields_.kind = m.flags & NB_PROPGET     ? EXPORT_KIND_GET
                     : m.flags & NB_PROPSET   ? EXPORT_KIND_SET
                     : m.flags & NB_WEBMETHOD ? EXPORT_KIND_WEB
                                              : EXPORT_KIND_METHOD;
      fields_.is_static = m.flags & NB_STATIC;
      fields_.overridable = m.flags & NB_OVERRIDABLE;
      fields_.constructor = m.flags & NB_CONSTRUCTOR;
      fields_.is_protected = m.flags & NB_PROTECTED;
      fields_.on = m.flags & NB_PUBLIC;
    } else {
      fields_.on = false;
    }
  } else {
    if (has) {
      fields_.text = m.text;
      fields_.number = m.number < 0 ? U"" : exportpage::decimal(m.number);
      fields_.type = m.type.substr(0, 255);
      // The codes 2 and 4 are turned back by apply(); any other kind shows as a method and is
      // written as 1.
      fields_.kind = m.kind == 2 ? EXPORT_KIND_GET : m.kind == 4 ? EXPORT_KIND_SET : EXPORT_KIND_METHOD;
      fields_.on = m.flags & 1;
    } else if (!name.empty()) {
      // No settings kept: exported when its category's list names it (an
      // OLEServer without a list exports everything, an ActiveXControl
      // nothing).
      std::vector<std::u32string> all = records_.exported(category_);
      fields_.on = std::find(all.begin(), all.end(), name) != all.end();
    }
    // A method's result type is its signature's.
    fields_.type_enabled = !(category_ == EXPORT_METHODS && fields_.kind == EXPORT_KIND_METHOD);
  }
  // There must be at least one row: row 0 stands for the member itself and its result, and the
  // parameters follow it.
  rows_ = has && !m.rows.empty() ? m.rows : std::vector<ParamRow>{ParamRow{name, m.type, U"", false}};
  rows_[0].name = name;
  // Made anew for each member, and only once rows_ is complete, because the grid has this page as
  // its source of the signature.
  grid_.emplace(static_cast<SignatureSource&>(*this), 0);
  changed_ = false;
}

// The entry and the member change only after the pending edits were accepted. A name that is not
// in the list becomes the entry but shows no member.
bool ExportPage::select(const std::u32string& name) {
  // A call made while another select() is running is turned away; the Reset object lifts the bar
  // on every way out, the early return included.
  if (selecting_) return false;
  selecting_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{selecting_};
  if (!shown_.empty() && changed_ && !apply()) return false;
  entry_ = name;
  show(listed(name) ? name : U"");
  return true;
}

void ExportPage::type(const std::u32string& text) {
  if (listed(text)) {
    select(text);
    return;
  }
  // select() sets the entry to the empty name, so the typed text is put back after it. If the
  // pending edits are refused, the typed text is not taken over.
  if (!select(U"")) return;
  entry_ = text;
}

bool ExportPage::add() {
  why_.clear();
  // Copied because select() clears the entry. If the name is then refused, the entry still holds
  // it for the user to correct.
  std::u32string name = entry_;
  if (!select(U"")) return false;
  entry_ = name;
  // A name already exported is no error: export_add answers with an empty text and the member is
  // simply shown.
  why_ = export_add(records_, category_, name);
  if (!why_.empty()) return false;
  refill();
  entry_ = name;
  show(name);
  return true;
}

void ExportPage::remove() {
  if (!list_page() || shown_.empty()) return;
  // A copy, since show() empties shown_. Pending edits are dropped, not applied, and the name
  // stays in the entry so that add() can bring it back.
  std::u32string name = shown_;
  export_remove(records_, category_, name);
  changed_ = false;
  refill();
  entry_ = name;
  show(U"");
}

void ExportPage::edit(const ExportFields& f) {
  fields_ = f;
  // Worked out again because the kind may have just changed: a method turned into a get or set
  // property gets its type field back.
  if (!records_.dotnet())
    fields_.type_enabled = !(category_ == EXPORT_METHODS && fields_.kind == EXPORT_KIND_METHOD);
  changed_ = true;
}

// Moving to another row is no edit, so changed_ stays as it is.
void ExportPage::grid_current(int row) { grid_->set_current(row); }

void ExportPage::grid_command(int command) {
  if (!editor_enabled() || !grid_->enabled(command)) return;
  grid_->command(command);
  changed_ = true;
}

void ExportPage::grid_optional(bool on) {
  if (!editor_enabled()) return;
  grid_->set_optional(on);
  changed_ = true;
}

void ExportPage::grid_text(int row, int column, const std::u32string& text) {
  if (!editor_enabled()) return;
  grid_->set_text(row, column, text);
  changed_ = true;
}

bool ExportPage::apply(bool now) {
  using namespace exportpage;
  why_.clear();
  const std::u32string& name = shown_;
  if (name.empty()) return true;
  ExportMember m;
  // Checked before anything is written, so a bad number leaves the records and the grid untouched.
  if (!number_of(fields_.number, &m.number)) {
    why_ = U"The number must be a whole number (or nothing).";
    return false;
  }
  m.text = fields_.text;
  m.type = fields_.type;
  if (records_.dotnet() && category_ == EXPORT_METHODS) {
    uint32_t kind = fields_.kind == EXPORT_KIND_GET   ? NB_PROPGET
                    : fields_.kind == EXPORT_KIND_SET ? NB_PROPSET
                    : fields_.kind == EXPORT_KIND_WEB ? NB_WEBMETHOD
                                                      : NB_METHOD;
    // The bits shown are cleared and set again from the boxes, the others pass through. From flags
    // 0x25, with Public unticked and static ticked on a plain method: 0x20 is kept, method adds 4
    // and static 0x40, giving 0x64.
    m.flags = (kept_flags_ & ~NB_SHOWN) | kind | (fields_.constructor ? NB_CONSTRUCTOR : 0) |
              (fields_.is_protected ? NB_PROTECTED : 0) | (fields_.is_static ? NB_STATIC : 0) |
              (fields_.overridable ? NB_OVERRIDABLE : 0) | (fields_.on ? NB_PUBLIC : 0);
  } else {
    m.kind = fields_.kind == EXPORT_KIND_GET ? 2 : fields_.kind == EXPORT_KIND_SET ? 4 : 1;
    m.flags = (kept_flags_ & ~1u) | (fields_.on ? 1 : 0);
  }
  // Must run before rows_ is copied into the record, or the record would get the signature without
  // the grid's edits.
  grid_->apply();  // the grid's rows into rows_
  m.rows = rows_;
  m.apply_now = now;
  if (!records_.set_member(category_, name, m, &why_)) return false;
  changed_ = false;
  if (list_page()) {
    // A member no longer exported leaves the list.
    refill();
    // name refers to shown_, which this call empties, so it must not be used after this line.
    if (!listed(name)) show(U"");
  }
  return true;
}

}  // namespace tv::devtools
