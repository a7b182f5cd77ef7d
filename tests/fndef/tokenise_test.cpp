// The binding of an auxiliary processor's functions: each name takes its
// external function, which calls as before under the new name; a name that
// is not one valid name or a function whose syntax flags cannot be applied
// is DOMAIN ERROR with nothing bound.
#include <string>
#include <vector>

#include "base/error.h"
#include "fndef/tokenise.h"
#include "struct/structutil.h"
#include "support/engine_lines.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class FixApFunctionsTest : public EngineLinesTest {
 protected:
  // The function the test binds: abs from the C library, by ⎕NA.
  Ref extfn() {
    const Ref sym = symtab_lookup_utf16(u"absv", symbol_find_only);
    return sym ? W(sym, 5) : 0;
  }
  // Names and functions in the left and right slots, then the binding;
  // the event number of its error, 0 when none.
  int bind(const std::vector<std::u32string>& names) {
    const uint32_t n = static_cast<uint32_t>(names.size());
    slot_set(sys_slot(SLOT_LEFT), pocket_alloc(ET_NESTED, 1, n));
    slot_set(sys_slot(SLOT_RIGHT), pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < n; ++i) {
      pocket_data_as<uint32_t>(slotp(SLOT_LEFT))[i] = 0;
      pocket_data_as<uint32_t>(slotp(SLOT_RIGHT))[i] = 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
      Ref c = chars_pocket(names[i]);
      pocket_data_as<uint32_t>(slotp(SLOT_LEFT))[i] = c;
      pocket_ref(extfn());
      pocket_data_as<uint32_t>(slotp(SLOT_RIGHT))[i] = extfn();
    }
    try {
      fix_ap_functions();
    } catch (const AplError& e) {
      slot_release(sys_slot(SLOT_LEFT));
      slot_release(sys_slot(SLOT_RIGHT));
      return e.en;
    }
    return 0;
  }
};

TEST_F(FixApFunctionsTest, BoundNamesCallTheirFunctions) {
  run({U"'absv' ⎕NA 'I4 libc.so.6|abs I4'"});
  ASSERT_NE(0u, extfn());
  ASSERT_EQ(0, bind({U"ap1", U"ap2", U"absv"}));
  engine_lines_shown().clear();
  run({U"ap1 ¯5", U"ap2 7", U"⎕NC 'ap1' 'ap2'", U"absv ¯2"});
  EXPECT_EQ((std::vector<std::string>{"5", "7", "3.6 3.6", "2"}), engine_lines_shown());
  // The bound record goes with the last name that holds the function.
  run({U"⎕EX¨'absv' 'ap1' 'ap2'"});
}

TEST_F(FixApFunctionsTest, BadNamesAndSyntaxFlagsBindNothing) {
  run({U"'absv' ⎕NA 'I4 libc.so.6|abs I4'"});
  ASSERT_NE(0u, extfn());
  const uint32_t tw = W(extfn(), 2);
  // Names: two names, none, a digit first, a blank only.
  for (const char32_t* name : {U"A B", U"", U"1a", U" "})
    EXPECT_EQ(EN_DOMAIN, bind({U"ok", name})) << "name of " << std::u32string(name).size();
  // Flags (at bit 4 of the type word): left argument without right, bit 0,
  // optional left without left, shy without result, an operator bit.
  for (uint32_t flags : {0x8u | 0x20, 0x1u | 0x4 | 0x20, 0x10u | 0x4 | 0x20, 0x40u | 0x4, 0x80u | 0x4 | 0x20}) {
    W(extfn(), 2) = (tw & ~(0xFFFFu << 4)) | flags << 4;
    EXPECT_EQ(EN_DOMAIN, bind({U"ok", U"fine"})) << std::hex << flags;
  }
  W(extfn(), 2) = tw;
  engine_lines_shown().clear();
  run({U"⎕NC 'ok' 'fine'"});
  EXPECT_EQ((std::vector<std::string>{"0 0"}), engine_lines_shown());
  // A backspace composes as on a session line: o overstruck by o is o; a
  // tab makes blanks.
  EXPECT_EQ(EN_DOMAIN, bind({U"o\tk"}));
  EXPECT_EQ(0, bind({U"o\bok", U"fine"}));
  engine_lines_shown().clear();
  run({U"⎕NC 'ok' 'fine'", U"ok ¯1"});
  EXPECT_EQ((std::vector<std::string>{"3.6 3.6", "1"}), engine_lines_shown());
  run({U"⎕EX¨'absv' 'ok' 'fine'"});
}

}  // namespace
}  // namespace tv::test
