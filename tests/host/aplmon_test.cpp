/*
 * Tests the monitor that counts and times what the engine runs and reports it as comma-separated
 * rows. The engine tests switch the monitor on with a file name, then run APL lines or note calls
 * by hand. Switching off or to another file writes the first file, so its rows are read only after
 * that; the last test asks for the report text directly. The monitor's state outlives a test,
 * which is why the fixture switches it off each time. Times vary, so rows are matched up to the
 * hit count at most.
 */
#include "engine/aplmon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/engine_lines.h"
#include "ws/compact.h"
#include "ws/timing.h"

namespace tv {
namespace {

TEST(AplmonSizeClass, CountsFallIntoDecades) {
  // From 10 up the class is the number of digits plus 2, so 99 gives 4 and 999999999 gives 11;
  // from ten digits on it stays at 12.
  const std::pair<uint64_t, uint32_t> cases[] = {{0, 0},         {1, 1},           {2, 2},          {4, 2},
                                                 {5, 3},         {9, 3},           {10, 4},         {99, 4},
                                                 {100, 5},       {999999999, 11},  {1000000000, 12}, {~0ull, 12}};
  for (auto [n, c] : cases) EXPECT_EQ(aplmon_size_class(n), c) << n;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class AplmonTest : public test::EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    // ctest runs each test in a process of its own, side by side.
    dir_ = ::testing::TempDir();
    std::string stem = dir_ + "aplmon_" + std::to_string(getpid());
    a_ = stem + "_a.csv";
    b_ = stem + "_b.csv";
  }
  void TearDown() override {
    // Switching off writes the report, so it has to come before the files are removed.
    aplmon_switch(std::nullopt);
    std::remove(a_.c_str());
    std::remove(b_.c_str());
    EngineLinesTest::TearDown();
  }
  static std::u32string u32(const std::string& s) { return utf8_decode(s.c_str()); }
  std::string dir_, a_, b_;
};

TEST_F(AplmonTest, CountsEachApplicationByOperationTypesRanksAndSizes) {
  ASSERT_TRUE(aplmon_switch(u32(a_)));
  run({U"x←1+⍳10", U"y←+/x", U"z←0⍴⍬", U"1+1"});
  std::u32string prev;
  ASSERT_TRUE(aplmon_switch(std::nullopt, &prev));
  EXPECT_EQ(prev, u32(a_));
  std::string r = read_file(a_);
  // rfind at position 0 accepts the header only at the very start of the file.
  EXPECT_EQ(r.rfind("token,lfn,rfn,ltype,rtype,lrank,rrank,lbound,rbound,hitcount,time\n", 0), 0u);
  // A scalar is class 1, ten items class 4, an empty vector class 0.
  EXPECT_NE(r.find("plus,,,int8,int8,0,1,1<2,10<100,1,"), std::string::npos) << r;
  // The operand of the reduction stands in the lfn column, and the left-argument columns stay
  // empty.
  EXPECT_NE(r.find("slash,plus,,,int8,,1,,10<100,1,"), std::string::npos) << r;
  EXPECT_NE(r.find("rho,,,int8,int8,0,1,1<2,0<1,1,"), std::string::npos) << r;
  EXPECT_NE(r.find("plus,,,int8,int8,0,0,1<2,1<2,1,"), std::string::npos) << r;
  EXPECT_NE(r.find("\naplmon total,,,,,,,,,,"), std::string::npos) << r;
  EXPECT_FALSE(aplmon_active());
}

TEST_F(AplmonTest, SwitchingWritesTheFirstFileAndAnUncreatableNameChangesNothing) {
  ASSERT_TRUE(aplmon_switch(u32(a_)));
  run({U"1+1"});
  EXPECT_FALSE(aplmon_switch(u32(dir_ + "no/such/folder/x.csv")));
  EXPECT_TRUE(aplmon_active());
  std::u32string prev;
  ASSERT_TRUE(aplmon_switch(u32(b_), &prev));
  EXPECT_EQ(prev, u32(a_));
  EXPECT_NE(read_file(a_).find("\nplus,"), std::string::npos);
  run({U"2×2"});
  ASSERT_TRUE(aplmon_switch(std::nullopt));
  std::string b = read_file(b_);
  // Counting starts afresh with the new file: the 1+1 run before the switch does not come along.
  EXPECT_EQ(b.find("\nplus,"), std::string::npos);
  EXPECT_NE(b.find("\ntimes,"), std::string::npos);
}

TEST_F(AplmonTest, IndexingAssignmentsStrandsAndNiladicNamesHaveRowsOfTheirOwn) {
  ASSERT_TRUE(aplmon_switch(u32(a_)));
  run({U"A←1 2 3 ⋄ B←A[2] ⋄ M←2 2⍴⍳4 ⋄ C←M[⊂1 2]", U"A[1]←5 ⋄ (2↑A)←9 ⋄ (2⊃A)←7", U"D←1 A ⋄ T←⎕TS ⋄ ⍎'1'"});
  run({U"⎕FX 'r←f x' ':If x' 'r←1' ':Else' 'r←2' ':EndIf'", U"E←f 1", U"F←⎕NR 'f'"});
  ASSERT_TRUE(aplmon_switch(std::nullopt));
  std::string r = read_file(a_);
  const char* rows[] = {
      "\nsimple indexing,,,int8,int8,1,0,2<5,1<2,",  // A[2]
      "\nreach indexing,,,int8,nested,2,0,2<5,1<2,1,",
      "\nindexed assignment,,,,int8,,0,,1<2,2,",  // A[1]← and (2↑A)←
      "\nselective assignment,,,,int8,,0,,1<2,1,",  // a bare pick path
      "\nstranding,,,int8,int8,0,1,1<2,2<5,",
      "\n[]TS,,,,,,,,,1,",
      "\nselassi pre-scan,,,,,,,,,",
      "\ntradfn init,,,,,,,,,1,",
      "\ncontrol structures,,,,,,,,,2,",
      "\niofun:Quadfx(),,,,,,,,,1,",
      "\niofun:sub_nr(),,,,,,,,,1,",
  };
  // Some rows stop before the hit count, so for those only the row's presence is checked.
  for (const char* row : rows) EXPECT_NE(r.find(row), std::string::npos) << row << "\n" << r;
  // Execute and the axis are never timed on their own.
  EXPECT_EQ(r.find("\nexecute,"), std::string::npos) << r;
}

TEST_F(AplmonTest, TheWorkspacesOwnRoutinesHaveRowsWhileCountingOnly) {
  ASSERT_TRUE(aplmon_switch(u32(a_)));
  EXPECT_NE(g_ws_timer_start, nullptr);
  run({U"V←⍳¨⍳100 ⋄ W←V"});
  // Compacting by hand makes sure there is a compact row, whether or not the line above ran short
  // of space.
  compact_full(0);
  // The argument 0 pauses counting and 1 resumes it.
  aplmon_set_paused(0);  // paused: the workspace is not timed
  EXPECT_EQ(g_ws_timer_start, nullptr);
  aplmon_set_paused(1);
  ASSERT_TRUE(aplmon_switch(std::nullopt));
  EXPECT_EQ(g_ws_timer_start, nullptr);
  EXPECT_EQ(g_ws_timer_stop, nullptr);
  std::string r = read_file(a_);
  for (const char* row : {"\nname lookup,,,,,,,,,", "\nmemory1:getspace(),,,,,,,,,", "\nmemory2:compact(),,,,,,,,,",
                          "\nmemory3:_relpref(),,,,,,,,,"})
    EXPECT_NE(r.find(row), std::string::npos) << row << "\n" << r;
}

TEST_F(AplmonTest, StopsOutOfOrderEndTheInnerTimingsAndUnknownOnesAreIgnored) {
  ASSERT_TRUE(aplmon_switch(u32(a_)));
  uint32_t outer = aplmon_note_call(0, 2, 0);
  uint32_t inner = aplmon_note_item(APLMON_ITEM_SCAN);
  aplmon_stop_timer(outer);  // the inner one never ended
  // Stopping outer has ended inner too, so this stop must add nothing: the scan row still counts
  // 1.
  aplmon_stop_timer(inner);
  aplmon_stop_timer(12345);
  aplmon_stop_timer(aplmon_note_item(APLMON_ITEM_FIX));
  std::string r = aplmon_report_text();
  EXPECT_NE(r.find("\nscan:scan(),,,,,,,,,1,"), std::string::npos) << r;
  EXPECT_NE(r.find("\nfix:fixfn(),,,,,,,,,1,"), std::string::npos) << r;
  aplmon_set_paused(0);
  // While paused no timing starts, and the handle returned is 0.
  EXPECT_EQ(aplmon_note_call(0, 3, 0), 0u);
  aplmon_set_paused(1);
}

}  // namespace
}  // namespace tv
