// Special pockets: materialisation, assignment to the owner, and the arrays
// held in component files (read one level at a time, written back from the
// single changed item down).
#include "ws/special.h"

#include <cstring>

#include "base/error.h"
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

SpecialOwner g_special_owners[SPECIAL_SUBTYPES] = {};
FileArrayOwner g_file_array_owner = {};
bool g_file_array_materialised = false;
uint32_t g_futures_live = 0;
Ref (*g_future_read)(Ref sym) = nullptr;

namespace {

[[noreturn]] void fail(int en, int line) { TV_SIGNAL(en, 0, "special", line); }

// Subtype 0 words.
enum : uint32_t { FA_RECORD = 4, FA_DEPTH = 5, FA_PATH = 6 };

std::vector<uint32_t> path_of(Ref sp) {
  uint32_t k = W(sp, FA_DEPTH);
  std::vector<uint32_t> p(k);
  for (uint32_t i = 0; i < k; ++i) p[i] = W(sp, FA_PATH + i);
  return p;
}

// The value of a file array pocket: the cached one, else read one level.
Ref file_array_value(Ref sp) {
  const FileArrayOwner& o = g_file_array_owner;
  if (!o.read) fail(EN_NONCE, 60);  // no component-file owner
  LocalRoots h(2);  // 0 the special, 1 the value being built
  h.hold(0, sp);
  if (W(sp, 3) && o.stale && o.stale(W(sp, FA_RECORD))) release_word(h.get(0) + 12);
  if (Ref v = W(h.get(0), 3)) {
    if (pocket_kind(v) == KIND_NESTED) g_file_array_materialised = true;
    pocket_ref(v);
    return v;
  }
  std::vector<uint32_t> path = path_of(h.get(0));
  uint32_t rank = 0, shape[15];
  Ref whole = o.read(W(h.get(0), FA_RECORD), path.data(), static_cast<uint32_t>(path.size()), &rank, shape);
  if (whole) {
    h.set(1, whole);
  } else {
    if (rank == FILE_ARRAY_NONE) fail(EN_VALUE, 70);
    if (rank > 15) fail(EN_DOMAIN, 71);
    h.set(1, array_alloc(ET_NESTED, rank, shape));
    uint32_t n = pocket_count(h.get(1));
    if (n == 0) n = 1;  // the prototype
    path.push_back(0);
    for (uint32_t i = 0; i < n; ++i) {
      path.back() = i;
      Ref item = file_array_special(W(h.get(0), FA_RECORD), path.data(), static_cast<uint32_t>(path.size()));
      W(pocket_data(h.get(1)), i) = item;
    }
    g_file_array_materialised = true;
  }
  // The pocket keeps what it read.
  pocket_ref(h.get(1));
  W(h.get(0), 3) = h.get(1);
  return h.take(1);
}

// Subtype 0's release: the whole stored array lets go of its record.
int file_array_release(Ref sp) {
  if (W(sp, FA_DEPTH) == 0 && W(sp, FA_RECORD) && g_file_array_owner.release)
    g_file_array_owner.release(W(sp, FA_RECORD));
  return 0;
}

// ⎕NULL (a kind-10 pocket without the special flag) has no array value.
bool is_null_pocket(Ref p) { return !(type_word(p) & SPECIAL_TW_FLAG) && tw_special_subtype(type_word(p)) == 0; }

}  // namespace

Ref special_alloc(uint32_t words, uint32_t subtype) {
  Ref p = getspace(words);
  std::memset(wp(p) + 1, 0, 4ull * (words - 1));
  W(p, 1) = 1;
  W(p, 2) = KIND_SPECIAL | subtype << 4 | SPECIAL_TW_FLAG;
  return p;
}

Ref file_array_special(uint32_t record, const uint32_t* path, uint32_t depth) {
  Ref p = special_alloc(FA_PATH + depth, SPECIAL_FILE_ARRAY);
  W(p, FA_RECORD) = record;
  W(p, FA_DEPTH) = depth;
  for (uint32_t i = 0; i < depth; ++i) W(p, FA_PATH + i) = path[i];
  return p;
}

void special_resolve(Ref slot, uint32_t code, bool force) {
  Ref sp = W(slot, 0);
  if (!is_special(sp)) return;
  uint32_t st = tw_special_subtype(type_word(sp));
  if (is_null_pocket(sp)) fail(EN_NONCE, 100);  // ⎕NULL is not an array
  if (st >= SPECIAL_SUBTYPES) fail(EN_DOMAIN, 101);
  LocalRoots h(2);  // 0 the special, 1 its value
  h.hold(0, sp);
  switch (st) {
    case SPECIAL_FILE_ARRAY:
      h.set(1, file_array_value(sp));
      break;
    case SPECIAL_PENDING_REF: {
      Ref v = W(sp, 3);
      if (!v) fail(EN_VALUE, 110);
      h.hold(1, v);
      break;
    }
    case SPECIAL_DDE_CONVERSATION:
    case SPECIAL_OLD_MEMBER:
    case SPECIAL_OLDER_MEMBER:
    case SPECIAL_UNUSED:
      fail(EN_DOMAIN, 120);
    case SPECIAL_ERROR:
      TV_SIGNAL(static_cast<int>(W(sp, 4)), 0, "special", 125);
    case SPECIAL_OLE_INDEXED_PROPERTY:
    case SPECIAL_NET_MEMBER_REF:
      return;  // its value needs parameters: the caller sees the pocket unchanged
    case SPECIAL_ISOLATE:
      // An assignment's target through an isolate reads as the isolate's
      // value; the reference's own special has none.
      if (g_special_owners[st].fetch) {
        if (Ref v = g_special_owners[st].fetch(h.get(0), code)) {
          h.set(1, v);
          break;
        }
      }
      if (force) fail(EN_NONCE, 135);
      return;
    case SPECIAL_CLASS_PROPERTY:
      if (code) {
        if (!g_special_owners[st].fetch) fail(EN_NONCE, 130);
        g_special_owners[st].fetch(sp, code);  // the owner takes the whole job
        return;
      }
      [[fallthrough]];
    case SPECIAL_INSTANCE_FILL:
      if (force) fail(EN_NONCE, 135);
      return;
    case SPECIAL_DMX_PROPERTY:
      if (!W(sp, 3)) {
        if (!g_special_owners[st].fetch) fail(EN_NONCE, 140);
        Ref v = g_special_owners[st].fetch(sp, code);
        if (!v) fail(EN_VALUE, 141);
        W(h.get(0), 3) = v;  // computed once, kept
      }
      pocket_ref(W(h.get(0), 3));
      h.set(1, W(h.get(0), 3));
      break;
    default: {
      if (st == SPECIAL_CLASS_EVENT && !W(sp, 4)) fail(EN_VALUE, 150);
      if (!g_special_owners[st].fetch) fail(EN_NONCE, 151);  // the owner is not part of this build
      Ref v = g_special_owners[st].fetch(sp, code);
      if (!v) {
        if (force) fail(EN_NONCE, 152);
        return;
      }
      h.set(1, v);
      break;
    }
  }
  Ref v = h.get(1);
  if (!v) fail(EN_VALUE, 160);
  if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) pocket_squeeze(v);
  // Every slot a caller hands in holds a counted reference.
  slot_set(slot, h.take(1));
}

void special_fetch(Ref slot, uint32_t code) { special_resolve(slot, code, false); }

void special_force_slot(Ref slot) { special_resolve(slot, 0, true); }

void special_force_value(Ref slot) {
  if (is_special(W(slot, 0)) && is_null_pocket(W(slot, 0))) return;
  special_resolve(slot, 0, true);
}

void special_force_arg(Ref slot) {
  Ref sp = W(slot, 0);
  if (is_special(sp) && tw_special_subtype(type_word(sp)) == SPECIAL_FUTURE) {
    special_resolve(slot, 9, false);
    return;
  }
  special_resolve(slot, 0, true);
}

void special_assign(Ref special, uint32_t code) {
  uint32_t st = tw_special_subtype(type_word(special));
  if (!(type_word(special) & SPECIAL_TW_FLAG) && st != SPECIAL_PENDING_REF) fail(EN_DOMAIN, 200);
  switch (st) {
    case SPECIAL_FILE_ARRAY: {
      LocalRoots h(1);
      h.hold(0, special);
      file_array_write(sys_slot(SLOT_RIGHT), h.slot(0));
      return;
    }
    case SPECIAL_GUI_MEMBER:
    case SPECIAL_GUI_MEMBER_RO:
      fail(EN_SYNTAX, 210);
    case SPECIAL_CLASS_PROPERTY:
    case SPECIAL_PROPERTY_SETTER:
      if (!code) return;
      break;
    case SPECIAL_OLE_INDEXED_PROPERTY:
    case SPECIAL_NET_MEMBER_REF:
      return;
    case SPECIAL_ISOLATE:
      if (!code) fail(EN_NONCE, 215);
      break;
    case SPECIAL_SHARED_VAR:
    case SPECIAL_OLE_PROPERTY:
    case SPECIAL_GUI_PROPERTY:
    case SPECIAL_GUI_PROPERTY_EXT:
    case SPECIAL_NET_PROPERTY:
    case SPECIAL_NET_FIELD:
    case SPECIAL_CLASS_EVENT:
    case SPECIAL_MEMBER:
    case SPECIAL_SOCKET_PROPERTY:
    case SPECIAL_DATABOUND:
      break;
    default:
      fail(EN_DOMAIN, 220);  // 1, 3, 11, 15, 16, 21, 22, 24, 25 and above 26
  }
  if (!g_special_owners[st].assign) fail(EN_NONCE, 230);  // the owner is not part of this build
  g_special_owners[st].assign(special, code);
}

// ---------------------------------------------------------------- writing back

namespace {

// Whether item i of a nested value is still the stored item: the subtype 0
// pocket of the same record one level below the path, at position i.
bool item_unchanged(Ref item, uint32_t record, const std::vector<uint32_t>& path, uint32_t i) {
  if (!is_special(item) || type_word(item) != (KIND_SPECIAL | SPECIAL_FILE_ARRAY << 4 | SPECIAL_TW_FLAG)) return false;
  uint32_t k = static_cast<uint32_t>(path.size());
  if (W(item, FA_RECORD) != record || W(item, FA_DEPTH) != k + 1 || W(item, FA_PATH + k) != i) return false;
  for (uint32_t j = 0; j < k; ++j)
    if (W(item, FA_PATH + j) != path[j]) return false;
  return true;
}

// Whether the stored node at the path is nested with the value's shape.
bool stored_shape_same(uint32_t record, const std::vector<uint32_t>& path, Ref v) {
  uint32_t rank = 0, shape[15];
  Ref whole = g_file_array_owner.read(record, path.data(), static_cast<uint32_t>(path.size()), &rank, shape);
  if (whole) {
    pocket_release(whole);
    return false;
  }
  if (rank != pocket_rank(v)) return false;
  return std::memcmp(shape, pocket_shape(v), 4 * rank) == 0;
}

// Replace every special pocket in the value by its value, all the way down
// (the value is unshared where it changes).
void materialise_deep(Ref slot, uint32_t depth) {
  if (depth > 4096) fail(EN_LIMIT, 300);
  if (is_special(W(slot, 0))) {
    special_force_slot(slot);
    if (is_special(W(slot, 0))) fail(EN_DOMAIN, 301);
  }
  Ref v = W(slot, 0);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) return;
  uint32_t n = pocket_count(v);
  if (n == 0) n = 1;  // the prototype
  LocalRoots h(1);
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(W(slot, 0)), i);
    if (!is_pocket_ref(item)) continue;
    bool deeper = is_special(item) || pocket_kind(item) == KIND_NESTED;
    if (!deeper) continue;
    h.hold(0, item);
    materialise_deep(h.slot(0), depth + 1);
    if (h.get(0) == W(pocket_data(W(slot, 0)), i)) continue;
    if (W(W(slot, 0), 1) > 1) pocket_unshare(slot);
    Ref* w = pocket_data_as<Ref>(W(slot, 0)) + i;
    Ref old = *w;
    *w = h.take(0);
    pocket_release(old);
  }
}

// The bytes a (special-free) value takes with everything below it, up to
// the limit.
uint64_t tree_bytes(Ref v, uint64_t limit) {
  uint64_t total = 4ull * block_words(v);
  if (pocket_kind(v) != KIND_NESTED) return total;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i < n && total <= limit; ++i) {
    Ref item = W(pocket_data(v), i);
    if (is_pocket_ref(item) && kind_is_array(pocket_kind(item))) total += tree_bytes(item, limit - total);
  }
  return total;
}

void write_tree(uint32_t record, Ref slot, std::vector<uint32_t>& path) {
  const FileArrayOwner& o = g_file_array_owner;
  Ref v = W(slot, 0);
  uint32_t d = static_cast<uint32_t>(path.size());
  if (pocket_kind(v) != KIND_NESTED || pocket_count(v) == 0 || tree_bytes(v, FILE_ARRAY_WHOLE_BYTES) <= FILE_ARRAY_WHOLE_BYTES) {
    o.write_whole(record, slot, path.data(), d);
    return;
  }
  o.write_node(record, slot, path.data(), d);
  LocalRoots h(1);
  uint32_t n = pocket_count(W(slot, 0));
  path.push_back(0);
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(W(slot, 0)), i);
    h.hold(0, item);
    path.back() = i;
    write_tree(record, h.slot(0), path);
  }
  path.pop_back();
}

}  // namespace

void special_force_deep(Ref slot) { materialise_deep(slot, 0); }

void file_array_write(Ref value_slot, Ref target_slot) {
  const FileArrayOwner& o = g_file_array_owner;
  if (!o.read || !o.begin || !o.write_node || !o.write_whole || !o.finish) fail(EN_NONCE, 400);
  LocalRoots h(2);  // 0 the value to write, 1 the target pocket
  pocket_ref(W(value_slot, 0));
  h.set(0, W(value_slot, 0));
  pocket_ref(W(target_slot, 0));
  h.set(1, W(target_slot, 0));
  Ref t = h.get(1);
  uint32_t record = W(t, FA_RECORD);
  std::vector<uint32_t> path = path_of(t);
  // Descent: while the value is nested with the stored shape, and exactly one
  // of its items is not the stored item, that item is all there is to write.
  // The shapes are compared first: a value without items over a stored
  // non-empty array has no item to compare and is written as it is.
  for (;;) {
    Ref v = h.get(0);
    if (v == h.get(1)) return;  // the stored array itself
    if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED || pocket_count(v) == 0) break;
    if (!stored_shape_same(record, path, h.get(0))) break;
    v = h.get(0);
    uint32_t n = pocket_count(v), changed = 0, which = 0;
    for (uint32_t i = 0; i < n && changed < 2; ++i)
      if (!item_unchanged(W(pocket_data(v), i), record, path, i)) ++changed, which = i;
    if (changed == 0) return;  // nothing differs from what is stored
    if (changed > 1) break;
    Ref item = W(pocket_data(v), which);
    h.hold(0, item);
    path.push_back(which);
  }
  materialise_deep(h.slot(0), 0);
  o.begin(record);
  write_tree(record, h.slot(0), path);
  o.finish(record);
  // What the target read before is out of date.
  release_word(h.get(1) + 12);
}

[[gnu::cold]] void special_install() {
  g_acc_special_force = special_force_slot;
  g_special_release[SPECIAL_FILE_ARRAY].fn = file_array_release;
}

}  // namespace tv
