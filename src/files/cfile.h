// Component files: the file layout, the tie table, the free-space trees,
// the component index, records with their checksums, and the journal.
//
// A file is a header (72 bytes, or 256 with the extended header), then
// records, index blocks and free blocks. Every offset read from a file is
// checked (4-aligned, inside the data area) before it is used. Index blocks
// and free nodes are read through a per-tie block cache for the length of
// one operation; the operation's changes reach the file only when it ends
// (through the journal on a journaled file), so an error part-way leaves the
// file and the tie's header as they were.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/blockio.h"
#include "ws/ws.h"

namespace tv::cfile {

// Header fields (byte offsets, 64-bit layout).
enum HeaderField : uint32_t {
  H_CHECK = 0,
  H_FORMAT = 1,
  H_VERSION = 2,
  H_FLAGS5 = 5,
  H_ARCH = 6,
  H_DEPTH = 7,
  H_INDEX_BASE = 8,
  H_FIRST = 12,
  H_NEXT = 16,
  H_ACCESS_SERIAL = 20,
  H_INDEX_ROOT = 24,
  H_ACCESS_MATRIX = 32,
  H_FREE_ADDR = 40,
  H_FREE_SIZE = 48,
  H_SIZE_LIMIT = 56,
  H_LOCKS = 64,
  H_OWNER = 68,
  H_JOURNAL_OFFSET = 72,
  H_FREE_BASE = 80,
  H_HEADER_LENGTH = 88,
  H_JOURNAL_WORD = 96,
  H_WRITE_SEQ = 104,
  H_CREATOR = 112,
  H_CREATED_S = 120,
  H_CREATED_F = 128,
  H_TRANSACTION_TYPE = 144,
  H_UPDATER = 160,
  H_UPDATED_S = 168,
  H_UPDATED_F = 176,
  H_ALT_HEADER = 184,
  H_TRANSACTION_ID = 192,
  H_FILE_FLAGS = 200,
};

// The geometry of 64-bit files; 32-bit files (small span) have their own
// (Tie::node_size and the rest). Everything held in memory (the header, free
// nodes, index blocks) is in the 64-bit form: a 32-bit file is widened when
// read and narrowed when written.
constexpr uint32_t BASIC_HEADER = 72;
constexpr uint32_t EXTENDED_HEADER = 256;
constexpr uint32_t RECORD_HEADER = 24;
constexpr uint32_t NODE_SIZE = 48;
constexpr uint32_t BLOCK_SIZE = 128;
constexpr uint32_t TRAILER_SIZE = 80;
// The most bytes a buffer kept from one operation to the next may hold.
constexpr uint64_t kKeptBuffer = 64u << 10;

// A buffer kept from one call to the next: taken from its home for the
// call (a call made meanwhile finds none there and uses one of its own),
// given back at the end when it holds at most kKeptBuffer bytes.
template <class T>
class KeptBuffer {
 public:
  explicit KeptBuffer(std::vector<T>& home) : home_(home) {
    v.swap(home_);
    v.clear();
  }
  ~KeptBuffer() {
    if (v.capacity() * sizeof(T) <= kKeptBuffer && home_.capacity() == 0) v.swap(home_);
  }
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;
  std::vector<T> v;

 private:
  std::vector<T>& home_;
};
constexpr uint32_t SMALL_BASIC_HEADER = 52;
constexpr uint32_t SMALL_EXTENDED_HEADER = 144;
// The format codes of external-variable files (32-bit, no checksums, no
// journal).
constexpr int XVAR_CODE = 2;
constexpr int XVAR_CODE_ALT = 6;
constexpr uint8_t ARCH_BYTE = 0x94;
constexpr uint8_t NASCENT_CODE = 21;
constexpr int MAX_TIES = 512;
constexpr uint32_t MAX_DEPTH = 8;
// A compressed component's body starts with the wrap marker, then a 16-byte
// compression header (uint64 length 16, uint32 flags with bit 0
// "compressed", uint32 reserved 0): six words in all. The marker's first
// word is a record length no body can satisfy, so the plain reader never
// takes a wrapped body for an array.
constexpr uint32_t WRAP_MARK[2] = {0x7FFFFFFEu, 0x50415257u};
constexpr size_t WRAP_WORDS = 6;

// Lock bytes, from the header's lock area.
enum LockByte : int { LB_TIE = 0, LB_UPDATE = 1, LB_HOLD = 2, LB_SHARE = 3 };

// Format codes: decode to B, S, C, J (false when the code has no layout).
struct Props {
  int B, S, C, J;
};
bool format_decode(int code, Props* out);
int format_encode(const Props& p);  // -1: no code

// The checksum of the records (sums from 0xFFFF, or from 0 when zero).
uint32_t checksum(const uint8_t* p, size_t n, bool zero_start = false);
// The same over runs of bytes added one after another (each a multiple of 4).
struct Checksum {
  uint32_t s1, s2, k = 0;
  explicit Checksum(bool zero_start = false) : s1(zero_start ? 0 : 0xFFFF), s2(s1) {}
  void add(const uint8_t* p, size_t n);
  uint32_t value() const;

 private:
  void add_words(const uint8_t* p, size_t n);
};

// The free node of the two trees: t = 0 by address, t = 1 by size.
struct FreeNode {
  uint64_t size;
  uint64_t left[2], right[2];
  uint8_t bal[2];  // 0 left taller, 1 right taller, 2 even
  uint64_t equal;  // 0 none; all ones: a chain member
};

// One cached index block or free node.
struct CacheEntry {
  bool is_node;
  bool dirty;
  uint64_t slots[16];  // index block
  FreeNode node;
  FreeNode as_read;
};

// The bytes held back of a block written by the current operation: len
// bytes for offset at, kept in the tie's deferred_bytes from byte from.
struct DeferredHead {
  uint64_t at, from, len;
};

enum TieMode : uint8_t { TM_EXCLUSIVE = 0, TM_SHARED = 1, TM_CONCURRENT = 2 };

struct Tie {
  int32_t number = 0;
  int32_t pass = 0;
  int fd = -1;
  TieMode mode = TM_EXCLUSIVE;
  bool read_only = false;
  bool frozen = false;
  bool held = false;
  bool nascent = false;
  bool extended = false;
  bool transaction_tie = false;  // the tie belongs to the running transaction
  // The file is in the other byte order ("E"): its numbers are swapped on
  // the way in and out. A 32-bit file of that order is never written.
  bool swapped = false;
  bool arch_read_only = false;
  // The file of an external variable (tie number -1): its owner's record
  // number; a temporary one is removed when it is untied.
  uint32_t xvar = 0;
  bool temporary = false;
  int C = 0, J = 0;
  uint32_t header_size = BASIC_HEADER;
  // The file's geometry: 64-bit offsets or 32-bit ones.
  bool wide = true;
  uint32_t node_size = NODE_SIZE, block_size = BLOCK_SIZE, rec_header = RECORD_HEADER,
           trailer_size = TRAILER_SIZE, lock_at = H_LOCKS;
  uint32_t owner = 0;
  int32_t access_code = -1;
  uint32_t access_serial_seen = 0;
  // The interpreter's user number, once an operation has asked for it.
  int user = 0;
  bool user_known = false;
  std::u32string name;
  platform::LockTable locks;
  uint8_t header[EXTENDED_HEADER] = {};
  // The lock bytes as the file holds them (the header keeps zeros there):
  // the header is written back in one piece with these bytes unchanged.
  uint8_t lock_bytes[4] = {};
  // Operation state.
  bool in_op = false;
  bool writing = false;
  bool header_dirty = false;
  // The journal mark (its offset) of a commit whose blocks are all in place,
  // left in the file's header (cleared when the header is next written).
  uint64_t mark_left = 0;
  // The record head a quick commit left to the next one (pending_at, its
  // first node_size bytes), with the bytes after it that the commit put in
  // place: the journal its mark names holds the head, so the next commit's
  // one write may begin with it when its record follows. Written before
  // anything could overwrite that journal or read the record, and before
  // the mark is cleared.
  std::vector<uint8_t> pending;
  uint64_t pending_at = 0;
  // The system's error of a flush to disk that failed once the blocks were
  // in place: the operation completes and then reports it.
  int flush_error = 0;
  uint8_t saved[EXTENDED_HEADER] = {};
  std::unordered_map<uint64_t, CacheEntry> cache;
  std::vector<uint64_t> cache_order;  // the dirty entries, in the order they became so
  // The entries found last, by a hash of their offsets (an entry stays in
  // place until it is erased): an operation looks up the same few blocks
  // again and again.
  static constexpr int kRecentBits = 6;
  std::pair<uint64_t, CacheEntry*> recent[1 << kRecentBits] = {};
  // An exclusive tie keeps the blocks of one operation for the next (no
  // other tie can change the file): reads and appends need not read the
  // index path and the tail node again. Only operations that go through the
  // cache alone keep it (kept_op); any other empties it first.
  bool kept_op = false;
  bool cache_kept = false;
  // The index block that holds the slots of positions leaf_hi·16 to
  // leaf_hi·16+15, found under root leaf_root of depth leaf_depth while the
  // blocks' generation was leaf_gen: the generation moves on whenever the
  // cache is emptied, an entry leaves it or an index block changes (other
  // than by a slot of that leaf), so a path found once serves the next
  // reads and appends near it.
  uint64_t block_gen = 1, leaf_gen = 0, leaf_hi = 0, leaf_root = 0, leaf_blk = 0;
  uint32_t leaf_depth = 0;
  // The first bytes of the blocks this operation wrote, held back until it
  // commits: until then the free node that heads the block on disk stays
  // intact, so an operation abandoned part-way leaves the free trees whole.
  // An unjournaled file holds a small block whole, to be written at once
  // with the free node that follows it.
  std::vector<DeferredHead> deferred;
  std::vector<uint8_t> deferred_bytes;
  // The held-back pieces by offset, built when the operation reads or
  // changes bytes it has written (deferred_indexed: the pieces entered).
  std::map<uint64_t, size_t> deferred_at;
  size_t deferred_indexed = 0;
  // The file's size as the tie last knew it. A shared tie's read starts
  // without asking (size_stale): an offset that seems to lie past it asks
  // again before it counts as damage.
  mutable int64_t file_size = 0;
  mutable bool size_stale = false;
  // The view of the file an exclusive tie whose commits take few writes
  // keeps (view_len bytes from the start: a window past the file's end).
  // The blocks such a commit puts in place behind its one write, and what
  // the tie reads, go through it; only bytes below file_size are touched.
  uint8_t* view = nullptr;
  uint64_t view_len = 0;
  bool view_refused = false;
  // The length of the record ⎕FREAD read last (at most 4096): the bytes the
  // next read takes first.
  uint32_t read_guess = 0;

  uint64_t h64(uint32_t at) const;
  uint32_t h32(uint32_t at) const;
  void set64(uint32_t at, uint64_t v);
  void set32(uint32_t at, uint32_t v);
};

// A number as the file holds it, from or to this machine's order.
inline uint32_t file32(const Tie& t, uint32_t v) { return t.swapped ? __builtin_bswap32(v) : v; }
inline uint64_t file64(const Tie& t, uint64_t v) { return t.swapped ? __builtin_bswap64(v) : v; }

// The tie table.
Tie* tie_find(int32_t number);
Tie* tie_slot_free();
int32_t tie_lowest_free();
const std::vector<Tie*>& ties_in_use();
// Writes back and closes; drops holds.
void tie_close(Tie& t);
void untie_all();

// The event numbers of the file errors.
enum FileEvent : int {
  FE_TIE = 18,
  FE_ACCESS = 19,
  FE_INDEX = 20,
  FE_FULL = 21,
  FE_NAME = 22,
  FE_DAMAGED = 23,
  FE_TIED = 24,
  FE_SYSTEM = 26,
  FE_NOT_AVAILABLE = 28,
  FE_TIE_QUOTA = 31,
  FE_NO_SPACE = 34,
  FE_COMPONENT_DAMAGED = 38,
};
// Signals a file error after the current operation is abandoned.
[[noreturn]] void fail(int en, int msgno, int line, int oserr = 0);

// Process-wide settings.
extern int g_default_format;        // 14 unless configured
extern bool g_verify_checksums;     // I-beam 3002
// The user stamped on new records: the thread's own (I-beam 3317) or APLNID.
int user_number();
extern uint32_t g_thread_user;
// The transaction identifier (0: none).
extern uint64_t g_transaction_id;
// Whether the file is an external variable's (format code 2 or 6).
inline bool is_xvar_code(int code) { return code == XVAR_CODE || code == XVAR_CODE_ALT; }
// A file name as the platform layer takes it.
std::u16string name_to_u16(const std::u32string& s);

// Creating and tying. name is the resolved file name.
// keep_nascent: the file stays nascent (a copy being filled) until its
// header is written with nascent cleared.
// unicode: the file's bodies hold Unicode characters (U 1), else classic
// ones.
Tie& file_create(const std::u32string& name, int32_t number, int format, uint64_t size_limit,
                 bool keep_nascent = false, bool compress = false, bool unicode = true);
Tie& file_tie(const std::u32string& name, int32_t number, TieMode mode, int32_t pass, bool frozen);

// The bracket of every operation: kind 1 read, 2 write. keep: the
// operation reads and changes index blocks and free nodes only through the
// cache (reads, appends, replacements), so an exclusive tie may keep them.
void begin_op(Tie& t, int kind, bool keep = false);
void end_op(Tie& t);
// Abandons the operation of the tie (error path): the file and the header
// stay as they were before it began.
void abort_op(Tie& t);

// Index: the record offset of component n (0: none), and storing one.
uint64_t index_get(Tie& t, uint64_t position);
void index_set(Tie& t, uint64_t position, uint64_t offset);
void index_append(Tie& t, uint64_t offset);
uint64_t component_position(Tie& t, int64_t n);  // FILE INDEX ERROR outside
// Every component from first to next holds a record: a header whose range
// is more than the file could hold is FILE DAMAGED (before a walk over it).
void span_check(Tie& t);

// Drops the first (front) or last component.
void drop_one(Tie& t, bool front);

// Free space.
uint64_t space_alloc(Tie& t, uint64_t size);
void space_free(Tie& t, uint64_t offset, uint64_t size);
void space_build(Tie& t, uint64_t offset);
// The free block at start gives up its first delta bytes.
void space_take_front(Tie& t, uint64_t start, uint64_t delta);

// Records: the serialised words of an array, written as a new record (its
// offset) or read back (the body's words).
// A placeholder record has seconds 0: reading it fails.
// classic: the body holds characters in the classic form (every record of
// a 32-bit file; a 64-bit record whose writer's architecture byte lacks the
// Unicode bit). Each record keeps the form it was written in, so switching
// a file's U leaves its records readable.
// other_order, wide_words: the writer's byte order or word width differ
// from this machine's (the body is converted when it is read).
struct RecordInfo {
  uint64_t total;
  uint32_t user, seconds, micros;
  bool classic = false;
  bool other_order = false, wide_words = false;
};
// stamp: the writer, time and character form to keep (a copied record),
// else now's and the file's. With over, the record of that many bytes at
// offset over[0] (over[1] bytes) is rewritten in place when the new one has
// exactly its length (on a journaled file only when it lies within one
// 4096-byte page, so that one write makes it whole); the result then is
// over[0].
uint64_t record_write(Tie& t, const std::vector<uint32_t>& body, int32_t number, bool placeholder = false,
                      const RecordInfo* stamp = nullptr, const uint64_t* over = nullptr);
RecordInfo record_info(Tie& t, uint64_t offset);
// The same from the record's header bytes h (at least rec_header of them).
RecordInfo record_info_of(Tie& t, const uint8_t* h, uint64_t offset);
// Reads and checks the record; the body's words into out, its form into
// classic.
void record_read(Tie& t, uint64_t offset, int32_t number, std::vector<uint32_t>& out, bool* classic = nullptr);
// When the record holds one simple array in this system's form (Unicode
// characters), reads it
// straight into a new array in the slot (checked as record_read checks)
// and gives true; else false, with nothing read.
bool record_read_simple(Tie& t, uint64_t offset, int32_t number, Ref slot);
// Checks the record's trailer and checksum (C files); 1 intact.
bool record_verify(Tie& t, uint64_t offset, int32_t number, uint64_t* total);

// Access check for the operation's mask.
void access_check(Tie& t, int32_t pass, int32_t mask);

// Holds.
void hold_release_all();
void hold_acquire(const std::vector<Tie*>& ties, const std::vector<int32_t>& passes);

// The file check: the problem codes, then the damaged component numbers.
// With repair, a damaged file is rebuilt from its intact records and checked
// again; placeholder is the body of the record that stands for a component
// that could not be recovered.
std::vector<int64_t> file_check(Tie& t, bool repair, const std::vector<uint32_t>& placeholder);
// Both free trees well formed (order, balance, chains) and holding the same
// blocks, which go to blocks in address order.
bool free_trees_check(Tie& t, std::vector<std::pair<uint64_t, uint64_t>>* blocks);
void rebuild(Tie& t, const std::vector<uint32_t>& placeholder);
// Rows of 4: start, length, what (-1 header, -2 index block, -3 free, else
// the component number, 0 the access matrix), 0.
std::vector<int64_t> file_map(Tie& t);

// ---- the core's own steps, shared by the operations that restructure a
// file (copying, compaction, conversion) --------------------------------------

// Positioned transfers of the current operation: a short write is the file
// error of the failing write, a short read FILE DAMAGED.
void pwrite_all(Tie& t, const void* p, uint64_t n, uint64_t off, int msgno);
void pread_all(Tie& t, void* p, uint64_t n, uint64_t off);
// A flush to disk that what follows relies on: a failure is the file error
// of a failed write, and the operation is abandoned there.
void flush_before(Tie& t, int msgno, int line);
// The header bytes the file stores.
uint32_t header_length(const Tie& t);
// An offset read from the file: 4-aligned, inside the data area, need bytes.
bool offset_ok(const Tie& t, uint64_t off, uint64_t need);
// n bytes from off lie inside the file.
bool fits(const Tie& t, uint64_t off, uint64_t n);
// The geometry from the format code in the header.
void layout(Tie& t);
// Free nodes and index blocks between the file's form and memory's.
FreeNode node_from_disk(const Tie& t, const uint8_t* p, uint64_t off);
void node_to_disk(const Tie& t, const FreeNode& n, uint8_t* p);
void block_from_disk(const Tie& t, const uint8_t* p, uint64_t* slots);
void block_to_disk(const Tie& t, const uint64_t* slots, uint8_t* p);
// A record's total size from its header (0 when the header is not one).
uint64_t record_total(const Tie& t, const uint8_t* h);
// The 32-bit word at byte at of a record's header, in the order its writer
// used (the writer's architecture byte, or the file's order).
uint32_t record_word(const Tie& t, const uint8_t* h, uint32_t at);
// Where the parts of a record trailer lie.
struct TrailerLayout {
  uint32_t marks, copy_at, number_at, sum_at, seq_at;
};
TrailerLayout trailer_layout(const Tie& t);
void header_read(Tie& t, bool sized = true);
void header_write(Tie& t);
// The header as the file stores it (narrowed for a 32-bit file, in the
// file's byte order).
void header_image(const Tie& t, uint8_t* h);
// Swaps the numbers of a 64-bit header image of the other byte order into
// this machine's (to_memory) or back.
void header_swap(uint8_t* h, bool to_memory);
CacheEntry& cache_get(Tie& t, uint64_t off, bool is_node, bool dirty, bool fresh);
// The cached entry at off, or null.
CacheEntry* cache_find(Tie& t, uint64_t off);
FreeNode& node(Tie& t, uint64_t off, bool dirty = false);
FreeNode& node_new(Tie& t, uint64_t off);
void cache_drop(Tie& t, uint64_t off);
void cache_write_back(Tie& t);
void cache_clear(Tie& t);
// The last free block (the tail).
uint64_t tail_of(Tie& t);
// Commits the operation's changes through the journal (journaled files).
void journal_commit(Tie& t);
// Commits the operation's changes: through the journal, or straight to the
// file (the index blocks and free nodes, the held-back heads, the header).
void op_commit(Tie& t);
// Writes n bytes at off, holding back the first node_size until the
// operation commits (n is at least node_size). The journal carries one
// held-back head: a second block in one operation of a journaled file is an
// internal error (such operations commit after every block).
void block_write(Tie& t, const uint8_t* p, uint64_t n, uint64_t off);
// Changes n bytes at off in the current operation of an unjournaled file:
// in a held-back block they change there; anywhere else they are held back
// as well until the operation commits, so an operation abandoned part-way
// leaves the file as it was. The bytes lie wholly inside one held-back piece
// or outside all of them.
void held_write(Tie& t, const void* p, uint64_t n, uint64_t off);
// Reads n bytes at off as the current operation sees them: the held-back
// bytes over the file's.
void held_read(Tie& t, void* p, uint64_t n, uint64_t off);
// Forgets the held-back pieces.
void deferred_clear(Tie& t);
// Puts the head a quick commit left (Tie::pending) in place.
void pending_flush(Tie& t);
uint64_t now_micros();

// Test hook: TARVOK_CFILE_CRASH_AT=k (or crash_at(k)) kills the process at
// the k-th crash point: each write and flush of a restructuring operation,
// and a journaled commit once its journal is marked in the header.
void crash_point();
void crash_at(long k);
// The same before a journal is marked: TARVOK_CFILE_CRASH_BEFORE_MARK=k (or
// crash_before_mark_at(k)) kills the process at the k-th commit whose first
// write is done and whose mark is not yet in the header.
void crash_point_before_mark();
void crash_before_mark_at(long k);

// ---- restructuring ---------------------------------------------------------
// Moves every used block down and cuts the file after the last one (inside a
// write operation; crash-safe at any journaling level).
void compact(Tie& t);
// Nodes a compaction gathers at a time (bounded memory; tests make it small).
void compact_pool_size(uint32_t nodes);
// Moves the record or index block at off elsewhere; its size.
uint64_t block_relocate(Tie& t, uint64_t off);
// Switches between the basic and the extended header (exclusive ties).
void header_resize(Tie& t, bool extended);
// Gives every record a checksum trailer; the previous C.
int checksums_add(Tie& t);
// A new format code from J, C and B (J lowered to 1 without C).
void format_change(Tie& t, int J, int C, int B);

// Transactions of files with B: at the start of every write operation,
// starts the file's part in the running transaction (a snapshot of the
// header at alternate_header) or ends a finished one (the blocks only the
// snapshot holds are freed).
void transaction_step(Tie& t);
// Before component n changes: index blocks the snapshot shares on its path
// are copied; 1 when the component's record belongs to the snapshot too (it
// must then not be freed).
bool transaction_keep(Tie& t, int64_t n);
// The snapshot's index (for the file check): root, depth, first, next,
// base, access matrix; false when the file holds no transaction.
struct Snapshot {
  uint64_t root, am;
  uint32_t depth, first, next, base;
};
bool snapshot_of(Tie& t, Snapshot* s);

// ---- values (the serialised form of arrays, in the tie's character form) ---
std::vector<uint32_t> value_body(const Tie& t, Ref slot);
void value_from(const Tie& t, std::vector<uint32_t>& words, Ref slot);

}  // namespace tv::cfile
