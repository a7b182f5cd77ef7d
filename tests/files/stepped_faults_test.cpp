// Every system call of a component file's life fails in turn (the nth call
// through the platform's table, n = 1, 2, ... until a run meets no
// failure): the file is created, appended to, a component replaced and
// read, and the file untied. Each step either succeeds or gives an APL
// error (a flush to disk that failed among them; a tie that failed leaves
// no tie behind), and the file, tied again,
// holds every component whose append or replacement was acknowledged,
// intact, and checks clean. Both with one call failing and with every call
// failing from the nth on (a write is retried once in smaller pieces).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/descriptors.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

class SteppedFaultsTest : public FileDirTest {
 protected:
  // The numbers a line shows (one line of numbers).
  std::vector<long> numbers(const std::u32string& line) {
    std::vector<std::string> s = shown({line});
    std::vector<long> v;
    if (s.size() != 1) return v;
    std::istringstream in(s[0]);
    for (std::string w; in >> w;) v.push_back(std::stol(w[0] == '\xC2' ? "-" + w.substr(2) : w));
    return v;
  }
  static std::u32string num(long n) {
    std::u32string s;
    for (char ch : std::to_string(n)) s += static_cast<char32_t>(ch);
    return s;
  }
};

TEST_F(SteppedFaultsTest, EveryFailedCallLeavesTheAcknowledgedComponents) {
  struct Case {
    const char* what;
    const char32_t* create;
    bool journaled;
    bool shared = false;
    // Components the file holds before the failures begin (then tied, not
    // made, by the first line): with 14 the appends cross the 16th, which
    // deepens the index.
    int before = 0;
  };
  const Case cases[] = {
      {"J 1, exclusive (few writes a commit)", U"_←'f' ⎕FCREATE 1", true},
      {"J 0, C 0", U"_←'f' (⎕FCREATE⍠('C' 0)('J' 0)) 1", false},
      {"J 3", U"_←'f' (⎕FCREATE⍠'J' 3) 1", true},
      {"J 1, shared", U"_←'f' ⎕FCREATE 1 ⋄ _←⎕FUNTIE 1 ⋄ _←'f' ⎕FSTIE 1", true, true},
      {"J 3, shared", U"_←'f' (⎕FCREATE⍠'J' 3) 1 ⋄ _←⎕FUNTIE 1 ⋄ _←'f' ⎕FSTIE 1", true, true},
      {"J 1, exclusive, appends from the 15th", U"_←'f' ⎕FTIE 1", true, false, 14},
  };
  const std::vector<long> sizes = {3, 4, 5, 6};
  for (const Case& c : cases)
    for (bool sticky : {false, true}) {
      // What the scenario shows when nothing failed: made, four appends, the
      // replacement of the second, untied, the read of the replaced
      // component, and one tie after the making.
      const long b = c.before;
      const std::vector<long> all_done = {0, b + 1, b + 2, b + 3, b + 4, 1, 0, 9, 1, 1};
      const std::u32string second = num(b + 2);
      SCOPED_TRACE(std::string(c.what) + (sticky ? ", every call from the nth failing" : ", the nth call failing"));
      std::set<std::string> failed;
      int n = 1;
      for (;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        std::remove("f.TCF");
        if (c.before) run({U"_←'f' ⎕FCREATE 1 ⋄ _←{(⍳1) ⎕FAPPEND 1}¨⍳" + num(c.before) + U" ⋄ _←⎕FUNTIE 1"});
        const size_t descriptors = open_descriptors();
        if (sticky) platform::sys_fail_from(n, EIO);
        else platform::sys_fail_nth(n, EIO);
        // With components made before, one more append comes after the read,
        // so that untying finds its record's head still held.
        run({U"R←{0::⎕EN ⋄ " + std::u32string(c.create) + U" ⋄ 0}0", U"T←≢⎕FNUMS", U"A←{0::0 ⋄ (⍳⍵) ⎕FAPPEND 1}¨3 4 5 6",
             U"P←{0::0 ⋄ 1⊣(⍳9) ⎕FREPLACE 1 " + second + U"}0", U"V←{0::⍬ ⋄ ⎕FREAD 1 " + second + U"}0",
             c.before ? U"W←{0::0 ⋄ (⍳2) ⎕FAPPEND 1}0" : U"W←0", U"U←{0::⎕EN ⋄ 0⊣⎕FUNTIE 1}0"});
        const bool pending = platform::sys_fail_pending();
        const std::string entry = platform::sys_failed_entry();
        failed.insert(entry);
        platform::sys_fail_nth(0, 0);
        run({U"⎕FUNTIE ⎕FNUMS"});
        EXPECT_EQ(descriptors, open_descriptors()) << "descriptors left (" << entry << ")";
        const std::vector<long> r = numbers(U"⍕R,A,P,U,(≢V),(((⍳9)≡V)+2×(⍳4)≡V),T");
        ASSERT_EQ(10u, r.size());
        if (pending) {
          EXPECT_EQ(all_done, r);
          break;
        }
        // A flush to disk that failed is no success: what it was to make
        // lasting may not last.
        if (entry == "fdatasync" || entry == "fsync") {
          EXPECT_NE(all_done, r) << entry << " failed unseen";
        }
        const long created = r[0], replaced = r[5], read = r[7], how = r[8];
        // A tie or a creation that failed leaves no tie behind.
        if (created != 0) {
          EXPECT_EQ(0, r[9]) << "ties left after a failed tie (" << entry << ")";
        }
        // A file that could not be made is not left half made.
        if (created != 0 && !sticky && !c.shared && !c.before) {
          EXPECT_NE(0, access("f.TCF", F_OK)) << "a file left by a failed creation (" << entry << ")";
        }
        const std::vector<long> appended(r.begin() + 1, r.begin() + 5);
        const std::vector<long> tied = numbers(U"⍕{0::⎕EN ⋄ 0⊣'f' ⎕FTIE 1}0");
        ASSERT_EQ(1u, tied.size());
        const bool any = appended != std::vector<long>{0, 0, 0, 0} || c.before;
        if (created != 0 && !any) {
          // Not made, or not tied afterwards: nothing was acknowledged.
          run({U"⎕FUNTIE ⎕FNUMS"});
          continue;
        }
        ASSERT_EQ(0, tied[0]) << "the file could not be tied again (" << entry << ")";
        for (size_t k = 0; k < appended.size(); ++k) {
          const long at = appended[k];
          if (!at) continue;
          const std::vector<long> v =
              numbers(U"⍕{0::¯1 ⋄ ((⍳9)≡x)+2×(⍳" + num(sizes[k]) + U")≡x←⎕FREAD 1 " + num(at) + U"}0");
          ASSERT_EQ(1u, v.size());
          if (at == b + 2 && replaced) {
            EXPECT_EQ(1, v[0]) << "the replaced component (" << entry << ")";
          } else if (at == b + 2) {
            EXPECT_TRUE(v[0] == 1 || v[0] == 2) << "component 2: " << v[0] << " (" << entry << ")";
          } else {
            EXPECT_EQ(2, v[0]) << "component " << at << " (" << entry << ")";
          }
        }
        if (const long w = numbers(U"⍕W").at(0)) {
          EXPECT_EQ(std::vector<std::string>{"1"}, shown({U"(⍳2)≡⎕FREAD 1 " + num(w)})) << "the last append (" << entry << ")";
        }
        if (c.before) {
          EXPECT_EQ(std::vector<std::string>{"1"}, shown({U"∧/(⊂⍳1)≡¨⎕FREAD 1 (⍳" + num(c.before) + U")"}))
              << "the components made before (" << entry << ")";
        }
        if (read) {
          EXPECT_EQ(replaced ? 1 : how, how) << "what the read gave";
          EXPECT_NE(0, how) << "the read gave neither value";
        }
        run({U"⎕FUNTIE 1"});
        // A journaled file also checks clean. (An unjournaled one whose
        // writes all failed from some point on is as if its writer had
        // crashed there: it may need repair, but loses nothing acknowledged.)
        if (c.journaled || !sticky) {
          EXPECT_EQ(std::vector<std::string>{""}, shown({U"⎕FCHK 'f'"})) << entry;
        }
      }
      EXPECT_GE(n, 10);
      for (const char* e : {"open", "pread", "pwrite", "close"}) EXPECT_TRUE(failed.count(e)) << e;
    }
}

}  // namespace
}  // namespace tv::test
