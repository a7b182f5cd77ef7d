// Move to Class's class selector in the GTK session (gui_classsel.h).
#include "devtools/gui_classsel.h"

#include <deque>
#include <utility>

#include "editor/local.h"

namespace tv {

namespace {

using devtools::TreeItem;
using devtools::WsTree;
using devtools::tree_find_key;
using devtools::tree_key_of;

// A key met before keeps its number, since try_emplace leaves an existing entry alone and next_id
// moves only for a new one. From next_id 1, the first key gets 1, the second 2, and the first
// asked again still 1. Ids therefore never reach 0, which marks a root's parent.
int id_of(ClassSelectorRun& run, const std::u32string& key) {
  auto [it, fresh] = run.ids.try_emplace(key, run.next_id);
  if (fresh) ++run.next_id;
  return it->second;
}

void nodes_of(ClassSelectorRun& run, const TreeItem& item, int parent, std::vector<gui::ToolNode>& out) {
  int id = id_of(run, tree_key_of(item));
  out.push_back(gui::ToolNode{id, parent, item.text, item.kind, item.button || !item.children.empty(), item.expanded});
  // A closed node's children are left out, and the flag sent with the node still says it can be
  // opened.
  if (item.expanded)
    for (const auto& c : item.children) nodes_of(run, *c, id, out);
}

// The selector shown (token 0: none), the frame it is over and its run;
// the events recorded since the last serve.
struct Shown {
  // `next` only grows, so an event still queued for a replaced selector can't match the token of
  // its successor.
  int token = 0, next = 0, frame = 0;
  ClassSelectorRun run;
  struct Answer {
    int token, what, node;
  };
  std::deque<Answer> answers;
  void (*wake)() = nullptr;
};
Shown& shown() {
  static Shown s;
  return s;
}

void on_class_selector(int token, int what, int node) {
  Shown& s = shown();
  // Without the zero test, an event with token 0 would match the state in which no selector is
  // shown.
  if (!token || token != s.token) return;
  s.answers.push_back({token, what, node});
  if (s.wake) s.wake();
}

}  // namespace

std::u32string class_selector_name(const editor::EditRecord& r) {
  const editor::EditBuffer& b = r.buf;
  if (b.line_count() == 0) return U"";
  return editor::name_at(b.line(b.caret_line()), b.caret_column());
}

bool class_selector_start(const editor::EditRecord& r, ClassSelectorRun* run) {
  std::u32string name = class_selector_name(r);
  if (name.empty()) return false;
  run->window = r.number;
  run->name = std::move(name);
  run->tree = WsTree(false);
  run->ids.clear();
  run->next_id = 1;
  return true;
}

std::vector<gui::ToolNode> class_selector_nodes(ClassSelectorRun& run) {
  std::vector<gui::ToolNode> out;
  nodes_of(run, run.tree.root(), 0, out);
  nodes_of(run, run.tree.session(), 0, out);
  return out;
}

bool class_selector_expand(ClassSelectorRun& run, int id) {
  // The map is ordered by key, so an id is found by walking it. The key is then looked up afresh
  // under both roots, and a node no longer in the tree gives false.
  for (const auto& [key, n] : run.ids) {
    if (n != id) continue;
    TreeItem* item = tree_find_key(run.tree.root(), key);
    if (!item) item = tree_find_key(run.tree.session(), key);
    if (!item || !item->button) return false;
    run.tree.expand(*item);
    return item->expanded;
  }
  return false;
}

void class_selector_command(gui::SessionScreen* scr, int frame, int number) {
  Shown& s = shown();
  ClassSelectorRun run;
  const editor::EditRecord* r = editor::edit_record(number);
  // The run is built in a local, so a failure here leaves a selector already shown as it was.
  if (!scr || !r || !class_selector_start(*r, &run)) return;
  if (s.token) scr->class_selector_close(s.token);
  s.answers.clear();
  s.run = std::move(run);
  s.frame = frame;
  s.token = ++s.next;
  scr->class_selector(frame, s.token, class_selector_nodes(s.run));
}

void class_selector_attach(gui::SessionEvents& events, void (*wake)()) {
  events.class_selector = on_class_selector;
  shown().wake = wake;
}

void class_selector_serve(gui::SessionScreen* scr) {
  Shown& s = shown();
  while (!s.answers.empty()) {
    Shown::Answer a = s.answers.front();
    s.answers.pop_front();
    // Events of a selector closed or replaced since they were recorded are dropped here.
    if (a.token != s.token) continue;
    if (a.what == gui::CLASSSEL_CLOSED) {
      s.token = 0;
      s.run = ClassSelectorRun();
      continue;
    }
    // The window the selector is for may have gone meanwhile (its frame
    // took the selector with it; the close comes next).
    if (a.what == gui::CLASSSEL_EXPAND && scr && editor::edit_record(s.run.window)) {
      class_selector_expand(s.run, a.node);
      scr->class_selector(s.frame, s.token, class_selector_nodes(s.run));
    }
  }
}

}  // namespace tv
