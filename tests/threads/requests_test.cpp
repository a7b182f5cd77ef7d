// Requests from other OS threads: a std::thread asks for APL functions to be
// run while thread 0 waits in ⎕TGET; a serving APL thread runs them and sits
// in state 28 between requests; 2502⌶ ends it.
#include <thread>

#include "text/serial.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"
#include "threads/requests.h"

namespace tv::test {
namespace {

class RequestsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
  // The serialised form of an integer scalar.
  std::vector<uint32_t> words_of(int32_t n) {
    LocalRoots r(1);
    r.set(0, scalar_int(n));
    std::vector<uint32_t> out;
    partner_write(r.slot(0), out, true);
    return out;
  }
  int64_t int_of(const std::vector<uint32_t>& words) {
    LocalRoots r(1);
    size_t pos = 0;
    partner_read(r.slot(0), words.data(), words.size(), &pos, true);
    return int_item(r.get(0), 0);
  }
};

TEST_F(RequestsTest, AnotherOsThreadIsServedWhileThreadZeroWaits) {
  struct Asked {
    const char32_t* fn;
    int32_t arg;
    int rc = -1;
    std::vector<uint32_t> result;
  } asked[] = {
      {U"f", 5, -1, {}},       // f 5 → 10
      {U"f", 6, -1, {}},       // the same server again → 12
      {U"g", 1, -1, {}},       // an error in the function: its event number
      {U"nosuch", 1, -1, {}},  // no such function: VALUE ERROR
      {U"v", 1, -1, {}},       // a variable is no function either
      {U"done", 99, -1, {}},   // lets thread 0 go on
  };
  std::vector<std::vector<uint32_t>> args;
  for (const Asked& a : asked) args.push_back(words_of(a.arg));
  std::thread asker([&] {
    for (size_t i = 0; i < std::size(asked); ++i)
      asked[i].rc = thread_request_call(asked[i].fn, args[i], &asked[i].result);
  });
  run({U"f←{⍵×2} ⋄ g←{÷0} ⋄ v←1 ⋄ done←{⎕TPUT ⍵}", U"⎕TGET 99", U"(2500⌶0)[;2 3]", U"2502⌶0", U"⎕TNUMS"});
  asker.join();
  EXPECT_EQ(0, asked[0].rc);
  EXPECT_EQ(10, int_of(asked[0].result));
  EXPECT_EQ(0, asked[1].rc);
  EXPECT_EQ(12, int_of(asked[1].result));
  EXPECT_EQ(EN_DOMAIN, asked[2].rc);
  EXPECT_EQ(EN_VALUE, asked[3].rc);
  EXPECT_EQ(EN_VALUE, asked[4].rc);
  EXPECT_EQ(0, asked[5].rc);
  // One server did every request, and waits in state 28 (flag TF_SERVE)
  // until 2502⌶ ends it. Its errors were the caller's, not the session's.
  EXPECT_EQ((std::vector<std::string>{"99", "17 16", "28 32", "1", "0"}), engine_lines_shown());
}

TEST_F(RequestsTest, ARequestAfterTheEndIsRefused) {
  requests_shutdown();
  std::vector<uint32_t> none;
  EXPECT_EQ(EN_INTERRUPT, thread_request_call(U"f", none, nullptr));
  requests_install();
}

}  // namespace
}  // namespace tv::test
