// The turnaround sequence: which descriptors may take it, and the bytes
// written when the interpreter turns round for input.
#include "session/turnaround.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/events.h"

namespace tv {
namespace {

TEST(Turnaround, PipesTakeItFilesDoNot) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  EXPECT_TRUE(turnaround_fd_ok(p[1]));
  char name[] = "/tmp/turnXXXXXX";
  int f = mkstemp(name);
  ASSERT_GE(f, 0);
  EXPECT_FALSE(turnaround_fd_ok(f));  // a file, tied or not
  EXPECT_FALSE(turnaround_fd_ok(-1));
  close(f);
  unlink(name);
  EXPECT_FALSE(turnaround_fd_ok(f));  // closed
  turnaround_install();
  turnaround_set({true, p[1], std::string("\x1b" "T", 2)});
  EventHook h = event_hook_get(HOOK_TURNAROUND);
  ASSERT_NE(h, nullptr);
  h(EV_PROMPT);
  h(EV_STARTUP);  // not a turnaround
  h(EV_AROUND_IO);
  turnaround_set({});
  h(EV_PROMPT);
  close(p[1]);
  char buf[16];
  ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), std::string("\x1bT\x1bT", 4));
}

}  // namespace
}  // namespace tv
