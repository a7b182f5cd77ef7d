// Appends to an exclusive tie at J 1 commit in few writes and leave their
// journal mark in the file (the last record's head waiting in its journal):
// a writer killed with marks left, or killed after the first write of a
// commit that overwrote the last journal, or once a commit's mark is in the
// header, leaves every acknowledged component, and the file checks clean.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/cfile.h"
#include "platform/process.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

class QuickCommitTest : public FileDirTest {};

// The journal offset the file's header holds.
uint64_t mark_in_file(const char* name) {
  uint64_t v = ~uint64_t{0};
  if (FILE* f = std::fopen(name, "rb")) {
    if (std::fseek(f, cfile::H_JOURNAL_OFFSET, SEEK_SET) != 0 || std::fread(&v, 8, 1, f) != 1) v = ~uint64_t{0};
    std::fclose(f);
  }
  return v;
}

TEST_F(QuickCommitTest, AKilledWriterLosesNothingAcknowledged) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<std::string> three = {"1 4", "1", ""};
  const std::u32string check[] = {U"{}'q' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"(⍳¨5 6 7)≡⎕FREAD 1 (1 2 3)",
                                  U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'q'"};
  struct Case {
    const char* what;
    long before_mark;  // 0: killed once the appends are done
  };
  for (const Case& c : {Case{"killed with the last mark left", 0}, Case{"killed before the fourth mark", 4}}) {
    SCOPED_TRACE(c.what);
    std::remove("q.TCF");
    run({U"{}'q' ⎕FCREATE 1 ⋄ {}⎕FUNTIE 1"});
    EXPECT_EXIT(
        {
          cfile::crash_before_mark_at(c.before_mark);
          run({U"{}'q' ⎕FTIE 1", U"{}{(⍳⍵) ⎕FAPPEND 1}¨5 6 7 8"});
          if (!c.before_mark) {
            run({U"{}⎕FDROP 1 ¯1"});  // back to three, through the ordinary commit
            run({U"{}(⍳7) ⎕FREPLACE 1 3"});
            platform::kill_self();
          }
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    if (!c.before_mark) {
      EXPECT_NE(0u, mark_in_file("q.TCF"));
    }
    EXPECT_EQ(three, shown({check[0], check[1], check[2]}));
  }
  // Killed at many points of a run of appends: before a commit's mark (its
  // one write done, which puts the last record's head in place and may
  // overwrite the last journal) the file holds every earlier component;
  // once the mark is in the header, the journal brings that one back too.
  // Among them the 16th append (two new index blocks, the index one level
  // deeper, all in the commit's first write) and those around it.
  struct Point {
    long before_mark, after_mark;  // the commit killed at (one of them 0)
    long held;                     // components the file holds afterwards
  };
  const Point points[] = {{1, 0, 0},  {2, 0, 1},   {3, 0, 2},   {15, 0, 14}, {16, 0, 15}, {17, 0, 16},
                          {18, 0, 17}, {33, 0, 32}, {0, 1, 1},   {0, 2, 2},   {0, 15, 15}, {0, 16, 16},
                          {0, 17, 17}, {0, 18, 18}, {0, 32, 32}};
  for (const Point& k : points) {
    SCOPED_TRACE("killed " + std::string(k.before_mark ? "before" : "after") + " mark " +
                 std::to_string(k.before_mark + k.after_mark));
    std::remove("q.TCF");
    run({U"{}'q' ⎕FCREATE 1 ⋄ {}⎕FUNTIE 1"});
    EXPECT_EXIT(
        {
          cfile::crash_before_mark_at(k.before_mark);
          cfile::crash_at(k.after_mark);
          run({U"{}'q' ⎕FTIE 1", U"{}{(⍳⍵) ⎕FAPPEND 1}¨⍳34"});
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    const std::string held = std::to_string(k.held) + (k.held ? " 1" : "");
    EXPECT_EQ((std::vector<std::string>{held, ""}),
              shown({U"{}'q' ⎕FTIE 1 ⋄ {⍵=0:0 ⋄ ⍵,(⍳¨⍳⍵)≡⎕FREAD 1 (⍳⍵)}¯1+2⊃⎕FSIZE 1", U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'q'"}));
  }
  // Untying clears the mark, once the last record's head is in place.
  run({U"{}'q' ⎕FTIE 1 ⋄ {}(⍳9) ⎕FAPPEND 1", U"{}⎕FUNTIE 1"});
  EXPECT_EQ(0u, mark_in_file("q.TCF"));
  EXPECT_EQ((std::vector<std::string>{"1", ""}), shown({U"{}'q' ⎕FTIE 1 ⋄ (⍳9)≡⎕FREAD 1 33", U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'q'"}));
}

}  // namespace
}  // namespace tv::test
