// The options dialog of Create bound file: its boxes per kind of bound
// file, the boxes' effects on each other and OK storing the choices.
#include "devtools/bindopts.h"

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using devtools::BindOptionsDialog;

BindOptions options(int type, uint32_t flags, std::u16string cmdline = u"", std::u16string icon = u"") {
  BindOptions o;
  o.type = type;
  o.flags = flags;
  o.target = u"/tmp/app";
  o.command_line = std::move(cmdline);
  o.icon = std::move(icon);
  return o;
}

std::string enabled(const BindOptionsDialog& d) {
  std::string s;
  for (const auto& c : d.checks()) s += c.enabled ? '1' : '0';
  s += d.command_line_enabled() ? '1' : '0';
  s += d.icon_enabled() ? '1' : '0';
  s += d.version_enabled() ? '1' : '0';
  return s;
}

bool none(const std::u32string&) { return false; }
bool any(const std::u32string&) { return true; }

TEST(BindOptionsDialogTest, ControlsPerKind) {
  // Console, run-time, manifest (an assembly: then signing and delayed
  // signing); command line, icon, version.
  struct Case {
    int type;
    const char* expect;
  } cases[] = {
      {0, "011001"}, {1, "011001"}, {2, "01010101"}, {3, "111111"}, {4, "010100"}, {5, "111111"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, enabled(BindOptionsDialog(options(c.type, 12), U"/opt", U"w")))
                                  << c.type;
}

TEST(BindOptionsDialogTest, OkStoresWhatTheKindTakes) {
  // Each row: the kind, the boxes clicked (in order), the command line
  // and icon typed, then the flags, command line and icon stored.
  struct Case {
    int type;
    std::vector<std::pair<int, bool>> clicks;
    const char32_t *cmdline, *icon;
    uint32_t flags;
    const char16_t *stored_cmdline, *stored_icon;
  } cases[] = {
      // The default record's flags (12: 0x4 and the run-time engine) kept.
      {5, {}, U"", U"", 12, u"", u""},
      // A console program implies the run-time engine, even when it was
      // cleared first; the manifest box sets 0x20.
      {5, {{BindOptionsDialog::BO_RUNTIME, false}, {BindOptionsDialog::BO_CONSOLE, true},
           {BindOptionsDialog::BO_MANIFEST, true}}, U"-x", U"/i.ico", 0x4 | 0x2 | 0x8 | 0x20, u"-x", u"/i.ico"},
      {3, {{BindOptionsDialog::BO_RUNTIME, false}}, U"a b", U"", 0x4, u"a b", u""},
      // A library takes neither text; its console box is disabled.
      {1, {{BindOptionsDialog::BO_CONSOLE, true}}, U"-x", U"/i.ico", 12, u"old", u"old.ico"},
      // An assembly takes the command line but no icon.
      {2, {}, U"-y", U"/i.ico", 12, u"-y", u"old.ico"},
  };
  for (const Case& c : cases) {
    BindOptionsDialog d(options(c.type, 12, u"old", u"old.ico"), U"/opt", U"/w/app.dws");
    for (auto [control, on] : c.clicks) d.set_check(control, on);
    d.set_command_line(c.cmdline);
    d.set_icon(c.icon);
    BindOptions out;
    EXPECT_EQ(U"", d.ok(any, &out)) << c.type;
    EXPECT_EQ(c.flags, out.flags) << c.type;
    EXPECT_EQ(c.stored_cmdline, out.command_line) << c.type;
    EXPECT_EQ(c.stored_icon, out.icon) << c.type;
    EXPECT_EQ(c.type, out.type);
    EXPECT_EQ(u"/tmp/app", out.target);
  }
}

TEST(BindOptionsDialogTest, MissingIconKeepsTheDialog) {
  BindOptionsDialog d(options(5, 12), U"/opt", U"w");
  d.set_icon(U"/no/such.ico");
  BindOptions out = options(0, 0);
  EXPECT_EQ(U"Specified icon file does not exist", d.ok(none, &out));
  EXPECT_EQ(0, out.type);  // nothing stored
  // No icon at all needs no file; a library ignores the icon named.
  d.set_icon(U"");
  EXPECT_EQ(U"", d.ok(none, &out));
  BindOptionsDialog lib(options(1, 12, u"", u"/no/such.ico"), U"/opt", U"w");
  EXPECT_EQ(U"", lib.ok(none, &out));
}

TEST(BindOptionsDialogTest, ServerCommandLineFollowsTheRuntimeBox) {
  BindOptionsDialog d(options(4, 12), U"/opt", U"/w/app.dws");
  EXPECT_EQ(U"/opt/tarvokrt \"/w/app.dws\"", d.command_line());
  d.set_check(BindOptionsDialog::BO_RUNTIME, false);
  EXPECT_EQ(U"/opt/tarvok \"/w/app.dws\"", d.command_line());
  d.set_check(BindOptionsDialog::BO_RUNTIME, true);
  EXPECT_EQ(U"/opt/tarvokrt \"/w/app.dws\"", d.command_line());
  // A command line of the user's own stays.
  d.set_command_line(U"/usr/bin/other -q");
  d.set_check(BindOptionsDialog::BO_RUNTIME, false);
  EXPECT_EQ(U"/usr/bin/other -q", d.command_line());
  // One given in the record is not replaced by the proposal.
  EXPECT_EQ(U"mine", BindOptionsDialog(options(4, 0, u"mine"), U"/opt", U"w").command_line());
}

TEST(BindOptionsDialogTest, AssemblyKeyFileIsolationAndTheirWarning) {
  using D = BindOptionsDialog;
  D d(options(2, 12, u"", u""), U"/opt", U"w");
  EXPECT_FALSE(d.key_file_enabled());
  // Delayed signing and the key file wait for the signing box.
  d.set_check(D::BO_DELAY_SIGN, true);
  EXPECT_FALSE(d.checked(D::BO_DELAY_SIGN));
  d.set_check(D::BO_SIGN, true);
  EXPECT_TRUE(d.key_file_enabled());
  d.set_check(D::BO_DELAY_SIGN, true);
  EXPECT_TRUE(d.checked(D::BO_DELAY_SIGN));
  // A signed assembly needs its key file to exist, named or not.
  BindOptions out = options(0, 0);
  EXPECT_EQ(U"Specified key file does not exist", d.ok(none, &out));
  d.set_key_file(U"/no/such.snk");
  EXPECT_EQ(U"Specified key file does not exist", d.ok(none, &out));
  EXPECT_EQ(0, out.type);
  d.set_isolation(3);
  d.set_isolation(4);  // no such mode: kept as it was
  EXPECT_EQ(3, d.isolation());
  std::u32string warning = U"x";
  EXPECT_EQ(U"", d.ok(any, &out, &warning));
  EXPECT_EQ(u"/no/such.snk", out.key_file);
  EXPECT_EQ(3, out.isolation);
  EXPECT_EQ(12u | 0x40 | 0x80, out.flags);
  EXPECT_EQ(U"", warning);
  // Unsigned: the key file is neither checked nor needed.
  d.set_check(D::BO_SIGN, false);
  EXPECT_FALSE(d.key_file_enabled());
  EXPECT_EQ(U"", d.ok(none, &out));
  EXPECT_EQ(0u, out.flags & 0x40);

  // The warning: an assembly with a command line under the host-wide or
  // AppDomain mode; the file is still written.
  struct Case {
    int type, isolation;
    const char32_t* cmdline;
    bool warned;
  } cases[] = {{2, 0, U"-x", true}, {2, 1, U"-x", true}, {2, 2, U"-x", false},
               {2, 3, U"-x", false}, {2, 0, U"", false},  {5, 0, U"-x", false}};
  for (const Case& c : cases) {
    D w(options(c.type, 12), U"/opt", U"w");
    w.set_isolation(c.isolation);
    w.set_command_line(c.cmdline);
    EXPECT_EQ(U"", w.ok(any, &out, &warning));
    EXPECT_EQ(c.warned, warning.find(U"\"Isolation Mode\" of \"Assembly\" or \"Local\"") != std::u32string::npos)
        << c.type << " " << c.isolation;
  }
  // What the record held is shown again.
  BindOptions o = options(2, 0x40);
  o.key_file = u"/k.snk";
  o.isolation = 2;
  D again(o, U"/opt", U"w");
  EXPECT_EQ(U"/k.snk", again.key_file());
  EXPECT_EQ(2, again.isolation());
  EXPECT_TRUE(again.key_file_enabled());
  EXPECT_EQ(4, D::kIsolationModes);
  EXPECT_EQ(std::u32string(U"Each assembly has its own workspace"), D::kIsolationTexts[2]);
}

}  // namespace
}  // namespace tv::test
