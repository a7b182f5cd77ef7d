// Native files against the system: failures in the middle of ⎕NERASE and
// ⎕NRENAME, and byte-range locks held by another process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/nfile.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

class NativeFileTest : public FileDirTest {};

// A failed deletion or rename leaves the tie on its own descriptor: a file
// tied afterwards (which would take a closed descriptor's number) does not
// take its place.
TEST_F(NativeFileTest, AFailedEraseOrRenameLeavesTheTieReadingItsOwnFile) {
  run({U"'a' ⎕NCREATE ¯1", U"'aaaa' ⎕NAPPEND ¯1"});
  platform::g_nf_unlink_fail = EACCES;
  run({U"'a' ⎕NERASE ¯1", U"'b' ⎕NCREATE ¯2", U"'bbbb' ⎕NAPPEND ¯2", U"⎕NREAD ¯1 80 4 0"});
  platform::g_nf_rename_fail = EACCES;
  run({U"'c' ⎕NRENAME ¯1", U"'d' ⎕NCREATE ¯3", U"'dddd' ⎕NAPPEND ¯3", U"⎕NREAD ¯1 80 4 0", U"⎕NNAMES"});
  std::vector<std::string> want = {"ERROR 19", "aaaa", "ERROR 19", "aaaa", "a", "b", "d"};
  EXPECT_EQ(want, engine_lines_shown());
  // A rename that works keeps the descriptor and its position.
  engine_lines_shown().clear();
  run({U"⎕NREAD ¯1 80 2 0", U"'e' ⎕NRENAME ¯1", U"⎕NREAD ¯1 80 2", U"⎕NNAMES[1;]", U"'e' ⎕NERASE ¯1",
       U"⎕NNUMS"});
  want = {"aa", "aa", "e", "¯2 ¯3"};
  EXPECT_EQ(want, engine_lines_shown());
  EXPECT_NE(0, access("e", F_OK));
}

// The other process holds bytes 0 to 9 of the file (shared or exclusive)
// until it is told to let go, after a delay.
pid_t hold_in_child(const char* name, short type, int release_after_ms, int (&go)[2]) {
  int ready[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(name, O_RDWR);
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_len = 10;
    char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(go[0], &c, 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(release_after_ms) * 1000);
    fl.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &fl);
    _exit(0);
  }
  char c = 0;
  if (read(ready[0], &c, 1) != 1 || c != 'y') return -1;
  close(ready[0]);
  close(ready[1]);
  return pid;
}

void release_child(pid_t pid, int (&go)[2]) {
  char c = 'g';
  ASSERT_EQ(1, write(go[1], &c, 1));
  int status = 0;
  waitpid(pid, &status, 0);
  close(go[0]);
  close(go[1]);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(NativeFileTest, LocksWaitForAnotherProcessAndTimeOut) {
  run({U"'l' ⎕NCREATE ¯1", U"(20⍴'x') ⎕NAPPEND ¯1"});
  int go[2];
  pid_t pid = hold_in_child("l", F_WRLCK, 1000, go);
  ASSERT_GT(pid, 0);
  auto t0 = std::chrono::steady_clock::now();
  run({U"1 5 ⎕NLOCK ¯1"});
  double waited = seconds_since(t0);
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 8.0);
  // Released a second after the go: the lock is granted then, not at the
  // end of the timeout.
  t0 = std::chrono::steady_clock::now();
  char c = 'g';
  ASSERT_EQ(1, write(go[1], &c, 1));
  run({U"2 10 ⎕NLOCK ¯1 0 10", U"0 ⎕NLOCK ¯1 0 10"});
  waited = seconds_since(t0);
  EXPECT_GE(waited, 0.8);
  EXPECT_LT(waited, 4.0);
  int status = 0;
  waitpid(pid, &status, 0);
  close(go[0]);
  close(go[1]);
  std::vector<std::string> want = {"ERROR 1006"};
  EXPECT_EQ(want, engine_lines_shown());

  // Two shared locks are both granted at once; an exclusive one is not.
  engine_lines_shown().clear();
  pid = hold_in_child("l", F_RDLCK, 0, go);
  ASSERT_GT(pid, 0);
  run({U"1 0 ⎕NLOCK ¯1 0 10", U"0 ⎕NLOCK ¯1 0 10", U"2 0 ⎕NLOCK ¯1 5 1", U"2 0 ⎕NLOCK ¯1 10 5"});
  release_child(pid, go);
  want = {"ERROR 1006"};
  EXPECT_EQ(want, engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
