// File operations through the wide-string layer, on a temporary directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "ws/wstr.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using platform::FO_CREAT;
using platform::FO_RDWR;
using platform::FO_WRONLY;

// Runs the file, directory and path calls on wide names and checks them against std::filesystem
// and the bytes on disk. The fixture makes a fresh directory under /tmp for the test and deletes
// it afterwards. in_dir() builds a name inside it, and this function turns such a name into the
// zero-terminated buffer the _ucs4 calls read. The buffer is a returned vector, so a caller keeps
// it in a variable while its data() is in use.
std::vector<uint32_t> U(const std::u32string& s) {
  std::vector<uint32_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvfilesXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    // Resolves links, so that the path equals the one the system reports as the current directory,
    // even where /tmp is a link.
    dir_ = fs::canonical(tmpl);
    old_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the directory before deleting it, since a test may have changed into it.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::u32string in_dir(const std::u32string& name) {
    std::string d = dir_.string();
    // Widens byte by byte, which is right only while the directory's path is plain ASCII.
    return std::u32string(d.begin(), d.end()) + U"/" + name;
  }
  fs::path dir_, old_;
};

TEST_F(FilesTest, SurrogatePairNamesRoundTrip) {
  auto name = U(in_dir(U"\U0001F600\u00e9.txt"));
  int fd = file_open_ucs4(name.data(), FO_CREAT | FO_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(3, write(fd, "abc", 3));
  close(fd);
  // One 4-byte UTF-8 sequence on disk, not two encoded halves.
  EXPECT_TRUE(fs::exists(dir_ / "\xF0\x9F\x98\x80\xC3\xA9.txt"));
  FileStat st;
  ASSERT_EQ(0, file_stat_ucs4(name.data(), &st));
  EXPECT_EQ(3u, st.size);
  EXPECT_EQ(0, file_access_ucs4(name.data(), platform::FA_READ));

  auto moved = U(in_dir(U"\U00010400"));
  ASSERT_EQ(0, file_rename_ucs4(name.data(), moved.data()));
  EXPECT_TRUE(fs::exists(dir_ / "\xF0\x90\x90\x80"));
  FILE* f = file_fopen_ucs4(moved.data(), "rb");
  ASSERT_NE(nullptr, f);
  // Four zeroed bytes for three read, so the text stays terminated.
  char got[4] = {};
  EXPECT_EQ(3u, fread(got, 1, 3, f));
  fclose(f);
  EXPECT_STREQ("abc", got);
  EXPECT_EQ(0, file_unlink_ucs4(moved.data()));
  EXPECT_EQ(-1, file_access_ucs4(moved.data(), platform::FA_EXISTS));
  // ENOENT on Linux, checked before another call can change errno.
  EXPECT_EQ(2, errno);
  EXPECT_EQ(-1, file_stat_ucs4(moved.data(), &st));
}

TEST_F(FilesTest, LoneSurrogateBecomesReplacementCharacter) {
  char16_t name[] = {u'a', 0xD800, u'b', 0};
  // A high surrogate followed by b has no partner and becomes U+FFFD, the bytes EF BF BD. The
  // literal is split because b would otherwise be read as a further hex digit.
  EXPECT_EQ("a\xEF\xBF\xBD" "b", platform::utf16_to_utf8(name));
}

TEST_F(FilesTest, DescriptorAboveLimitLeavesNoFile) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < FD_LIMIT + 8) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> held;
  // dup() gives the lowest free number, so afterwards the numbers up to FD_LIMIT are taken and the
  // next open has to land above it.
  for (int fd; (fd = dup(0)) >= 0 && fd <= FD_LIMIT;) held.push_back(fd);
  auto name = U(in_dir(U"new.dat"));
  errno = 0;
  EXPECT_EQ(-1, file_open_ucs4(name.data(), FO_CREAT | FO_RDWR, 0644));
  EXPECT_EQ(24, errno);
  EXPECT_FALSE(fs::exists(dir_ / "new.dat"));
  // An existing file is kept when the descriptor is refused.
  fs::path keep = dir_ / "old.dat";
  fclose(fopen(keep.c_str(), "w"));
  auto kept = U(in_dir(U"old.dat"));
  EXPECT_EQ(-1, file_open_ucs4(kept.data(), FO_RDWR, 0));
  EXPECT_TRUE(fs::exists(keep));
  for (int fd : held) close(fd);
  // The same call succeeds once low numbers are free again.
  int fd = file_open_ucs4(name.data(), FO_CREAT | FO_RDWR, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_LE(fd, FD_LIMIT);
  close(fd);
}

TEST_F(FilesTest, DirectoriesAndFullPaths) {
  fs::create_directory(dir_ / "a");
  std::u16string d16;
  for (char c : dir_.string()) d16 += static_cast<char16_t>(c);
  ASSERT_EQ(0, dir_change(d16.c_str()));
  uint32_t cwd[PATH_UNITS];
  ASSERT_NE(nullptr, dir_current_ucs4(cwd, PATH_UNITS));
  std::string d = dir_.string();
  EXPECT_EQ(std::vector<uint32_t>(d.begin(), d.end()), std::vector<uint32_t>(cwd, cwd + ucs4_len(cwd)));

  // Only a exists on disk, so the path must resolve without b or the last part being there.
  auto rel = U(U"a/./b/../c\U0001F600");
  uint32_t full[PATH_UNITS];
  ASSERT_NE(nullptr, path_full_ucs4(full, rel.data(), PATH_UNITS));
  // The extra unit takes in the terminator, which U() appends as well.
  EXPECT_EQ(U(in_dir(U"a/c\U0001F600")), std::vector<uint32_t>(full, full + ucs4_len(full) + 1));
  char16_t small[4];
  // Seven characters and a terminator don't fit in four units: the answer is null, not a shortened
  // path.
  EXPECT_EQ(nullptr, path_full(small, u"/abcdef", 4));
  EXPECT_EQ(nullptr, dir_current(small, 4));

  char16_t dr[4], dir[64], nm[64], ext[64];
  path_split(u"/x/y.tar.gz", dr, dir, nm, ext);
  EXPECT_EQ(std::u16string(u"/x/"), dir);
  EXPECT_EQ(std::u16string(u"y.tar"), nm);
  EXPECT_EQ(std::u16string(u".gz"), ext);
  EXPECT_EQ(0, dr[0]);

  auto tmpl = U(in_dir(U"tvXXXXXX"));
  // Rewrites the template in place, so the buffer must be writable; the last check shows that only
  // a name is made, not a file.
  ASSERT_NE(nullptr, file_mktemp_ucs4(tmpl.data()));
  // The six template characters were replaced (the directory part may hold X).
  EXPECT_EQ(nullptr, ucs4_find(tmpl.data() + ucs4_len(tmpl.data()) - 6, 'X', 6));
  EXPECT_EQ(-1, file_access_ucs4(tmpl.data(), platform::FA_EXISTS));
}

}  // namespace
}  // namespace tv
