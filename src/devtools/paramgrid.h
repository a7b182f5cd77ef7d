// Object Properties' parameter grid without a window: the signature of an
// exported function (its own row, then one row a parameter: name, type,
// modifier, optional) as the developer edits it, over a signature
// interface the object's layer implements (tests give their own). The
// optional parameters are always the last ones.
#pragma once
#include <string>
#include <vector>

namespace tv::devtools {

struct ParamRow {
  std::u32string name, type, modifier;
  bool optional = false;
};

class SignatureSource {
 public:
  virtual ~SignatureSource() = default;
  // The function's row, then its parameters' rows.
  virtual std::vector<ParamRow> signature() = 0;
  virtual void set_signature(const std::vector<ParamRow>& rows) = 0;
  // A .NET class's function (new parameters are System.Array, not VT_VARIANT).
  virtual bool dotnet() const { return false; }
};

// The commands of the grid's context menu.
enum ParamCommand : int {
  PARAM_ADD = 400, PARAM_DELETE = 401, PARAM_ALL_OPTIONAL = 402, PARAM_NONE_OPTIONAL = 403, PARAM_UNDO = 404,
  PARAM_DOWN = 405, PARAM_UP = 406, PARAM_DELETE_ALL = 407
};
// What edits a cell: a name's field, the types' list, the modifiers' list,
// the optional box, or nothing (read only).
enum ParamEditor : int { PARAM_EDIT_NAME = 1, PARAM_EDIT_TYPE = 2, PARAM_EDIT_MODIFIER = 3, PARAM_EDIT_OPTIONAL = 4, PARAM_READ_ONLY = 5 };

class ParamGrid {
 public:
  // Page kind 1 keeps the function's row and the optional column read
  // only and offers no "all optional" or "none optional".
  ParamGrid(SignatureSource& source, int page_kind);
  const std::vector<ParamRow>& rows() const { return rows_; }
  int current() const { return current_; }
  void set_current(int row);
  int editor(int row, int column) const;
  bool enabled(int command) const;
  // A command of the menu (nothing when it is not enabled).
  void command(int command);
  // The current row's optional box ticked (it and every row after it
  // become optional) or cleared (it and every parameter row before it are
  // not).
  void set_optional(bool on);
  // A cell's text (name, type or modifier) changed in its editor.
  void set_text(int row, int column, const std::u32string& text);
  // The rows go back to the object's layer.
  void apply();

 private:
  void remember();
  // The optional rows made the last ones again (as many as there were).
  void trail();
  SignatureSource& source_;
  int kind_;
  std::vector<ParamRow> rows_;
  std::vector<std::vector<ParamRow>> undo_;
  int current_ = 0;
};

}  // namespace tv::devtools
