// The Workspace Explorer's operations on objects.
#include "devtools/wsops.h"

#include "devtools/wsaccess.h"
#include "devtools/wssearch.h"
#include "editor/edit.h"
#include "engine/nested.h"
#include "fndef/scan.h"
#include "engine/quiet.h"
#include "struct/assign.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::devtools {

namespace {

size_t name_length(const std::u32string& t, size_t at) {
  // Gives 0 when no name starts at this position; callers use that to step over other characters
  // or to reject the text.
  return name_prefix_length(t.data() + at, TEXT_W32, t.size() - at);
}

// Runs a line in a nested run, its errors reported to nobody; the error's
// number, or 0. With `text_result`, a character vector it gave.
int run_quiet(const std::u32string& line, std::u32string* text_result = nullptr) {
  // The slot keeps the result rooted, so it can still be read once the run has ended.
  LocalRoots h(1);
  int en;
  {
    QuietErrors q;
    en = apl_run_text(line, h.slot(0), true);
  }
  if (en == 0 && text_result) {
    // A result that is not simple characters leaves the caller's text untouched, so callers pass
    // in an empty string and read empty as no text.
    Ref v = h.get(0);
    if (v && is_simple_char(v)) *text_result = pocket_chars(v);
  }
  return en;
}

uint32_t class_of_path(const std::u32string& full) {
  Ref sym = symbol_of_path(full);
  return sym ? name_class(sym) : 0;
}

// The edit windows open on a full name.
std::vector<int> windows_on(const std::u32string& full) {
  std::vector<int> out;
  for (int n : editor::edit_windows()) {
    const editor::EditRecord* r = editor::edit_record(n);
    if (!r || r->kind != 2) continue;
    std::u32string name = r->name;
    // A record may hold a bare name with its space apart. Name "f" with an empty space becomes
    // "#.f", so it can be compared with a full name.
    if (!name.empty() && name[0] != U'#' && name[0] != U'⎕') name = join_path(r->space.empty() ? U"#" : r->space, name);
    if (name == full) out.push_back(n);
  }
  return out;
}

bool unsaved_edit(const std::u32string& full) {
  for (int n : windows_on(full))
    if (const editor::EditRecord* r = editor::edit_record(n); r && r->buf.modified) return true;
  return false;
}

// The header line with the function's name `from` (a whole name before
// the locals) replaced by `to`; empty when it is not there.
std::u32string renamed_header(const std::u32string& header, const std::u32string& from, const std::u32string& to) {
  size_t end = header.find(U';');
  if (end == std::u32string::npos) end = header.size();
  // The scan moves by whole names, so renaming "a" in "ra←a x" passes over "ra" and replaces the
  // second name. It stops at the first ";", which leaves a local of the same name alone.
  for (size_t i = 0; i < end;) {
    size_t n = name_length(header, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (header.compare(i, n, from) == 0 && n == from.size()) return header.substr(0, i) + to + header.substr(i + n);
    i += n;
  }
  return U"";
}

std::u32string error_text(int en) { return navigate_error_text(en == 1 ? 1 : 0); }

// The copy itself, once the refusals and the question are behind.
std::u32string copy_value(const std::u32string& src, const std::u32string& dst, uint32_t cls) {
  std::u32string parent = parent_path(dst);
  int en = 0;
  if (cls == NC_NSREF) {
    // Classes and instances (⎕NC 9.2, 9.4) keep their names.
    std::u32string kind;
    // Only 9 and 9.1 go on to the copy. If the query itself fails the copy is still tried, and its
    // own error is reported.
    if (run_quiet(U"⍕⎕NC⊂" + apl_quoted(src), &kind) == 0 && kind != U"9.1" && kind != U"9")
      return U"Cannot rename object. OO objects cannot be renamed.";
    // ⎕NS given a namespace copies what it holds into the one it names.
    en = run_quiet(apl_quoted(dst) + U"⎕NS " + src + U"⋄⍬");
  } else if (cls == 3 || cls == 4) {
    std::vector<std::u32string> lines;
    Ref sym = symbol_of_path(src);
    // Only a defined function has a header line to rewrite. Dfns and other function values take
    // the new name by plain assignment below.
    bool defined = sym && is_pocket_ref(W(sym, 5)) && tw_kind(type_word(W(sym, 5))) == KIND_DEFFN;
    if (defined && function_lines(src, &lines) && !lines.empty()) {
      std::u32string header = renamed_header(lines[0], short_name(src), short_name(dst));
      if (header.empty()) return error_text(0);
      lines[0] = header;
      // The function is fixed inside the destination's parent: "r←f x" and "r←x" copied to #.b.g
      // run as #.b.⎕FX 'r←g x' 'r←x'. A single line needs ",⊂", since one quoted text alone would
      // be a simple vector and not a list of lines.
      std::u32string text = parent + U".⎕FX " + (lines.size() == 1 ? U",⊂" : U"");
      for (const std::u32string& l : lines) text += apl_quoted(l) + U" ";
      std::u32string fixed;
      en = run_quiet(U"⍕" + text, &fixed);
      // ⎕FX reports a bad definition by returning a line number without signalling, so a zero
      // error number is not enough. The formatted result must be the new name.
      if (en == 0 && fixed != short_name(dst)) return error_text(0);
    } else {
      en = run_quiet(dst + U"←" + src + U"⋄⍬");
    }
  } else {
    en = run_quiet(dst + U"←" + src + U"⋄⍬");
  }
  return en ? error_text(en) : U"";
}

}  // namespace

std::u32string check_new_name(const std::u32string& text) {
  // The name must cover the whole text: in "a b" the prefix is 1 long against a size of 3, so it
  // is refused.
  if (!text.empty() && name_length(text, 0) == text.size()) return U"";
  return (text.empty() ? U"<empty>" : text) + U" is not a valid symbol name";
}

std::u32string copy_refusal(const std::u32string& src, const std::u32string& dst) {
  // A shared prefix alone is no conflict. From "#.a", the destination "#.ab" passes because the
  // next character is not a dot, while "#.a.b" lies inside the source and is refused.
  if (dst.compare(0, src.size(), src) != 0) return U"";
  if (dst.size() == src.size()) return U"Cannot copy object to itself";
  if (dst[src.size()] == U'.') return U"Cannot copy object. Destination is within source";
  return U"";
}

std::u32string object_copy(const std::u32string& src, const std::u32string& dst, bool move, const ConfirmReplace& confirm) {
  // The checks run before the question, and the question before any change, so a refused copy
  // leaves the workspace as it was.
  if (std::u32string r = copy_refusal(src, dst); !r.empty()) return r;
  uint32_t cls = class_of_path(src);
  if (cls < 2) return U"The object " + src + U" does not exist.";
  std::u32string parent = parent_path(dst);
  // The empty test is needed because space_of_path takes an empty path for the root; a destination
  // without a parent is refused here.
  if (parent.empty() || !space_of_path(parent))
    return U"The object " + parent + U" either does not exist or is not a namespace";
  if (!check_new_name(short_name(dst)).empty()) return check_new_name(short_name(dst));
  if (class_of_path(dst) != 0) {
    // A refusal by the user answers empty text, just as a finished copy does; nothing has been
    // changed at this point.
    if (confirm && !confirm(dst, unsaved_edit(dst))) return U"";
    // An existing namespace is erased even for a namespace source, because ⎕NS would merge into it
    // and keep its old members.
    if (class_of_path(dst) != cls || cls == NC_NSREF) {
      // A name of another class is erased first: assignment would refuse it.
      if (int en = run_quiet(U"⎕EX" + apl_quoted(dst))) return error_text(en);
    }
  }
  // The windows are noted before the copy but closed only after it succeeds, so a failed copy
  // leaves them open.
  std::vector<int> replaced = windows_on(dst);
  std::u32string r = copy_value(src, dst, cls);
  if (!r.empty()) return r;
  for (int n : replaced) editor::edit_close(n);
  // The source is erased last, so a move whose copy failed still has its original.
  if (move)
    if (int en = run_quiet(U"⎕EX" + apl_quoted(src))) return error_text(en);
  return U"";
}

std::u32string object_rename(const std::u32string& full, const std::u32string& name, const ConfirmReplace& confirm) {
  if (std::u32string r = check_new_name(name); !r.empty()) return r;
  std::u32string parent = parent_path(full);
  // A rename is a move within the same parent, so the questions and refusals of object_copy apply;
  // the unchanged name is refused as a copy to itself.
  return object_copy(full, join_path(parent.empty() ? U"#" : parent, name), true, confirm);
}

std::u32string objects_delete(const std::vector<std::u32string>& names) {
  for (const std::u32string& n : names) {
    // A name already gone is skipped, such as a member whose namespace came earlier in the list.
    // The first error ends the loop, and names erased before it stay erased.
    if (class_of_path(n) == 0) continue;
    if (int en = run_quiet(U"⎕EX" + apl_quoted(n))) return error_text(en);
  }
  return U"";
}

std::u32string namespace_create(const std::u32string& full) {
  std::u32string parent = parent_path(full);
  if (parent.empty() || !space_of_path(parent))
    return U"The object " + parent + U" either does not exist or is not a namespace";
  if (std::u32string r = check_new_name(short_name(full)); !r.empty()) return r;
  if (class_of_path(full) != 0) return full + U" already exists";
  if (int en = run_quiet(apl_quoted(full) + U"⎕NS''⋄⍬")) return error_text(en);
  return U"";
}

std::u32string object_view_text(const std::u32string& full) {
  uint32_t cls = class_of_path(full);
  if (cls < 2) return U"";
  std::vector<std::u32string> lines;
  if ((cls == 3 || cls == 4) && function_lines(full, &lines)) {
    std::u32string t;
    for (const std::u32string& l : lines) t += l + U"\n";
    return t;
  }
  std::u32string tip = object_tip_text(full);
  if (cls == NC_NSREF) {
    std::u32string names;
    // ⎕NL gives a matrix with one blank-padded name per row. The rows are split, stripped of
    // blanks and each ended by a newline, so a and bcd become "a", newline, "bcd", newline. If the
    // run fails, the list stays empty.
    run_quiet(U"∊{(⍵~' '),⎕UCS 10}¨↓" + full + U".⎕NL 2 3 4 9", &names);
    return tip + U"\n\n" + names;
  }
  // A value too large to show in full shows its size.
  if (name_byte_size(full) > (1 << 20)) return tip;
  std::u32string shown;
  // The formatted value is split into rows with a newline after each. If the expression fails, the
  // tip is shown instead.
  if (run_quiet(U"∊(↓⍕" + full + U"),¨⎕UCS 10", &shown) != 0) return tip;
  return shown;
}

}  // namespace tv::devtools
