// The user's character keys: loading them from the settings, the keys the
// terminal sends for Alt with a key, and the start-up keyboard check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/config.h"
#include "platform/keymap.h"
#include "gui/charkeys.h"
#include "base/keys.h"
#include "session/lineedit.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

namespace pk = platform;

class CharKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "tarvok_keys_" + std::to_string(getpid());
    tv::test::fresh_dir(dir_);
    std::string cmd = "mkdir -p " + dir_ + "/tarvok";
    ASSERT_EQ(0, system(cmd.c_str()));
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    unsetenv("INIFILE");
    unsetenv("IgnoreKeyboardWarning");
    g_runtime_flags = 0;
    config_set_command_line("");
  }
  void TearDown() override {
    load("");
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  size_t load(const std::string& text) {
    std::ofstream(dir_ + "/tarvok/settings") << text;
    settings_reload();
    return char_keys_load();
  }
  std::string dir_;
};

TEST_F(CharKeysTest, HexadecimalAndDecimalNamesAndEveryValueForm) {
  // ⍳ named in hexadecimal, ⍴ in decimal; packed and readable values.
  EXPECT_EQ(5u, load("KeyboardShortcuts\\chars\\0x2373=Alt+i\n"
                     "keyboardshortcuts\\CHARS\\9076=0x0452\n"  // 'R' with Alt
                     "KeyboardShortcuts\\chars\\0x2262=Alt+\"\n"
                     "KeyboardShortcuts\\chars\\0x2190 = Alt + [\n"
                     "KeyboardShortcuts\\chars\\0x2395=Ctrl+Alt+Shift+l\n"));
  EXPECT_EQ(U'⍳', char_for_key('I', pk::KEY_ALT));
  EXPECT_EQ(U'⍴', char_for_key('R', pk::KEY_ALT));
  EXPECT_EQ(U'≢', char_for_key(0xDE, pk::KEY_ALT | pk::KEY_SHIFT));
  EXPECT_EQ(U'←', char_for_key(0xDB, pk::KEY_ALT));
  EXPECT_EQ(U'⎕', char_for_key('L', 7));
  EXPECT_EQ(0u, char_for_key('I', 0));
  EXPECT_EQ(4 * 256 + 'I', key_for_char_or_user(U'⍳'));
  EXPECT_EQ(0xFFFF, key_for_char_or_user(U'⍺'));
  // The same character named both ways maps both of its keys.
  load("KeyboardShortcuts\\chars\\0x2373=Alt+i\nKeyboardShortcuts\\chars\\9075=Alt+j\n");
  EXPECT_EQ(U'⍳', char_for_key('I', pk::KEY_ALT));
  EXPECT_EQ(U'⍳', char_for_key('J', pk::KEY_ALT));
}

TEST_F(CharKeysTest, UnloadedKeysAreReadAtTheirFirstUse) {
  // A session forgets the table at its start: the first look-up reads the
  // settings as they are then.
  load("");
  char_keys_unload();
  std::ofstream(dir_ + "/tarvok/settings") << "KeyboardShortcuts\\chars\\0x2373=Alt+j\n";
  settings_reload();
  EXPECT_EQ(U'⍳', char_for_key('J', pk::KEY_ALT));
  EXPECT_EQ(1u, char_keys_count());
  char_keys_unload();
  EXPECT_EQ(4 * 256 + 'J', key_for_char_or_user(U'⍳'));
}

TEST_F(CharKeysTest, MalformedValuesAreSkipped) {
  EXPECT_EQ(1u, load("KeyboardShortcuts\\chars\\0x2373=Alt+i\n"
                     "KeyboardShortcuts\\chars\\0xZZ=Alt+a\n"
                     "KeyboardShortcuts\\chars\\=Alt+b\n"
                     "KeyboardShortcuts\\chars\\0x110000=Alt+c\n"
                     "KeyboardShortcuts\\chars\\0x2374=Hyper+r\n"
                     "KeyboardShortcuts\\chars\\0x2375=Alt+\n"
                     "KeyboardShortcuts\\chars\\0x2376=+w\n"
                     "KeyboardShortcuts\\chars\\0x2377=0xF849\n"  // modifier bits beyond Alt
                     "KeyboardShortcuts\\chars\\0x2378=Alt+é\n"
                     "KeyboardShortcuts\\chars\\0x2379=99999999999\n"));
  EXPECT_EQ(U'⍳', char_for_key('I', pk::KEY_ALT));
}

TEST_F(CharKeysTest, TwoHundredKeysLoad) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "KeyboardShortcuts\\chars\\" + std::to_string(0x2300 + i) + "=" +
            std::to_string((i / 40) * 256 + 'A' + i % 26) + "\n";
  EXPECT_EQ(200u, load(text));
  EXPECT_EQ((199 / 40) * 256 + 'A' + 199 % 26, key_for_char_or_user(0x2300 + 199));
}

TEST_F(CharKeysTest, TheTerminalsAltKeysTypeTheirCharacters) {
  load("KeyboardShortcuts\\chars\\0x2373=Alt+i\nKeyboardShortcuts\\chars\\0x2374=Alt+r\n"
       "KeyboardShortcuts\\chars\\0x2190=Alt+[\nKeyboardShortcuts\\chars\\0x2365=Alt+O\n"
       "KeyboardShortcuts\\chars\\0x2395=Ctrl+Alt+l\n");
  LineEditor e;
  e.begin(U"", 0);
  for (unsigned char b : std::string("\x1br\x1bi" "5\x1bq\x1b\x0c")) {
    int32_t code = e.decode_byte(b);
    if (code != IC_NONE) e.key(code);
  }
  EXPECT_EQ(U"⍴⍳5⎕", e.line());  // Alt+q has no character key: nothing
  // ESC [ and ESC O alone (no byte followed in time) are Alt+[ and Alt+O;
  // with a final byte they are the cursor keys.
  for (const char* seq : {"\x1b[", "\x1bO"}) {
    for (const char* p = seq; *p; ++p) EXPECT_EQ(IC_NONE, e.decode_byte(*p));
    ASSERT_TRUE(e.sequence_pending());
    e.key(e.flush_sequence());
  }
  EXPECT_EQ(U"⍴⍳5⎕←⍥", e.line());
  EXPECT_EQ(IC_LC, (e.decode_byte(27), e.decode_byte('['), e.decode_byte('D')));
  EXPECT_EQ(IC_LL, (e.decode_byte(27), e.decode_byte('O'), e.decode_byte('H')));
  EXPECT_EQ(IC_LW, (e.decode_byte(27), e.decode_byte('['), e.decode_byte('1'), e.decode_byte(';'),
                    e.decode_byte('5'), e.decode_byte('D')));  // Ctrl+Left: a word left
  EXPECT_EQ(IC_NONE, (e.decode_byte(27), e.decode_byte('['), e.decode_byte('1'), e.decode_byte(';'),
                      e.decode_byte('3'), e.decode_byte('D')));  // Alt+Left: no row
}

TEST_F(CharKeysTest, WithoutCharacterKeysTheShippedUsTableTypesApl) {
  // No settings file, or one that names no key (or only malformed ones):
  // the table shipped as docs/apl-keys.settings, and no start-up warning.
  for (const char* text : {"", "IgnoreKeyboardWarning=0\n", "KeyboardShortcuts\\chars\\0x2373=Hyper+i\n"}) {
    EXPECT_LT(60u, load(text)) << text;
    EXPECT_EQ(U'⍳', char_for_key('I', pk::KEY_ALT));
    EXPECT_EQ(U'⍴', char_for_key('R', pk::KEY_ALT));
    EXPECT_EQ(U'⍎', char_for_key(0xBA, pk::KEY_ALT));  // Alt+;
    EXPECT_EQ("", apl_keyboard_check(true));
  }
  // A settings file's own keys replace the whole table.
  EXPECT_EQ(1u, load("KeyboardShortcuts\\chars\\0x2373=Alt+j\n"));
  EXPECT_EQ(U'⍳', char_for_key('J', pk::KEY_ALT));
  EXPECT_EQ(0u, char_for_key('I', pk::KEY_ALT));
  EXPECT_EQ(0u, char_for_key('R', pk::KEY_ALT));
}

TEST(ShortcutTable, TheTerminalKeysHaveTheirDefaultCodes) {
  struct Case {
    int vk, mods;
    int32_t code;
  } cases[] = {
      {pk::VK_RETURN, 0, IC_ER}, {pk::VK_UP, 0, IC_UC},   {pk::VK_DOWN, 0, IC_DC},
      {pk::VK_RIGHT, 0, IC_RC},  {pk::VK_LEFT, 0, IC_LC}, {pk::VK_END, 0, IC_RL},
      {pk::VK_HOME, 0, IC_LL},   {pk::VK_DELETE, 0, IC_DI}, {pk::VK_BACK, 0, IC_DB},
      {pk::VK_BACK, pk::KEY_SHIFT, IC_DB}, {'C', pk::KEY_CTRL, IC_WI},
      {pk::VK_UP, pk::KEY_CTRL, IC_ILLEGAL}, {'Q', 0, IC_ILLEGAL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, shortcut_code_for_key(c.vk, c.mods)) << c.vk << " " << c.mods;
}

}  // namespace
}  // namespace tv::test
