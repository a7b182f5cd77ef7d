// The remote development environment's message text: the element search,
// the command table, the argument reader, replies byte for byte, frames,
// the decoders, the token compare and the keys the debugger commands queue.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "devtools/ide_channel.h"
#include "net/ide_message.h"
#include "platform/ide_transport.h"

using namespace tv::ide;

namespace {

struct ElementCase {
  const char* range;
  const char* name;
  bool found;
  const char* content;
};

TEST(IdeMessage, ElementSearch) {
  const ElementCase cases[] = {
      {"<a>x</a>", "a", true, "x"},
      // A prefix name does not match the longer one...
      {"<window>7</window>", "win", false, ""},
      // ...and finds its own element after it.
      {"<window>7</window><win>3</win>", "win", true, "3"},
      {"<a/>", "a", true, ""},
      {"<a   />", "a", true, ""},
      {"<ab/>", "a", false, ""},
      {"<a>open", "a", false, ""},
      {"", "a", false, ""},
      {"<a", "a", false, ""},
      {"<a />", "a", true, ""},
      // The escaped CDATA marker and its six-character end are left out...
      {"<t>&lt;![CDATA[hello]]&gt;</t>", "t", true, "hello"},
      {"<t>&lt;![CDATA[]]&gt;</t>", "t", true, ""},
      // ...but content too short to hold both stands as it is.
      {"<t>&lt;![CDATA[ab</t>", "t", true, "&lt;![CDATA[ab"},
      {"<t>&lt;![CDATA[</t>", "t", true, "&lt;![CDATA["},
  };
  for (const auto& c : cases) {
    std::string_view got;
    EXPECT_EQ(find_element(c.range, c.name, &got), c.found) << c.range;
    if (c.found) {
      EXPECT_EQ(got, c.content) << c.range;
    }
  }
}

TEST(IdeMessage, CommandTable) {
  const char* names[] = {
      "UnknownVORNCommand", "Identify", "ConnectFromProxy", "Execute", "WeakInterrupt", "StrongInterrupt",
      "Edit", "FixAndClose", "FixFunction", "GetLog", "SaveLog", "GetSIStack", "Disconnect", "SetPW",
      "GetLanguageBar", "GetLanguageFlags", "GetAutoComplete", "DebugBackward", "DebugForward",
      "DebugCutback", "DebugSetLine", "DebugRunLine", "DebugStepInto", "DebugContinue", "DebugEdit",
      "DebugContinueTrace", "DebugRestartThreads", "DebugUnpauseThreads", "DebugClearTraceStopMonitor",
      "SaveChanges", "MessageBox", "CloseMessageBox", "OpenWindow", "CloseWindow", "HighlightLine",
      "UpdateWindow", "GetSyntaxColours", "StatusOutput", "SysError", "FocusWindow", "FocusThread",
      "GetThreads", "SetThread", "GetWindowLayout", "Connect", "AtInputPrompt", "NotAtInputPrompt",
      "WindowTypeChanged", "SetLineAttributes", "ShowHTML", "UpdateWsid", "HadError", "InternalError",
      "CanSessionAcceptInput", "Exit", "NotificationMessage", "MakeWindowReadOnly"};
  ASSERT_EQ(std::size(names), static_cast<size_t>(kCommandCount));
  for (int r = 0; r < kCommandCount; ++r) {
    EXPECT_STREQ(command_name(r), names[r]);
    std::string msg = std::string("<Command><cmd>") + names[r] + "</cmd><args></args></Command>";
    EXPECT_EQ(parse_command(msg), r) << names[r];
  }
  EXPECT_EQ(command_name(kCommandCount), nullptr);
  std::string name;
  EXPECT_EQ(parse_command("<Command><cmd>GetLog</cmd><args/></Command>", &name), ROW_GET_LOG);
  EXPECT_EQ(name, "GetLog");
  EXPECT_EQ(parse_command("<Command><cmd>getlog</cmd><args/></Command>", &name), 0);
  EXPECT_EQ(name, "getlog");
  // No Command element: no command, whatever cmd says.
  EXPECT_EQ(parse_command("<cmd>GetLog</cmd>", &name), 0);
  EXPECT_EQ(name, "");
}

TEST(IdeMessage, Arguments) {
  std::string msg =
      "<Command><cmd>X</cmd><args><Text/><win></win><n> -42x</n><big>99999999999999999999999</big>"
      "</args></Command><m>5</m>";
  Arg a[5] = {{"Text"}, {"win", true}, {"n", true}, {"big", true}, {"m", true}};
  EXPECT_EQ(get_args(msg, a, 5), 3);
  EXPECT_TRUE(a[0].found);  // an empty element with a slash is an empty string
  EXPECT_EQ(a[0].text, "");
  EXPECT_FALSE(a[1].found);  // an empty integer is not found
  EXPECT_TRUE(a[2].found);
  EXPECT_EQ(a[2].value, -42);
  EXPECT_EQ(a[3].value, INT64_MAX);
  EXPECT_FALSE(a[4].found);  // outside args
  // Without an args element nothing is found, and every argument is cleared.
  EXPECT_EQ(get_args("<Command><cmd>X</cmd><Text>a</Text></Command>", a, 1), 0);
  EXPECT_FALSE(a[0].found);
}

TEST(IdeMessage, RepliesByteForByte) {
  EXPECT_EQ(reply("GetLog", nullptr, 0), "<ReplyGetLog>\n\n</ReplyGetLog>\n");
  EXPECT_EQ(reply_empty("Edit"), "<ReplyEdit></ReplyEdit>");
  EXPECT_EQ(reply("SaveChanges", {{"win", "3"}, {"err", "0"}}),
            "<ReplySaveChanges>\n<win>3</win><err>0</err>\n</ReplySaveChanges>\n");
  // A field without a name is its value alone.
  EXPECT_EQ(reply("SetLineAttributes", {{"win", "1"}, {"", "<attributes>\n</attributes>"}}),
            "<ReplySetLineAttributes>\n<win>1</win><attributes>\n</attributes>\n</ReplySetLineAttributes>\n");
}

TEST(IdeMessage, Encodings) {
  EXPECT_EQ(b64_text(U"Tarvok has connected"), "VGFydm9rIGhhcyBjb25uZWN0ZWQ=");
  std::u32string lines[] = {U"r←f x", U"r←x"};
  std::u32string back;
  ASSERT_TRUE(text_from_b64(b64_lines(lines, 2), &back));
  EXPECT_EQ(back, U"r←f x\nr←x");
  EXPECT_EQ(split_lines(U"a\n\nb\n"), (std::vector<std::u32string>{U"a", U"", U"b", U""}));
  // Base64 that does not decode, and bytes that are not UTF-8.
  for (const char* bad : {"@@@@", "Q", "Q===", "QUJD=A==", "/w=="}) EXPECT_FALSE(text_from_b64(bad, &back)) << bad;
  EXPECT_TRUE(text_from_b64("", &back));
  EXPECT_EQ(back, U"");
}

TEST(IdeMessage, Frames) {
  FrameReader r;
  std::string two = frame("ab") + frame("");
  std::string m;
  // Byte by byte: a message only when whole.
  int got = 0;
  for (char c : two) {
    r.feed(&c, 1);
    while (r.next(&m) == FrameReader::MESSAGE) EXPECT_EQ(m, got++ == 0 ? "ab" : "");
  }
  EXPECT_EQ(got, 2);
  FrameReader big;
  const char over[] = {0x04, 0x00, 0x00, 0x01};  // 64 MB and a byte
  big.feed(over, 4);
  EXPECT_EQ(big.next(&m), FrameReader::TOO_LARGE);
  FrameReader limit;
  const char at[] = {0x04, 0x00, 0x00, 0x00};  // 64 MB exactly: waits for the bytes
  limit.feed(at, 4);
  EXPECT_EQ(limit.next(&m), FrameReader::NEED_MORE);
}

TEST(IdeMessage, Secrets) {
  namespace tp = tv::platform::ide;
  EXPECT_TRUE(tp::same_secret("00ff", "00ff"));
  EXPECT_FALSE(tp::same_secret("00ff", "00fe"));
  EXPECT_FALSE(tp::same_secret("00ff", "00ff0"));
  EXPECT_FALSE(tp::same_secret("", "x"));
  std::string t = tp::make_token(), u = tp::make_token();
  EXPECT_EQ(t.size(), 32u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(t, u);
  for (const char* a : {"127.0.0.1", "127.1.2.3", "localhost", ""}) EXPECT_TRUE(tp::is_loopback(a)) << a;
  for (const char* a : {"0.0.0.0", "10.0.0.1", "128.0.0.1", "example.org"}) EXPECT_FALSE(tp::is_loopback(a)) << a;
}

TEST(IdeMessage, DebugKeysQueueForTheirWindow) {
  struct KeyCase {
    const char* cmd;
    const char* args;
    int32_t win, key;  // key 0: nothing is queued
  };
  const KeyCase cases[] = {
      {"DebugStepInto", "<win>3</win>", 3, -44},
      {"DebugStepInto", "", -1, -44},  // no window given
      {"DebugRunLine", "<win></win>", -1, -4},
      {"DebugBackward", "<win>2</win>", 2, -35},
      {"DebugForward", "<win>2</win>", 2, -34},
      {"DebugCutback", "<win>2</win>", 2, -7},
      {"DebugContinue", "<win>2</win>", 2, -87},
      {"DebugEdit", "<win>2</win>", 2, -43},
      {"DebugContinueTrace", "<win>2</win>", 2, -82},
      {"DebugClearTraceStopMonitor", "<win>2</win>", 2, -88},
      {"DebugSetLine", "<win>3</win>", 0, 0},
  };
  auto& q = queued_keys();
  for (const auto& c : cases) {
    q.clear();
    dispatch(std::string("<Command><cmd>") + c.cmd + "</cmd><args>" + c.args + "</args></Command>");
    std::vector<int32_t> want;
    if (c.key) want = {-87026, -87027, -87026, c.win, -87026, c.key};
    EXPECT_EQ(std::vector<int32_t>(q.begin(), q.end()), want) << c.cmd << c.args;
  }
  q.clear();
}

}  // namespace
