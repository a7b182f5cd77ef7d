// Session files: an image of kind 7 whose ⎕SE becomes the session's, and
// the files that are refused with the session namespace left as it was.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "persist/copy.h"
#include "persist/wsfile.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test builds a state by running lines, turns it into a session file, changes the state,
// loads the file and checks the result by running lines again. show empties the captured output
// before it runs its lines, so a comparison sees only its own output. put writes bytes into a
// temporary directory made for each test and returns the path in the form session_file_load takes.
class SessionFileTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/tarvok_sefile_XXXXXX";
    dir_ = mkdtemp(t);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so a test that writes a file under a new name must
    // add it to this list. Names a test never wrote just fail to be removed, which is ignored.
    for (const char* f : {"/s.TSE", "/bad.TSE", "/text.TSE"}) std::remove((dir_ + f).c_str());
    rmdir(dir_.c_str());
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> show(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
  std::u16string put(const char* name, const Bytes& b) {
    std::string p = dir_ + name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // Widening byte by byte holds for ASCII paths only. The stream closes on return, so the bytes
    // are on file before the caller loads them.
    return std::u16string(p.begin(), p.end());
  }
  std::string dir_;
};

TEST_F(SessionFileTest, TheImagesSessionNamespaceBecomesTheSessions) {
  show({U"⎕SE.greet←'hello'", U"⎕SE.⎕FX 'r←twice x' 'r←2×x'", U"⎕SE.half←{⍵÷2}", U"'⎕SE.tools'⎕NS''",
        U"⎕SE.tools.k←42", U"⎕SE.⎕IO←0", U"W←'of the workspace'"});
  Bytes image = ws_image_bytes(WS_KIND_SESSION);
  std::u16string path = put("/s.TSE", image);
  ws_clear();
  show({U"⎕SE.old←1", U"W←'stays'"});
  ASSERT_EQ(0, session_file_load(path));
  // 'old' has name class 0 because the loaded namespace replaces the current one and is not merged
  // into it. W shows 'stays', though the image was taken while W held another text.
  EXPECT_EQ(show({U"⎕SE.greet", U"⎕SE.twice 4", U"⎕SE.half 8", U"⎕SE.tools.k", U"⎕SE.⎕IO", U"⎕SE.⎕NC 'old'", U"W"}),
            (std::vector<std::string>{"hello", "8", "4", "42", "0", "0", "stays"}));
}

TEST_F(SessionFileTest, FilesThatAreNoSessionFileAreRefusedAndTheSessionStays) {
  show({U"⎕SE.greet←'hello'"});
  Bytes session = ws_image_bytes(WS_KIND_SESSION);
  Bytes workspace = ws_image_bytes(WS_KIND_WORKSPACE);
  show({U"⎕SE.greet←'current'"});
  // Half the image still starts with a session's header, so this case gets past a check of the
  // kind alone.
  Bytes cut(session.begin(), session.begin() + static_cast<long>(session.size() / 2));
  Bytes text{'h', 'e', 'l', 'l', 'o', '\n'};
  for (const Bytes* b : {&workspace, &cut, &text}) {
    EXPECT_EQ(-1, session_file_load(put("/bad.TSE", *b)));
    EXPECT_EQ(show({U"⎕SE.greet"}), std::vector<std::string>{"current"});
  }
  EXPECT_EQ(-1, session_file_load(u""));
  EXPECT_EQ(-1, session_file_load(u"/nonexistent/s.TSE"));
  EXPECT_EQ(show({U"⎕SE.greet"}), std::vector<std::string>{"current"});
  // Damaged bytes past the header: refused, or a session that is sound.
  std::mt19937 rng(66);
  // The offset lies between 12 and size-1 and the XOR value between 1 and 255, so every round
  // really changes one byte. The load's result is ignored since either outcome is allowed; the
  // workspace check must pass in both. The fixed seed makes a failing k repeatable.
  for (int k = 0; k < 60; ++k) {
    Bytes b = session;
    b[12 + rng() % (b.size() - 12)] ^= static_cast<uint8_t>(1 + rng() % 255);
    session_file_load(put("/bad.TSE", b));
    EXPECT_EQ(0, ws_check_trapped(1)) << k;
  }
}

TEST_F(SessionFileTest, TheSessionIsSavedAloneAndComesBack) {
  show({U"⎕SE.greet←'hello'", U"⎕SE.⎕FX 'r←twice x' 'r←2×x'", U"'⎕SE.tools'⎕NS''", U"⎕SE.tools.k←42",
        U"W←1e6⍴○1", U"f←{⍵}"});
  std::string p = dir_ + "/s";
  std::u16string name = session_file_name(std::u16string(p.begin(), p.end()));
  EXPECT_EQ(name, std::u16string(p.begin(), p.end()) + u".TSE");
  EXPECT_EQ(session_file_name(u"/a.b/c.tse"), u"/a.b/c.tse");
  ASSERT_EQ(0, session_file_save(name));
  std::ifstream f(dir_ + "/s.TSE", std::ios::binary | std::ios::ate);
  ASSERT_TRUE(f);
  // The workspace's names stay out of it (W alone takes 8 MB).
  EXPECT_LT(f.tellg(), 1 << 20);
  // The file was opened at its end so that tellg gave its size; reading the header needs the
  // position back at 0.
  f.seekg(0);
  char head[2] = {};
  f.read(head, 2);
  EXPECT_EQ(static_cast<uint8_t>(head[0]), WS_MAGIC);
  EXPECT_EQ(head[1], WS_KIND_SESSION);
  // The running workspace is as it was.
  EXPECT_EQ(show({U"⍴W", U"f 3", U"⎕SE.tools.k"}), (std::vector<std::string>{"1000000", "3", "42"}));
  // Changes one name and erases another, so the load has to bring both back.
  show({U"⎕SE.greet←'changed'", U"⎕SE.⎕EX 'tools'"});
  ASSERT_EQ(0, session_file_load(name));
  EXPECT_EQ(show({U"⎕SE.greet", U"⎕SE.twice 4", U"⎕SE.tools.k", U"⍴W"}),
            (std::vector<std::string>{"hello", "8", "42", "1000000"}));
  EXPECT_EQ(0, ws_check_trapped(1));
}

TEST_F(SessionFileTest, ASaveThatCannotBeDoneLeavesWhatWasThere) {
  show({U"⎕SE.greet←'hello'"});
  std::u16string text = put("/text.TSE", Bytes{'k', 'e', 'e', 'p', '\n'});
  EXPECT_EQ(WSR_NOT_WS_OVERWRITE, session_file_save(text));
  std::ifstream f(dir_ + "/text.TSE", std::ios::binary);
  // Stream buffer iterators skip no white space, so the final newline is compared too.
  std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep\n");
  EXPECT_EQ(WSR_CANT_CREATE, session_file_save(u"/nonexistent/s.TSE"));
  EXPECT_EQ(WSR_CANT_CREATE, session_file_save(u""));
  EXPECT_EQ(show({U"⎕SE.greet"}), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace tv::test
