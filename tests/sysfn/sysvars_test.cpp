// System variables: validation, defaults, ⎕WSID, sharing and localisation.
#include <cstdlib>

#include "engine/localise.h"
#include "engine/si.h"
#include "sysfn/sysvars.h"
#include "sysfn_fixture.h"
#include "ws/util.h"

namespace tv::test {
namespace {

// Checks system variables from both ends: values go in through assign, which returns the event
// number instead of letting the error escape, and come back through the quad_ readers or as a
// reference from get, which the test must release or hand on. Later tests build on this with a
// block shared by two owners, allocations that move blocks, and locals that are shadowed, restored
// with their frame or swapped out and in. Every test starts from the clear workspace that the
// fixture prepares, so expected values are either its defaults or what the test itself assigned.
struct Case {
  const char* what;
  uint32_t n;
  Ref (*value)();
  int en;
};

TEST_F(SysTest, AssignmentsAreValidatedAndARefusalKeepsTheOldValue) {
  // Several limits are tested from both sides: 34 is accepted and 35 refused for PP, 42 accepted
  // and 41 refused for PW. Accepted rows stay in force until the end of the test, where the
  // readers check them, so a new accepted row for one of those variables changes what must be
  // expected there.
  const Case cases[] = {
      {"IO 2", SYSVAR_IO, [] { return ints({2}, true); }, EN_DOMAIN},
      {"IO 0 1", SYSVAR_IO, [] { return ints({0, 1}); }, EN_LENGTH},
      {"IO 1.5", SYSVAR_IO, [] { return num(1.5); }, EN_DOMAIN},
      {"IO 'a'", SYSVAR_IO, [] { return chars(U"a", true); }, EN_DOMAIN},
      {"IO 1 1 rho 0", SYSVAR_IO, [] { return reshape(ints({0}), {1, 1}); }, 0},
      {"PP 35", SYSVAR_PP, [] { return ints({35}, true); }, EN_DOMAIN},
      {"PP 0", SYSVAR_PP, [] { return ints({0}, true); }, EN_DOMAIN},
      {"PP 34", SYSVAR_PP, [] { return ints({34}, true); }, 0},
      {"PW 41", SYSVAR_PW, [] { return ints({41}, true); }, EN_DOMAIN},
      {"PW 42", SYSVAR_PW, [] { return ints({42}, true); }, 0},
      {"WX 2", SYSVAR_WX, [] { return ints({2}, true); }, EN_DOMAIN},
      {"WX 4", SYSVAR_WX, [] { return ints({4}, true); }, EN_DOMAIN},
      {"WX 0", SYSVAR_WX, [] { return ints({0}, true); }, 0},
      {"ML 4", SYSVAR_ML, [] { return ints({4}, true); }, EN_DOMAIN},
      {"RTL 32768", SYSVAR_RTL, [] { return ints({32768}, true); }, EN_DOMAIN},
      {"RL 0", SYSVAR_RL, [] { return ints({0}, true); }, EN_DOMAIN},
      {"FR 1286", SYSVAR_FR, [] { return ints({1286}, true); }, EN_DOMAIN},
      {"FR 1287", SYSVAR_FR, [] { return ints({1287}, true); }, 0},
      {"CT 1E-9", SYSVAR_CT, [] { return num(1e-9); }, EN_DOMAIN},
      {"CT -1E-20", SYSVAR_CT, [] { return num(-1e-20); }, EN_DOMAIN},
      {"CT 0", SYSVAR_CT, [] { return num(0); }, 0},
      {"DCT -1", SYSVAR_DCT, [] { return num(-1); }, EN_DOMAIN},
      {"DCT 1E-9", SYSVAR_DCT, [] { return num(1e-9); }, EN_DOMAIN},
      {"LX matrix", SYSVAR_LX, [] { return reshape(chars(U"abcd"), {2, 2}); }, EN_RANK},
      {"LX numbers", SYSVAR_LX, [] { return ints({1, 2}); }, EN_DOMAIN},
      {"PATH matrix", SYSVAR_PATH, [] { return reshape(chars(U"abcd"), {2, 2}); }, EN_RANK},
      {"PATH number", SYSVAR_PATH, [] { return ints({1}, true); }, EN_DOMAIN},
      {"PATH astral", SYSVAR_PATH, [] { return chars(U"\U0001F600", true); }, EN_DOMAIN},
      {"TNAME number", SYSVAR_TNAME, [] { return ints({1}, true); }, EN_DOMAIN},
      {"TNAME matrix", SYSVAR_TNAME, [] { return reshape(chars(U"abcd"), {2, 2}); }, EN_RANK},
      {"SE", SYSVAR_SE, [] { return ints({1}, true); }, EN_SYNTAX},
      {"DMX", SYSVAR_DMX, [] { return ints({1}, true); }, EN_NONCE},
  };
  for (const Case& c : cases) {
    if (c.n == SYSVAR_DMX) {  // read only through its namespace
      EXPECT_EQ(c.en, assign(c.n, c.value()));
      continue;
    }
    // Holding this reference keeps the old value alive during the assignment. The later comparison
    // is between references, so the cell must still hold the very same pocket, not just an equal
    // value.
    Ref before = get(c.n);
    EXPECT_EQ(c.en, assign(c.n, c.value())) << c.what;
    if (c.en) {
      Ref after = get(c.n);
      EXPECT_EQ(before, after) << c.what << ": a refused value must leave the cell alone";
      pocket_release(after);
    }
    pocket_release(before);
  }
  // The accepted ones, as the rest of the interpreter reads them.
  EXPECT_EQ(0, quad_io());
  EXPECT_EQ(34, quad_pp());
  EXPECT_EQ(42, quad_pw());
  EXPECT_EQ(0, quad_wx());
  EXPECT_EQ(1287, quad_fr());
  EXPECT_EQ(0.0, quad_ct());
}

TEST_F(SysTest, ClearWorkspaceDefaults) {
  EXPECT_EQ(1, quad_io());
  EXPECT_EQ(10, quad_pp());
  EXPECT_EQ(76, quad_pw());
  EXPECT_EQ(1, quad_ml());
  EXPECT_EQ(3, quad_wx());
  EXPECT_EQ(645, quad_fr());
  EXPECT_EQ(0, quad_div());
  EXPECT_DOUBLE_EQ(1e-14, quad_ct());
  // The decimal tolerance takes four 32-bit words and is compared byte by byte with the default,
  // without any conversion to a double.
  uint32_t dct[4];
  quad_dct(dct);
  EXPECT_EQ(0, std::memcmp(dct, DCT_DEFAULT, sizeof dct));
  Ref rl = get(SYSVAR_RL);
  EXPECT_EQ(16807, numbers(rl)[0]);
  pocket_release(rl);
  Ref id = get(SYSVAR_WSID);
  EXPECT_EQ(U"CLEAR WS", text(id));
  pocket_release(id);
  Ref lx = get(SYSVAR_LX);
  EXPECT_EQ(0u, pocket_count(lx));
  pocket_release(lx);
}

TEST_F(SysTest, SessionColumnsCountOneMoreThanThePrintWidth) {
  struct {
    const char* cols;
    // The width is the column count less one, if that is a valid width: 81 gives 80 and 32768
    // gives 32767. For 30 the result would be 29, below the minimum of 42, so the default 76
    // stays, as it does for text that is no number.
    int32_t pw;
  } cases[] = {{"81", 80}, {"30", 76}, {"32768", 32767}, {"junk", 76}};
  for (auto& c : cases) {
    setenv("SESSION_COLS", c.cols, 1);
    setenv("DEFAULT_IO", "0", 1);
    // The reset has to come after setenv and before ws_clear_init, so that the new workspace takes
    // its defaults from the changed environment.
    sysvar_config_reset();
    ws_clear_init();
    EXPECT_EQ(c.pw, quad_pw()) << c.cols;
    EXPECT_EQ(0, quad_io());
  }
  // The environment belongs to the whole process, so both variables are removed and the settings
  // reset again; otherwise later tests would start with the index origin 0 set here.
  unsetenv("SESSION_COLS");
  unsetenv("DEFAULT_IO");
  sysvar_config_reset();
  ws_clear_init();
  EXPECT_EQ(76, quad_pw());
}

TEST_F(SysTest, WorkspaceIdentificationKeepsOrHidesItsExtension) {
  struct {
    // Reading gives back exactly what was assigned, including an extension that was typed. A dot
    // in a directory part, as in a.b/foo, does not count as an extension.
    std::u32string given, read;
  } cases[] = {
      {U"foo", U"foo"},        {U"foo.tws", U"foo.tws"}, {U"foo.dws", U"foo.dws"},
      {U"a.b/foo", U"a.b/foo"}, {U"dir/", U"dir/"},       {U"", U""},
  };
  for (auto& c : cases) {
    ASSERT_EQ(0, assign(SYSVAR_WSID, chars(c.given))) << std::string(c.given.begin(), c.given.end());
    Ref v = get(SYSVAR_WSID);
    EXPECT_EQ(c.read, text(v));
    pocket_release(v);
  }
  // Stored with the extension it was given or received.
  assign(SYSVAR_WSID, chars(U"foo"));
  // Looks into the cell itself: the stored text carries .tws although get returns plain foo, as
  // the first row of the table shows.
  EXPECT_EQ(U"foo.tws", text(W(sysvar_cell(SYSVAR_WSID), 0)));

  for (size_t len : {size_t(260), size_t(257)}) {
    // record is used here because it builds the diagnostic record that the next two checks read.
    EXPECT_EQ(EN_LENGTH, record([&] {
                set_right(chars(std::u32string(len, U'x')));
                sysvar_set(SYSVAR_WSID);
              })) << len;
    EXPECT_EQ(53, dmx_number(DMXP_ENX) + 0) << "message 53 is the 53rd General message";
    EXPECT_EQ(U"File name is too long", dmx_text(DMXP_MESSAGE));
  }
  EXPECT_EQ(0, assign(SYSVAR_WSID, chars(std::u32string(255, U'x'))));
}

TEST_F(SysTest, PathAndThreadNameKeepTheirText) {
  ASSERT_EQ(0, assign(SYSVAR_PATH, chars(U"x", true)));
  Ref p = get(SYSVAR_PATH);
  // A scalar is stored as a one-element vector, and the 32-bit characters made by chars come back
  // as 16-bit ones. That fits the refusal of a character beyond 16 bits in the validation table.
  EXPECT_EQ(1u, pocket_rank(p));
  EXPECT_EQ(ET_WCHAR16, pocket_etype(p));
  EXPECT_EQ(U"x", text(p));
  pocket_release(p);
  Ref t = get(SYSVAR_TNAME);
  EXPECT_EQ(0u, pocket_count(t));
  pocket_release(t);
  ASSERT_EQ(0, assign(SYSVAR_TNAME, chars(U"worker")));
  t = get(SYSVAR_TNAME);
  EXPECT_EQ(U"worker", text(t));
  pocket_release(t);
}

TEST_F(SysTest, AssigningInASharedNamespaceBlockLeavesTheOtherOwnerAlone) {
  Ref parent = sysptr(SP_SYSVARS_C);
  // The extra reference makes the block shared, so the assignment must copy it before writing. It
  // also keeps the old block alive, so that it can still be inspected afterwards.
  pocket_ref(parent);  // a second namespace sharing the block
  ASSERT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  EXPECT_EQ(0, quad_io());
  EXPECT_NE(parent, sysptr(SP_SYSVARS_C));
  // Word 2 is ⎕IO, the third name in the last group of the cell listing. In the old block it must
  // still be the shared 1, while the current block already reads 0.
  EXPECT_EQ(shared_one(), W(pocket_data(parent), 2));
  pocket_release(parent);
}

TEST_F(SysTest, NoStalePointersWhenEveryAllocationMovesBlocks) {
  // In this mode every allocation moves every block, so a raw pointer kept across an allocation
  // would no longer point at its data.
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  EXPECT_EQ(0, assign(SYSVAR_WSID, chars(U"moving")));
  EXPECT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  // The reference from get passes straight to assign, which takes it over, so there is nothing to
  // release here.
  EXPECT_EQ(0, assign(SYSVAR_AVU, get(SYSVAR_AVU)));
  Ref v = get(SYSVAR_WSID);
  EXPECT_EQ(U"moving", text(v));
  pocket_release(v);
  // The flag is global and is cleared before the test ends, so that the mode does not spread to
  // other tests.
  g_debug_flags = 0;
}

TEST_F(SysTest, DiagnosticReadersListCellsAndWorkspaceNames) {
  Ref l = sysvar_cell_listing();
  ASSERT_EQ(3u, pocket_count(l));
  // The inner vectors are borrowed from the listing and not released one by one; releasing l at
  // the end covers them.
  auto names = [&](uint32_t b) {
    std::vector<std::u32string> out;
    Ref v = W(pocket_data(l), b);
    for (uint32_t i = 0; i < pocket_count(v); ++i) out.push_back(text(W(pocket_data(v), i)));
    return out;
  };
  EXPECT_EQ((std::vector<std::u32string>{U"⎕PW", U"⎕SE", U"⎕PATH"}), names(0));
  EXPECT_EQ((std::vector<std::u32string>{U"⎕LX", U"⎕MAP", U"⎕SM", U"⎕TRAP", U"⎕WSID", U"⎕FR", U"⎕DCT",
                                         U"⎕TNAME", U"⎕DMX"}),
            names(1));
  EXPECT_EQ((std::vector<std::u32string>{U"⎕CT", U"⎕DIV", U"⎕IO", U"⎕ML", U"⎕PP", U"⎕RL", U"⎕RTL", U"⎕WX",
                                         U"⎕USING", U"⎕AVU"}),
            names(2));
  pocket_release(l);

  assign(SYSVAR_WSID, chars(U"foo"));
  ASSERT_EQ(0, ibeam_wsid());
  EXPECT_EQ(ET_WCHAR32, pocket_etype(result()));
  EXPECT_EQ(U"foo", text(result()));
  ASSERT_EQ(0, ibeam_wsext());
  ASSERT_EQ(2u, pocket_count(result()));
  EXPECT_EQ(U".tws", text(W(pocket_data(result()), 0)));
  EXPECT_EQ(U"", text(W(pocket_data(result()), 1)));
  // A left argument makes the call a syntax error. It stays in its slot until TearDown releases
  // all slots.
  set_left(ints({1}));
  EXPECT_EQ(EN_SYNTAX, error_of([] { ibeam_wsid(); }));
}

// ---- localisation ------------------------------------------------------------

TEST_F(SysTest, ALocalisedSystemVariableComesBackWithItsFrame) {
  // The count matches the number of variables shadowed next, here two; one si_unshadow then
  // restores both.
  shadow_frame_push(2);
  shadow_sysvar(SYSVAR_IO);
  shadow_sysvar(SYSVAR_PP);
  EXPECT_EQ(1, quad_io()) << "the local sees the caller's value until it assigns";
  ASSERT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  ASSERT_EQ(0, assign(SYSVAR_PP, ints({17}, true)));
  EXPECT_EQ(0, quad_io());
  si_unshadow();
  EXPECT_EQ(1, quad_io());
  EXPECT_EQ(10, quad_pp());
}

TEST_F(SysTest, ALocalisedSystemVariableComesBackWhenAnErrorCutsTheSi) {
  Ref bottom = si_top();
  si_push_fn_frame(FN_RUNNING);
  shadow_frame_push(1);
  shadow_sysvar(SYSVAR_IO);
  ASSERT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  // assign turns its own error into a return value, which is ignored here. The explicit TV_SIGNAL
  // is what leaves the lambda and reaches record.
  EXPECT_EQ(EN_DOMAIN, record([] { assign(SYSVAR_PP, ints({99}, true)); TV_SIGNAL(EN_DOMAIN, 0, "t", 1); }));
  // There is no si_unshadow: cutting the stack back to bottom must itself undo the shadowing on
  // the way.
  si_cut_to(bottom);
  EXPECT_EQ(bottom, si_top());
  EXPECT_EQ(1, quad_io());
}

TEST_F(SysTest, ALocalisedDmxKeepsTheCallersRecord) {
  record([] { TV_SIGNAL(EN_INDEX, 0, "outer", 1); });
  shadow_frame_push(1);
  shadow_sysvar(SYSVAR_DMX);
  // This record must not be written into the caller's one, which the shadow frame still refers to;
  // the check after si_unshadow would then find the inner event.
  record([] { TV_SIGNAL(EN_LENGTH, 0, "inner", 2); });
  EXPECT_EQ(EN_LENGTH, dmx_number(DMXP_EN));
  si_unshadow();
  EXPECT_EQ(EN_INDEX, dmx_number(DMXP_EN));
  record([] { TV_SIGNAL(EN_RANK, 0, "later", 3); });
  EXPECT_EQ(EN_RANK, dmx_number(DMXP_EN)) << "an unshared record is reused";
}

TEST_F(SysTest, SwappingLocalsOutAndInRestoresBothSides) {
  shadow_frame_push(1);
  shadow_sysvar(SYSVAR_IO);
  ASSERT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  // Swapping out exposes the outer value but must keep the local 0, which the swap back in has to
  // bring back before the frame is undone.
  si_swap_locals(0);
  EXPECT_EQ(1, quad_io()) << "switched out: the other thread sees the global value";
  si_swap_locals(1);
  EXPECT_EQ(0, quad_io());
  si_unshadow();
  EXPECT_EQ(1, quad_io());
}

}  // namespace
}  // namespace tv::test
