// The Refactor as Method dialog's side in the interpreter (gui_refactor.h).
#include "devtools/gui_refactor.h"

#include <utility>

#include "devtools/wsops.h"

namespace tv {

namespace {

using editor::RefactorRecord;
using RefactorRunMapping = std::vector<std::pair<std::u32string, std::u32string>>;

// The names the analysis found, each with the name the user gave it.
RefactorRunMapping refactor_run_mapping(const RefactorRun& run) {
  RefactorRunMapping m;
  for (size_t i = 0; i < run.rec.names.size() && i < run.names.size(); ++i)
    m.emplace_back(run.rec.name_text(run.rec.names[i]), run.names[i]);
  return m;
}

std::u32string refactor_run_renamed(const std::u32string& line, const RefactorRunMapping& m) {
  return editor::refactor_rename_lines({line}, m)[0];
}

// The method (its header made from the roles as they are now) through the
// user's names, and the call.
void refactor_run_remake(RefactorRun& run) {
  RefactorRunMapping m = refactor_run_mapping(run);
  RefactorRecord& rec = run.rec;
  rec.method = editor::refactor_rename_lines(rec.lines, m);
  if (!rec.method.empty()) rec.method[0] = refactor_run_renamed(editor::refactor_header_text(rec, false), m);
  // The call stands where the selection was: its results and arguments
  // keep the caller's names; only the function's own name is the new one.
  RefactorRunMapping fn;
  for (size_t i = 0; i < m.size(); ++i)
    if (rec.names[i].role & editor::ROLE_FUNCTION) fn.push_back(m[i]);
  rec.call = refactor_run_renamed(editor::refactor_call_text(rec), fn);
}

}  // namespace

bool refactor_run_start(const editor::EditRecord& r, const editor::Selection& sel, RefactorRun* run) {
  RefactorRun out;
  if (!editor::refactor_prepare(r, sel, &out.rec)) return false;
  out.window = r.number;
  out.sel = sel;
  out.selected = editor::selection_texts(r, sel);
  for (const editor::RefactorName& n : out.rec.names) out.names.push_back(out.rec.name_text(n));
  *run = std::move(out);
  return true;
}

void refactor_run_update(RefactorRun& run, const std::vector<std::u32string>& names, const std::vector<int>& types) {
  if (names.size() == run.names.size()) run.names = names;
  if (types.size() == run.rec.names.size())
    for (size_t i = 0; i < types.size(); ++i)
      if (uint32_t role = editor::role_of_choice(types[i])) run.rec.names[i].role = role;
  refactor_run_remake(run);
}

gui::RefactorDialogSpec refactor_run_spec(const RefactorRun& run, const std::u32string& message) {
  gui::RefactorDialogSpec s;
  for (int k = 0; k <= 5; ++k) s.type_choices.push_back(editor::role_text(editor::role_of_choice(k)));
  for (size_t i = 0; i < run.rec.names.size(); ++i) {
    s.old_names.push_back(run.rec.name_text(run.rec.names[i]));
    s.new_names.push_back(i < run.names.size() ? run.names[i] : s.old_names.back());
    s.type_texts.push_back(editor::role_text(run.rec.names[i].role));
  }
  s.call = run.rec.call;
  s.method = run.rec.method;
  s.message = message;
  return s;
}

std::u32string refactor_run_refusal(const RefactorRun& run) {
  RefactorRunMapping m = refactor_run_mapping(run);
  for (size_t i = 0; i < m.size(); ++i) {
    const auto& [from, to] = m[i];
    if (to != from)
      if (std::u32string why = devtools::check_new_name(to); !why.empty()) return why;
    for (size_t j = 0; j < i; ++j)
      if (m[j].second == to) return to + U" is given to both " + m[j].first + U" and " + from;
  }
  return U"";
}

bool refactor_run_finish(const RefactorRun& run, editor::EditRecord& r) {
  if (r.number != run.window || editor::selection_texts(r, run.sel) != run.selected) return false;
  return editor::refactor_insert(r, run.sel, run.rec);
}

}  // namespace tv
