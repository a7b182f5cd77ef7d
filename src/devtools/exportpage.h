// One export page of Object Properties without a window: on a list page
// (a category of an OLEServer's, ActiveXControl's or NetType's exports) the
// names exported, the names that could be, and the member chosen; on a
// member page (a function or variable inside such an object) that member
// alone. The member shown is edited in its fields and its signature's grid
// and goes back to the records when applied: on Apply, on OK, and before
// another member is shown.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "devtools/exports.h"
#include "devtools/paramgrid.h"

namespace tv::devtools {

// The member's kind as its radio buttons show it.
enum ExportKind : int { EXPORT_KIND_GET = 1, EXPORT_KIND_SET = 2, EXPORT_KIND_METHOD = 3, EXPORT_KIND_WEB = 4 };

// The fields of the member shown, as texts and boxes.
struct ExportFields {
  std::u32string text;    // COM: its help text
  std::u32string number;  // its number; empty for none
  std::u32string type;    // its type text
  bool type_enabled = true;
  int kind = EXPORT_KIND_METHOD;
  // .NET methods.
  bool is_static = false, overridable = false, constructor = false, is_protected = false;
  // Exported (COM) or Public (.NET): every other control of the page is
  // enabled only while it is ticked.
  bool on = true;
};

class ExportPage final : private SignatureSource {
 public:
  // A list page of the category, or with a member's name that member's page.
  ExportPage(ExportRecords& records, int category, const std::u32string& member = U"");
  ExportPage(const ExportPage&) = delete;
  ExportPage& operator=(const ExportPage&) = delete;

  bool list_page() const { return member_.empty(); }
  int category() const { return category_; }
  const std::vector<std::u32string>& names() const { return names_; }
  const std::vector<std::u32string>& choices() const { return choices_; }
  const std::u32string& entry() const { return entry_; }
  // The member shown (empty: none).
  const std::u32string& shown() const { return shown_; }
  const ExportFields& fields() const { return fields_; }
  bool changed() const { return changed_; }
  // The member editor (the signature's grid) takes edits.
  bool editor_enabled() const;
  const ParamGrid& grid() const { return *grid_; }
  // Why the last add or apply was refused.
  const std::u32string& why() const { return why_; }

  // Add: the entry's name joins the list and is shown; false (why()) when
  // it is not a name of letters and digits.
  bool add();
  // Remove: the name chosen leaves the list and is offered again.
  void remove();
  // Text typed into the entry: a listed name is shown, any other none.
  void type(const std::u32string& text);
  // A name chosen in the list (empty: none). The changes of the member
  // shown are applied first; false when that fails (nothing changes).
  bool select(const std::u32string& name);
  // The fields as the user left them: the page is changed.
  void edit(const ExportFields& f);
  // The grid's edits (paramgrid.h); each marks the page changed.
  void grid_current(int row);
  void grid_command(int command);
  void grid_optional(bool on);
  void grid_text(int row, int column, const std::u32string& text);
  // The member shown back to the records; false (why(), the page stays
  // changed) when they refuse it. Nothing to apply is success. From the
  // page's Apply button (now) what was built from the records follows at
  // once (ExportMember::apply_now).
  bool apply(bool now = false);

 private:
  std::vector<ParamRow> signature() override { return rows_; }
  void set_signature(const std::vector<ParamRow>& rows) override { rows_ = rows; }
  bool dotnet() const override { return records_.dotnet(); }
  void refill();
  void show(const std::u32string& name);
  bool listed(const std::u32string& name) const;

  ExportRecords& records_;
  int category_;
  std::u32string member_;
  std::vector<std::u32string> names_, choices_;
  std::u32string entry_, shown_, why_;
  ExportFields fields_;
  uint32_t kept_flags_ = 0;  // the record's bits the page does not show
  std::vector<ParamRow> rows_;
  std::optional<ParamGrid> grid_;
  bool changed_ = false;
  bool selecting_ = false;
};

}  // namespace tv::devtools
