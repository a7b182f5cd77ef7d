// The CONFIRM box: its texts from their templates, and (run by
// tests/gui/gtk3/gtk_confirm_test.sh under a virtual X server, which
// answers it with keys) the toolkit's box and its answers; cancel windows
// there, the script measuring them and pressing Cancel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gui/backend/session_screen.h"
#include "platform/eventloop.h"
#include "devtools/gui_commands.h"
#include "base/keyq.h"

namespace tv::test {
namespace {

TEST(BoxFormat, TheArgumentTakesTheFirstPlace) {
  struct Case {
    std::u32string tmpl, arg, want;
  } cases[] = {
      {U"Replace %ls?", U"foo", U"Replace foo?"},
      {U"No place here", U"foo", U"No place here"},  // shown unchanged
      {U"%ls and %ls", U"a", U"a and %ls"},           // one argument only
      {U"100%% %ls", U"sure", U"100% sure"},
      {U"%l", U"x", U"%l"},
      {U"", U"x", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, box_format(c.tmpl, c.arg)) << std::string(c.tmpl.begin(), c.tmpl.end());
  EXPECT_EQ(256u, box_format(U"%ls", std::u32string(1000, U'⍳')).size());
  const ConfirmTemplates& t = confirm_templates();
  EXPECT_EQ(U"Confirm Replace - foo", box_format(t.title, U"foo"));
}

int g_answer = 0;

TEST(GuiConfirm, ButtonsAndEscapeAnswer) {
  if (!getenv("TARVOK_CONFIRM_X")) GTEST_SKIP() << "run by gtk_confirm_test.sh under a virtual X server";
  static gui::SessionEvents events;
  events.confirm_answer = [](int token, int button) { g_answer = token * 100 + button; };
  std::string why;
  gui::SessionScreen* scr = gui::session_screen(&events, &why);
  ASSERT_NE(nullptr, scr) << why;
  // The script answers the first with Escape, the second with Return (Yes,
  // the default), the third with Alt+N.
  const int want[] = {2, 6, 7};
  for (int token = 1; token <= 3; ++token) {
    gui::ConfirmSpec spec;
    spec.title = U"Confirm Replace - foo" + std::u32string(1, U'0' + token);
    spec.question = U"foo already exists. Do you want to replace it?";
    spec.existing = U"Existing object:\nfoo (function)";
    spec.replacing = U"Replace it with:\nfoo (variable)";
    spec.icons[0] = "dialog-question";
    g_answer = 0;
    scr->ask_confirm(0, token, spec);
    while (!g_answer) pump_one_message(loop::kNever);
    EXPECT_EQ(token * 100 + want[token - 1], g_answer);
  }
}

int g_cancelled = 0;

TEST(GuiCancel, WindowsOfTheirPartsAndTheCancelButton) {
  if (!getenv("TARVOK_CONFIRM_X")) GTEST_SKIP() << "run by gtk_confirm_test.sh under a virtual X server";
  static gui::SessionEvents events;
  events.cancel = [](int window) { g_cancelled = window; };
  std::string why;
  gui::SessionScreen* scr = gui::session_screen(&events, &why);
  ASSERT_NE(nullptr, scr) << why;
  // A bar without a button (400 × 30), and a bar stepped by a timer with a
  // message and the button (400 × 100).
  int bar = scr->cancel_open(gui::CANCEL_BAR | gui::CANCEL_NO_BUTTON, U"Busy 1", 0);
  int all = scr->cancel_open(gui::CANCEL_BAR | gui::CANCEL_MESSAGE | gui::CANCEL_TIMER, U"Busy 2", 50);
  ASSERT_GT(bar, 0);
  ASSERT_GT(all, bar);
  scr->cancel_text(all, U"Loading …");
  scr->cancel_range(bar, 2, 3);
  scr->cancel_step(bar);
  scr->cancel_step(bar);  // past the top: 0 again
  while (!g_cancelled) pump_one_message(loop::kNever);
  EXPECT_EQ(all, g_cancelled);
  scr->cancel_close(bar);
  scr->cancel_close(all);
  scr->cancel_close(all);  // closed once
}

}  // namespace
}  // namespace tv::test
