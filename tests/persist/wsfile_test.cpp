// Workspace image files: round trips, refused images, failed saves.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/ns.h"
#include "persist/upgrade.h"
#include "persist/wsfile.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "sysfn/avu.h"
#include "support/engine_lines.h"
#include "support/foreign_fields.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/image.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A temporary folder of the test's own.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/tarvok_wsfile_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    for (const std::string& e : folder_entries(path)) std::remove((path + "/" + e).c_str());
    rmdir(path.c_str());
  }
};

class WsFileTest : public EngineLinesTest {
 protected:
  std::vector<std::string> show(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
  // A workspace with a value of every element type, nested and shared
  // arrays, a defined function, a dfn and changed system variables.
  void fill() {
    show({U"B←1 0 1 1 0 0 1 0 1", U"I8←1 2 ¯3", U"I16←1000 ¯2000", U"I32←100000 2",
          U"F←1.5 2.25", U"C←'abc'", U"W←'⍳⍴'", U"U←⎕UCS 128512 65", U"J←1J2 3",
          U"E←⍳0", U"M←2 3⍴⍳6", U"N←(1 2)('ab' (3 4))", U"S←⊂⍳3", U"T←S S",
          U"⎕FX 'r←f x' 'r←x+1'", U"g←{⍵×2}", U"'NS' ⎕NS ''", U"NS.v←⍳2", U"NS.h←{⍵,v}", U"⎕IO←0",
          U"⎕PP←17", U"⎕LX←'f 1'"});
  }
  std::vector<std::string> shown_values() {
    return show({U"B", U"I8", U"I16", U"I32", U"F", U"C", U"W", U"⎕UCS U", U"J", U"⍴E", U"M", U"N",
                 U"T", U"f 2", U"g 3", U"NS.h 7", U"⎕IO", U"⎕PP", U"⎕LX", U"○1"});
  }
  // The marker a refused load must leave in place.
  void mark() { show({U"KEEP←'kept'"}); }
  void expect_marked() { EXPECT_EQ(std::vector<std::string>{"kept"}, show({U"KEEP"})); }
  // 300 copies of the image of the marked workspace, each with one byte from
  // `from` on damaged: each is refused, or loads sound and the image itself
  // loads again after it.
  void expect_damage_refused_or_sound(const Bytes& marked, size_t from, unsigned seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < 300; ++k) {
      Bytes b = marked;
      b[from + rng() % (b.size() - from)] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (ws_load_bytes(b.data(), b.size()) == 0) {
        EXPECT_EQ(0, ws_check_trapped(1)) << k;
        // A classic image's characters come through the ⎕AVU in force, which
        // the damaged image may have brought: the marked one loads into a
        // clear workspace.
        ws_clear_init();
        ASSERT_EQ(0, ws_load_bytes(marked.data(), marked.size()));
      }
      expect_marked();
    }
  }
};

TEST_F(WsFileTest, ValuesOfEveryKindComeBackAndASecondImageIsTheSame) {
  fill();
  std::vector<std::string> before = shown_values();
  Bytes image = ws_image_bytes(WS_KIND_WORKSPACE);
  ws_clear_init();
  EXPECT_EQ((std::vector<std::string>{"ERROR 6"}), show({U"B"}));
  ASSERT_EQ(0, ws_load_bytes(image.data(), image.size()));
  EXPECT_EQ(before, shown_values());
  // T←S S holds one pocket twice, and still does.
  Ref t = W(symtab_find_text(u"T", 1), 5);
  ASSERT_EQ(2u, W(t, 3));
  EXPECT_EQ(W(t, 4), W(t, 5));
  // Loaded and taken again: the same bytes.
  Bytes again = ws_image_bytes(WS_KIND_WORKSPACE);
  ASSERT_EQ(0, ws_load_bytes(again.data(), again.size()));
  EXPECT_EQ(again, ws_image_bytes(WS_KIND_WORKSPACE));
  // The same through files: saved, loaded and saved again.
  TempDir dir;
  std::string one = dir.path + "/one.tws", two = dir.path + "/two.tws";
  ASSERT_EQ(0, ws_save(u16(one)));
  ws_clear_init();
  int64_t mtime = 0;
  ASSERT_EQ(0, ws_load(u16(one), &mtime));
  EXPECT_EQ(before, shown_values());
  ASSERT_EQ(0, ws_save(u16(two)));
  EXPECT_EQ(file_bytes(one), file_bytes(two));
  EXPECT_EQ(again, file_bytes(two));
}

// What the progress hook was told.
std::vector<std::pair<uint64_t, uint64_t>>& progress_heard() {
  static std::vector<std::pair<uint64_t, uint64_t>> heard;
  return heard;
}
void progress_hear(uint64_t done, uint64_t total) { progress_heard().emplace_back(done, total); }

TEST_F(WsFileTest, ASaveAndALoadTellTheirProgressFromNoneToAll) {
  // Nearly 10 MB of numbers in one array: several pieces each way.
  show({U"X←1.2e6⍴0.5", U"Y←'kept'"});
  TempDir dir;
  std::string file = dir.path + "/big.tws", missing = dir.path + "/none.tws";
  ws_set_progress(progress_hear);
  struct Case {
    const char* what;
    std::function<int()> run;
    bool ok;
  };
  const Case cases[] = {
      {"save", [&] { return ws_save(u16(file)); }, true},
      {"load", [&] { int64_t t; return ws_load(u16(file), &t); }, true},
      {"a file that is no workspace", [&] { std::ofstream(missing) << "not an image"; int64_t t;
         return ws_load(u16(missing), &t); }, false},
  };
  for (const Case& c : cases) {
    progress_heard().clear();
    EXPECT_EQ(c.ok, c.run() == 0) << c.what;
    const auto& h = progress_heard();
    ASSERT_GE(h.size(), 2u) << c.what;
    uint64_t total = h.front().second;
    EXPECT_EQ(0u, h.front().first) << c.what << ": first none done";
    EXPECT_EQ(total, h.back().first) << c.what << ": last all done, whether it worked or not";
    for (size_t i = 1; i < h.size(); ++i) {
      EXPECT_EQ(total, h[i].second) << c.what;
      EXPECT_LE(h[i - 1].first, h[i].first) << c.what << ": never back";
    }
    if (c.ok) {
      EXPECT_EQ(file_bytes(file).size(), total) << c.what << ": the whole file";
      size_t between = 0;
      for (const auto& [done, all] : h) between += done > 0 && done < all;
      EXPECT_GE(between, 2u) << c.what << ": steps between";
    }
  }
  ws_set_progress(nullptr);
  EXPECT_EQ(std::vector<std::string>{"kept"}, show({U"Y"}));
}

TEST_F(WsFileTest, AnImageLoadsWhereverTheArenaLies) {
  fill();
  std::vector<std::string> before = shown_values();
  Bytes image = ws_image_bytes(WS_KIND_WORKSPACE);
  // The main arena carved again 6 MB further on.
  arena_detach();
  area_release(ARENA_MAIN, false);
  ASSERT_NE(0u, area_reserve(7, 6ull << 20));
  ws_arena_init();
  ws_clear_init();
  ASSERT_EQ(0, ws_load_bytes(image.data(), image.size()));
  EXPECT_EQ(before, shown_values());
  arena_detach();
  area_release(ARENA_MAIN, false);
  area_release(7, false);
  ws_arena_init();
  ws_clear_init();
}

TEST_F(WsFileTest, HeaderFaultsAreRefusedWithTheirCodes) {
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  struct Case {
    size_t at;
    uint8_t value;
    int code;
  } cases[] = {
      {0, 0, WSR_NOT_A_WS},           // a save that did not finish
      {1, 7, WSR_NOT_A_WS},           // a session file into the main workspace
      {1, 25, WSR_NOT_A_WS},          // an external workspace
      {3, 0x05, WSR_LATER_VERSION},   // 0x0E05
      {2, 0x06, WSR_TOO_OLD},         // 0x06FF with the next case
      {7, 0x96, WSR_OTHER_ARCH},      // another architecture
      {7, 0x34, WSR_NOT_A_WS},        // read with 64-bit words in the other byte order
      {7, 0x1C, WSR_OTHER_ARCH},      // an old-style byte above 15
  };
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] = c.value;
    if (c.code == WSR_TOO_OLD) b[3] = 0xFF;
    EXPECT_EQ(c.code, ws_load_bytes(b.data(), b.size())) << c.at;
    expect_marked();
  }
}

// Each format version enters the cascade of upgrade steps at its own step;
// a version that names no step is internal error 44, and refused.
TEST_F(WsFileTest, OlderVersionsRunTheirStepsAndUnknownOnesAreRefused) {
  fill();
  std::vector<std::string> before = shown_values();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  using Steps = std::vector<uint32_t>;
  struct Case {
    uint32_t version;
    int code;
  } cases[] = {
      {0x0E04, 0}, {0x0E02, 0}, {0x0B0B, 0}, {0x0C00, 0}, {0x0A01, 0}, {0x0700, 0},
      {0x0B0F, WSR_NO_UPGRADE}, {0x0A05, WSR_NO_UPGRADE}, {0x0A00, WSR_NO_UPGRADE}, {0x0D0B, WSR_NO_UPGRADE},
      {0x0E05, WSR_LATER_VERSION}, {0x0F00, WSR_LATER_VERSION}, {0x06FF, WSR_TOO_OLD},
  };
  for (const Case& c : cases) {
    mark();
    Bytes b = good;
    b[2] = static_cast<uint8_t>(c.version >> 8);
    b[3] = static_cast<uint8_t>(c.version);
    EXPECT_EQ(c.code, ws_load_bytes(b.data(), b.size())) << std::hex << c.version;
    if (c.code) {
      expect_marked();
      StagedImage st;
      EXPECT_EQ(c.code, ws_stage_bytes(b.data(), b.size(), &st)) << std::hex << c.version;
    } else {
      // Saved again in the current version; the same bytes unless the
      // functions were fixed again.
      Bytes again = ws_image_bytes(WS_KIND_WORKSPACE);
      if (c.version >= 0x0C01) {
        EXPECT_EQ(good, again) << std::hex << c.version;
      } else {
        EXPECT_TRUE(std::equal(good.begin(), good.begin() + 4, again.begin())) << std::hex << c.version;
      }
      EXPECT_EQ(before, shown_values()) << std::hex << c.version;
    }
  }
  EXPECT_EQ(Steps{0x0E04}, ws_upgrade_steps(0x0E04));
  EXPECT_EQ((Steps{0x0E02, 0x0E03, 0x0E04}), ws_upgrade_steps(0x0E02));
  // A step that runs only for the versions just before it.
  auto has = [](const Steps& s, uint32_t v) { return std::find(s.begin(), s.end(), v) != s.end(); };
  EXPECT_TRUE(has(ws_upgrade_steps(0x0B0A), 0x0B0B));
  EXPECT_FALSE(has(ws_upgrade_steps(0x0B05), 0x0B0B));
  EXPECT_EQ(ws_upgrade_steps(0x0A04).size(), ws_upgrade_steps(0x0A07).size() + 1);
  EXPECT_TRUE(ws_upgrade_steps(0x0B0F).empty());
  // Images from before the current token layout fix their functions again
  // when they replace the workspace, not when they are copied from.
  struct Refix {
    uint32_t version;
    bool copy;
    uint32_t flags;
  } refix[] = {{0x0C00, false, UPGRADE_REFIX}, {0x0B10, false, UPGRADE_REFIX}, {0x0700, false, UPGRADE_REFIX},
               {0x0C00, true, 0}, {0x0C01, false, 0}, {0x0E04, false, 0}};
  for (const Refix& r : refix) {
    uint32_t flags = 99;
    EXPECT_EQ(0, ws_upgrade(r.version, r.copy, &flags));
    EXPECT_EQ(r.flags, flags) << std::hex << r.version << r.copy;
  }
}

TEST_F(WsFileTest, FixingEveryFunctionAgainKeepsWhatTheyAreAndDo) {
  fill();
  show({U"NS.⎕FX 'r←k y' 'r←y×v' '→0' 'r←0'", U"⎕FX 'z←e' '⍝ kept' 'z←f 10'", U"2 ⎕STOP 'e'",
        U"⎕AT 'f'"});
  std::vector<std::string> before = shown_values();
  std::vector<std::u32string> probe = {U"⎕NR 'e'", U"⎕STOP 'e'", U"⍴⎕AT 'f'", U"NS.k 3", U"⎕AT 'e'"};
  std::vector<std::string> kept = show(probe);
  EXPECT_EQ(3u, ws_refix_all());  // f, e and NS.k
  EXPECT_EQ(before, shown_values());
  EXPECT_EQ(kept, show(probe));
  ws_check(1);
}

TEST_F(WsFileTest, ACutImageIsAlwaysRefused) {
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  for (size_t cut = 0; cut < good.size(); cut += 97) {
    EXPECT_NE(0, ws_load_bytes(good.data(), cut)) << cut;
  }
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(WSR_NOT_A_WS, ws_load_bytes(longer.data(), longer.size()));
  expect_marked();
}

TEST_F(WsFileTest, ADamagedImageIsRefusedOrLoadsSound) {
  fill();
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  auto attempt = [&](const Bytes& b, const std::string& what) {
    if (getenv("WSDEBUG")) fprintf(stderr, "%s\n", what.c_str());
    int r = ws_load_bytes(b.data(), b.size());
    EXPECT_EQ(0, ws_check_trapped(1)) << what;
    if (r == 0) {
      ASSERT_EQ(0, ws_load_bytes(good.data(), good.size())) << what;
    } else {
      expect_marked();
    }
  };
  for (size_t i = 0; i < WS_IMAGE_OFFSET; ++i) {
    Bytes b = good;
    b[i] ^= i < 12 ? 0xFF : 0x5A;
    attempt(b, "byte " + std::to_string(i));
  }
  std::mt19937 rng(31);
  size_t words = (good.size() - WS_IMAGE_OFFSET) / 4;
  for (int k = 0; k < 1000; ++k) {
    Bytes b = good;
    size_t w = WS_IMAGE_OFFSET + 4 * (rng() % words);
    uint32_t v = rng();
    std::memcpy(&b[w], &v, 4);
    attempt(b, "word at " + std::to_string(w));
  }
}

std::vector<std::pair<size_t, uint32_t>> image_blocks(const Bytes& image);

// Every image a single damaged byte makes is refused, or loads a workspace
// that can be used in every way without a fault: each name shown, each
// function run (within a token budget), the class's property and methods,
// the lists of names, and a save and a load of its own image. The workspace
// holds what an image carries beyond arrays: functions with locals and
// labels, a dfn, namespaces, a class with a property and an instance, and a
// suspended function.
// Lines of a damaged image's workspace run within a small token budget (a
// damaged branch may loop).
void use_lines(std::vector<std::u32string> lines) {
  LineFeed& feed = engine_lines_feed();
  feed = {};
  feed.token_budget = 20000;
  feed.lines = std::move(lines);
  engine_run(ACT_TOP);
  g_eng.token_budget = 0;
  slot_release(sys_slot(SLOT_FIRST));
  release_word(SYSBLOCK + 4 * SW_LINE_LIST);
}

TEST_F(WsFileTest, ADamagedImageThatLoadsCanBeUsed) {
  show({U"⎕FX 'r←f x;a;⎕IO' '⎕IO←0' 'a←x' 'l:r←a+1'", U"g←{⍵×2}", U"'NS' ⎕NS ''", U"NS.v←⍳2",
        U"NS.h←{⍵,v}", U"NS.⎕FX 'r←k y;z' 'z←y' 'r←z,v'",
        U"⎕FIX ':Class C' ':Field Public F←10' ':Property P' ':Access Public' '∇r←get' 'r←F' '∇' "
        U"'∇set a' 'F←a.NewValue' '∇' ':EndProperty' '∇r←m x' ':Access Public' 'r←x+F' '∇' ':EndClass'",
        U"c←⎕NEW C", U"N←(1 2)('ab' (3 4))", U"⎕FX 'r←s x' 'r←x' '÷0' 'r←2'", U"s 1"});
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  std::vector<std::u32string> use = {
      U"⎕NL ⍳10", U"f 1", U"g 2", U"NS.h 3", U"NS.k 4", U"NS.⎕NL ⍳10", U"c.P", U"c.P←5", U"c.m 1", U"c.F",
      U"(⎕NEW C).P", U"C.⎕NL ⍳10", U"N", U"KEEP", U"⎕SI", U"⎕LC", U"→⎕LC", U"⎕EX¨↓⎕NL ⍳10", U"⎕NL ⍳10"};
  std::mt19937 rng(54);
  int loaded = 0;
  for (int k = -1; k < 1500; ++k) {
    // (First the image as it is.)
    Bytes b = good;
    size_t at = WS_IMAGE_OFFSET + rng() % (b.size() - WS_IMAGE_OFFSET);
    if (k >= 0) b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (ws_load_bytes(b.data(), b.size()) != 0) continue;
    if (getenv("WSDEBUG")) {
      for (auto [blk, len] : image_blocks(good))
        if (at >= blk && at < blk + 4 * len) {
          uint32_t t;
          std::memcpy(&t, &good[blk + 8], 4);
          fprintf(stderr, "byte %zu: word %zu of a block of %u words, type %x\n", at, (at - blk) / 4, len, t);
        }
    }
    ++loaded;
    ASSERT_EQ(0, ws_check_trapped(1)) << at;
    // Every name the lists show, shown in turn.
    std::vector<std::u32string> lines;
    for (const std::string& row : show({U"⎕NL ⍳10"})) {
      std::u32string name = utf8_decode(row.c_str());
      while (!name.empty() && name.back() == U' ') name.pop_back();
      if (!name.empty() && name.find(U' ') == std::u32string::npos) lines.push_back(name);
    }
    lines.insert(lines.end(), use.begin(), use.end());
    use_lines(lines);
    Bytes again = ws_image_bytes(WS_KIND_WORKSPACE);
    ASSERT_EQ(0, ws_load_bytes(again.data(), again.size())) << at;
    ASSERT_EQ(0, ws_check_trapped(1)) << at;
    ws_clear_init();
    ASSERT_EQ(0, ws_load_bytes(good.data(), good.size()));
  }
  EXPECT_GT(loaded, 100);
}

// Every byte of the header and the system block, with 1, 128 and 255 put
// into it by exclusive or: each image is refused, or loads a workspace whose
// names, functions and values can be used (and saved and loaded again).
TEST_F(WsFileTest, EveryHeaderByteDamagedIsRefusedOrUsable) {
  show({U"V←1 2 3", U"M←2 2⍴'abcd'", U"⎕FX 'r←f x' 'r←x+V'", U"g←{⍵×2}", U"'NS' ⎕NS ''", U"NS.w←⍳3"});
  mark();
  const Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  int loaded = 0;
  for (size_t at = 0; at < WS_IMAGE_OFFSET; ++at)
    for (uint8_t x : {1, 128, 255}) {
      Bytes b = good;
      b[at] ^= x;
      if (ws_load_bytes(b.data(), b.size()) != 0) {
        expect_marked();
        continue;
      }
      ++loaded;
      ASSERT_EQ(0, ws_check_trapped(1)) << "byte " << at << " ^ " << int{x};
      use_lines({U"V", U"V←V,4", U"M", U"f 1", U"g 2", U"NS.w", U"KEEP", U"⎕NL ⍳10", U"⎕SI", U"x←V+V", U"x",
                 U"⎕EX¨↓⎕NL ⍳10", U"⎕NL ⍳10"});
      ASSERT_EQ(0, ws_check_trapped(1)) << "byte " << at << " ^ " << int{x};
      Bytes again = ws_image_bytes(WS_KIND_WORKSPACE);
      ASSERT_EQ(0, ws_load_bytes(again.data(), again.size())) << "byte " << at << " ^ " << int{x};
      ws_clear_init();
      ASSERT_EQ(0, ws_load_bytes(good.data(), good.size()));
    }
  EXPECT_GT(loaded, 0);
}

// The used blocks of an image: (file offset, words).
std::vector<std::pair<size_t, uint32_t>> image_blocks(const Bytes& image) {
  std::vector<std::pair<size_t, uint32_t>> out;
  for (size_t at = WS_IMAGE_OFFSET; at + 4 <= image.size();) {
    int32_t sw;
    std::memcpy(&sw, &image[at], 4);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    if (!len) break;
    if (sw < 0) out.push_back({at, len});
    at += 4ull * len;
  }
  return out;
}

// A writer of the image a machine of the other byte order makes of the same
// workspace: words byte-reversed, 2-, 4-, 8- and 16-byte elements by their
// width, and type words with their fields moved by the tables of
// support/foreign_fields.h.
uint32_t bits_reversed(uint32_t x) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1) << (31 - i);
  return r;
}

Bytes other_byte_order(const Bytes& image) {
  Bytes out = image;
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &out[at], 4);
    return v;
  };
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto rev = [&](size_t at) { put(at, __builtin_bswap32(word(at))); };
  auto units = [&](size_t from, size_t to, size_t unit) {
    for (size_t i = from; i + unit <= to; i += unit) std::reverse(&out[i], &out[i + unit]);
  };
  uint32_t base = word(8);
  out[7] = image[7] & 0x7F;
  // Token lines held as character vectors begin with three words.
  std::vector<size_t> lines;
  auto line_at = [&](uint32_t ref) {
    if (ref >= base && ref < base + image.size()) lines.push_back(WS_IMAGE_OFFSET + ref - base);
  };
  line_at(word(WS_HEADER_BYTES + 12));
  for (auto [at, len] : image_blocks(image)) {
    uint32_t t = word(at + 8);
    if (t == 0x5145) {
      line_at(word(at + 20));
      line_at(word(at + 24));
    } else if ((t & 0xF00F) == 0x3005 && len > 7) {
      line_at(word(at + 28));
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (size_t at : lines)
    if ((word(at + 8) & 0xFFF) == 0x71F || (word(at + 8) & 0xFFF) == 0x01F) units(at + 16, at + 28, 4);
  for (auto [at, len] : image_blocks(image)) {
    size_t end = at + 4ull * len;
    uint32_t t = word(at + 8);
    const Fields* fields = nullptr;
    size_t words_from = at + 12;  // what is byte-reversed as words
    switch (t & 0xF) {
      case 7:
      case 15: {
        fields = &kArrayFields;
        uint32_t rank = (t >> 4) & 0xF, et = (t >> 8) & 0xF;
        size_t data = at + 12 + 4ull * rank;
        static const size_t unit[14] = {1, 1, 1, 2, 4, 8, 4, 1, 2, 4, 8, 1, 16, 8};
        units(data, end, unit[et]);
        units(at + 12, data, 4);
        words_from = end;
        break;
      }
      case 1: {
        fields = &kSymbolFields;
        size_t name = at + ((t & 0x80000000u) ? 28 : 24);
        if (t & 0x08000000u) units(name, end, 2);
        units(at + 12, name, 4);
        words_from = end;
        break;
      }
      case 2: fields = &kListFields; break;
      case 3: fields = &kDeffnFields; break;
      case 5: {
        fields = &kRecordFields;
        uint32_t cls = (t >> 12) & 0xF;
        if (cls == 2 && len > 8) put(at + 32, bits_reversed(word(at + 32)));
        if (cls == 3 && len > 10) put(at + 40, bits_reversed(word(at + 40)));
        if ((t & 0xFFFF) == 0x5145) {
          uint32_t c = word(at + 16);
          if (uint32_t v = word(at + 4ull * (c + 7))) put(at + 4ull * (c + 7), bits_reversed(v));
          put(at + 4ull * (c + 11), __builtin_bswap32(to_foreign(word(at + 4ull * (c + 11)), kDfnFlagFields)));
        }
        break;
      }
      case 6: fields = &kExtfnFields; break;
      case 8: fields = &kHandleFields; break;
      case 9: fields = &kFunctionFields; break;
      case 10: fields = &kSpecialFields; break;
      case 14: {
        fields = &kTokenFields;
        uint32_t n = (t >> 4) & 0xFFF;
        for (uint32_t i = 0; i < n; ++i) put(at + 12 + 4 * i, to_foreign(word(at + 12 + 4 * i), kLineFields));
        words_from = end;
        break;
      }
      default: ADD_FAILURE() << "kind " << (t & 0xF);
    }
    units(words_from, end, 4);
    put(at + 8, to_foreign(t, *fields));
    rev(at + 4);
  }
  // Size words last: free blocks too.
  for (size_t at = WS_IMAGE_OFFSET; at < out.size();) {
    uint32_t sw = word(at);
    rev(at);
    at += 4ull * static_cast<uint32_t>(static_cast<int32_t>(sw) < 0 ? -static_cast<int32_t>(sw) : sw);
  }
  put(WS_HEADER_BYTES + 4 * 45, bits_reversed(word(WS_HEADER_BYTES + 4 * 45)));
  units(8, WS_IMAGE_OFFSET, 4);
  return out;
}

TEST_F(WsFileTest, AnImageFromTheOtherByteOrderLoadsAsTheSameWorkspace) {
  fill();
  show({U"I←1000 ¯2000 1000", U"⎕FX 'r←k x' ':If x>1' 'r←x×2' ':Else' 'r←0' ':EndIf'", U"V←{⍺←1 ⋄ ⍵>2:⍺×⍵ ⋄ ⍵}"});
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  // I made the int16 vector 1 2 3 in the image itself: the interpreter
  // keeps such values in one byte each.
  const uint8_t was[] = {0xE8, 0x03, 0x30, 0xF8, 0xE8, 0x03}, is[] = {1, 0, 2, 0, 3, 0};
  auto i16 = std::search(native.begin(), native.end(), std::begin(was), std::end(was));
  ASSERT_NE(native.end(), i16);
  std::copy(std::begin(is), std::end(is), i16);
  ASSERT_EQ(0, ws_load_bytes(native.data(), native.size()));
  std::vector<std::string> before = shown_values();
  std::vector<std::string> more = show({U"⎕DR I", U"I", U"k 3", U"k 1", U"V 3", U"2 V 5", U"⎕NR 'V'"});
  EXPECT_EQ("163", more[0]);
  native = ws_image_bytes(WS_KIND_WORKSPACE);
  Bytes foreign = other_byte_order(native);
  // int16 1 2 3 lies in the other order; a Boolean vector's bytes do not change.
  const uint8_t other[] = {0, 1, 0, 2, 0, 3};
  EXPECT_NE(foreign.end(), std::search(foreign.begin(), foreign.end(), std::begin(other), std::end(other)));
  const uint8_t bits[] = {0xB2, 0x80};  // 1 0 1 1 0 0 1 0 1
  EXPECT_NE(foreign.end(), std::search(foreign.begin(), foreign.end(), std::begin(bits), std::end(bits)));
  ws_clear_init();
  ASSERT_EQ(0, ws_load_bytes(foreign.data(), foreign.size()));
  EXPECT_EQ(0, ws_check_trapped(1));
  EXPECT_EQ(native, ws_image_bytes(WS_KIND_WORKSPACE));
  EXPECT_EQ(before, shown_values());
  EXPECT_EQ(more, show({U"⎕DR I", U"I", U"k 3", U"k 1", U"V 3", U"2 V 5", U"⎕NR 'V'"}));
  // Damaged, it is refused or loads sound, like any image.
  mark();
  expect_damage_refused_or_sound(other_byte_order(ws_image_bytes(WS_KIND_WORKSPACE)), WS_IMAGE_OFFSET, 7);
}

// A writer of the image a machine with 64-bit words makes of the same
// workspace: every word an 8-byte slot, element data, names and token bytes
// as they are from the slot where they begin. Each block keeps as many slots
// as it had words, so its stored address is base + 2 × (address - base).
// The references are the words that differ from `layout` (default: the
// image) staged; a classic image is given the image it was made from.
Bytes wide_words(const Bytes& image, const Bytes* layout = nullptr) {
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &image[at], 4);
    return v;
  };
  // The references: the words the loader relocates.
  if (!layout) layout = &image;
  auto laid = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &(*layout)[at], 4);
    return v;
  };
  StagedImage st;
  EXPECT_EQ(0, ws_stage_bytes(layout->data(), layout->size(), &st));
  uint32_t base = word(8), arena = static_cast<uint32_t>((image.size() - WS_IMAGE_OFFSET) / 4);
  EXPECT_EQ(st.words, arena);
  Bytes out(16 + 8ull * (WS_SYS_WORDS + arena), 0);
  std::copy(image.begin(), image.begin() + 8, out.begin());
  out[7] = image[7] | 0x20;
  auto slot = [&](size_t at, int64_t v) { std::memcpy(&out[at], &v, 8); };
  auto ref = [&](uint32_t v) { return int64_t{base} + 2 * (int64_t{v} - base); };
  slot(8, base);
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w) {
    uint32_t v = word(WS_HEADER_BYTES + 4 * w), lv = laid(WS_HEADER_BYTES + 4 * w);
    slot(16 + 8 * w, w == 0 ? -int64_t{WS_SYS_WORDS + arena} : w > 2 && lv != st.sys[w] ? ref(v) : v);
  }
  size_t from = 16 + 8 * WS_SYS_WORDS;
  for (uint32_t w = 0; w < arena;) {
    int32_t sw = static_cast<int32_t>(word(WS_IMAGE_OFFSET + 4 * w));
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    slot(from + 8 * w, sw);
    if (sw > 0) {
      w += len;
      continue;
    }
    for (uint32_t i = 1; i < len; ++i) {
      uint32_t v = word(WS_IMAGE_OFFSET + 4 * (w + i)), lv = laid(WS_IMAGE_OFFSET + 4 * (w + i));
      slot(from + 8 * (w + i), lv != wp(st.at)[w + i] ? ref(v) : v);
    }
    uint32_t t = word(WS_IMAGE_OFFSET + 4 * w + 8), bytes_at = len;
    if ((t & 0xF) == 15) bytes_at = 3 + ((t >> 4) & 0xF);
    if ((t & 0xF) == 1 && len > 6) bytes_at = (t & 0x80000000u) ? 7 : 6;
    if ((t & 0xF) == 14) bytes_at = 3 + ((t >> 4) & 0xFFF);
    if (bytes_at < len) {
      std::fill(&out[from + 8 * (w + bytes_at)], &out[from + 8 * (w + len)], 0);
      std::memcpy(&out[from + 8 * (w + bytes_at)], &image[WS_IMAGE_OFFSET + 4 * (w + bytes_at)], 4 * (len - bytes_at));
    }
    w += len;
  }
  return out;
}

TEST_F(WsFileTest, AnImageWithWideWordsLoadsAsTheSameWorkspace) {
  fill();
  show({U"Q←1 'a' 2", U"FS←2.5", U"JS←1J1", U"I64←2*40"});
  std::vector<std::string> before = shown_values();
  std::vector<std::string> more = show({U"Q", U"FS", U"JS", U"I64"});
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  Bytes wide = wide_words(native);
  {
    // Narrowed, the blocks stay where they were: each scalar is followed
    // by the free room it no longer needs.
    StagedImage st;
    ASSERT_EQ(0, ws_stage_bytes(wide.data(), wide.size(), &st));
    size_t scalars = 0;
    for (uint32_t w = 0; w < st.words;) {
      const uint32_t* b = wp(st.at) + w;
      int32_t sw = static_cast<int32_t>(b[0]);
      uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
      if (sw < 0 && (b[2] & 0xFF) == 0x0F) {
        ++scalars;
        ASSERT_LT(w + len, st.words);
        EXPECT_GT(static_cast<int32_t>(b[len]), 0) << w;
      }
      w += len;
    }
    EXPECT_GT(scalars, 3u);
  }
  ws_clear_init();
  ASSERT_EQ(0, ws_load_bytes(wide.data(), wide.size()));
  EXPECT_EQ(0, ws_check_trapped(1));
  EXPECT_EQ(native, ws_image_bytes(WS_KIND_WORKSPACE));
  EXPECT_EQ(before, shown_values());
  EXPECT_EQ(more, show({U"Q", U"FS", U"JS", U"I64"}));
  // Damaged, it is refused or loads sound.
  mark();
  expect_damage_refused_or_sound(wide_words(ws_image_bytes(WS_KIND_WORKSPACE)), 16, 5);
}

// A writer of the image a machine with 64-bit words and the other byte
// order makes of the same workspace: each number slot the 64-bit number in
// that order, each 32-bit field (type words, line words, the flag words of
// SI frames and dfn records, the parser flags) that machine's word in the
// slot's first four bytes, element data, names and token bytes in that
// machine's order from the slot where they begin.
Bytes wide_other_order(const Bytes& image, const Bytes* layout = nullptr) {
  Bytes wide = wide_words(image, layout), foreign = other_byte_order(image), out = wide;
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &image[at], 4);
    return v;
  };
  auto number = [&](size_t at) {
    uint64_t v;
    std::memcpy(&v, &wide[at], 8);
    v = __builtin_bswap64(v);
    std::memcpy(&out[at], &v, 8);
  };
  auto field = [&](size_t at, size_t from) {
    std::fill(&out[at], &out[at + 8], 0);
    std::copy(&foreign[from], &foreign[from + 4], &out[at]);
  };
  out[7] = (image[7] & 0x7F) | 0x20;
  number(8);
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w) {
    if (w == 2 || w == 45) field(16 + 8 * w, WS_HEADER_BYTES + 4 * w);
    else number(16 + 8 * w);
  }
  size_t from = 16 + 8 * WS_SYS_WORDS;
  uint32_t arena = static_cast<uint32_t>((image.size() - WS_IMAGE_OFFSET) / 4);
  for (uint32_t w = 0; w < arena;) {
    int32_t sw = static_cast<int32_t>(word(WS_IMAGE_OFFSET + 4 * w));
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    number(from + 8 * w);
    if (sw > 0) {
      w += len;
      continue;
    }
    uint32_t t = word(WS_IMAGE_OFFSET + 4 * w + 8), bytes_at = len;
    if ((t & 0xF) == 15) bytes_at = 3 + ((t >> 4) & 0xF);
    if ((t & 0xF) == 1 && len > 6) bytes_at = (t & 0x80000000u) ? 7 : 6;
    if ((t & 0xF) == 14) bytes_at = 3 + ((t >> 4) & 0xFFF);
    std::set<uint32_t> fields{2};
    if ((t & 0xF) == 14)
      for (uint32_t i = 3; i < bytes_at; ++i) fields.insert(i);
    if ((t & 0xF00F) == 0x2005) fields.insert(8);
    if ((t & 0xF00F) == 0x3005) fields.insert(10);
    if (t == 0x5145) {
      uint32_t c = word(WS_IMAGE_OFFSET + 4 * (w + 4));
      fields.insert(c + 7);
      fields.insert(c + 11);
    }
    for (uint32_t i = 1; i < bytes_at; ++i) {
      if (fields.count(i)) field(from + 8 * (w + i), WS_IMAGE_OFFSET + 4 * (w + i));
      else number(from + 8 * (w + i));
    }
    if (bytes_at < len)
      std::copy(&foreign[WS_IMAGE_OFFSET + 4 * (w + bytes_at)], &foreign[WS_IMAGE_OFFSET + 4 * (w + len)],
                &out[from + 8 * (w + bytes_at)]);
    w += len;
  }
  return out;
}

TEST_F(WsFileTest, AnImageWithWideWordsInTheOtherByteOrderLoadsAsTheSameWorkspace) {
  fill();
  show({U"Q←1 'a' 2", U"FS←2.5", U"I←1000 ¯2000 1000", U"I64←2*40",
        U"⎕FX 'r←k x' ':If x>1' 'r←x×2' ':Else' 'r←0' ':EndIf'", U"V←{⍺←1 ⋄ ⍵>2:⍺×⍵ ⋄ ⍵}"});
  std::vector<std::u32string> probe = {U"Q", U"FS", U"I", U"I64", U"k 3", U"k 1", U"V 3", U"2 V 5", U"⎕NR 'V'"};
  std::vector<std::string> before = shown_values(), more = show(probe);
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  Bytes foreign = wide_other_order(native);
  ws_clear_init();
  ASSERT_EQ(0, ws_load_bytes(foreign.data(), foreign.size()));
  EXPECT_EQ(0, ws_check_trapped(1));
  EXPECT_EQ(native, ws_image_bytes(WS_KIND_WORKSPACE));
  EXPECT_EQ(before, shown_values());
  EXPECT_EQ(more, show(probe));
  // Damaged, it is refused or loads sound.
  mark();
  expect_damage_refused_or_sound(wide_other_order(ws_image_bytes(WS_KIND_WORKSPACE)), 16, 3);
}

// A writer of the image a classic interpreter makes of the same workspace:
// characters and names as atomic-vector positions (the default ⎕AVU), one
// byte each, token lines as char8 vectors. Blocks stay where they are; the
// room a block no longer needs becomes a free block after it. The name
// ZNetSavedType is written as the internal name " NetSavedType".
Bytes classic_image(const Bytes& image) {
  Bytes out = image;
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &out[at], 4);
    return v;
  };
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::map<uint32_t, uint8_t> position;
  for (uint32_t p = 0; p < 256; ++p) position[kDefaultAvu[p]] = static_cast<uint8_t>(p);
  auto av = [&](uint32_t c) {
    EXPECT_TRUE(position.count(c)) << c;
    return position[c];
  };
  uint32_t base = word(8);
  std::set<size_t> lines;
  auto line_at = [&](uint32_t ref) {
    if (ref >= base && ref < base + image.size()) lines.insert(WS_IMAGE_OFFSET + ref - base);
  };
  line_at(word(WS_HEADER_BYTES + 12));
  for (auto [at, len] : image_blocks(image)) {
    uint32_t t = word(at + 8);
    if (t == 0x5145) {
      line_at(word(at + 20));
      line_at(word(at + 24));
    } else if ((t & 0xF00F) == 0x3005 && len > 7) {
      line_at(word(at + 28));
    }
  }
  // Shrinks the block at `at` from len to n words.
  auto shrink = [&](size_t at, uint32_t len, uint32_t n) {
    put(at, static_cast<uint32_t>(-static_cast<int32_t>(n)));
    if (n < len) {
      std::fill(&out[at + 4ull * n], &out[at + 4ull * len], 0);
      put(at + 4ull * n, len - n);
    }
  };
  for (auto [at, len] : image_blocks(image)) {
    uint32_t t = word(at + 8);
    uint32_t et = (t >> 8) & 0xF, rank = (t >> 4) & 0xF;
    if ((t & 0xF) == 15 && (et == 0 || et == 7 || et == 8 || et == 9)) {
      if (lines.count(at)) {
        put(at + 8, t & ~0xF00u);  // token bytes as they are
        continue;
      }
      uint64_t n = 1;
      for (uint32_t i = 0; i < rank; ++i) n *= word(at + 12 + 4 * i);
      size_t data = at + 12 + 4ull * rank;
      static const uint32_t width[10] = {1, 0, 0, 0, 0, 0, 0, 1, 2, 4};
      std::vector<uint8_t> bytes;
      for (uint64_t i = 0; i < n; ++i) {
        uint32_t c = 0;
        std::memcpy(&c, &out[data + width[et] * i], width[et]);
        bytes.push_back(av(c));
      }
      std::fill(&out[data], &out[at + 4ull * len], 0);
      std::copy(bytes.begin(), bytes.end(), &out[data]);
      put(at + 8, t & ~0xF00u);
      shrink(at, len, 3 + rank + static_cast<uint32_t>((n + 3) / 4));
    } else if ((t & 0xF) == 1 && (t & 0x08000000u) && (t & ~(3u << 25)) != 0xC001) {
      size_t name = at + ((t & 0x80000000u) ? 28 : 24);
      std::u16string k;
      for (size_t i = name; i + 2 <= at + 4ull * len; i += 2) {
        char16_t c;
        std::memcpy(&c, &out[i], 2);
        if (!c) break;
        k.push_back(c);
      }
      std::string bytes;
      if (k == u"\xFFFF") {
        bytes = "\xFF";
      } else if (k == u"ZNetSavedType") {
        bytes = " NetSavedType";
      } else {
        for (char16_t c : k) bytes.push_back(static_cast<char>(av(c)));
      }
      std::fill(&out[name], &out[at + 4ull * len], 0);
      std::copy(bytes.begin(), bytes.end(), &out[name]);
      put(at + 8, t & ~0x08000000u);
      shrink(at, len, static_cast<uint32_t>((name - at) / 4 + (bytes.size() + 4) / 4));
    }
  }
  out[7] = 0x90;
  return out;
}

TEST_F(WsFileTest, AClassicImageComesThroughTheAtomicVectorMap) {
  fill();
  show({U"⎕EX 'U'", U"ZNetSavedType←5", U"AB←'AB'", U"X←''", U"O←,'Q'", U"L←'⍳⍴ab'", U"LL←L L",
        U"⎕FX 'r←cf' 'r←''A⍳'''", U"'NS.AQ' ⎕NS ''", U"NS.AQ.z←'zz'"});
  std::vector<std::u32string> probe = {U"AB", U"X≡''", U"O", U"L", U"LL", U"cf", U"NS.AQ.z", U"⍴⎕NL 2",
                                       U"NS.⎕NL 9"};
  std::vector<std::string> before = shown_values(), more = show(probe);
  Bytes classic = classic_image(ws_image_bytes(WS_KIND_WORKSPACE));
  ws_clear_init();
  ASSERT_EQ(0, ws_load_bytes(classic.data(), classic.size()));
  EXPECT_EQ(0, ws_check_trapped(1));
  EXPECT_EQ(before, shown_values());
  EXPECT_EQ(more, show(probe));
  // The internal name byte for byte (the tables in order of the new names):
  // a blank is not what position 32 maps to.
  EXPECT_EQ(std::vector<std::string>{" NetSavedType"}, show({U",1↑⎕NL 2"}));
  EXPECT_NE(U' ', static_cast<char32_t>(kDefaultAvu[uint8_t{' '}]));
  // Copied from, it converts the same.
  TempDir dir;
  write_bytes(dir.path + "/c.tws", classic);
  std::u32string path(dir.path.begin(), dir.path.end());
  ws_clear_init();
  EXPECT_EQ((std::vector<std::string>{"AB", "A⍳", "2"}),
            show({U"'AB cf' ⎕CY '" + path + U"/c'", U"AB", U"cf", U"⎕NC 'AB'"}));
  // Through the map in force when the image is read: with A and B exchanged,
  // 'AB' and the name AB come as 'BA' and BA, and B as A.
  show({U"⎕AVU[⎕AVU⍳⎕UCS 'AB']←⎕UCS 'BA'"});
  ASSERT_EQ(0, ws_load_bytes(classic.data(), classic.size()));
  EXPECT_EQ((std::vector<std::string>{"BA", "1 0 1 1 0 0 1 0 1", "B⍳", "ERROR 6"}),
            show({U"BA", U"A", U"cf", U"AB"}));
  EXPECT_EQ(0, ws_check_trapped(1));
  // Damaged, it is refused or loads sound.
  show({U"⎕AVU←⍬"});
  mark();
  expect_damage_refused_or_sound(classic_image(ws_image_bytes(WS_KIND_WORKSPACE)), WS_IMAGE_OFFSET, 11);
}

// A classic image as a machine with 64-bit words, of the other byte order,
// or both, writes it: each loads as the classic image itself does.
TEST_F(WsFileTest, AClassicImageWithWideWordsOrTheOtherByteOrderLoadsAsTheClassicImageDoes) {
  fill();
  show({U"⎕EX 'U'", U"ZNetSavedType←5", U"AB←'AB'", U"O←,'Q'", U"L←'⍳⍴ab'", U"LL←L L", U"Q←1 'a' 2",
        U"FS←2.5", U"I64←2*40", U"⎕FX 'r←cf x' ':If x>1' 'r←''A⍳''' ':Else' 'r←x' ':EndIf'",
        U"V←{⍺←1 ⋄ ⍵>2:⍺×⍵ ⋄ ⍵}"});
  std::vector<std::u32string> probe = {U"AB", U"O", U"L", U"LL", U"Q", U"FS", U"I64", U"cf 2", U"cf 0",
                                       U"V 3", U"2 V 5", U"⎕NR 'V'", U",1↑⎕NL 2"};
  struct Case {
    const char* what;
    uint8_t arch;
    Bytes (*make)(const Bytes& native);
  } cases[] = {
      {"wide", 0xB0, [](const Bytes& n) { return wide_words(classic_image(n), &n); }},
      {"other order", 0x10, [](const Bytes& n) { return other_byte_order(classic_image(n)); }},
      {"wide, other order", 0x30, [](const Bytes& n) { return wide_other_order(classic_image(n), &n); }},
  };
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  Bytes classic = classic_image(native);
  ASSERT_EQ(0, ws_load_bytes(classic.data(), classic.size()));
  Bytes converted = ws_image_bytes(WS_KIND_WORKSPACE);
  std::vector<std::string> before = shown_values(), more = show(probe);
  EXPECT_EQ(" NetSavedType", more.back());
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, ws_load_bytes(native.data(), native.size()));
    Bytes image = c.make(native);
    EXPECT_EQ(c.arch, image[7]);
    ws_clear_init();
    ASSERT_EQ(0, ws_load_bytes(image.data(), image.size()));
    EXPECT_EQ(0, ws_check_trapped(1));
    EXPECT_EQ(converted, ws_image_bytes(WS_KIND_WORKSPACE));
    EXPECT_EQ(before, shown_values());
    EXPECT_EQ(more, show(probe));
    // Damaged, it is refused or loads sound.
    ASSERT_EQ(0, ws_load_bytes(native.data(), native.size()));
    mark();
    expect_damage_refused_or_sound(c.make(ws_image_bytes(WS_KIND_WORKSPACE)), 16, 13);
  }
}

// Words the load follows before the blocks are walked as the workspace walks
// them: the count of a namespace's reference words, and a symbol table's
// links (followed to put a classic image's tables in order; the link made an
// immediate, and another block's count one less, so that the counts still
// balance). Each, damaged, is refused.
TEST_F(WsFileTest, ACountOrALinkALoadFollowsIsCheckedFirst) {
  fill();
  show({U"⎕EX 'U'"});  // a classic image holds no character beyond its map
  mark();
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  Bytes classic = classic_image(native);
  auto word = [](Bytes& b, size_t at, uint32_t i) { return reinterpret_cast<uint32_t*>(&b[at + 4 * i]); };
  struct Case {
    const char* what;
    const Bytes* image;
    bool (*takes)(uint32_t type, uint32_t w3);
    uint32_t field, value;
  } cases[] = {
      {"namespace count", &native, [](uint32_t t, uint32_t) { return t == NS_TYPE_WORD; }, 4, 0x7FFFFFF0},
      {"table link", &classic,
       [](uint32_t t, uint32_t w3) { return tw_kind(t) == KIND_SYMBOL && (t & ~(3u << 25)) != CONST_NODE_TW && w3; },
       3, 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int damaged = 0;
    for (auto [at, len] : image_blocks(*c.image)) {
      Bytes b = *c.image;
      if (!c.takes(*word(b, at, 2), *word(b, at, 3))) continue;
      *word(b, at, c.field) = c.value;
      if (c.value < IMMEDIATE_LIMIT) {
        for (auto [other, olen] : image_blocks(b))
          if (other != at && *word(b, other, 1) >= 2) {
            --*word(b, other, 1);
            break;
          }
      }
      ++damaged;
      EXPECT_NE(0, ws_load_bytes(b.data(), b.size())) << at;
      expect_marked();
    }
    EXPECT_GT(damaged, 0);
  }
}

// Screen-form field tables have no reader here: in an image of another
// byte order or word size (whose conversion would have to know their rows)
// one is refused, and the workspace stays.
TEST_F(WsFileTest, ScreenFormFieldsInAForeignImageAreRefused) {
  mark();
  Bytes native = ws_image_bytes(WS_KIND_WORKSPACE);
  size_t block = 0;  // a used block's first word
  for (auto [at, len] : image_blocks(native))
    if ((native[at + 8] & 0xF) == KIND_SIMPLE) {
      block = (at - WS_IMAGE_OFFSET) / 4;
      break;
    }
  ASSERT_NE(0u, block);
  size_t wide_type = 16 + 8 * (WS_SYS_WORDS + block + 2), type = WS_IMAGE_OFFSET + 4 * (block + 2);
  struct Case {
    const char* what;
    Bytes image;
    size_t at;
    uint8_t mask, kind;  // the byte that holds the kind
  } cases[] = {
      {"other order", other_byte_order(native), type, 0x0F, 0xD0},
      {"wide", wide_words(native), wide_type, 0xF0, 0x0D},
      {"wide, other order", wide_other_order(native), wide_type, 0x0F, 0xD0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, ws_load_bytes(c.image.data(), c.image.size()));  // loads as it stands
    mark();
    c.image[c.at] = (c.image[c.at] & c.mask) | c.kind;
    EXPECT_EQ(WSR_NOT_A_WS, ws_load_bytes(c.image.data(), c.image.size()));
    expect_marked();
  }
}

TEST_F(WsFileTest, DamagedFunctionTokensAreRefusedOrRunSafely) {
  show({U"⎕FX 'r←f x' 'r←x+1' ':If x>1' 'r←r×2' ':EndIf'", U"g←{⍺←1 ⋄ ⍵>2:⍺×⍵ ⋄ ⍵}",
        U"⎕FX 'r←h' 'r←g 3' 'r←r,f 2'"});
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  const std::vector<std::string> runs{"2", "4", "3 6"};
  std::vector<size_t> spots;
  for (auto [at, len] : image_blocks(good)) {
    uint32_t t;
    std::memcpy(&t, &good[at + 8], 4);
    bool tokens = (t & 0xF) == 14, line = (t & 0xFFF) == 0x71F, dfn = t == 0x5145;
    if (tokens || line)
      for (size_t b = 12; b < 4ull * len; ++b) spots.push_back(at + b);
    if (dfn)
      for (uint32_t w : {19u, 21u, 23u, 24u}) spots.push_back(at + 4 * w);
  }
  ASSERT_GT(spots.size(), 100u);
  size_t loaded = 0;
  for (size_t at : spots) {
    for (uint8_t v : {uint8_t(70), uint8_t(103), uint8_t(111), uint8_t(95), uint8_t(250), uint8_t(1)}) {
      Bytes b = good;
      if (b[at] == v) continue;
      b[at] = v;
      if (ws_load_bytes(b.data(), b.size()) != 0) {
        expect_marked();
        continue;
      }
      ++loaded;
      EXPECT_EQ(0, ws_check_trapped(1)) << at;
      show({U"f 2", U"g 3", U"h", U"⎕CR 'f'", U"⎕NR 'g'"});  // any outcome but a system error
      ASSERT_EQ(0, ws_load_bytes(good.data(), good.size()));
    }
  }
  EXPECT_EQ(runs, show({U"f 1", U"g 4", U"h"}));
  std::printf("%zu damaged images loaded\n", loaded);
}

// What the workspace check would find wrong once the image is in place is
// found before: the image is refused and the workspace stays.
TEST_F(WsFileTest, CountsAndMarksTheWorkspaceCheckRefusesAreFoundBeforeLoading) {
  fill();
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  size_t tried = 0;
  for (auto [at, len] : image_blocks(good)) {
    uint32_t count, t;
    std::memcpy(&count, &good[at + 4], 4);
    std::memcpy(&t, &good[at + 8], 4);
    std::vector<std::pair<size_t, uint32_t>> changes{{at + 4, count + 1}};  // one reference too many
    if ((t & 0xF) == KIND_SIMPLE) {
      changes.push_back({at + 8, t | POCKET_HELD});
      changes.push_back({at + 8, t | POCKET_MAPPED});
    }
    for (auto [where, v] : changes) {
      Bytes b = good;
      std::memcpy(&b[where], &v, 4);
      ASSERT_EQ(WSR_NOT_A_WS, ws_load_bytes(b.data(), b.size())) << where;
      ++tried;
    }
  }
  EXPECT_GT(tried, 100u);
  expect_marked();
}

// The list of instances waiting for their destructors is read at the next
// line: an image whose list names no block, or a block that is no
// namespace (the array of the system word for zero), is refused, and the
// workspace stays.
TEST_F(WsFileTest, ADestructorListNamingNoNamespaceIsRefused) {
  fill();
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  uint32_t none = 0;
  ASSERT_EQ(0, std::memcmp(&good[WS_HEADER_BYTES + 4 * SW_DESTRUCT_Q], &none, 4));
  uint32_t zero;
  std::memcpy(&zero, &good[WS_HEADER_BYTES + 4 * SW_ZERO], 4);
  for (uint32_t v : {16u, zero}) {
    Bytes b = good;
    std::memcpy(&b[WS_HEADER_BYTES + 4 * SW_DESTRUCT_Q], &v, 4);
    EXPECT_EQ(WSR_NOT_A_WS, ws_load_bytes(b.data(), b.size())) << v;
    expect_marked();
  }
}

// The kernels read wide elements where their type's alignment puts them: an
// image whose float64 data lies off it is refused, and the same change where
// the data stays aligned loads. Six-word int8 vectors (found by their bytes
// 101-105), each retyped as a one-item float64 vector of 1.5, try both.
TEST_F(WsFileTest, WideDataOffItsAlignmentIsRefused) {
  show({U"P1←101 102 103 104 105", U"Q1←,1", U"P2←101 102 103 104 105", U"Q2←1 2 3 4 5 6 7 8 9",
        U"P3←101 102 103 104 105", U"Q3←,2", U"P4←101 102 103 104 105"});
  mark();
  Bytes good = ws_image_bytes(WS_KIND_WORKSPACE);
  const uint8_t pattern[5] = {101, 102, 103, 104, 105};
  bool tried[2] = {false, false};
  for (auto [at, len] : image_blocks(good)) {
    if (len != 6 || std::memcmp(&good[at + 16], pattern, 5) != 0) continue;
    Bytes b = good;
    const uint32_t head[2] = {array_type_word(ET_FLOAT64, 1), 1};
    const double x = 1.5;
    std::memcpy(&b[at + 8], head, 8);
    std::memcpy(&b[at + 16], &x, 8);
    bool off = ((WS_POINTER_BASE + (at - WS_IMAGE_OFFSET)) / 4 + 4) % 2 != 0;  // the data's word
    tried[off] = true;
    if (off) {
      EXPECT_EQ(WSR_NOT_A_WS, ws_load_bytes(b.data(), b.size())) << at;
      expect_marked();
    } else {
      ASSERT_EQ(0, ws_load_bytes(b.data(), b.size())) << at;
      EXPECT_EQ(std::vector<std::string>{"1"}, show({U"+/(P1 P2 P3 P4)∊⊂,1.5"}));
      ASSERT_EQ(0, ws_load_bytes(good.data(), good.size()));
    }
  }
  EXPECT_TRUE(tried[0] && tried[1]);
}

// A handle pocket in an image names nothing once loaded, and the objects
// the replaced workspace held are let go.
std::vector<int*> g_released;
void note_release(void* object) { g_released.push_back(static_cast<int*>(object)); }

TEST_F(WsFileTest, HandlesInAnImageLoadDeadAndTheReplacedWorkspaceLetsItsObjectsGo) {
  int object = 1;
  g_released.clear();
  uint32_t in_use = handles_in_use();
  sysw(SW_SCRATCH2) = handle_pocket_new(HANDLE_DATA, handle_new(&object, note_release));
  ASSERT_NE(0u, handle_pocket_number(sysw(SW_SCRATCH2)));
  Bytes image = ws_image_bytes(WS_KIND_WORKSPACE);
  ASSERT_EQ(0, ws_load_bytes(image.data(), image.size()));
  EXPECT_EQ(std::vector<int*>{&object}, g_released);
  EXPECT_EQ(in_use, handles_in_use());
  ASSERT_TRUE(is_pocket_ref(sysw(SW_SCRATCH2)));
  EXPECT_EQ(0u, handle_pocket_number(sysw(SW_SCRATCH2)));
  EXPECT_EQ(0, ws_check_trapped(1));
  release_word(SYSBLOCK + 4 * SW_SCRATCH2);
}

// Every system call of a save fails in turn (the nth call through the
// platform's table, n = 1, 2, ... until a save meets no failure): each
// such save reports an error, or a call the save can do without failed
// and the new image is whole; the old file is never harmed otherwise. A
// failure after the rename (the folder not synchronised) is reported with
// the new image in place.
TEST_F(WsFileTest, AFailedSaveLeavesTheOldFileByteForByte) {
  TempDir dir;
  std::string path = dir.path + "/ws.tws";
  show({U"A←⍳10"});
  ASSERT_EQ(0, ws_save(u16(path)));
  Bytes old = file_bytes(path);
  fill();
  // Several runs of blocks, and blocks larger than a run (one of them
  // nested): the image is written in several pieces.
  show({U"R←{⍵⍴1.5}¨40⍴20000", U"BIG←⍳300000", U"BIGN←300000⍴⊂'ab'"});
  Bytes now = ws_image_bytes(WS_KIND_WORKSPACE);
  std::set<std::string> failed;
  int n = 1;
  for (;; ++n) {
    platform::sys_fail_nth(n, ENOSPC);
    int r = ws_save(u16(path));
    bool pending = platform::sys_fail_pending();
    std::string entry = platform::sys_failed_entry();
    platform::sys_fail_nth(0, 0);
    if (pending) {
      EXPECT_EQ(0, r) << n;
      break;
    }
    failed.insert(entry);
    EXPECT_EQ(now, ws_image_bytes(WS_KIND_WORKSPACE)) << n << " " << entry;
    EXPECT_EQ(std::vector<std::string>{"ws.tws"}, folder_entries(dir.path)) << n << " " << entry;
    // Not durable: the new image has the name, the folder was not
    // synchronised.
    if (r != 0 && r != WSR_NOT_DURABLE) {
      EXPECT_EQ(old, file_bytes(path)) << n << " " << entry;
    } else {
      EXPECT_EQ(now, file_bytes(path)) << n << " " << entry;
      write_bytes(path, old);
    }
  }
  EXPECT_GE(n, 20);
  for (const char* entry : {"open", "read", "fstat", "write", "fchmod", "fsync", "close", "rename"})
    EXPECT_TRUE(failed.count(entry)) << entry;
  EXPECT_EQ(now, file_bytes(path));
  EXPECT_EQ(std::vector<std::string>{"ws.tws"}, folder_entries(dir.path));
}

// Entries of the platform's table that fail on a folder only: a save's
// last step, synchronising the folder that holds the new name.
bool is_folder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
int folder_open_fails(const char* path, int flags, unsigned mode) {
  if (flags & O_DIRECTORY) {
    errno = EIO;
    return -1;
  }
  return ::open(path, flags, static_cast<mode_t>(mode));
}
int folder_fsync_fails(int fd) {
  if (!is_folder(fd)) return ::fsync(fd);
  errno = EIO;
  return -1;
}
int folder_close_fails(int fd) {
  const bool folder = is_folder(fd);
  const int r = ::close(fd);
  if (!folder) return r;
  errno = EIO;
  return -1;
}

// The new image has taken the name but its folder could not be opened,
// synchronised or closed: the save says so (the file is in place, it may
// not survive a failure of the system) and does not claim success.
TEST_F(WsFileTest, AFolderThatCannotBeSynchronisedIsReported) {
  TempDir dir;
  std::string path = dir.path + "/ws.tws";
  show({U"A←⍳10"});
  Bytes now = ws_image_bytes(WS_KIND_WORKSPACE);
  platform::Sys& sys = platform::sys();
  for (auto fail : std::vector<std::function<void()>>{[&] { sys.open = folder_open_fails; },
                                                      [&] { sys.fsync = folder_fsync_fails; },
                                                      [&] { sys.close = folder_close_fails; }}) {
    fail();
    int r = ws_save(u16(path));
    platform::sys_reset();
    EXPECT_EQ(WSR_NOT_DURABLE, r);
    const std::string text = ws_error_text(r);
    EXPECT_NE(std::string::npos, text.find("in place")) << text;
    EXPECT_NE(std::string::npos, text.find(std::strerror(EIO))) << text;
    EXPECT_EQ(now, file_bytes(path));
    EXPECT_EQ(std::vector<std::string>{"ws.tws"}, folder_entries(dir.path));
  }
}

int fstat_fails(int, struct stat*) {
  errno = EIO;
  return -1;
}

// A workspace that cannot be looked at is no "not a workspace": a load and
// a save over it give the system's error, and the file stays as it was.
TEST_F(WsFileTest, AFileThatCannotBeLookedAtGivesTheSystemsError) {
  TempDir dir;
  std::string path = dir.path + "/ws.tws";
  show({U"A←⍳10"});
  ASSERT_EQ(0, ws_save(u16(path)));
  Bytes old = file_bytes(path);
  for (bool save : {false, true}) {
    platform::sys().fstat = fstat_fails;
    int r = save ? ws_save(u16(path)) : ws_load(u16(path), nullptr);
    platform::sys_reset();
    EXPECT_EQ(WSR_SYSTEM, r) << save;
    EXPECT_EQ(std::string(std::strerror(EIO)), ws_error_text(r)) << save;
    EXPECT_EQ(old, file_bytes(path)) << save;
    EXPECT_EQ(std::vector<std::string>{"ws.tws"}, folder_entries(dir.path)) << save;
  }
}

// A file that is there but cannot be opened to be checked is not replaced
// (only a missing one is saved anew).
TEST_F(WsFileTest, AFileThatCannotBeCheckedIsNotReplaced) {
  TempDir dir;
  std::string path = dir.path + "/notes.tws";
  Bytes text = {'n', 'o', 't', 'e', 's', '\n'};
  write_bytes(path, text);
  for (int err : {EACCES, EMFILE}) {
    platform::sys_fail_nth(1, err);
    int r = ws_save(u16(path));
    platform::sys_fail_nth(0, 0);
    EXPECT_EQ(err == EMFILE ? WSR_TOO_MANY_FILES : WSR_CANT_CREATE, r);
    EXPECT_EQ(text, file_bytes(path));
    EXPECT_EQ(std::vector<std::string>{"notes.tws"}, folder_entries(dir.path));
  }
}

// A save holds the image it replaces open until the new one has its name,
// and lets it go afterwards on a thread of its own: nothing stays open.
TEST_F(WsFileTest, TheImageASaveReplacesIsLetGo) {
  TempDir dir;
  std::string path = dir.path + "/ws.tws";
  show({U"A←⍳1000"});
  ASSERT_EQ(0, ws_save(u16(path)));
  auto open_files = [] { return folder_entries("/proc/self/fd").size(); };
  size_t before = open_files();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, ws_save(u16(path)));
  for (int wait = 0; wait < 200 && open_files() != before; ++wait) usleep(10000);
  EXPECT_EQ(before, open_files());
  EXPECT_EQ(std::vector<std::string>{"ws.tws"}, folder_entries(dir.path));
}

// Owners hear of a workspace save before its image is written; a session
// file is no workspace.
std::vector<bool> g_saw_file_at_save;
std::string g_save_target;
void save_hook(int type) {
  if (type == EV_WS_SAVE) g_saw_file_at_save.push_back(access(g_save_target.c_str(), F_OK) == 0);
}

TEST_F(WsFileTest, OwnersHearOfAWorkspaceSaveBeforeItIsWritten) {
  TempDir dir;
  g_save_target = dir.path + "/ws.tws";
  g_saw_file_at_save.clear();
  EventHook before = event_hook_get(HOOK_HOST);
  event_hook_set(HOOK_HOST, save_hook);
  EXPECT_EQ(0, ws_save(u16(g_save_target)));
  EXPECT_EQ(0, ws_save(u16(dir.path + "/s.tse"), WS_KIND_SESSION));
  event_hook_set(HOOK_HOST, before);
  EXPECT_EQ(std::vector<bool>{false}, g_saw_file_at_save);
}

TEST_F(WsFileTest, ASaveKilledAnywhereLeavesTheOldImageOrTheNew) {
  TempDir dir;
  std::string path = dir.path + "/ws.tws";
  show({U"A←⍳10"});
  ASSERT_EQ(0, ws_save(u16(path)));
  Bytes old = file_bytes(path);
  show({U"B←?500000⍴1000000"});
  Bytes now = ws_image_bytes(WS_KIND_WORKSPACE);
  // How long a save takes in a forked process (whose first writes to the
  // workspace copy its pages), from the fork to its return: the kills fall
  // over a quarter more than that, so some come after the rename.
  int done[2];
  ASSERT_EQ(0, pipe(done));
  auto child_save = [&] {
    pid_t child = fork();
    if (child == 0) {
      char c = ws_save(u16(path)) == 0 ? 0 : 1;
      _exit(write(done[1], &c, 1) == 1 ? c : 1);
    }
    return child;
  };
  int64_t took = 0;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t child = child_save();
    ASSERT_GE(child, 0);
    char c = 1;
    ASSERT_EQ(1, read(done[0], &c, 1));
    took = std::max<int64_t>(took, std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - t0).count());
    int status = 1;
    waitpid(child, &status, 0);
    ASSERT_EQ(0, status);
    ASSERT_EQ(now, file_bytes(path));
  }
  close(done[0]);
  close(done[1]);
  write_bytes(path, old);
  std::mt19937 rng(13);
  int olds = 0, news = 0;
  for (int k = 0; k < 100; ++k) {
    pid_t child = child_save();
    ASSERT_GE(child, 0);
    usleep(static_cast<useconds_t>(rng() % (took + took / 4 + 1)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    Bytes b = file_bytes(path);
    ASSERT_TRUE(b == old || b == now) << k;
    (b == old ? olds : news)++;
    int64_t mtime = 0;
    ASSERT_EQ(0, ws_load(u16(path), &mtime)) << k;
    EXPECT_EQ(0, ws_check_trapped(1)) << k;
    ASSERT_EQ(0, ws_load_bytes(now.data(), now.size()));
    write_bytes(path, old);
    // A killed save may leave its unfinished new file beside the target.
    for (const std::string& e : folder_entries(dir.path))
      if (e != "ws.tws") std::remove((dir.path + "/" + e).c_str());
  }
  std::printf("killed saves (%lld us each): %d left the old image, %d the new\n", static_cast<long long>(took), olds, news);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

TEST_F(WsFileTest, OnlyImagesAreOverwritten) {
  TempDir dir;
  std::string text = dir.path + "/text", other = dir.path + "/other";
  write_bytes(text, {'h', 'e', 'l', 'l', 'o'});
  write_bytes(other, {0xAA, 5, 0x0E, 0x04});
  EXPECT_EQ(WSR_NOT_WS_OVERWRITE, ws_save(u16(text)));
  EXPECT_EQ(WSR_NOT_WS_KIND, ws_save(u16(other)));
  EXPECT_EQ((Bytes{'h', 'e', 'l', 'l', 'o'}), file_bytes(text));
  // A session file may be saved over; the saved file keeps the old mode.
  std::string session = dir.path + "/s.TSE";
  write_bytes(session, {0xAA, 7, 0x0E, 0x04});
  chmod(session.c_str(), 0640);
  EXPECT_EQ(0, ws_save(u16(session)));
  platform::FileStat st{};
  ASSERT_EQ(0, platform::os_stat(u16(session).c_str(), &st));
  EXPECT_EQ(0640u, st.mode & 0777);
  EXPECT_TRUE(ws_file_probe(u16(session)));
  EXPECT_FALSE(ws_file_probe(u16(text)));
  int64_t mtime = 0;
  EXPECT_EQ(WSR_NOT_A_WS, ws_load(u16(text), &mtime));
  EXPECT_EQ(WSR_NOT_FOUND, ws_load(u16(dir.path + "/none"), &mtime));
  EXPECT_EQ(0, ws_load(u16(session), &mtime));
}

}  // namespace
}  // namespace tv::test
