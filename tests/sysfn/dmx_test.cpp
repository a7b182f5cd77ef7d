// The message catalogue, ⎕DMX after each kind of error, and ⎕EM.
#include <cerrno>
#include <cstring>
#include <map>

#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn_fixture.h"
#include "ws/special.h"

namespace tv::test {
namespace {

// Pins numbers that must stay put. The position counts from 1 within a category: message 61 is the
// last of category 1, so 62 is position 1 of category 2, and 459 at position 26 and 471 at
// position 38 both put the start of category 26 at 434. A message inserted in the middle would
// shift each later number and, within its category, each later position.
TEST(Catalogue, NumbersCategoriesAndPositionsAreFixed) {
  struct {
    int msgno, category, position;
    const char16_t* text;
  } cases[] = {
      {1, 1, 1, u"Divide by zero"},
      {22, 1, 22, u"No result was provided when the context expected one"},
      {23, 1, 23, u"The function requires a left argument"},
      {46, 1, 46, u"Rank of resultant array would exceed maximum permitted"},
      {61, 1, 61, u"Operation cannot be completed with an \"external\" call on the stack"},
      {62, 2, 1, u"%ls%ls"},
      {82, 4, 1, u"\"%ls\" is false"},
      {84, 4, 3, u"Arithmetic overflow"},
      {187, 10, 1, u"Tie number not in use"},
      {348, 15, 1, u"Array is from a later version of APL"},
      {378, 20, 1, u"Left argument is not NOCMD or SHOWERR or UNDEF"},
      {459, 26, 26, u"64-bit interpreter cannot load a 32-bit workspace that predates version 10.1"},
      {471, 26, 38, u"Load failed"},
      {472, 27, 1, u"Disabled in this environment"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.category, message_category(c.msgno)) << c.msgno;
    EXPECT_EQ(c.position, message_position(c.msgno)) << c.msgno;
    EXPECT_EQ(std::u16string(c.text), message_text(c.msgno)) << c.msgno;
  }
  // Number 0 is the entry for no catalogue message: its text is a bare placeholder and it belongs
  // to category 0, the answer that a number past the end gets too.
  EXPECT_EQ(std::u16string(u"%ls"), message_text(0));
  EXPECT_EQ(0, message_category(0));
  EXPECT_EQ(0, message_category(MESSAGE_COUNT + 1));
  // Categories run in order, none of them 0 or 19, and every number has a text.
  for (int i = 2; i <= MESSAGE_COUNT; ++i) {
    // Neighbours usually share a category, so the order is checked with "not greater" and not with
    // "less".
    EXPECT_LE(message_category(i - 1), message_category(i)) << i;
    EXPECT_NE(19, message_category(i));
  }
  // 458 is left out, so nothing is required of its text.
  for (int i = 1; i <= MESSAGE_COUNT; ++i)
    if (i != 458) {
      EXPECT_NE(u'\0', message_text(i)[0]) << i;
    }
}

// Arguments are taken in order and each carries its own type, so one list may mix integers and
// text, as message 152 does with 3, -7 and "bad".
TEST(Catalogue, FormattingFillsThePlaceholders) {
  MsgArg cp(int64_t{9731});
  EXPECT_EQ(std::u16string(u"Unicode character ⎕UCS 9731 has no equivalent in Classic (not in ⎕AVU)"),
            message_format(message_text(36), &cp, 1));
  MsgArg two[] = {int64_t{3}, int64_t{-7}, u"bad"};
  EXPECT_EQ(std::u16string(u"Regular expression 3, offset -7: bad"), message_format(message_text(152), two, 3));
  // Missing arguments format as nothing rather than reading beyond the list.
  EXPECT_EQ(std::u16string(u" is not a function"), message_format(message_text(38), nullptr, 0));
  // A doubled percent sign yields one and uses up no argument, so a null list is enough.
  EXPECT_EQ(std::u16string(u"100%"), message_format(u"100%%", nullptr, 0));
}

class DmxTest : public SysTest {};

// Before any error the numbers read 0 and the other properties are still real, empty pockets,
// which the caller must release like filled ones.
TEST_F(DmxTest, NoErrorYetShowsEmptyValues) {
  EXPECT_EQ(0, dmx_number(DMXP_EN));
  EXPECT_EQ(0, dmx_number(DMXP_ENX));
  for (uint32_t p : {DMXP_MESSAGE, DMXP_HELP_URL, DMXP_CATEGORY, DMXP_VENDOR, DMXP_EM, DMXP_OS_ERROR}) {
    Ref v = dmx_property(p);
    EXPECT_EQ(0u, pocket_count(v)) << p;
    pocket_release(v);
  }
}

// One error is followed through the properties. The event number comes from the signal; category,
// message text and the end of the help address all follow from message 23.
TEST_F(DmxTest, ACatalogueErrorFillsEveryProperty) {
  EXPECT_EQ(EN_SYNTAX, record([] { TV_SIGNAL(EN_SYNTAX, 23, "src/sysfn/quadnames.cpp", 42); }));
  EXPECT_EQ(2, dmx_number(DMXP_EN));
  EXPECT_EQ(23, dmx_number(DMXP_ENX));
  EXPECT_EQ(U"General", dmx_text(DMXP_CATEGORY));
  EXPECT_EQ(U"The function requires a left argument", dmx_text(DMXP_MESSAGE));
  EXPECT_EQ(U"SYNTAX ERROR", dmx_text(DMXP_EM));
  EXPECT_EQ(U"Tarvok", dmx_text(DMXP_VENDOR));
  std::u32string url = dmx_text(DMXP_HELP_URL);
  // Only the last 19 characters are compared, so the test does not depend on what the address
  // begins with.
  EXPECT_EQ(U"dmx/14.1/General/23", url.substr(url.size() - 19));
  // The location has two items, the file name without its directories ("src/sysfn/quadnames.cpp"
  // gives "quadnames.cpp") and the line.
  Ref loc = dmx_property(DMXP_INTERNAL_LOCATION);
  ASSERT_EQ(2u, pocket_count(loc));
  EXPECT_EQ(ET_CHAR8, pocket_etype(W(pocket_data(loc), 0)));
  EXPECT_EQ(U"quadnames.cpp", text(W(pocket_data(loc), 0)));
  EXPECT_EQ(42, numbers(W(pocket_data(loc), 1))[0]);
  pocket_release(loc);
  // The operating-system item keeps its shape of three even when no system error was involved;
  // then the error number is 0 and its text is empty.
  Ref os = dmx_property(DMXP_OS_ERROR);
  ASSERT_EQ(3u, pocket_count(os));
  EXPECT_EQ(0, numbers(W(pocket_data(os), 1))[0]);
  EXPECT_EQ(0u, pocket_count(W(pocket_data(os), 2)));
  pocket_release(os);
}

// The second error has message number 0, so what message 23 left behind must be cleared, while the
// event text is still derived from the event number.
TEST_F(DmxTest, AnErrorWithoutMessageHasOnlyItsEventText) {
  record([] { TV_SIGNAL(EN_SYNTAX, 23, "a", 1); });
  record([] { TV_SIGNAL(EN_DOMAIN, 0, "b", 2); });
  EXPECT_EQ(0, dmx_number(DMXP_ENX));
  EXPECT_EQ(U"", dmx_text(DMXP_MESSAGE)) << "the previous message must not linger";
  EXPECT_EQ(U"", dmx_text(DMXP_HELP_URL));
  EXPECT_EQ(U"", dmx_text(DMXP_CATEGORY));
  EXPECT_EQ(U"DOMAIN ERROR", dmx_text(DMXP_EM));
}

// Three errors show when the value is read. The special is made while SYNTAX ERROR (2) is current,
// first looked at after RANK ERROR (4) and looked at again after LENGTH ERROR (5). It must answer
// 4 both times: the fetch happens at the first look, and its result is kept for later ones.
TEST_F(DmxTest, APropertyAsASpecialPocketIsComputedOnceWhenLookedAt) {
  special_install();
  g_special_owners[SPECIAL_DMX_PROPERTY].fetch = dmx_special_fetch;
  g_debug_flags = 0x20;
  record([] { TV_SIGNAL(EN_SYNTAX, 23, "f", 1); });
  LocalRoots r(3);
  r.set(0, dmx_property_special(DMXP_EN));
  record([] { TV_SIGNAL(EN_RANK, 0, "f", 2); });  // before the first look
  // Slot 1 takes the special from slot 0 and is then forced. Slot 0 is not forced itself, so it
  // can hand the same special to slot 2 below.
  r.hold(1, r.get(0));
  special_force_slot(r.slot(1));
  EXPECT_EQ(4, numbers(r.get(1)).at(0));
  record([] { TV_SIGNAL(EN_LENGTH, 0, "f", 3); });
  r.hold(2, r.get(0));
  special_force_slot(r.slot(2));
  EXPECT_EQ(r.get(1), r.get(2));  // the kept value, not the newer error
  // The property is read-only: assigning through the special is refused with DOMAIN ERROR.
  EXPECT_EQ(EN_DOMAIN, error_of([&] { special_assign(r.get(0), 0); }));
  // The owner table is global, so the handler is taken out again before other tests run.
  g_special_owners[SPECIAL_DMX_PROPERTY].fetch = nullptr;
}

// The address ends with the position in the category, not the catalogue number. Message 187 opens
// its category, so 189 ends in 3. For message 23 the two numbers coincide, because category 1
// starts at message 1.
TEST_F(DmxTest, HelpUrlSpellsTheCategoryAsOneWord) {
  record([] { TV_SIGNAL(18, 189, "f", 1); });
  std::u32string url = dmx_text(DMXP_HELP_URL);
  // Skipping the four characters of "14.1" leaves everything after the version to be compared, so
  // an extra path part would show.
  EXPECT_EQ(U"/Componentfilesystem/3", url.substr(url.find(U"14.1") + 4));
  record([] { TV_SIGNAL(11, 87, "f", 1); });
  url = dmx_text(DMXP_HELP_URL);
  // The space in ".NET interface" is dropped and the leading dot is written as %2e.
  EXPECT_EQ(U"/%2eNETinterface/1", url.substr(url.find(U"14.1") + 4));
}

// The system error number travels with the signal and comes back as the second item, with its text
// as the third. The catalogue message stays separate and does not include that text.
TEST_F(DmxTest, OperatingSystemErrorsCarryTheirText) {
  record([] { signal_error_at(22, 197, ENOENT, "fsup", 7); });
  Ref os = dmx_property(DMXP_OS_ERROR);
  EXPECT_EQ(2, numbers(W(pocket_data(os), 0))[0]);
  EXPECT_EQ(ENOENT, numbers(W(pocket_data(os), 1))[0]);
  // The wording of strerror differs between C libraries, so the expected text is asked for at run
  // time.
  std::string want = std::strerror(ENOENT);
  EXPECT_EQ(std::u32string(want.begin(), want.end()), text(W(pocket_data(os), 2)));
  pocket_release(os);
  EXPECT_EQ(U"Unable to open file", dmx_text(DMXP_MESSAGE));
}

TEST_F(DmxTest, LongMessagesAreKeptWholeAndExceptionsGetTheirMessage) {
  std::u16string lots(300, u'z');
  MsgArg a(lots.c_str());
  // Arguments are handed over before the signal, and the next recorded error formats its message
  // with them. Message 37 then reads as exactly the 300 characters, so no fixed buffer may cut it.
  dmx_pending_args(&a, 1);
  record([] { TV_SIGNAL(EN_DOMAIN, 37, "f", 1); });
  EXPECT_EQ(std::u32string(300, U'z'), dmx_text(DMXP_MESSAGE));
  // Event 90 is signalled without a message number yet gets message 88, unlike a DOMAIN ERROR with
  // number 0, whose message stays empty.
  record([] { TV_SIGNAL(90, 0, "f", 1); });
  EXPECT_EQ(2, dmx_number(DMXP_ENX)) << "message 88 is the second of its category";
  EXPECT_EQ(U"A .NET exception has occurred. Check ⎕EXCEPTION for details", dmx_text(DMXP_MESSAGE));
  EXPECT_EQ(U".NET interface", dmx_text(DMXP_CATEGORY));
}

TEST_F(DmxTest, RecordingSurvivesMovingBlocks) {
  g_debug_flags = 0x20;
  record([] { TV_SIGNAL(EN_SYNTAX, 23, "moving", 5); });
  // The flag covers the recording only; the properties are read with it off.
  g_debug_flags = 0;
  EXPECT_EQ(U"The function requires a left argument", dmx_text(DMXP_MESSAGE));
  Ref loc = dmx_property(DMXP_INTERNAL_LOCATION);
  EXPECT_EQ(U"moving", text(W(pocket_data(loc), 0)));
  pocket_release(loc);
}

// ---- ⎕EM ---------------------------------------------------------------------

TEST_F(DmxTest, EventTextsForEveryEventNumber) {
  // Events with a text of their own. An entry with "" expects an empty text, which differs from a
  // missing entry: that one expects the general form built below.
  const std::pair<int, const char*> named[] = {
      {1, "WS FULL"}, {2, "SYNTAX ERROR"}, {3, "INDEX ERROR"}, {4, "RANK ERROR"}, {5, "LENGTH ERROR"},
      {6, "VALUE ERROR"}, {7, "FORMAT ERROR"}, {10, "LIMIT ERROR"}, {11, "DOMAIN ERROR"},
      {12, "HOLD ERROR"}, {13, "OPTION ERROR"}, {15, "LST FULL"}, {16, "NONCE ERROR"},
      {17, "ACCESS ERROR"}, {18, "FILE TIE ERROR"}, {19, "FILE ACCESS ERROR"}, {20, "FILE INDEX ERROR"},
      {21, "FILE FULL"}, {22, "FILE NAME ERROR"}, {23, "FILE DAMAGED"}, {24, "FILE TIED"},
      {25, "FILE TIED REMOTELY"}, {26, "FILE SYSTEM ERROR"}, {28, "FILE SYSTEM NOT AVAILABLE"},
      {30, "FILE SYSTEM TIES USED UP"}, {31, "FILE TIE QUOTA USED UP"}, {32, "FILE NAME QUOTA USED UP"},
      {34, "FILE SYSTEM NO SPACE"}, {35, "FILE ACCESS ERROR - CONVERTING FILE"}, {36, "INCOMPATIBLE ARRAY"},
      {38, "FILE COMPONENT DAMAGED"}, {52, "FIELD CONTENTS RANK ERROR"},
      {53, "FIELD CONTENTS TOO MANY COLUMNS"}, {54, "FIELD POSITION ERROR"}, {55, "FIELD SIZE ERROR"},
      {56, "FIELD CONTENTS/TYPE MISMATCH"}, {57, "FIELD TYPE/BEHAVIOUR UNRECOGNISED"},
      {58, "FIELD ATTRIBUTES RANK ERROR"}, {59, "FIELD ATTRIBUTES LENGTH ERROR"}, {60, "FULL-SCREEN ERROR"},
      {61, "KEY CODE UNRECOGNISED"}, {62, "KEY CODE RANK ERROR"}, {63, "KEY CODE TYPE ERROR"},
      {70, "FORMAT FILE ACCESS ERROR"}, {71, "FORMAT FILE ERROR"}, {72, "NO PIPES"}, {73, "LOST SLAVE"},
      {76, "UNABLE TO FORK PROCESS"}, {84, "TRAP ERROR"}, {86, "FUTURE ERROR"}, {90, "EXCEPTION"},
      {91, "EXTERNAL DLL EXCEPTION"}, {92, "TRANSLATION ERROR"}, {93, "UNACCEPTABLE CHARACTER"},
      {94, "CHARACTER NOT REPRESENTABLE IN CLASSIC"}, {98, "AFFIRM ERROR"}, {99, "INTERNAL ERROR"},
      {1001, ""}, {1002, ""}, {1003, "INTERRUPT"}, {1004, "INPUT INTERRUPT"}, {1005, "EOF INTERRUPT"},
      {1006, "TIMEOUT"}, {1007, "RESIZE"}, {1008, "DEADLOCK"}, {32772, ""}, {32774, "DEBUG CUTSTACK"},
      {32775, "DEBUG RESET"},
  };
  std::map<int, std::string> want(std::begin(named), std::end(named));
  for (int en = 0; en <= 32775; ++en) {
    std::string w;
    // The table is asked first, then the range 101 to 199, which wraps system errors: 101 gives
    // "FILE ERROR 1" and the text of error 1. Any other number gives its own digits, as in "ERROR
    // 8".
    if (auto it = want.find(en); it != want.end()) w = it->second;
    else if (en >= 101 && en <= 199) w = "FILE ERROR " + std::to_string(en - 100) + " " + std::strerror(en - 100);
    else w = "ERROR " + std::to_string(en);
    // Event texts are cut at 127 characters, which matters only for a long strerror text.
    if (w.size() > 127) w.resize(127);
    // An assertion and not an expectation, so a broken rule stops at the first number instead of
    // reporting thousands.
    ASSERT_EQ(std::u16string(w.begin(), w.end()), apl_event_text(en)) << en;
  }
  // For event 76 the second argument chooses a more exact text; without it the table's "UNABLE TO
  // FORK PROCESS" applies.
  EXPECT_EQ(std::u16string(u"PROCESSOR TABLE FULL"), apl_event_text(76, 11));
  EXPECT_EQ(std::u16string(u"INSUFFICIENT SWAP SPACE"), apl_event_text(76, 12));
}

// A scalar gives one simple text vector, while a vector gives a nested vector with a text for each
// number. Negative numbers and characters are DOMAIN ERRORs, a matrix is a RANK ERROR.
TEST_F(DmxTest, QuadEmTakesScalarsVectorsAndEmpties) {
  set_right(ints({11}, true));
  ASSERT_EQ(0, quadem());
  EXPECT_EQ(1u, pocket_rank(result()));
  EXPECT_EQ(U"DOMAIN ERROR", text(result()));

  set_right(ints({1000, 101}));
  ASSERT_EQ(0, quadem());
  ASSERT_EQ(2u, pocket_count(result()));
  EXPECT_EQ(U"ERROR 1000", text(W(pocket_data(result()), 0)));
  std::string f1 = std::string("FILE ERROR 1 ") + std::strerror(1);
  EXPECT_EQ(std::u32string(f1.begin(), f1.end()), text(W(pocket_data(result()), 1)));

  set_right(ints({}));
  ASSERT_EQ(0, quadem());
  EXPECT_EQ(ET_NESTED, pocket_etype(result()));
  EXPECT_EQ(0u, pocket_count(result()));
  // An empty nested result still has a first item, its prototype, so item 0 may be read although
  // the count is 0.
  Ref proto = W(pocket_data(result()), 0);
  EXPECT_TRUE(is_simple_char(proto) && pocket_count(proto) == 0) << "prototype is the empty text";

  set_right(ints({-1}, true));
  EXPECT_EQ(EN_DOMAIN, error_of([] { quadem(); }));
  set_right(reshape(ints({1, 2, 3, 4}), {2, 2}));
  EXPECT_EQ(EN_RANK, error_of([] { quadem(); }));
  set_right(chars(U"a"));
  EXPECT_EQ(EN_DOMAIN, error_of([] { quadem(); }));
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// Number 0 has a row too, hence the extra one, and a row's index is its message number. Row 84
// must agree with the category, position and text in the Catalogue test.
TEST_F(DmxTest, CatalogueListHasEveryNumber) {
  Ref list = dmx_catalogue_list();
  ASSERT_EQ(uint32_t(MESSAGE_COUNT + 1), pocket_count(list));
  Ref row = W(pocket_data(list), 84);
  EXPECT_EQ(4, numbers(W(pocket_data(row), 0))[0]);
  EXPECT_EQ(U"Internal", text(W(pocket_data(row), 1)));
  EXPECT_EQ(3, numbers(W(pocket_data(row), 2))[0]);
  EXPECT_EQ(U"Arithmetic overflow", text(W(pocket_data(row), 3)));
  pocket_release(list);
}

// Kept outside the test so that the two output lambdas need no captures.
std::u16string g_session, g_status;

// One recorded error is echoed under several settings, so echoing must not use it up. With the
// variable unset the message goes to the session only, "3" sends it to both places and "0" keeps
// it out of the session.
TEST_F(DmxTest, MessageEchoFollowsTheConfiguration) {
  auto run = [](const char* mode) {
    if (mode) setenv("DMXOUTPUTONERROR", mode, 1);
    else unsetenv("DMXOUTPUTONERROR");
    // The reset makes the changed variable take effect; the strings are cleared so that text from
    // the previous setting cannot pass for new output.
    dmx_output_config_reset();
    g_session.clear();
    g_status.clear();
    dmx_output_on_error([](const std::u16string& s) { g_session = s; },
                        [](const std::u16string& s) { g_status = s; });
  };
  record([] { signal_error_at(22, 197, ENOENT, "fsup", 7); });
  std::string os = std::strerror(ENOENT);
  // The echo adds the system error's text in quotes and parentheses after the message; the message
  // property itself has no such ending.
  std::u16string want = u": Unable to open file (\"" + std::u16string(os.begin(), os.end()) + u"\")";
  run(nullptr);
  EXPECT_EQ(want, g_session);
  EXPECT_EQ(u"", g_status);
  run("3");
  EXPECT_EQ(want, g_session);
  EXPECT_EQ(want, g_status);
  run("0");
  EXPECT_EQ(u"", g_session);
  record([] { TV_SIGNAL(EN_DOMAIN, 0, "f", 1); });
  run("3");
  EXPECT_EQ(u"", g_session) << "no message, no echo";
  // The environment belongs to the whole process, so later tests would inherit the setting.
  unsetenv("DMXOUTPUTONERROR");
  dmx_output_config_reset();
}

}  // namespace
}  // namespace tv::test
