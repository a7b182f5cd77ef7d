// Refactoring of script text: member skeletons and Refactor as Method.
#include "editor/refactor.h"

#include <algorithm>
#include <utility>

#include "editor/commands.h"
#include "editor/local.h"
#include "fndef/keywords.h"
#include "fndef/lexer.h"

namespace tv::editor {

namespace {

// One dialog serves the whole process. It is an empty function until refactor_set_dialog fills it,
// and refactor_as_method tests for that before calling.
RefactorDialog& dialog() {
  static RefactorDialog d;
  return d;
}

// "<" is typed for "←", "^" and "∧" for "∇" in the stored skeletons and the
// caller's text alike.
std::u32string arrows(std::u32string s) {
  for (char32_t& c : s) {
    if (c == U'<') c = U'←';
    else if (c == U'^' || c == U'∧') c = U'∇';
  }
  return s;
}

bool contains(const OutlineNode& n, int32_t line) { return n.start_line <= line && line <= n.end_line; }

// The innermost node of `kind` containing `line`, other than `self`.
const OutlineNode* innermost_of(const std::vector<OutlineNode>& o, int32_t line, int kind,
                                const OutlineNode* self = nullptr) {
  const OutlineNode* best = nullptr;
  for (const OutlineNode& n : o)
    if (&n != self && n.kind == kind && contains(n, line) &&
        (!best || n.start_line > best->start_line || (n.start_line == best->start_line && n.end_line <= best->end_line)))
      best = &n;
  return best;
}

// Walks the tokens outside braces of lines [from, to): f(line index,
// token, text) for each; depth carried from line to line.
template <class F>
void tokens_outside_braces(const std::vector<std::u32string>& lines, size_t from, size_t to, F f) {
  // The lexer state and the brace depth both outlive a line, so a dfn spread over several lines
  // stays hidden from f until its closing brace.
  LexState st;
  int32_t depth = 0;
  for (size_t i = from; i < to; ++i) {
    std::vector<LexToken> toks = lex_line(lines[i], st);
    // The null token is sent even for a line that begins inside braces, so f must test the pointer
    // before using it.
    f(i, nullptr, lines[i]);  // the start of a line
    for (const LexToken& t : toks) {
      // The braces themselves are not passed to f. The floor of 0 keeps an unmatched closing
      // brace, as in a selection that starts inside a dfn, from hiding the names after it.
      if (t.kind == LEX_KEYWORD && t.value == KW_DFN_OPEN) ++depth;
      else if (t.kind == LEX_KEYWORD && t.value == KW_DFN_CLOSE) depth = std::max(0, depth - 1);
      else if (depth == 0) f(i, &t, lines[i]);
    }
  }
}

bool is_name_token(const LexToken& t) { return t.kind == LEX_NAME || t.kind == LEX_SYSVAR; }

// Names are compared by their text, and the first place met is the one recorded: a later
// occurrence changes neither its line nor its role.
void add_entry(RefactorRecord& r, int32_t line, const LexToken& t, uint32_t role) {
  const std::u32string& text = r.lines[line - 1];
  for (const RefactorName& n : r.names)
    if (n.length == static_cast<int32_t>(t.length) &&
        r.lines[n.line - 1].compare(n.column, n.length, text, t.start, t.length) == 0)
      return;
  r.names.push_back({line, static_cast<int32_t>(t.start), static_cast<int32_t>(t.length), role});
}

// " a  b " for the names of exactly `role`, in entry order; parenthesised
// when asked and there are more than one.
std::u32string name_list(const RefactorRecord& r, uint32_t role, bool parens) {
  std::u32string s;
  int count = 0;
  for (const RefactorName& n : r.names)
    if (n.role == role) {
      s += U' ';
      s += r.name_text(n);
      s += U' ';
      ++count;
    }
  if (parens && count > 1) s = U"(" + s + U")";
  return s;
}

// The generated form goes by the result bit because no entry has the function role before a header
// exists; the other form needs refactor_analyse to have run with the header.
std::u32string function_names(const RefactorRecord& r, bool generated) {
  std::u32string s;
  for (const RefactorName& n : r.names)
    if (generated ? (n.role & ROLE_RESULT) != 0 : (n.role & ROLE_FUNCTION) != 0)
      s += (generated ? U"get_" : U"") + r.name_text(n);
  return s;
}

}  // namespace

// The caret is an index from 0 into the lines: 1 puts it on the blank line below a class or
// function header, 3 on the one below the constructor's two statements.
MemberSkeleton member_skeleton(int kind, const std::u32string& text) {
  MemberSkeleton s;
  switch (kind) {
    case KW_CLASS: s = {{U":Class " + text, U"", U":EndClass", U"", U""}, 1}; break;
    case KW_PROPERTY:
      s = {{U":Property " + text, U"", U"^r<get", U"r<0", U"^", U"", U"^set args", U"^", U":EndProperty", U"", U""}, 1};
      break;
    case KW_FIELD: s = {{U":field public " + text, U""}, 0}; break;
    case KW_DEL: s = {{U"^ " + text, U"", U"^", U"", U""}, 1}; break;
    case 255: s = {{U"^ " + text, U":Access public", U":Implements constructor", U"", U"^", U"", U""}, 3}; break;
    default: s = {{U""}, 0}; break;
  }
  for (std::u32string& l : s.lines) l = arrows(std::move(l));
  return s;
}

int32_t member_insert_line(const std::vector<OutlineNode>& outline, int32_t line_count, int32_t line, int kind,
                           int container_kind) {
  const OutlineNode* around = innermost_of(outline, line, container_kind);
  for (const OutlineNode& n : outline) {
    if (n.kind != kind) continue;
    // Containers are compared by address within the same outline, and two nulls mean both lie
    // outside. The node itself is left out of the search, or a class nested in a class would count
    // as its own container.
    if (innermost_of(outline, n.start_line, container_kind, &n) != around) continue;
    // A property's accessors are no functions of the container.
    if (kind == KW_DEL && innermost_of(outline, n.start_line, KW_PROPERTY, &n)) continue;
    return n.start_line;
  }
  return std::clamp<int32_t>(line, std::min<int32_t>(1, line_count), line_count);
}

int32_t insert_member_lines(EditRecord& r, int32_t line, const std::vector<std::u32string>& lines, int kind,
                            int container_kind, int32_t caret) {
  EditBuffer& b = r.buf;
  b.commit();
  std::vector<std::u32string> texts = b.texts();
  // The outline is built afresh from the current texts, so the place found fits the buffer as it
  // stands just before the insertion.
  int32_t at = member_insert_line(outline_build(texts, r.type), static_cast<int32_t>(texts.size()), line, kind,
                                  container_kind);
  b.insert_lines(at, lines);
  b.set_caret(at + caret, 0);
  b.modified = true;
  return at;
}

const char32_t* role_text(uint32_t role) {
  static const char32_t* const texts[] = {U"Unknown",       U"Local",          U"Global",       U"Result",
                                          U"Left Argument", U"Right Argument", U"Function Name"};
  int k = 0;
  if (role) {
    // Shifts until the lowest set bit is at the bottom, counting the steps: 16 takes four shifts,
    // k becomes 5 and the text is "Right Argument". If several bits are set the lowest one names
    // the role.
    k = 1;
    while (!(role & 1)) role >>= 1, ++k;
  }
  return k < 7 ? texts[k] : U"Unknown";
}

// Choice 5 gives 1 << 4, which is ROLE_RIGHT. ROLE_FUNCTION cannot be chosen, since 6 gives 0.
uint32_t role_of_choice(int k) { return k >= 1 && k <= 5 ? 1u << (k - 1) : 0; }

// Roles are settled in one pass from left to right. For the lines C←A+B and D←C×2, C becomes a
// local, A and B right arguments, and D a local that the last step turns into the result.
void refactor_analyse(RefactorRecord& r, bool with_header) {
  r.names.clear();
  uint32_t mark = 0;
  int32_t statement = -1;
  // The header is kept out of the walk, as its names would otherwise be entered before those of
  // the body and take their roles from there.
  tokens_outside_braces(r.lines, with_header ? 1 : 0, r.lines.size(),
                        [&](size_t i, const LexToken* t, const std::u32string& text) {
                          int32_t line = static_cast<int32_t>(i) + 1;
                          if (!t) {
                            // -1 lies before column 0, so a name at the very start of the line
                            // still counts as part of the first statement.
                            statement = -1;
                            return;
                          }
                          if (is_name_token(*t)) {
                            add_entry(r, line, *t, mark);
                          } else if (t->kind == LEX_PRIMITIVE && text[t->start] == U'←') {
                            // An arrow turns the names first entered in its own statement into
                            // locals. A name known from an earlier line or statement keeps its
                            // role, because its entry records that earlier place.
                            for (RefactorName& n : r.names)
                              if (n.line == line && n.column > statement) n.role = ROLE_LOCAL;
                            mark = ROLE_RIGHT;
                          } else if (t->kind == LEX_PRIMITIVE && text[t->start] == U'⋄') {
                            statement = static_cast<int32_t>(t->start);
                            mark = 0;
                          }
                        });
  // Must come before the function's name is added below, or that name would be the last entry and
  // become the result.
  if (!r.names.empty()) r.names.back().role = ROLE_RESULT;
  if (with_header && !r.lines.empty()) {
    LexToken h = header_fn_name(r.lines[0]);
    if (h.kind == LEX_HEADER_NAME || h.kind == LEX_DFN_NAME) add_entry(r, 1, h, ROLE_FUNCTION);
  }
}

// For the example of refactor_analyse, C←A+B and D←C×2, the generated header is " D ←get_D( A  B
// );C": the right arguments are parenthesised because there are two.
std::u32string refactor_header_text(const RefactorRecord& r, bool generated) {
  std::u32string s = name_list(r, ROLE_RESULT, true);
  if (!s.empty()) s += U'←';
  s += name_list(r, ROLE_LEFT, true);
  s += function_names(r, generated);
  s += name_list(r, ROLE_RIGHT, true);
  std::u32string locals;
  for (const RefactorName& n : r.names)
    if (n.role == ROLE_LOCAL) locals += r.name_text(n) + U";";
  if (!locals.empty()) {
    // Drops the semicolon left after the last local.
    locals.pop_back();
    s += U";" + locals;
  }
  return s;
}

// Unlike the header, the call has no parentheses and no locals. The function's name comes from its
// entry, so the record must have been analysed with a header.
std::u32string refactor_call_text(const RefactorRecord& r) {
  std::u32string s = name_list(r, ROLE_RESULT, false);
  if (!s.empty()) s += U'←';
  s += name_list(r, ROLE_LEFT, false);
  s += function_names(r, false);
  s += name_list(r, ROLE_RIGHT, false);
  return s;
}

// Each line is rebuilt from left to right: the text since the last replacement, then the new name.
// Replaced text is not looked at again, so the pairs (A, B) and (B, A) swap two names.
std::vector<std::u32string> refactor_rename_lines(
    const std::vector<std::u32string>& lines,
    const std::vector<std::pair<std::u32string, std::u32string>>& mapping) {
  std::vector<std::u32string> out(lines.size());
  std::vector<size_t> copied(lines.size(), 0);  // characters of each line already written
  tokens_outside_braces(lines, 0, lines.size(), [&](size_t i, const LexToken* t, const std::u32string& text) {
    if (!t || !is_name_token(*t)) return;
    for (const auto& [from, to] : mapping)
      if (from.size() == t->length && text.compare(t->start, t->length, from) == 0) {
        out[i] += text.substr(copied[i], t->start - copied[i]);
        out[i] += to;
        copied[i] = t->start + t->length;
        // The first pair that fits wins; a later pair with the same old name has no effect.
        break;
      }
  });
  // Adds what follows the last replacement, which is the whole line where nothing was replaced.
  for (size_t i = 0; i < lines.size(); ++i) out[i] += lines[i].substr(copied[i]);
  return out;
}

void refactor_set_dialog(RefactorDialog d) { dialog() = std::move(d); }

RefactorMenu refactor_menu_state(const EditRecord& r) {
  RefactorMenu m;
  std::vector<OutlineNode> o = outline_build(r.buf.texts(), r.type);
  int32_t line = r.buf.caret_line();
  const OutlineNode* in = nullptr;
  // Of the innermost class, interface and namespace around the caret, the one that starts latest
  // decides. Inside a namespace within a class, only the method is offered of the three.
  for (int k : {KW_CLASS, KW_INTERFACE, KW_NAMESPACE})
    if (const OutlineNode* n = innermost_of(o, line, k); n && (!in || n->start_line > in->start_line)) in = n;
  if (in) {
    m.field = m.property = in->kind == KW_CLASS || in->kind == KW_INTERFACE;
    m.method = true;
  } else {
    // Outside any container the window's own edit type decides.
    m.field = m.property = (r.type & (EDT_CLASS | EDT_INTERFACE)) != 0;
    m.method = (r.type & EDT_SCRIPTS) != 0;
  }
  return m;
}

bool refactor_prepare(const EditRecord& r, const Selection& sel, RefactorRecord* out) {
  const EditBuffer& b = r.buf;
  int32_t count = static_cast<int32_t>(b.line_count());
  if (r.read_only || sel.empty() || sel.first_line < 0 || sel.last_line >= count || sel.first_line > sel.last_line)
    return false;
  RefactorRecord rec;
  rec.lines = selection_texts(r, sel);
  // The first analysis finds the roles from which the header is made. Once the header is in front,
  // every line number has moved by one and the function has a name, so the names are found again
  // before the call is built.
  refactor_analyse(rec, false);
  std::u32string header = refactor_header_text(rec, true);
  rec.lines.insert(rec.lines.begin(), header);
  refactor_analyse(rec, true);
  rec.method = rec.lines;
  rec.call = refactor_call_text(rec);
  *out = std::move(rec);
  return true;
}

std::vector<std::u32string> selection_texts(const EditRecord& r, const Selection& sel) {
  const EditBuffer& b = r.buf;
  std::vector<std::u32string> lines;
  int32_t count = static_cast<int32_t>(b.line_count());
  for (int32_t i = std::max(sel.first_line, 0); i <= sel.last_line && i < count; ++i) {
    const std::u32string& t = b.line(i);
    // Columns beyond the end of a line are cut to its length, and an end before the start gives an
    // empty piece.
    size_t from = i == sel.first_line ? std::min<size_t>(sel.first_column, t.size()) : 0;
    size_t to = i == sel.last_line ? std::min<size_t>(sel.last_column, t.size()) : t.size();
    lines.push_back(t.substr(from, to > from ? to - from : 0));
  }
  if (sel.last_line > sel.first_line && !lines.empty() && lines.back().empty()) lines.pop_back();  // a selection ending at a line's start
  return lines;
}

bool refactor_insert(EditRecord& r, const Selection& sel, const RefactorRecord& rec) {
  EditBuffer& b = r.buf;
  std::vector<std::u32string> method = rec.method;
  if (r.read_only || method.empty() || sel.first_line < 0 || sel.first_line >= static_cast<int32_t>(b.line_count()))
    return false;
  // The ∇ lines exist only in the window: the record's method is kept without them. The empty line
  // sets the method off from what follows.
  method[0] = U"∇" + method[0];
  method.push_back(U"∇");
  method.push_back(U"");
  b.commit();
  // The group makes the call and the method a single undo step, so each path after this point must
  // reach group_close.
  b.group_open();
  // The call goes in above the selected lines, which stay where they are.
  b.insert_lines(sel.first_line, {rec.call});
  b.set_caret(sel.first_line, 0);
  int32_t at = insert_member_lines(r, sel.first_line, method, KW_DEL, KW_NAMESPACE, 0);
  // The call line moved down when the method went above it.
  b.set_caret(at <= sel.first_line ? sel.first_line + static_cast<int32_t>(method.size()) : sel.first_line, 0);
  b.group_close();
  b.modified = true;
  // The selection's places now hold other text.
  clear_selection(r);
  return true;
}

// The dialog gets the record by reference, so its changes to the method and the call are what is
// inserted. When it returns false the window has not been touched yet.
bool refactor_as_method(EditRecord& r, const Selection& sel) {
  RefactorRecord rec;
  if (!refactor_prepare(r, sel, &rec)) return false;
  if (dialog() && !dialog()(rec)) return false;
  return refactor_insert(r, sel, rec);
}

bool refactor_command(EditRecord& r, int command, const Selection& sel) {
  if (r.read_only) return false;
  const EditBuffer& b = r.buf;
  std::u32string name = name_at(b.line(b.caret_line()), b.caret_column());
  // Members take the name under the caret; without one nothing is inserted and the command reports
  // no change.
  auto add = [&](int kind, int container) {
    if (name.empty()) return false;
    MemberSkeleton s = member_skeleton(kind, name);
    insert_member_lines(r, b.caret_line(), s.lines, kind, container, s.caret);
    return true;
  };
  switch (command) {
    case RC_ADD_FIELD: return add(KW_FIELD, KW_CLASS);
    case RC_ADD_PROPERTY: return add(KW_PROPERTY, KW_CLASS);
    // The name under the caret decides between two commands: with one, an empty function of that
    // name is added; without one, the selection is made into a method.
    case RC_ADD_METHOD: return name.empty() ? refactor_as_method(r, sel) : add(KW_DEL, KW_NAMESPACE);
    default: return false;  // MoveToClass only shows the workspace's classes: it changes nothing
  }
}

}  // namespace tv::editor
