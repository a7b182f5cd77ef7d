// The keyword table: lookups by key and by code, case rules, the colon list.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fndef/keywords.h"
#include "support/ws_fixture.h"

namespace tv {
namespace {

using test::wide;
// The two searches turn key text into a row index in kKeywords, or -1 on a miss, and kw_code turns
// a row into its code. kw_lookup goes the other way round, filling in a partly empty record from
// whichever of key or code it was given. The tests play these paths against each other, so a row
// that is moved, repeated or given the wrong code shows up as a disagreement.
int find(const std::u32string& s) { return kw_find(s.data(), s.size()); }
int find_typed(const std::u32string& s) { return kw_find_typed(s.data(), s.size()); }
std::u16string text(uint32_t code) { return kw_display_text(code); }

TEST(Keywords, CodesAreUniqueAndBelowTheLimit) {
  std::set<uint32_t> codes;
  for (const KeywordRecord& r : kKeywords) {
    EXPECT_LT(kw_code(r), KW_CODE_LIMIT);
    codes.insert(kw_code(r));
  }
  // A set drops duplicates, so equal row and set sizes prove that no code is shared. The codes
  // listed below are gaps that must stay unassigned.
  EXPECT_EQ(63u, kw_count());
  EXPECT_EQ(63u, codes.size());
  for (uint32_t missing : {20u, 45u, 46u, 58u, 59u}) EXPECT_EQ(0u, codes.count(missing));
}

// Every typed keyword is found by its key, in any case through the
// tokeniser's search, and by its code; both lead back to its row.
TEST(Keywords, EveryRowLooksUpBothWays) {
  for (uint32_t i = 0; i < KW_ROWS; ++i) {
    const KeywordRecord& r = kKeywords[i];
    std::u32string key = wide(r.key);
    SCOPED_TRACE(std::string(key.begin(), key.end()) + " row " + std::to_string(i));
    // A null key makes the lookup go by code. The record starts with the bare code, and must end
    // up holding the row's complete code word.
    KeywordRecord by_code{nullptr, nullptr, kw_code(r), 0, nullptr};
    ASSERT_TRUE(kw_lookup(by_code));
    EXPECT_EQ(r.display, by_code.display);
    EXPECT_EQ(r.code_word, by_code.code_word);
    if (!kw_is_typed(r)) {
      EXPECT_EQ(-1, find_typed(key)) << "never typed";
      continue;
    }
    EXPECT_EQ(static_cast<int>(i), find(key));
    // A non-null key decides the search, so the 0 in the code field is not taken as a code,
    // although 0 is itself a valid one.
    KeywordRecord by_key{r.key, nullptr, 0, 0, nullptr};
    ASSERT_TRUE(kw_lookup(by_key));
    EXPECT_EQ(r.key, by_key.key);
    EXPECT_EQ(r.code_word, by_key.code_word);
    EXPECT_EQ(r.spacing, by_key.spacing);
    std::u32string lower = key, mixed = key;
    for (size_t j = 0; j < key.size(); ++j) {
      // Adding 32 lowers an ASCII capital. The mixed form lowers odd positions only, so ENDIF
      // becomes EnDiF.
      if (lower[j] >= U'A' && lower[j] <= U'Z') lower[j] += 32;
      if (j % 2 && mixed[j] >= U'A' && mixed[j] <= U'Z') mixed[j] += 32;
    }
    EXPECT_EQ(static_cast<int>(i), find_typed(lower));
    EXPECT_EQ(static_cast<int>(i), find_typed(mixed));
  }
}

TEST(Keywords, CaseRulesAndRefusals) {
  EXPECT_EQ(-1, find(U"If")) << "the exact search is case-sensitive";
  EXPECT_EQ(KW_IF, kw_code(kKeywords[find_typed(U"If")]));
  ASSERT_GE(find(U"dodgy"), 0) << "the key of untyped rows is found by text";
  EXPECT_FALSE(kw_is_typed(kKeywords[find(U"dodgy")]));
  EXPECT_EQ(-1, find_typed(U"dodgy"));
  EXPECT_EQ(-1, find_typed(U"DODGY"));
  EXPECT_EQ(KW_DFN_GUARD, kw_code(kKeywords[find_typed(U"")]));
  EXPECT_EQ(KW_DFN_ERROR_GUARD, kw_code(kKeywords[find_typed(U":")]));
  // The whole word has to match: IFF runs past IF, ENDI stops short of ENDIF, and a non-ASCII
  // letter is not folded to a plain I.
  for (const char32_t* bad : {U"ENDIFF", U"IFF", U"ENDI", U"ELSE IF", U"ĪF", U"ENDDISPOSABLEXXXXX"})
    EXPECT_EQ(-1, find_typed(bad)) << std::u32string(bad).size();
  KeywordRecord none{nullptr, nullptr, 20, 0, nullptr};
  EXPECT_FALSE(kw_lookup(none));
  // Lookup by key is exact, as in find, so callers holding typed text must go through find_typed.
  KeywordRecord lower{u"if", nullptr, 0, 0, nullptr};
  EXPECT_FALSE(kw_lookup(lower));
}

TEST(Keywords, DisplayTextByCode) {
  EXPECT_EQ(u":If", text(KW_IF));
  EXPECT_EQ(u"", text(KW_COND_END));
  EXPECT_EQ(1u, kw_text_length(KW_COND_END));
  EXPECT_EQ(u"", text(KW_DFN_CONTINUED));
  EXPECT_EQ(u"\u237A\u2190", text(KW_DFN_ALPHA_DEF));
  EXPECT_EQ(3u, kw_text_length(KW_DFN_ALPHA_DEF));
  EXPECT_EQ(u":AndIf", text(KW_UNTIL_ANDIF));
  EXPECT_EQ(u"", text(20));
  EXPECT_EQ(0u, kw_text_length(20));
  EXPECT_EQ(0u, kw_text_length(255));
  EXPECT_EQ(u":EndDisposable", text(KW_ENDDISPOSABLE));
  // The length is one more than the characters shown: these 14 measure 15, and the two of ⍺←
  // measure 3. A code without a row measures 0.
  EXPECT_EQ(15u, kw_text_length(KW_ENDDISPOSABLE));
}

TEST(Keywords, StepsOfOpenersAndClosers) {
  auto row = [](uint32_t code) {
    KeywordRecord r{nullptr, nullptr, code, 0, nullptr};
    EXPECT_TRUE(kw_lookup(r));
    return r;
  };
  EXPECT_EQ(0, kw_own_step(row(KW_IF)));
  EXPECT_EQ(1, kw_next_step(row(KW_IF)));
  // Summed from depth 0, :If stays at 0 and moves on to 1; :Else drops back to 0 and returns to 1.
  EXPECT_EQ(-1, kw_own_step(row(KW_ELSE)));
  EXPECT_EQ(1, kw_next_step(row(KW_ELSE)));
  EXPECT_EQ(-1, kw_own_step(row(KW_DFN_CLOSE_OP2)));
  EXPECT_EQ(0, kw_next_step(row(KW_DFN_CLOSE_OP2)));
  EXPECT_EQ(0x0804u, row(KW_DFN_OPEN).spacing);
  EXPECT_TRUE(kw_byte3(row(KW_IF)));
  EXPECT_FALSE(kw_byte3(row(KW_DEL)));
  EXPECT_FALSE(kw_byte3(row(KW_DFN_CONTINUED)));
}

class KeywordsWs : public test::WsTest {};

TEST_F(KeywordsWs, ColonListHoldsTheColonTextsInTableOrder) {
  Ref list = kw_colon_list();
  ASSERT_EQ(53u, pocket_count(list));
  std::vector<std::u16string> got;
  for (uint32_t i = 0; i < 53; ++i) {
    Ref item = pocket_data_as<uint32_t>(list)[i];
    uint32_t buf[32];
    uint32_t n = charvec_to_ucs4(item, buf, 32);
    got.emplace_back(buf, buf + n);
  }
  EXPECT_EQ(u":If", got.front());
  EXPECT_EQ(u":EndIf", got[5]);
  EXPECT_EQ(u"::", got.back());
  // The list belongs to the caller, so it is released once its items have been copied out.
  pocket_release(list);
}

}  // namespace
}  // namespace tv
