// ⎕SIGNAL: event numbers, messages, ⎕DMX specifications and where the event
// is raised.
#include "engine/localise.h"
#include "engine/si.h"
#include "sysfn/errfns.h"
#include "sysfn_fixture.h"
#include "ws/util.h"

namespace tv::test {
namespace {

// Exercises quadsignal by putting arguments in the engine's slots, catching the error it raises
// and checking the event number with the diagnostic properties left behind. The path runs through
// signal_with and record, which builds the diagnostic record from the caught error, so property
// checks must follow the call they describe and come before the next one that raises. A malformed
// argument is itself reported as an error, told apart by event and message number. The last test
// builds stack frames by hand to see where the event lands.
class SignalTest : public SysTest {};

// A left of 0 means no left argument. record catches the error, so the left slot is released on
// failure too; a value left there would turn the next one-argument call into a two-argument one.
int signal_with(Ref right, Ref left = 0) {
  set_right(right);
  if (left) set_left(left);
  int en = record([] { quadsignal(); });
  slot_release(sys_slot(SLOT_LEFT));
  return en;
}

TEST_F(SignalTest, AnEmptyEventRaisesNothing) {
  EXPECT_EQ(0, signal_with(ints({})));
  EXPECT_EQ(0, signal_with(nest({})));
}

TEST_F(SignalTest, EventNumbersAreValidated) {
  struct {
    const char* what;
    // Building the value through a function means it is allocated just before the call that uses
    // it, not while the table is set up.
    Ref (*value)();
    int en;
  } cases[] = {
      {"1000", [] { return ints({1000}, true); }, EN_DOMAIN},
      {"0", [] { return ints({0}, true); }, EN_DOMAIN},
      {"100000", [] { return ints({100000}, true); }, EN_DOMAIN},
      {"1 1 matrix", [] { return reshape(ints({11}), {1, 1}); }, EN_RANK},
      {"text", [] { return chars(U"x"); }, EN_DOMAIN},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.en, signal_with(c.value())) << c.what;
    EXPECT_EQ(9, dmx_number(DMXP_ENX)) << c.what;
    EXPECT_EQ(U"Invalid error number for signal", dmx_text(DMXP_MESSAGE)) << c.what;
  }
}

TEST_F(SignalTest, AnEventWithAndWithoutMessage) {
  EXPECT_EQ(11, signal_with(ints({11}, true)));
  EXPECT_EQ(U"DOMAIN ERROR", dmx_text(DMXP_EM));
  EXPECT_EQ(U"", dmx_text(DMXP_MESSAGE));
  // The location is a nested value, for which dmx_text would give an empty string, so its first
  // item is read directly. The reference belongs to the caller and has to be released.
  Ref loc = dmx_property(DMXP_INTERNAL_LOCATION);
  EXPECT_EQ(U"quadsignal", text(W(pocket_data(loc), 0)));
  pocket_release(loc);

  // With several numbers the first is the event: 200 5 raises 200.
  EXPECT_EQ(200, signal_with(ints({200, 5}), chars(U"Bad thing")));
  EXPECT_EQ(200, dmx_number(DMXP_EN));
  EXPECT_EQ(U"Bad thing", dmx_text(DMXP_EM));
  EXPECT_EQ(500, signal_with(ints({500}, true), chars(U"")));
  EXPECT_EQ(U"ERROR 500", dmx_text(DMXP_EM)) << "an empty message is no message";
}

TEST_F(SignalTest, AMessageMustBeAVectorOrScalarOfCharacters) {
  // Characters beyond the 16-bit range are characters like any other.
  EXPECT_EQ(200, signal_with(ints({200}, true), chars(U"a\U0001F600")));
  EXPECT_EQ(U"a\U0001F600", dmx_text(DMXP_EM));
  EXPECT_EQ(EN_DOMAIN, signal_with(ints({200}, true), ints({1, 2})));
  EXPECT_EQ(15, dmx_number(DMXP_ENX));
  EXPECT_EQ(EN_RANK, signal_with(ints({200}, true), reshape(chars(U"abcd"), {2, 2})));
  EXPECT_EQ(U"A signalled message must be a character vector or scalar", dmx_text(DMXP_MESSAGE));
}

// The new pair takes over both references, so the caller must not release them.
Ref pair(const std::u32string& name, Ref value) { return nest({chars(name), value}); }

TEST_F(SignalTest, ADmxSpecificationSetsTheProperties) {
  // ⎕SIGNAL⊂('EN' 200)('Message' 'Bad')
  EXPECT_EQ(200, signal_with(nest({nest({pair(U"EN", ints({200}, true)), pair(U"Message", chars(U"Bad"))})},
                                  true)));
  EXPECT_EQ(200, dmx_number(DMXP_EN));
  EXPECT_EQ(U"Bad", dmx_text(DMXP_MESSAGE));
  // The event text is not taken from Message: without an EM pair it falls back to the one made
  // from the number. Properties that were not given read as empty text or 0.
  EXPECT_EQ(U"ERROR 200", dmx_text(DMXP_EM));
  EXPECT_EQ(U"", dmx_text(DMXP_VENDOR));
  EXPECT_EQ(0, dmx_number(DMXP_ENX));

  // One pair as an enclosed scalar: ⎕SIGNAL⊂⊂'EN' 300
  EXPECT_EQ(300, signal_with(nest({nest({pair(U"EN", ints({300}, true))}, true)}, true)));
  EXPECT_EQ(U"ERROR 300", dmx_text(DMXP_EM));

  // A matrix of rows, with a vendor and event text of its own.
  uint32_t shape[2] = {3, 2};
  Ref m = array_alloc(ET_NESTED, 2, shape);
  // The matrix is rooted before its items are allocated, because an allocation may move it; the
  // store loop fetches it again through hold for the same reason.
  LocalRoots hold(1);
  hold.set(0, m);
  Ref items[6] = {chars(U"EN"), ints({301}, true), chars(U"Vendor"), chars(U"Acme"), chars(U"EM"), chars(U"OWN")};
  // Items lie row by row, so even positions hold names and odd ones their values.
  for (uint32_t i = 0; i < 6; ++i) W(pocket_data(hold.get(0)), i) = items[i];
  EXPECT_EQ(301, signal_with(nest({hold.take(0)}, true)));
  EXPECT_EQ(U"Acme", dmx_text(DMXP_VENDOR));
  EXPECT_EQ(U"OWN", dmx_text(DMXP_EM));
}

TEST_F(SignalTest, ASpecificationIsValidated) {
  struct {
    const char* what;
    Ref (*value)();
    // msgno separates faults that share an event number: 10 a name that is not accepted, 11 a
    // repeated name, 12 an unsuitable value, 13 a wrong shape, 9 no EN.
    int en, msgno;
  } cases[] = {
      {"DM named", [] { return nest({nest({pair(U"EN", ints({200}, true)), pair(U"DM", chars(U"x"))})}, true); },
       EN_DOMAIN, 10},
      {"unknown name",
       [] { return nest({nest({pair(U"EN", ints({200}, true)), pair(U"Colour", chars(U"x"))})}, true); },
       EN_DOMAIN, 10},
      {"Vendor twice",
       [] {
         return nest({nest({pair(U"EN", ints({200}, true)), pair(U"Vendor", chars(U"a")),
                            pair(U"Vendor", chars(U"b"))})},
                     true);
       },
       EN_DOMAIN, 11},
      {"ENX a vector",
       [] { return nest({nest({pair(U"EN", ints({200}, true)), pair(U"ENX", ints({1, 2}))})}, true); },
       EN_RANK, 12},
      {"Message a number",
       [] { return nest({nest({pair(U"EN", ints({200}, true)), pair(U"Message", ints({1}))})}, true); },
       EN_DOMAIN, 12},
      {"OSError of two",
       [] {
         return nest({nest({pair(U"EN", ints({200}, true)), pair(U"OSError", nest({ints({1}, true), chars(U"x")}))})},
                     true);
       },
       EN_DOMAIN, 12},
      {"rows of three",
       [] { return nest({nest({nest({chars(U"EN"), ints({200}, true), ints({1}, true)})})}, true); }, EN_LENGTH, 13},
      {"matrix right", [] { return reshape(nest({ints({1}), ints({2})}), {1, 2}); }, EN_RANK, 13},
      {"no EN", [] { return nest({nest({pair(U"Message", chars(U"x"))})}, true); }, EN_DOMAIN, 9},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.en, signal_with(c.value())) << c.what;
    EXPECT_EQ(c.msgno, dmx_number(DMXP_ENX)) << c.what;
  }
  // Both arguments would be valid alone; it is the combination that is refused.
  EXPECT_EQ(EN_DOMAIN, signal_with(nest({nest({pair(U"EN", ints({200}, true))})}, true), chars(U"m")));
  EXPECT_EQ(U"Cannot provide nested right argument and a left argument", dmx_text(DMXP_MESSAGE));
  // An empty EN in a specification raises nothing.
  EXPECT_EQ(0, signal_with(nest({nest({pair(U"EN", ints({}))})}, true)));
}

TEST_F(SignalTest, TheEventIsRaisedInTheCallerOfTheSignallingFunction) {
  Ref bottom = si_top();
  Ref g = si_push_fn_frame(FN_RUNNING);  // G calls F
  LocalRoots hold(1);
  // G's frame is kept in a root so that it can be compared after later allocations.
  hold.hold(0, g);
  si_push_fn_frame(FN_RUNNING);  // F, which localises ⎕IO
  shadow_frame_push(1);
  shadow_sysvar(SYSVAR_IO);
  // Changes only F's local, so a 0 read after the signal would mean that F's shadow frame had
  // survived.
  ASSERT_EQ(0, assign(SYSVAR_IO, ints({0}, true)));
  EXPECT_EQ(200, signal_with(ints({200}, true)));
  EXPECT_EQ(hold.get(0), si_top()) << "F's frames are gone, G is on top";
  EXPECT_EQ(1, quad_io()) << "F's local ⎕IO went with its frame";
  EXPECT_EQ(0u, sysw(SW_PENDING_SIGNAL)) << "recording takes the pending message";
  si_cut_to(bottom);
}

}  // namespace
}  // namespace tv::test
