// Workspace image files: writing, checking and loading.
#include "persist/wsfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/dfn.h"
#include "engine/events.h"
#include "engine/ns.h"
#include "engine/trigger.h"
#include "fndef/deffn.h"
#include "fndef/token.h"
#include "base/syserror.h"
#include "text/archconv.h"
#include "persist/classic.h"
#include "persist/upgrade.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "sysfn/avu.h"
#include "sysfn/sysvars.h"
#include "sysfn/wsguard.h"
#include "ws/arena.h"
#include "ws/mapped.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/handles.h"
#include "ws/image.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "ws/util.h"
#include "ws/walk.h"
#include "oo/oo.h"

namespace tv {

namespace {

// The spare area an image is checked in before it replaces the workspace.
constexpr int STAGE_AREA = 5;
// Words read beyond a block by the per-kind walkers before they are told a
// field lies outside it (the widest fixed layout reaches word 25).
constexpr uint32_t STAGE_SLACK_WORDS = 64;
// What a load leaves free in MAXWS beside the image.
constexpr uint64_t LOAD_HEADROOM = 22528;
// Writes go out in pieces of this size.
constexpr size_t WRITE_PIECE = 4u << 20;
// An image is read in pieces of this size.
constexpr size_t READ_PIECE = 1u << 20;

WsProgress g_ws_progress = nullptr;

// Tells the progress hook where a save or load is, and that it ended when
// it goes.
class ProgressTold {
 public:
  explicit ProgressTold(uint64_t total) : total_(total) { tell(0); }
  ~ProgressTold() { tell(total_); }
  ProgressTold(const ProgressTold&) = delete;
  ProgressTold& operator=(const ProgressTold&) = delete;
  void tell(uint64_t done) const {
    if (g_ws_progress && total_) g_ws_progress(std::min(done, total_), total_);
  }

 private:
  uint64_t total_;
};
// The one of the save or load under way (null: none).
const ProgressTold* g_progress_told = nullptr;

bool slot_address_word(uint32_t w) { return w >= 4 && w < 36 && (w - 3) % 3 != 0; }
bool sys_root_word(uint32_t w) {
  if (w >= 3 && w < 36) return (w - 3) % 3 == 0;
  return w >= 36 && w < WS_SYS_WORDS && !sysword_is_plain(w);
}

void header_bytes(uint8_t* h, uint8_t kind) {
  const uint8_t fixed[8] = {WS_MAGIC, kind, WS_VERSION >> 8, WS_VERSION & 0xFF, 0x0E, 0x01, 0xF1, WS_ARCH};
  std::memcpy(h, fixed, 8);
  uint32_t base = WS_POINTER_BASE;
  std::memcpy(h + 8, &base, 4);
}

// Where an image goes, in order: the arena in pieces of at most
// kPieceWords words, each filled in a buffer the sink lends (take, then
// give), and other bytes from where they lie (put, which comes after every
// piece given before it). Each call answers false once the sink has failed.
class ImageSink {
 public:
  static constexpr uint32_t kPieceWords = 256u << 10;
  virtual ~ImageSink() = default;
  virtual uint32_t* take() = 0;
  virtual bool give(uint32_t words) = 0;
  virtual bool put(const uint8_t* p, size_t n) = 0;
  // Everything given is where it goes: whether all of it went well.
  virtual bool finish() = 0;
  // The image will not be whole.
  virtual void abandon() = 0;
};

// The image of the main workspace: the header and the stored system block,
// then the arena block by block, copied into the sink's pieces with free
// blocks emptied (an image holds nothing of what was freed) and references
// made relative. A nested array's items are made relative in line, a simple
// array needs nothing, the other kinds go through their walkers. The
// workspace is compacted and otherwise not changed; a block larger than a
// piece has its references made relative where it lies while it is handed
// out, and back afterwards. A reference to the fixed low part is system
// error 213, raised after the sink has been told that the image is not whole.
class ImageWriter {
 public:
  static constexpr uint32_t kPieceWords = ImageSink::kPieceWords;

  explicit ImageWriter(uint8_t kind) {
    if (g_cur_arena == ARENA_MAIN && !g_local_head && g_ws_before_image) g_ws_before_image();
    if (g_cur_arena != ARENA_MAIN || g_local_head) syserror(45);
    compact_full(0);
    delta_ = static_cast<int64_t>(WS_POINTER_BASE) - static_cast<int64_t>(g_start);
    words_ = (lowest_free() - g_start) / 4;
    header_bytes(head_, kind);
    uint32_t sys[SYSAREA_WORDS];
    std::memcpy(sys, wp(SYSBLOCK), sizeof sys);
    Fix fix{this, SYSBLOCK, sys};
    pocket_children(fix_field, &fix, SYSBLOCK);
    for (uint32_t w = 0; w < WS_SYS_WORDS; ++w)
      if (slot_address_word(w)) sys[w] = 0;
    sys[0] = static_cast<uint32_t>(-static_cast<int32_t>(WS_SYS_WORDS + words_));
    sys[1] = WS_SYS_WORDS;
    std::memcpy(head_ + WS_HEADER_BYTES, sys, 4 * WS_SYS_WORDS);
  }
  uint64_t bytes() const { return WS_IMAGE_OFFSET + 4ull * words_; }

  bool write(ImageSink& sink) {
    bool ok = sink.put(head_, sizeof head_);
    uint32_t* out = nullptr;
    uint32_t used = 0;
    const uint32_t delta = static_cast<uint32_t>(delta_);
    const Ref end = g_start + 4 * words_;
    for (Ref b = g_start; ok && b < end;) {
      const uint32_t* src = wp(b);
      int32_t sw = static_cast<int32_t>(src[0]);
      uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
      if (out && used + len > kPieceWords) {
        ok = sink.give(used);
        out = nullptr;
        if (!ok) break;
        if (g_progress_told) g_progress_told->tell(WS_IMAGE_OFFSET + (b - g_start));
      }
      if (len > kPieceWords) {
        ok = large_block(b, len, sink);
        b += 4 * len;
        continue;
      }
      if (!out) {
        out = sink.take();
        used = 0;
        if (!out) {
          ok = false;
          break;
        }
      }
      uint32_t* o = out + used;
      if (sw > 0) {
        o[0] = src[0];
        std::memset(o + 1, 0, 4ull * (len - 1));
      } else {
        std::memcpy(o, src, 4ull * len);
        uint32_t t = src[2];
        if (tw_kind(t) == KIND_NESTED) {
          uint32_t n = pocket_count(b);
          uint32_t* item = o + 3 + tw_rank(t);
          for (uint32_t i = 0, k = n ? n : 1; i < k; ++i) {
            uint32_t v = item[i];
            if (!is_pocket_ref(v)) continue;
            if (v < POOL_BASE && !fixed_) fixed_ = b + 4 * (3 + tw_rank(t) + i);
            item[i] = v + delta;
          }
        } else if (tw_kind(t) != KIND_SIMPLE) {
          Fix fix{this, b, o};
          pocket_children(fix_field, &fix, b);
        }
      }
      used += len;
      b += 4 * len;
    }
    if (ok && out) ok = sink.give(used);
    if (ok) ok = sink.finish();
    if (!ok || fixed_) {
      sink.abandon();
      if (fixed_) syserror(213, static_cast<int>(fixed_));
    }
    return ok;
  }

 private:
  // Where the fields of the block at `from` are written.
  struct Fix {
    ImageWriter* w;
    Ref from;
    uint32_t* out;
  };
  static void fix_field(Ref field, void* cp) {
    const Fix& f = *static_cast<const Fix*>(cp);
    // The system block's walk also visits the local roots of switched-out
    // APL threads: they stay with this run, not with the image.
    if (f.from == SYSBLOCK && (field < SYSBLOCK || field >= SYSBLOCK + 4 * SYSAREA_WORDS)) return;
    uint32_t v = W(field, 0);
    if (v < POOL_BASE && !f.w->fixed_) f.w->fixed_ = field;
    f.out[(field - f.from) / 4] = static_cast<uint32_t>(v + f.w->delta_);
  }
  static void shift_field(Ref field, void* cp) {
    W(field, 0) = static_cast<uint32_t>(W(field, 0) + *static_cast<const int64_t*>(cp));
  }
  // Where the image ends: a compaction leaves one free block from the first
  // free word to the arena's end, the room the arena grew by, and that is no
  // part of the image.
  static Ref lowest_free() {
    int32_t s = g_hint < g_end ? size_word(g_hint) : 0;
    if (s > 0 && g_hint + 4ull * static_cast<uint32_t>(s) == g_end) return g_hint;
    return g_end;
  }
  bool large_block(Ref b, uint32_t len, ImageSink& sink) {
    if (size_word(b) > 0) {  // free: written as empty words
      bool ok = true;
      for (uint32_t done = 0; ok && done < len; done += kPieceWords) {
        uint32_t k = std::min(kPieceWords, len - done);
        uint32_t* o = sink.take();
        if (!o) return false;
        std::memset(o, 0, 4ull * k);
        if (!done) o[0] = len;
        ok = sink.give(k);
      }
      return ok;
    }
    Fix check{this, b, nullptr};
    auto find = [](Ref field, void* cp) {
      const Fix& f = *static_cast<const Fix*>(cp);
      if (W(field, 0) < POOL_BASE && !f.w->fixed_) f.w->fixed_ = field;
    };
    pocket_children(find, &check, b);
    int64_t back = -delta_;
    pocket_children(shift_field, &delta_, b);
    // In pieces, each told to the progress hook.
    bool ok = true;
    const uint64_t bytes = 4ull * len;
    for (uint64_t at = 0; ok && at < bytes; at += WRITE_PIECE) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(WRITE_PIECE, bytes - at));
      ok = sink.put(reinterpret_cast<const uint8_t*>(wp(b)) + at, k);
      if (g_progress_told) g_progress_told->tell(WS_IMAGE_OFFSET + (b - g_start) + at + k);
    }
    pocket_children(shift_field, &back, b);
    return ok;
  }

  int64_t delta_;
  uint32_t words_;
  Ref fixed_ = 0;
  uint8_t head_[WS_IMAGE_OFFSET];
};

// An image into memory: the pieces are filled where they go.
class MemorySink final : public ImageSink {
 public:
  explicit MemorySink(uint8_t* to) : at_(to) {}
  uint32_t* take() override { return reinterpret_cast<uint32_t*>(at_); }
  bool give(uint32_t words) override {
    at_ += 4ull * words;
    return true;
  }
  bool put(const uint8_t* p, size_t n) override {
    at_ = std::copy(p, p + n, at_);
    return true;
  }
  bool finish() override { return true; }
  void abandon() override {}

 private:
  uint8_t* at_;
};

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n) {
    size_t piece = n < WRITE_PIECE ? n : WRITE_PIECE;
    long w = platform::os_write(fd, p, piece);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The pieces of an image on their way to a file: while one is written by a
// second thread the next is made in the other buffer. Kept for the process,
// as are the buffers.
struct PieceQueue {
  static constexpr uint32_t kStop = ~0u;
  platform::Semaphore empty, full, done;  // buffers free, given, thread ended
  std::vector<uint32_t> buf[2];
  uint32_t words[2] = {0, 0};
  int fd = -1;
  std::atomic<bool> failed{false};
  bool ready = false;

  static PieceQueue& get() {
    static PieceQueue q;
    return q;
  }
  bool init() {
    if (!ready) {
      if (platform::semaphore_init(empty, 2)) return false;
      if (platform::semaphore_init(full, 0)) {
        platform::semaphore_close(empty);
        return false;
      }
      if (platform::semaphore_init(done, 0)) {
        platform::semaphore_close(empty);
        platform::semaphore_close(full);
        return false;
      }
      ready = true;
    }
    for (auto& b : buf) b.resize(ImageSink::kPieceWords);
    return true;
  }
  static void writer(void* arg) {
    PieceQueue& q = *static_cast<PieceQueue*>(arg);
    for (uint32_t i = 0;; i ^= 1) {
      platform::semaphore_wait(q.full);
      uint32_t n = q.words[i];
      if (n == kStop) break;
      if (!q.failed.load(std::memory_order_relaxed) &&
          !write_all(q.fd, reinterpret_cast<const uint8_t*>(q.buf[i].data()), 4ull * n))
        q.failed.store(true, std::memory_order_relaxed);
      platform::semaphore_release(q.empty);
    }
    platform::semaphore_release(q.done);
  }
};

// An image into a new file, written as it is made (by a second thread when
// one can be had). An image that will not be whole leaves nothing: the file
// is closed and removed.
class FileSink final : public ImageSink {
 public:
  FileSink(int fd, const std::u16string& path) : q_(PieceQueue::get()), fd_(fd), path_(path) {
    if (q_.init()) {
      q_.fd = fd;
      q_.failed.store(false);
      running_ = platform::thread_start(PieceQueue::writer, &q_, 256u << 10) == 0;
    }
    if (!running_) single_.resize(kPieceWords);
  }
  ~FileSink() override { stop(); }
  uint32_t* take() override {
    if (!ok() || interrupted()) return nullptr;
    if (!running_) return single_.data();
    platform::semaphore_wait(q_.empty);
    return q_.buf[next_].data();
  }
  bool give(uint32_t words) override {
    if (!running_) return ok_ = write_all(fd_, reinterpret_cast<const uint8_t*>(single_.data()), 4ull * words);
    q_.words[next_] = words;
    next_ ^= 1;
    platform::semaphore_release(q_.full);
    return ok();
  }
  bool put(const uint8_t* p, size_t n) override {
    if (running_) {  // after every piece given before it
      platform::semaphore_wait(q_.empty);
      platform::semaphore_wait(q_.empty);
      platform::semaphore_release(q_.empty);
      platform::semaphore_release(q_.empty);
    }
    return ok_ = ok() && !interrupted() && write_all(fd_, p, n);
  }
  // An interrupt stopped the image: the file is removed.
  bool stopped() const { return stopped_; }
  bool finish() override {
    stop();
    return ok_;
  }
  void abandon() override {
    stop();
    ok_ = false;
    platform::os_close(fd_);
    platform::os_remove(path_.c_str());
  }

 private:
  bool ok() const { return ok_ && !(running_ && q_.failed.load(std::memory_order_relaxed)); }
  bool interrupted() {
    if (!stopped_ && WsInterruptsDeferred::stop()) stopped_ = true;
    return stopped_;
  }
  // The thread writes what it was given and ends.
  void stop() {
    if (!running_) return;
    platform::semaphore_wait(q_.empty);
    q_.words[next_] = PieceQueue::kStop;
    platform::semaphore_release(q_.full);
    platform::semaphore_wait(q_.done);
    platform::semaphore_release(q_.empty);
    if (q_.failed.load()) ok_ = false;
    running_ = false;
  }

  PieceQueue& q_;
  std::vector<uint32_t> single_;  // without the thread
  int fd_;
  const std::u16string& path_;
  uint32_t next_ = 0;
  bool running_ = false;
  bool ok_ = true;
  bool stopped_ = false;
};

std::u16string folder_of(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return u".";
  if (slash == 0) return u"/";
  return path.substr(0, slash);
}

// The spare area stays reserved and committed between images: its pages are
// only offered back to the system (taken when memory runs short), so the
// next image of about the same size is read without a page fault.
// Whether a staged image lies there now (APL run while one waits, a
// destructor say, may not stage another over it).
bool g_stage_held = false;

Ref stage_area_take(uint64_t bytes) {
  if (g_stage_held) return 0;
  Arena& a = g_arenas[STAGE_AREA];
  if (a.base && a.reserved < bytes) area_release(STAGE_AREA, false);
  if (!a.base) return area_obtain(STAGE_AREA, bytes);
  return area_commit(STAGE_AREA, bytes);
}

void stage_area_give() {
  area_offer_back(STAGE_AREA);
}

// ---------------------------------------------------------------- checking

struct Staged {
  Ref at;          // where the arena words lie
  uint32_t words;  // arena words, without the end marker
  uint32_t base;   // the stored address of the first word
  std::vector<uint64_t> starts;  // a bit per word: a used block begins here
  bool ok = true;
  Ref block = 0;
  uint32_t block_words = 0;
  bool handles = false;  // a handle pocket was met
  uint32_t ns_flags = 0;  // the flag words of its namespaces, or'ed
  // The balance the workspace check keeps: every counted reference is one
  // unit of some block's count (the weak table's references are not counted).
  uint32_t weak = 0;
  bool counting = true;
  // An aplcore: the image of a live run, whose counts also hold the
  // references of native holders (the run's own roots, the objects of the
  // GUI layer) that are not in the image.
  bool aplcore = false;
  uint64_t refs = 0;
  uint64_t counts = 0;
  // The counted references found to each used block, by the block's rank
  // among the used blocks (what the release relies on: a count above its
  // references leaks, one below frees a block still in use).
  std::vector<uint32_t> found{};
  std::vector<uint32_t> rank_base{};
  void note(uint32_t stored) {
    refs += counting;
    if (!counting) return;
    if (rank_base.empty()) {
      rank_base.resize(starts.size());
      uint32_t n = 0;
      for (size_t i = 0; i < starts.size(); ++i) {
        rank_base[i] = n;
        n += static_cast<uint32_t>(__builtin_popcountll(starts[i]));
      }
      found.assign(n, 0);
    }
    ++found[rank((stored - base) / 4)];
  }
  uint32_t rank(uint32_t w) const {
    uint64_t below = starts[w >> 6] & ((1ull << (w & 63)) - 1);
    return rank_base[w >> 6] + static_cast<uint32_t>(__builtin_popcountll(below));
  }
  // Whether element data must already lie on its type's alignment (not in a
  // classic image before its conversion, which places every block anew).
  bool aligned = true;

  // Blocks the narrowing of a wide image moved for alignment: references
  // to them follow them as they are checked.
  const MovedBlocks* moved = nullptr;
  void follow(uint32_t& stored) const {
    if (moved->empty()) return;
    auto it = std::lower_bound(moved->begin(), moved->end(), std::make_pair(stored, 0u));
    if (it != moved->end() && it->first == stored) stored = it->second;
  }

  // The block chain from word `chained` up to `limit` (headers below it):
  // sizes in range, used blocks of at least three words, noted in `starts`.
  uint32_t chained = 0;
  bool chain_to(uint32_t limit) {
    if (starts.empty()) starts.assign((static_cast<size_t>(words) + 63) / 64, 0);
    uint32_t w = chained;
    for (; w < limit;) {
      int32_t sw = static_cast<int32_t>(W(at, w));
      uint32_t len;
      if (sw < 0) {
        if (sw == INT32_MIN) return false;
        len = static_cast<uint32_t>(-sw);
        if (len < 3) return false;
        starts[w >> 6] |= 1ull << (w & 63);
      } else {
        len = static_cast<uint32_t>(sw);  // alignment padding
        if (len == 0) return false;
      }
      if (len > words - w) return false;
      w += len;
    }
    chained = w;
    return true;
  }

  bool is_start(uint32_t stored) const {
    if (stored < base) return false;
    uint64_t off = stored - base;
    if (off & 3 || off / 4 >= words) return false;
    uint64_t w = off / 4;
    return starts[w >> 6] >> (w & 63) & 1;
  }
};

void check_field(Ref field, void* cp) {
  Staged& s = *static_cast<Staged*>(cp);
  if (field < s.block + 12 || field >= s.block + 4 * s.block_words) {
    s.ok = false;
    return;
  }
  s.follow(W(field, 0));
  if (!s.is_start(W(field, 0))) {
    s.ok = false;
    return;
  }
  s.note(W(field, 0));
}

// Array blocks: element type and kind agree, the shape fits the block and the
// block is exactly as long as the type and shape ask.
bool array_block_ok(Ref b, uint32_t len) {
  uint32_t t = type_word(b);
  uint32_t et = tw_etype(t), rank = tw_rank(t);
  // Held marks live only during a compaction; mapped data is never saved.
  if (tw_kind(t) == KIND_SIMPLE && (t & (POCKET_HELD | POCKET_MAPPED))) return false;
  if (et >= ET_COUNT || (tw_kind(t) == KIND_NESTED) != (et == ET_NESTED)) return false;
  if (3 + rank > len) return false;
  uint64_t n = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    n *= W(b, 3 + i);
    if (n > 0xFFFFFFFFull) return false;
  }
  const ElementTypeInfo& ti = kElementTypes[et];
  uint64_t data = ti.log2_bits >= 5 ? n << (ti.log2_bits - 5)
                                    : (n + (1u << (5 - ti.log2_bits)) - 1) >> (5 - ti.log2_bits);
  uint64_t want = data + rank + 3 + (et == ET_NESTED && n == 0 ? 1 : 0);
  if (want != len) return false;
  if (et == ET_NESTED) {
    // Items are references or immediates; scalars of a nested array are
    // references (an immediate would be read as one by the walkers).
    return true;
  }
  return true;
}

// An array's element data on its type's alignment, as the kernels read it:
// the stored address of the block's first word is given (the base is a
// multiple of 16, and so is the start of every arena).
bool array_data_aligned(Ref b, uint64_t stored) {
  uint32_t t = type_word(b);
  if (!kind_is_array(tw_kind(t))) return true;
  return (stored / 4 + 3 + tw_rank(t)) % kElementTypes[tw_etype(t)].align == 0;
}

// Words a special pocket's walker reads, by subtype.
uint32_t special_min_words(uint32_t t) {
  switch (tw_special_subtype(t)) {
    case 2: case 9: case 10: case 14: case 19: case 23: case 11: case 15: return 7;
    case 4: case 5: case 6: case 7: case 8: case 18: case 13: case 22: return 6;
    case 12: return (t >> 16) & 0xFF ? 13 : 9;
    case 17: return 9;
    case 16: case 20: return 5;
    case 24: return 11;
    case 25: return 8;
    case 26: return 13;
    default: return 4;
  }
}

// A symbol node's name ends inside its block.
bool symbol_block_ok(Ref b, uint32_t len) {
  uint32_t t = type_word(b);
  if ((t & ~(3u << 25)) == CONST_NODE_TW) return len >= 6;
  uint32_t first = (t & SYM_SECOND) ? 7 : 6;
  if (len < first) return false;
  if (len == first) return true;
  if (t & SYM_UTF16) {
    const char16_t* c = at<char16_t>(b + 4 * first);
    for (uint32_t i = 0; i < 2 * (len - first); ++i)
      if (!c[i]) return true;
  } else {
    const uint8_t* c = at<uint8_t>(b + 4 * first);
    for (uint32_t i = 0; i < 4 * (len - first); ++i)
      if (!c[i]) return true;
  }
  return false;
}

// Records: a class the workspace makes, as long as the words its walker
// and its readers take (dfn and namespace records their full layouts).
// A namespace and a dfn record are records of class 5 too: the walker reads
// their word 4 as the count of their reference words.
bool record_block_ok(Ref b, uint32_t len) {
  uint32_t t = type_word(b);
  if (t == DFN_TYPE_WORD && len != DFR_RECORD_WORDS) return false;
  if (t == NS_TYPE_WORD && len < NS_WORDS) return false;
  switch (tw_record_class(t)) {
    case 2: return len >= 8;
    case 3: return len >= ((t >> 28) ? 26u : 20u);
    case 4: return len >= 5 && 5ull + 3ull * W(b, 4) <= len;
    case 5:
    case 9: return len >= 5 && 5ull + W(b, 4) <= len;
    case 7: return len >= 5;
    case 8: return len >= 19;
    case 0: case 1: case 6: return len >= 4;
    default: return false;
  }
}

// Kinds that can stand in an image, each as long as its walker and its
// readers need, counts keeping the fields inside the block.
bool counted_fields_ok(Ref b, uint32_t len) {
  uint32_t t = type_word(b);
  switch (tw_kind(t)) {
    case KIND_SYSTEM:
    case KIND_SELECTIVE:
    case KIND_UNUSED11:
    case KIND_DISPLAY:
      return false;
    case KIND_SYMBOL:
      return symbol_block_ok(b, len);
    case KIND_LIST:
      return 3ull + tw_list_count(t) <= len;
    case KIND_DEFFN:
      return len >= DF_WORDS;
    case KIND_RECORD:
      return record_block_ok(b, len);
    case KIND_EXTFN:
      if (len < 7) return false;
      if (((t >> 20) & 0xF) == 1 && ((t >> 24) & 0xF) == 1) return len >= 9 && 9ull + W(b, 8) <= len;
      return true;
    case KIND_HANDLE:
    case KIND_FUNCTION:
      return len >= 6;
    case KIND_SPECIAL:
      return len >= special_min_words(t);
    case KIND_SMFIELDS: {
      static constexpr uint32_t row_words[4] = {6, 10, 12, 9};
      if (len < 4) return false;
      uint64_t rows = at<uint16_t>(b)[6];
      return 4 + rows * row_words[(t >> 12) & 3] <= len;
    }
    case KIND_SIMPLE:
    case KIND_NESTED:
      return array_block_ok(b, len);
    default:
      return true;
  }
}

// ---------------------------------------------------------------- functions
//
// The token bytes of every defined function and dfn, read as the engine
// reads them, against the LineList they index; the positions a dfn keeps
// must be keywords of its body.

struct TokenCheck {
  const Staged& s;
  Ref staged(uint32_t v) const { return s.at + (v - s.base); }

  // The LineList's items (none for an empty reference).
  bool list_of(uint32_t ref, const uint32_t** items, uint32_t* n) const {
    *items = nullptr;
    *n = 0;
    if (!ref) return true;
    if (!is_pocket_ref(ref)) return false;
    Ref l = staged(ref);
    if (tw_kind(type_word(l)) != KIND_LIST) return false;
    *items = wp(l) + 3;
    *n = tw_list_count(type_word(l));
    return true;
  }

  // A token block (kind 14) or a token line (a wchar8 vector); with
  // named, line 0's label must name a symbol of the list.
  bool body_ok(uint32_t ref, uint32_t list_ref, bool named, std::vector<uint32_t>* keywords) const {
    const uint32_t* items;
    uint32_t names;
    if (!is_pocket_ref(ref) || !list_of(list_ref, &items, &names)) return false;
    Ref b = staged(ref);
    uint32_t t = type_word(b), len = block_words(b);
    std::vector<TokenLineSpan> lines;
    uint32_t kw_head = 0;
    if (tw_kind(t) == KIND_TOKENS) {
      uint32_t n = (t >> 4) & 0xFFF;
      if (n == 0 || 3ull + n > len) return false;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t word = W(b, 3 + i);
        uint32_t eol = i == 0 ? 12 + 4 * n : lines.back().last + 1;
        lines.push_back({eol, word >> 16});
        uint32_t v = ((word >> 8) & 0xFF) | ((word >> 4) & 0xF) << 8;
        if (v == 0 && !(named && i == 0)) continue;
        uint32_t k = v >= 112 ? v - 112 : 4095 - v;
        if (k >= names || !is_pocket_ref(items[k])) return false;
        if (named && i == 0 && tw_kind(type_word(staged(items[k]))) != KIND_SYMBOL) return false;
      }
    } else {
      if (named || (t & 0xFFF) != array_type_word(ET_WCHAR8, 1)) return false;
      uint32_t count = W(b, 3);
      if (count < TL_HEADER_BYTES + 1) return false;
      lines.push_back({32, 15 + count});
      kw_head = at<uint16_t>(b)[9];  // the line header's last-keyword link
    }
    if (!token_lines_sound(at<uint8_t>(b), 4 * len, lines, items, names, keywords)) return false;
    return !kw_head || std::binary_search(keywords->begin(), keywords->end(), kw_head);
  }

  // A defined function's localisation record as the call reads it (see
  // fndef/deffn.h): an int32 vector whose counts stay inside it, each name
  // an index of a symbol of the function's list, each localised system
  // variable one that exists.
  bool locals_ok(uint32_t ref, uint32_t list_ref) const {
    const uint32_t* items;
    uint32_t names;
    if (!is_pocket_ref(ref) || !list_of(list_ref, &items, &names)) return false;
    Ref rec = staged(ref);
    uint32_t t = type_word(rec);
    if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 1 || tw_etype(t) != ET_INT32) return false;
    const int32_t* d = pocket_data_as<int32_t>(rec);
    uint32_t n = W(rec, 3), k = 0;
    auto symbol = [&](int32_t i) {
      if (i < 0 || static_cast<uint32_t>(i) >= names || !is_pocket_ref(items[i])) return false;
      uint32_t st = type_word(staged(items[i]));
      return tw_kind(st) == KIND_SYMBOL && (st & ~(3u << 25)) != CONST_NODE_TW;
    };
    // A count: at most what is left, `width` items each.
    auto count = [&](uint32_t width, uint32_t* c) {
      if (k >= n || d[k] < 0 || static_cast<uint64_t>(d[k]) * width > n - k - 1) return false;
      *c = static_cast<uint32_t>(d[k++]);
      return true;
    };
    uint32_t c;
    if (!count(1, &c)) return false;
    for (uint32_t j = 0; j < c; ++j)
      if (!symbol(d[k++])) return false;
    for (int arg = 0; arg < 2; ++arg) {
      if (k >= n) return false;
      int32_t i = d[k++];
      if (arg == 1 && i == RIGHT_STRAND) {
        if (!count(1, &c)) return false;
        for (uint32_t j = 0; j < c; ++j)
          if (!symbol(d[k++])) return false;
      } else if (i != -1 && !symbol(i)) {
        return false;
      }
    }
    if (!count(1, &c)) return false;
    for (uint32_t j = 0; j < c; ++j, ++k)
      if (!symbol(d[k]) && !(d[k] >= LOCAL_SYSVAR && d[k] - LOCAL_SYSVAR < static_cast<int32_t>(SYSVAR_COUNT)))
        return false;
    if (!count(2, &c)) return false;
    for (uint32_t j = 0; j < c; ++j, k += 2)
      if (!symbol(d[k])) return false;
    return true;
  }

  bool block_ok(Ref b) const {
    uint32_t t = type_word(b);
    std::vector<uint32_t> keywords;
    if (tw_kind(t) == KIND_DEFFN)
      return body_ok(W(b, DF_BLOCK), W(b, DF_LIST), true, &keywords) && locals_ok(W(b, DF_LOCALS), W(b, DF_LIST));
    if (t != DFN_TYPE_WORD) return true;
    if (!body_ok(W(b, DFR_BODY), W(b, DFR_SYMBOLS), false, &keywords)) return false;
    for (uint32_t w : {DFR_START, DFR_OPEN, DFR_CURRENT, DFR_CLOSE}) {
      uint32_t pos = W(b, w);
      if (pos && !std::binary_search(keywords.begin(), keywords.end(), pos)) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------- links
//
// What the engine follows without looking at its kind: a name's value by
// the name's class, a namespace's own words, a namespace reference's link,
// and the symbol tables' links (checked after any conversion: see
// tables_ok).

bool is_table_node(uint32_t t) { return tw_kind(t) == KIND_SYMBOL && (t & ~(3u << 25)) != CONST_NODE_TW; }

bool links_typed_ok(const Staged& s) {
  auto st = [&s](uint32_t v) { return s.at + (v - s.base); };
  auto kind = [&](uint32_t v) { return tw_kind(type_word(st(v))); };
  auto tw = [&](uint32_t v) { return type_word(st(v)); };
  // A namespace reference record, or a namespace itself.
  auto space_ref = [&](uint32_t v) { return is_pocket_ref(v) && (tw(v) == NSREF_TYPE_WORD || tw(v) == NS_TYPE_WORD); };
  for (uint32_t w = 0; w < s.words;) {
    Ref b = s.at + 4 * w;
    int32_t sw = size_word(b);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    w += len;
    if (sw > 0) continue;
    uint32_t t = type_word(b);
    if (is_table_node(t)) {
      uint32_t v = W(b, 5);
      switch ((t >> 12) & 0xF) {
        case 1:
        case 2:  // a variable: an array, ⎕NULL or a namespace
          if (is_pocket_ref(v) && !kind_is_array(kind(v)) && kind(v) != KIND_SPECIAL && !space_ref(v)) return false;
          break;
        case 3:
        case 4: {  // a function or an operator: no array, name or list
          uint32_t k = is_pocket_ref(v) ? kind(v) : KIND_FUNCTION;
          if (k != KIND_DEFFN && k != KIND_FUNCTION && k != KIND_RECORD && k != KIND_EXTFN && k != KIND_SPECIAL)
            return false;
          break;
        }
        case 9:  // a namespace
          if (is_pocket_ref(v) && !space_ref(v)) return false;
          break;
        default:
          break;
      }
    } else if (t == NSREF_TYPE_WORD) {
      if (W(b, 3) && !(is_pocket_ref(W(b, 3)) && tw(W(b, 3)) == NS_TYPE_WORD)) return false;
    } else if (t == NS_TYPE_WORD) {
      uint32_t table = W(b, NSW_SYMTAB), vars = W(b, NSW_SYSVARS), name = W(b, NSW_NAME);
      if (!is_pocket_ref(table) || !is_table_node(tw(table)) || W(st(table), 4) != 0) return false;
      for (uint32_t link : {W(b, NSW_PARENT), W(b, NSW_REF)})
        if (link && !(is_pocket_ref(link) && tw(link) == NSREF_TYPE_WORD)) return false;
      if (is_pocket_ref(vars) && (kind(vars) != KIND_NESTED || tw_rank(tw(vars)) != 1 ||
                                  W(st(vars), 3) < NAMESPACE_BLOCK_CELLS))
        return false;
      if (is_pocket_ref(name) && (kind(name) != KIND_SIMPLE || tw_rank(tw(name)) > 1 ||
                                  !(kElementTypes[tw_etype(tw(name))].flags & ETF_CHAR)))
        return false;
    }
  }
  return true;
}

// Every symbol table of the staged blocks (a root: a symbol node named
// U+FFFF with no right link) is a right-threaded tree as the look-ups, the
// walks and the release take it: every node reached once by the child
// links (and in one table only), each a name's node, each right link 0 only
// at the root, each thread to the in-order successor (the root after the
// last), the names in strictly rising order.
bool tables_ok(Ref at, uint32_t words, uint32_t base) {
  auto st = [&](uint32_t v) { return at + (v - base); };
  std::unordered_set<uint32_t> seen;
  std::vector<uint32_t> stack, order;
  for (uint32_t w = 0; w < words;) {
    Ref b = at + 4 * w;
    int32_t sw = size_word(b);
    uint32_t len = static_cast<uint32_t>(sw < 0 ? -sw : sw);
    w += len;
    if (sw > 0 || !is_table_node(type_word(b)) || W(b, 4) != 0 || symbol_text(b) != u"\uFFFF") continue;
    uint32_t root = base + 4 * (w - len);
    stack.clear();
    order.clear();
    for (uint32_t cur = W(b, 3); cur || !stack.empty();) {
      for (; cur; cur = W(st(cur), 3)) {
        if (!is_pocket_ref(cur) || !is_table_node(type_word(st(cur))) || !seen.insert(cur).second) return false;
        stack.push_back(cur);
      }
      cur = stack.back();
      stack.pop_back();
      order.push_back(cur);
      Ref n = st(cur);
      if (W(n, 4) == 0) return false;
      cur = type_word(n) & SYM_THREAD ? 0 : W(n, 4);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      Ref n = st(order[i]);
      if ((type_word(n) & SYM_THREAD) && W(n, 4) != (i + 1 < order.size() ? order[i + 1] : root)) return false;
      if (i && !(symbol_text(st(order[i - 1])) < symbol_text(n))) return false;
    }
    if (!order.empty() && !(type_word(st(order.back())) & SYM_THREAD)) return false;
  }
  return true;
}

// The staged words form a chain of blocks that ends exactly at the image's
// end, each block's fields lie inside it and name the start of a used block,
// and so do the system block's root words.
bool staged_ok(Staged& s, uint32_t* sys) {
  std::vector<Ref> functions;
  if (!s.chain_to(s.words)) return false;
  for (uint32_t w = 0; w < s.words;) {
    Ref b = s.at + 4 * w;
    int32_t sw = size_word(b);
    if (sw > 0) {
      w += static_cast<uint32_t>(sw);
      continue;
    }
    uint32_t len = static_cast<uint32_t>(-sw);
    if (static_cast<int32_t>(W(b, 1)) <= 0 || !counted_fields_ok(b, len)) return false;
    if (s.aligned && !array_data_aligned(b, s.base + 4ull * w)) return false;
    s.block = b;
    s.block_words = len;
    s.counts += W(b, 1);
    s.counting = s.base + 4 * w != s.weak;
    uint32_t t = type_word(b);
    if (tw_kind(t) == KIND_NESTED) {
      // The items lie inside the block: its length is what its shape asks.
      uint32_t n = pocket_count(b);
      uint32_t* item = wp(b + 4 * (3 + tw_rank(t)));
      for (uint32_t i = 0, k = n ? n : 1; i < k; ++i) {
        if (!is_pocket_ref(item[i])) continue;
        s.follow(item[i]);
        if (!s.is_start(item[i])) return false;
        s.note(item[i]);
      }
    } else if (tw_kind(t) != KIND_SIMPLE) {
      pocket_children(check_field, &s, b);
      if (!s.ok) return false;
    }
    if (tw_kind(t) == KIND_DEFFN || t == DFN_TYPE_WORD) functions.push_back(b);
    s.handles |= tw_kind(t) == KIND_HANDLE;
    if (t == NS_TYPE_WORD) s.ns_flags |= W(b, NSW_FLAGS);
    w += len;
  }
  // What the engine reads through the names and the namespaces.
  if (!links_typed_ok(s)) return false;
  // Functions read their token blocks and name lists, all checked now.
  TokenCheck tokens{s};
  for (Ref b : functions)
    if (!tokens.block_ok(b)) return false;
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w) {
    if (!sys_root_word(w)) continue;
    if (!is_pocket_ref(sys[w])) continue;
    s.follow(sys[w]);
    if (!s.is_start(sys[w])) return false;
    s.counting = true;
    s.note(sys[w]);
  }
  if (s.refs != s.counts && !s.aplcore) return false;
  // Each block's count is the references to it. An aplcore's counts may be
  // above them, never below: they are lowered to the image's own references
  // (a block only a native holder reached keeps 1 and is reached by none).
  for (uint32_t w = 0; w < s.words;) {
    Ref b = s.at + 4 * w;
    int32_t sw = size_word(b);
    if (sw < 0) {
      const uint32_t f = s.found.empty() ? 0 : s.found[s.rank(w)];
      if (f != W(b, 1)) {
        if (!s.aplcore || f > W(b, 1)) return false;
        W(b, 1) = f ? f : 1;
      }
    }
    w += static_cast<uint32_t>(sw < 0 ? -sw : sw);
  }
  return true;
}

// What the load itself reads through the system block: roots of the kinds
// this workspace has there, the integer cache, the constant tree and the
// shared-constant list.
// classic: the image's characters are still atomic-vector positions (char8
// where this workspace keeps other characters).
bool roots_typed_ok(const Staged& s, const uint32_t* sys, bool classic = false) {
  auto st = [&s](uint32_t v) { return s.at + (v - s.base); };
  auto kind_at = [&](uint32_t v) { return tw_kind(type_word(st(v))); };
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w) {
    // The system slots and the functions being applied are the engine's
    // state at the save, of any kind.
    if (w < SW_LINE_LIST || w == SW_CURFN || w == SW_PENDFN) continue;
    if (!sys_root_word(w) || !is_pocket_ref(sys[w]) || !is_pocket_ref(sysw(w))) continue;
    uint32_t live = type_word(sysw(w)), stored = type_word(st(sys[w]));
    if (tw_kind(live) != tw_kind(stored)) return false;
    if (classic && tw_etype(stored) == ET_CHAR8 && kElementTypes[tw_etype(live)].char_class) continue;
    if (kind_is_array(tw_kind(live)) && tw_etype(live) != tw_etype(stored)) return false;
    // The blocks of system-variable cells are read by cell number.
    bool cells = w == SW_SYSPTR0 + SP_SYSVARS_A || w == SW_SYSPTR0 + SP_SYSVARS_B || w == SW_SYSPTR0 + SP_SYSVARS_C;
    if (cells && tw_kind(live) == KIND_NESTED && (tw_rank(stored) != 1 || W(st(sys[w]), 3) < pocket_count(sysw(w))))
      return false;
  }
  // The system slots hold nothing or a block: no immediate is a value of
  // theirs. Of the other words only the functions being applied may hold a
  // primitive's code, and the SI's flag is 0 or 1.
  for (uint32_t k = 0; k < SLOT_COUNT; ++k)
    if (uint32_t v = sys[3 + 3 * k]; v && !is_pocket_ref(v)) return false;
  for (uint32_t w = SW_LINE_LIST; w < WS_SYS_WORDS; ++w)
    if (sys_root_word(w) && w != SW_CURFN && w != SW_PENDFN && w != SW_SI_PLAIN && sys[w] && !is_pocket_ref(sys[w]))
      return false;
  if (sys[SW_SI_PLAIN] > 1) return false;
  // Trigger calls waiting to run: trigger records linked through word 3,
  // each met once.
  std::unordered_set<uint32_t> calls;
  for (uint32_t q = sys[SW_TRIGGERS]; q; q = W(st(q), 3))
    if (!is_pocket_ref(q) || !s.is_start(q) || type_word(st(q)) != record_type_word(SI_RECORD, REC_TRIGGER) ||
        block_words(st(q)) < 5 + TRIGGER_RECORD_WORDS || W(st(q), 4) != TRIGGER_RECORD_WORDS || !calls.insert(q).second)
      return false;
  // The expression a trap runs next: a character vector.
  if (uint32_t t = sys[SW_TRAP_LINE];
      t && (kind_at(t) != KIND_SIMPLE || tw_rank(type_word(st(t))) != 1 ||
            !(kElementTypes[tw_etype(type_word(st(t)))].flags & ETF_CHAR)))
    return false;
  // The GUI object store's table: a vector whose items, when not 0, are
  // references (read as records or entries by the store).
  if (uint32_t g = sys[SW_GUI_STATE]; g) {
    if (!is_pocket_ref(g)) return false;
    Ref p = st(g);
    if (pocket_kind(p) != KIND_NESTED || pocket_rank(p) != 1) return false;
    for (uint32_t i = 0, n = W(p, 3); i < n; ++i)
      if (W(p, 4 + i) && !is_pocket_ref(W(p, 4 + i))) return false;
  }
  // The instances waiting for their destructors: namespaces (each a block
  // the checks above found) linked through their queue word, each met once.
  std::unordered_set<uint32_t> queued;
  for (uint32_t q = sys[SW_DESTRUCT_Q]; q; q = W(st(q), NSW_QUEUE_LINK))
    if (!is_pocket_ref(q) || !s.is_start(q) || type_word(st(q)) != NS_TYPE_WORD || !queued.insert(q).second)
      return false;
  if (uint32_t c = sys[SW_INT_CACHE]; is_pocket_ref(c)) {
    Ref p = st(c);
    if (pocket_kind(p) != KIND_NESTED || pocket_rank(p) != 1) return false;
    for (uint32_t i = 0, n = W(p, 3); i < n; ++i) {
      uint32_t item = W(p, 4 + i);
      if (!is_pocket_ref(item)) return false;
      uint32_t t = type_word(st(item));
      if (tw_kind(t) != KIND_SIMPLE || tw_rank(t) != 0 || tw_etype(t) > ET_INT32 || tw_etype(t) == ET_CHAR8)
        return false;
    }
  }
  std::unordered_set<uint32_t> nodes;
  if (uint32_t h = sys[SW_SYSPTR0 + SP_CONST_TREE]; is_pocket_ref(h)) {
    if (type_word(st(h)) != CONST_HOLDER_TW) return false;
    std::vector<uint32_t> todo{W(st(h), 3)};
    while (!todo.empty()) {
      uint32_t n = todo.back();
      todo.pop_back();
      if (!n) continue;
      if (!is_pocket_ref(n)) return false;
      // The balance lives in bits 25 and 26.
      if ((type_word(st(n)) & ~(3u << 25)) != CONST_NODE_TW || !nodes.insert(n).second) return false;
      if (!is_pocket_ref(W(st(n), 5))) return false;
      todo.push_back(W(st(n), 3));
      todo.push_back(W(st(n), 4));
    }
  }
  if (uint32_t l = sys[SW_SYSPTR0 + SP_CONST_LIST]; is_pocket_ref(l)) {
    if (kind_at(l) != KIND_LIST) return false;
    for (uint32_t i = 0, n = tw_list_count(type_word(st(l))); i < n; ++i) {
      uint32_t x = W(st(l), 3 + i);
      if (is_pocket_ref(x) && !nodes.count(x)) return false;
    }
  }
  return true;
}

struct Reader {
  virtual ~Reader() = default;
  virtual bool read(void* dst, size_t n) = 0;
  virtual uint64_t size() const = 0;
  // n bytes from at; false when the file is shorter.
  virtual bool peek(uint64_t at, void* dst, size_t n) const = 0;
  // Whether the bytes from `at` to the end are an aplcore's text block: the
  // image before them is read, the text passed over.
  bool aplcore_text_at(uint64_t at) const {
    char head[sizeof kAplcoreText - 1];
    return peek(at, head, sizeof head) && std::memcmp(head, kAplcoreText, sizeof head) == 0;
  }
  // Whether the bytes from `at` are the rest of an aplcore: its further
  // records (each a header with its number, 10 to 30 but not the main
  // image's, and the words that follow), then the text block.
  bool aplcore_rest_at(uint64_t at) const {
    for (int k = 0; k < 64; ++k) {
      if (aplcore_text_at(at)) return true;
      uint8_t head[WS_HEADER_BYTES];
      if (!peek(at, head, sizeof head) || head[0] != WS_MAGIC || head[1] != WS_KIND_WORKSPACE || head[2] < 10 ||
          head[2] > 30 || head[2] == (WS_VERSION >> 8))
        return false;
      uint32_t words;
      std::memcpy(&words, head + 4, 4);
      at += WS_HEADER_BYTES + 4ull * words;
    }
    return false;
  }
};

struct FileReader : Reader {
  int fd;
  uint64_t bytes;
  bool read(void* dst, size_t n) override {
    auto* p = static_cast<uint8_t*>(dst);
    while (n) {
      long r = platform::os_read(fd, p, n < WRITE_PIECE ? n : WRITE_PIECE);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  uint64_t size() const override { return bytes; }
  bool peek(uint64_t at, void* dst, size_t k) const override {
    if (at > bytes || bytes - at < k) return false;
    return platform::os_pread(fd, dst, k, at) == static_cast<long>(k);
  }
};

struct MemReader : Reader {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  bool read(void* dst, size_t k) override {
    if (k > n - pos) return false;
    std::memcpy(dst, p + pos, k);
    pos += k;
    return true;
  }
  uint64_t size() const override { return n; }
  bool peek(uint64_t at, void* dst, size_t k) const override {
    if (at > n || n - at < k) return false;
    std::memcpy(dst, p + at, k);
    return true;
  }
};

// Adds delta to every reference of the staged blocks.
void staged_shift(Ref at, uint32_t words, int64_t delta) {
  auto add = [](Ref field, void* cp) {
    W(field, 0) = static_cast<uint32_t>(W(field, 0) + *static_cast<const int64_t*>(cp));
  };
  for (Ref b = at; b < at + 4 * words;) {
    int32_t sw = size_word(b);
    if (sw < 0) pocket_children(add, &delta, b);
    b += 4 * static_cast<uint32_t>(sw < 0 ? -sw : sw);
  }
}

// Whether the table of this root (a symbol node named U+FFFF with no right
// link) is a threaded tree of symbol nodes whose in-order walk comes back
// to the root within `limit` nodes.
bool table_sound(Ref root, uint32_t limit) {
  auto node = [](Ref x) {
    return is_pocket_ref(x) && tw_kind(type_word(x)) == KIND_SYMBOL && (type_word(x) & ~(3u << 25)) != CONST_NODE_TW;
  };
  auto leftmost = [&](Ref x, uint32_t* steps) {
    while (node(x) && W(x, 3) && ++*steps <= limit) x = W(x, 3);
    return x;
  };
  uint32_t steps = 0;
  if (!W(root, 3)) return true;
  for (Ref x = leftmost(W(root, 3), &steps); x != root;) {
    if (!node(x) || ++steps > limit) return false;
    x = type_word(x) & SYM_THREAD ? W(x, 4) : leftmost(W(x, 4), &steps);
  }
  return true;
}

// Every symbol table of the staged blocks put in order of its names again
// (converted names need not keep the order they had). false when a table
// is not a sound tree.
bool tables_resort(Ref at, uint32_t words, uint32_t base) {
  int64_t delta = static_cast<int64_t>(at) - static_cast<int64_t>(base);
  staged_shift(at, words, delta);
  bool ok = true;
  for (Ref b = at; ok && b < at + 4 * words;) {
    int32_t sw = size_word(b);
    uint32_t t = type_word(b);
    if (sw < 0 && tw_kind(t) == KIND_SYMBOL && (t & ~(3u << 25)) != CONST_NODE_TW && symbol_is_root(b) &&
        symbol_text(b) == u"\uFFFF") {
      ok = table_sound(b, words / 3);
      if (ok) symtab_resort(b);
    }
    b += 4 * static_cast<uint32_t>(sw < 0 ? -sw : sw);
  }
  staged_shift(at, words, -delta);
  return ok;
}

// Reads, checks and stages an image: its arena words in the spare area,
// its system block in st->sys.
int stage_from(Reader& in, StagedImage* st, uint8_t kind = WS_KIND_WORKSPACE) {
  uint8_t head[WS_HEADER_BYTES];
  if (in.size() < 40 || !in.read(head, sizeof head) || head[0] != WS_MAGIC) return WSR_NOT_A_WS;
  if (head[1] != kind) return WSR_NOT_A_WS;
  uint32_t version = head[2] << 8 | head[3];
  if (version < 0x0700) return WSR_TOO_OLD;
  if (version > WS_VERSION) return WSR_LATER_VERSION;
  // A version between that has no upgrade step of its own.
  if (!ws_version_known(version)) return WSR_NO_UPGRADE;
  st->version = version;
  // Images of the other byte order or with 64-bit words (or both) are
  // converted, and so are the characters of a classic image; other
  // architectures are not read. (Bit 4 only asks for
  // a compaction, which the staging checks make needless; an old-style byte
  // above 15 has no meaning.)
  if ((head[7] & 0x08) && head[7] > 15) return WSR_OTHER_ARCH;
  uint8_t differs = arch_byte_map(head[7]) ^ WS_ARCH;
  if (differs & ~0xB4) return WSR_OTHER_ARCH;
  bool swap = differs & 0x80, wide = differs & 0x20, classic = differs & 0x04;
  // The characters of a classic image are positions of the atomic vector,
  // taken through the translation in force now.
  uint32_t codes[256];
  if (classic) {
    if (avu_check()) {
      AvuPush avu;
      std::memcpy(codes, avu.block()->codes, sizeof codes);
    } else {
      std::copy(std::begin(kDefaultAvu), std::end(kDefaultAvu), codes);
    }
  }
  uint32_t slot = wide ? 8 : 4;
  uint32_t base;
  std::memcpy(&base, head + 8, 4);
  if (swap) base = __builtin_bswap32(base);
  uint32_t* sys = st->sys;
  std::memcpy(sys, wp(SYSBLOCK), 4 * SYSAREA_WORDS);
  if (wide) {
    uint8_t more[4], stored[8 * WS_SYS_WORDS];
    if (!in.read(more, 4) || !in.read(stored, sizeof stored)) return WSR_NOT_A_WS;
    // The base is a 64-bit number: its low half comes last in the other
    // byte order.
    if (swap) {
      std::memcpy(&base, more, 4);
      base = __builtin_bswap32(base);
    }
    narrow_image_sysblock(stored, sys, WS_SYS_WORDS, swap);
  } else if (!in.read(sys, 4 * WS_SYS_WORDS)) {
    return WSR_NOT_A_WS;
  }
  if (swap) swap_image_sysblock(sys, WS_SYS_WORDS);
  uint64_t total = static_cast<uint64_t>(-static_cast<int64_t>(static_cast<int32_t>(sys[0])));
  if (static_cast<int32_t>(sys[0]) >= 0 || sys[1] != WS_SYS_WORDS || total <= WS_SYS_WORDS ||
      (WS_HEADER_BYTES + (wide ? 4 : 0) + slot * total != in.size() &&
       (wide || swap || !in.aplcore_rest_at(WS_HEADER_BYTES + 4 * total))))
    return WSR_NOT_A_WS;
  // A slot of a wide image is two words here.
  uint64_t words = (total - WS_SYS_WORDS) * (slot / 4);
  uint64_t bytes = 4 * words;
  if (bytes + LOAD_HEADROOM > g_maxws) return WSR_TOO_LARGE;
  if (base < IMMEDIATE_LIMIT || base + bytes + 4 > 0xFFFFFFFFull || (base & 15) != 0) return WSR_NOT_A_WS;
  // A classic image grows as it is converted: its characters and names
  // take two bytes each at most, blocks up to three words of alignment.
  uint64_t room = classic ? std::min<uint64_t>(4 * bytes, g_maxws) : bytes;
  Ref at = stage_area_take(room + 4 * (STAGE_SLACK_WORDS + 1));
  if (!at) return WSR_NO_RESOURCES;
  st->at = at;
  g_stage_held = true;
  st->words = static_cast<uint32_t>(words);
  st->base = base;
  Staged s{at, static_cast<uint32_t>(words), base, {}};
  // An image of this machine's form is walked block by block as it is read,
  // each piece while it is still in the cache.
  const bool as_read = !wide && !swap && !classic;
  for (uint64_t done = 0; done < bytes;) {
    uint64_t k = std::min<uint64_t>(bytes - done, READ_PIECE);
    if (WsInterruptsDeferred::stop()) return WSR_INTERRUPTED;
    if (!in.read(wp(at + static_cast<Ref>(done)), k)) return WSR_NOT_A_WS;
    done += k;
    if (g_progress_told) g_progress_told->tell(WS_IMAGE_OFFSET + done);
    if (as_read && !s.chain_to(static_cast<uint32_t>(done / 4))) return WSR_NOT_A_WS;
  }
  MovedBlocks moved;
  if (wide && !narrow_image_arena(reinterpret_cast<uint8_t*>(wp(at)), bytes / 8, base, &moved, swap))
    return WSR_NOT_A_WS;
  if (swap && !swap_image_arena(sys, wp(at), static_cast<uint32_t>(words), base, &moved)) return WSR_NOT_A_WS;
  std::memset(wp(at + static_cast<Ref>(bytes)), 0, 4 * (STAGE_SLACK_WORDS + 1));
  if (classic && !classic_token_lines(at, static_cast<uint32_t>(words), base, sys, WS_SYS_WORDS, moved))
    return WSR_NOT_A_WS;
  s.moved = &moved;
  s.aplcore = WS_HEADER_BYTES + (wide ? 4 : 0) + slot * total != in.size();
  s.weak = sys[SW_WEAK_TABLE];
  s.aligned = !classic;
  if (!staged_ok(s, sys) || !roots_typed_ok(s, sys, classic)) return WSR_NOT_A_WS;
  st->handles = s.handles;
  st->ns_flags = s.ns_flags;
  if (classic) {
    uint32_t n = st->words;
    if (!classic_convert(at, &n, static_cast<uint32_t>(room / 4), base, sys, WS_SYS_WORDS, sys_root_word, codes))
      return WSR_TOO_LARGE;
    st->words = n;
    std::memset(wp(at + 4 * n), 0, 4 * (STAGE_SLACK_WORDS + 1));
    MovedBlocks none;
    Staged c{at, n, base, {}};
    c.moved = &none;
    c.weak = sys[SW_WEAK_TABLE];
    if (!staged_ok(c, sys) || !roots_typed_ok(c, sys)) return WSR_NOT_A_WS;
    st->ns_flags |= c.ns_flags;
    if (!tables_resort(at, n, base)) return WSR_NOT_A_WS;
  }
  if (!tables_ok(at, st->words, base)) return WSR_NOT_A_WS;
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w)
    if (slot_address_word(w)) sys[w] = 0;
  sys[0] = static_cast<uint32_t>(-static_cast<int32_t>(WS_SYS_WORDS));
  sys[1] = 0;
  sys[2] = sysw(2);  // the system block's type word is this build's
  return WSR_OK;
}

// With destructors, the instances of the workspace that goes run theirs
// once the image has passed its checks: a refused image leaves the
// workspace as it was, its instances alive.
int load_from(Reader& in, bool destructors) {
  if (g_cur_arena != ARENA_MAIN || g_local_head) return WSR_CANNOT_LOAD;
  StagedImage st;
  if (int r = stage_from(in, &st)) return r;
  // The last moment a load can stop with the workspace as it was.
  if (WsInterruptsDeferred::stop()) return WSR_INTERRUPTED;
  if (destructors && g_ws_before_clear && g_end) {
    g_ws_before_clear();
    if (g_cur_arena != ARENA_MAIN || g_local_head) return WSR_CANNOT_LOAD;
    // The words past the image's own system block are this run's, as the
    // destructors left them.
    std::memcpy(st.sys + WS_SYS_WORDS, wp(SYSBLOCK) + WS_SYS_WORDS, 4 * (SYSAREA_WORDS - WS_SYS_WORDS));
  }
  // The staged image has passed every check the workspace check makes (the
  // block chain, every reference on the start of a used block, the counts
  // balanced), so placing it cannot fail on its content: the workspace is
  // replaced only now, and no copy of it is kept.
  uint64_t bytes = 4ull * (st.words + 1);
  if (bytes + ws_reserve_bytes() > g_maxws) return WSR_TOO_LARGE;
  if (!area_commit(ARENA_MAIN, bytes)) return WSR_NO_RESOURCES;
  // (With no native object in use there is nothing to let go of, and the
  // workspace's words are about to be replaced.)
  if (handles_in_use()) handles_drop_all();
  int saved = g_syserror_trapped;
  g_syserror_trapped = 1;
  int failed = 0;
  // Switched-out threads end while their workspace is still there; what
  // is left of them refers to the one that goes (g_ws_replaced drops it).
  if (g_ws_before_replace) g_ws_before_replace();
  g_parked_locals = 0;
  try {
    ws_image_place(st.base, st.sys, wp(st.at), st.words + 1, true, st.handles);
  } catch (const SysErrorTrap& t) {
    failed = t.number ? t.number : -1;
  }
  g_syserror_trapped = saved;
  if (!failed) g_ws_ns_flags = st.ns_flags;
  if (!failed && g_ws_replaced) g_ws_replaced();
  if (failed) {
    // A check above missed something the engine's own check found: the
    // half-placed image cannot stay, and the old workspace is gone.
    ws_clear_init();
    return WSR_CANNOT_LOAD;
  }
  // The mapped arrays of the workspace that went are held by nothing now.
  if (g_mapped_drop_all) g_mapped_drop_all();
  uint32_t flags = 0;
  if (int r = ws_upgrade(st.version, false, &flags)) {
    ws_clear_init();
    return -r;
  }
  if (flags & UPGRADE_REFIX) ws_refix_all();
  return WSR_OK;
}

}  // namespace

namespace {
bool g_deferring = false;
}  // namespace

WsInterruptsDeferred::WsInterruptsDeferred() : enabled_(g_interrupts_enabled), outer_(g_deferring) {
  g_interrupts_enabled = 0;
  g_deferring = true;
}

WsInterruptsDeferred::~WsInterruptsDeferred() {
  g_interrupts_enabled = enabled_;
  g_deferring = outer_;
  if (outer_) return;
  g_interrupt_pending = 0;
  g_strong_interrupt = 0;
}

bool WsInterruptsDeferred::stop() { return g_deferring && (g_interrupt_pending || g_strong_interrupt); }

namespace {
// The system's error of the last WSR_SYSTEM or WSR_NOT_DURABLE on this thread.
thread_local int t_os_error = 0;
int system_error(int code, int err) {
  t_os_error = err;
  return code;
}
}  // namespace

const char* ws_error_text(int code) {
  thread_local std::string text;
  switch (code) {
    case WSR_SYSTEM: return platform::os_strerror(t_os_error);
    case WSR_NOT_DURABLE:
      text = std::string("Saved, but the folder could not be synchronised (") + platform::os_strerror(t_os_error) +
             "): the file is in place, but may not survive a failure of the system.";
      return text.c_str();
    case -441: return "Mapped files are present";
    case -447: return "Can't save over non-workspace.";
    case -448: return "You would overwrite a file which is not a WS or a SESSION.";
    case -449: return "Can't save - file could not be created.";
    case -450: return "Can't save - limit of open files already reached";
    case -451: return "Can't save - write failed (disk full?).";
    case -452: return "ws not found.";
    case -453: return " is not a ws.";
    case -454: return "ws too large.";
    case -456: return "insufficient resources.";
    case -457: return "this WS requires a later version of the interpreter.";
    case -459: return "Only workspaces saved with version 10.1 or greater\ncan be loaded into Tarvok APL/V";
    case -460: return "Only aplcores/dumps from the same architecture can be loaded.";
    case -461:
      return "Can't load this old a CLASSIC workspace into a UNICODE interpreter\n)LOAD and )SAVE the "
             "workspace with a version 7.0 or later interpreter.";
    case -471: return "Workspace cannot be loaded";
    case -1003: return "interrupted";
    case -44: return "Internal error 44: no upgrade for this workspace's format version";
    default: return ws_guard_text(-code);
  }
}

std::vector<uint8_t> ws_image_bytes(uint8_t kind) {
  build_id_vector_set();
  ImageWriter image(kind);
  std::vector<uint8_t> out(image.bytes());
  MemorySink sink(out.data());
  image.write(sink);
  return out;
}

namespace {

// The file a save replaces, held open from its check until the new image
// has taken its name: the last reference to a large file then goes on a
// thread of its own, as the system takes a while to free its pages.
struct ReplacedFile {
  int fd;
  explicit ReplacedFile(int f) : fd(f) {}
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  ~ReplacedFile() {
    if (fd >= 0) platform::os_close(fd);
  }
  void let_go() {
    if (fd < 0) return;
    auto close = [](void* p) { platform::os_close(static_cast<int>(reinterpret_cast<intptr_t>(p))); };
    if (platform::thread_start(close, reinterpret_cast<void*>(static_cast<intptr_t>(fd)), 64u << 10) == 0) fd = -1;
  }
};

// Images a save left beside the target when its process was killed before
// the rename: "NAME.PID.K.tmp" (as ws_save names them) whose process is
// gone. One of this process's own id is no save in progress either: a save
// runs to its end or removes its file before the next begins.
void stale_temporaries_remove(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  std::string base = platform::utf16_to_utf8(slash == std::u16string::npos ? path.c_str() : path.c_str() + slash + 1);
  std::u16string dir = folder_of(path);
  // Digits without a leading zero (a lone 0 allowed), at most `most` of them.
  auto number = [](const char*& s, int most, uint64_t* v) {
    const char* b = s;
    *v = 0;
    while (*s >= '0' && *s <= '9' && s - b < most) *v = *v * 10 + static_cast<uint64_t>(*s++ - '0');
    return s > b && !(*b == '0' && s - b > 1);
  };
  for (const std::string& f : platform::os_list_dir(dir.c_str())) {
    if (f.size() <= base.size() || f.compare(0, base.size(), base) != 0 || f[base.size()] != '.') continue;
    const char* s = f.c_str() + base.size() + 1;
    uint64_t pid, attempt;
    if (!number(s, 10, &pid) || *s++ != '.' || !number(s, 2, &attempt) || std::strcmp(s, ".tmp") != 0) continue;
    if (pid == 0 || pid > 0x7FFFFFFF) continue;
    int p = static_cast<int>(pid);
    if (p != platform::os_process_id() && platform::os_process_alive(p)) continue;
    std::string tail(f.c_str() + base.size());  // ASCII
    platform::os_remove((path + std::u16string(tail.begin(), tail.end())).c_str());
  }
}

}  // namespace

int ws_save(const std::u16string& path, uint8_t kind) {
  if (int refused = ws_guard_check(WSG_MASK_EVERY)) return -refused;
  // Owners drop what must not be saved; a session file is no workspace.
  if (kind != WS_KIND_SESSION) run_event_hooks(EV_WS_SAVE);
  uint32_t mode = 0666 & ~platform::os_umask();
  ReplacedFile old(platform::os_open_regular(path.c_str()));
  // What is there and is not a file (a fifo, a device) is not replaced, nor
  // what cannot be opened to be checked (only a missing file is new).
  if (old.fd < 0 && errno == EINVAL) return WSR_NOT_WS_OVERWRITE;
  if (old.fd < 0 && (errno == EMFILE || errno == ENFILE)) return WSR_TOO_MANY_FILES;
  if (old.fd < 0 && (errno == EACCES || errno == EPERM || errno == ENOTDIR)) return WSR_CANT_CREATE;
  if (old.fd < 0 && errno != ENOENT) return system_error(WSR_SYSTEM, errno);
  if (old.fd >= 0) {
    uint8_t h[4];
    long got = platform::os_read(old.fd, h, 4);
    platform::FileStat st{};
    // The new image keeps the mode of the file it replaces.
    if (platform::os_fstat(old.fd, &st) != 0) return system_error(WSR_SYSTEM, errno);
    mode = st.mode & 07777;
    if (got < 4 || h[0] != WS_MAGIC) return WSR_NOT_WS_OVERWRITE;
    if (h[1] != 3 && h[1] != 4 && h[1] != 7) return WSR_NOT_WS_KIND;
  }
  stale_temporaries_remove(path);
  // A new file beside the target, renamed over it once it is complete.
  std::u16string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string tag = "." + std::to_string(platform::os_process_id()) + "." + std::to_string(attempt) + ".tmp";
    tmp = path + std::u16string(tag.begin(), tag.end());
    fd = platform::os_open(tmp.c_str(), platform::FO_WRONLY | platform::FO_CREAT | platform::FO_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? WSR_TOO_MANY_FILES : WSR_CANT_CREATE;
  build_id_vector_set();
  ImageWriter image(kind);
  bool ok, stopped;
  {
    ProgressTold told(image.bytes());
    const ProgressTold* outer = std::exchange(g_progress_told, &told);
    FileSink sink(fd, tmp);
    ok = image.write(sink);
    stopped = sink.stopped();
    g_progress_told = outer;
  }
  if (!ok) return stopped ? WSR_INTERRUPTED : WSR_WRITE_FAILED;  // the file is gone
  // Past this point the save completes: the new image takes the name.
  ok = platform::os_fchmod(fd, mode) == 0 && platform::os_fsync(fd) == 0;
  ok = platform::os_close(fd) == 0 && ok;
  ok = ok && platform::os_rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    platform::os_remove(tmp.c_str());
    return WSR_WRITE_FAILED;
  }
  // The name is the new image's now: a folder that cannot be synchronised
  // is told, the file stays.
  const bool durable = platform::os_fsync_dir(folder_of(path).c_str()) == 0;
  const int err = errno;
  old.let_go();
  return durable ? WSR_OK : system_error(WSR_NOT_DURABLE, err);
}

void ws_set_progress(WsProgress f) { g_ws_progress = f; }

int ws_load(const std::u16string& path, int64_t* mtime) {
  // A fifo or a device is never waited on: it is not a workspace.
  int fd = platform::os_open_regular(path.c_str());
  if (fd < 0) return errno == EINVAL ? WSR_NOT_A_WS : errno == ENOENT || errno == ENOTDIR ? WSR_NOT_FOUND
                                                                                          : system_error(WSR_SYSTEM, errno);
  platform::FileStat st{};
  if (platform::os_fstat(fd, &st) != 0) {
    const int err = errno;
    platform::os_close(fd);
    return system_error(WSR_SYSTEM, err);
  }
  if (platform::stat_is_dir(st)) {
    platform::os_close(fd);
    return WSR_NOT_A_WS;
  }
  FileReader in;
  in.fd = fd;
  in.bytes = st.size;
  int r;
  {
    ProgressTold told(st.size);
    const ProgressTold* outer = std::exchange(g_progress_told, &told);
    r = load_from(in, true);
    g_progress_told = outer;
  }
  platform::os_close(fd);
  if (mtime) *mtime = st.mtime;
  return r;
}

namespace {
void staged_absolute(StagedImage* st);

// A staged image read for copying runs the steps of its version that
// apply to copies.
int staged_upgrade(StagedImage* st) {
  uint32_t flags = 0;
  if (int r = ws_upgrade(st->version, true, &flags)) return -r;
  staged_absolute(st);
  return WSR_OK;
}
}  // namespace

StagedImage::~StagedImage() {
  if (!at) return;
  g_stage_held = false;
  stage_area_give();
}

int ws_stage(const std::u16string& path, StagedImage* st, int64_t* mtime, uint8_t kind) {
  int fd = platform::os_open_regular(path.c_str());
  if (fd < 0) return errno == EINVAL ? WSR_NOT_A_WS : WSR_NOT_FOUND;
  platform::FileStat fs{};
  if (platform::os_fstat(fd, &fs) != 0 || platform::stat_is_dir(fs)) {
    platform::os_close(fd);
    return WSR_NOT_A_WS;
  }
  FileReader in;
  in.fd = fd;
  in.bytes = fs.size;
  int r = stage_from(in, st, kind);
  platform::os_close(fd);
  if (mtime) *mtime = fs.mtime;
  if (r) return r;
  return staged_upgrade(st);
}

int ws_stage_bytes(const uint8_t* data, size_t n, StagedImage* st) {
  MemReader in;
  in.p = data;
  in.n = n;
  if (int r = stage_from(in, st)) return r;
  return staged_upgrade(st);
}

namespace {

// References made absolute where the words lie: readable in place.
void staged_absolute(StagedImage* st) {
  int64_t delta = static_cast<int64_t>(st->at) - static_cast<int64_t>(st->base);
  staged_shift(st->at, st->words, delta);
  for (uint32_t w = 0; w < WS_SYS_WORDS; ++w)
    if (sys_root_word(w) && is_pocket_ref(st->sys[w])) st->sys[w] = static_cast<uint32_t>(st->sys[w] + delta);
}

}  // namespace

int ws_load_bytes(const uint8_t* data, size_t n) {
  MemReader in;
  in.p = data;
  in.n = n;
  return load_from(in, false);
}

bool ws_file_probe(const std::u16string& path) {
  platform::FileStat st{};
  if (platform::os_stat(path.c_str(), &st) != 0 || platform::stat_is_dir(st)) return false;
  int fd = platform::os_open_regular(path.c_str());
  if (fd < 0) return false;
  uint8_t h[40];
  long got = platform::os_read(fd, h, sizeof h);
  platform::os_close(fd);
  if (got < 40 || h[0] != WS_MAGIC || h[1] != WS_KIND_WORKSPACE) return false;
  if (h[2] <= 6) {
    uint8_t nib = h[16] >> 4;
    return nib == 0 || nib >= 12;
  }
  return true;
}

}  // namespace tv
