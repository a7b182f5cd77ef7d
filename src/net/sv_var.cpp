// Shared variables: ⎕SVO ⎕SVC ⎕SVQ ⎕SVR ⎕SVS, and the names whose value is
// a shared variable (special pockets of subtype 2: words 3 to 6 empty, word
// 7 the record's number). Reading such a name gives the value known here,
// asked of the partner when only the partner knows it; assigning it sends
// the value; letting go of the pocket retracts the variable.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "base/error.h"
#include "engine/events.h"
#include "fndef/scan.h"
#include "net/sv.h"
#include "net/tcp.h"
#include "net/xfmt.h"
#include "text/serial.h"
#include "platform/eventloop.h"
#include "platform/svsock.h"
#include "platform/utf8.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::net::sv {

std::map<uint32_t, Var> g_vars;

Var* var_find(uint32_t id) {
  auto it = g_vars.find(id);
  return it == g_vars.end() ? nullptr : &it->second;
}

namespace {

// Word 8 holds the process id: a pocket saved with a workspace and loaded
// by another process names no record of this one.
constexpr uint32_t SV_WORDS = 9, SV_ID = 7, SV_PROCESS = 8;
constexpr uint32_t SV_TYPE = KIND_SPECIAL | SPECIAL_SHARED_VAR << 4 | SPECIAL_TW_FLAG;
uint32_t g_next_id = 1;

[[noreturn]] void err(int en, int line) { TV_SIGNAL(en, 0, "sv", line); }

// The record behind a value, or 0.
uint32_t var_id(Ref v) {
  if (!is_pocket_ref(v) || type_word(v) != SV_TYPE || block_words(v) < SV_WORDS) return 0;
  uint32_t id = W(v, SV_ID);
  if (W(v, SV_PROCESS) != static_cast<uint32_t>(svsock::own_pid())) return 0;
  return var_find(id) ? id : 0;
}

// Bits 0 and 1 exchanged, and bits 2 and 3: the partner's point of view.
uint8_t swap_view(uint32_t b) { return static_cast<uint8_t>((b & 5) << 1 | (b & 10) >> 1); }

int degree(const Var& v) { return v.conn && link_open(v.conn) ? 2 : 1; }
bool coupled(const Var& v) { return v.conn && link_open(v.conn); }
uint8_t in_effect(const Var& v) { return v.mine | v.theirs; }

// ---- values in format row 0: an 8-byte header (0, the architecture code
// as a big-endian word), then the serialised form.
std::string value_bytes(Ref slot) { return xfmt::write(xfmt::ROW_TARVOK2011, slot); }

// ---- waits
int64_t long_wait() { return loop::kNever; }

bool ack_done(uint32_t id) {
  Var* v = var_find(id);
  return !v || !coupled(*v) || v->got_ack;
}
bool reply_done(uint32_t id) {
  Var* v = var_find(id);
  return !v || !coupled(*v) || v->got_reply || v->got_ack;
}
bool partner_set(uint32_t id) {
  Var* v = var_find(id);
  return !v || !coupled(*v) || v->state == 5;
}
bool partner_used(uint32_t id) {
  Var* v = var_find(id);
  return !v || !coupled(*v) || v->state != 10;
}

// Send and wait for the acknowledgement; whether it was positive.
bool send_acked(uint32_t id, uint16_t verb, uint16_t format, uint32_t flags, const std::string& data) {
  Var* v = var_find(id);
  v->waiting_ack = true;
  v->got_ack = false;
  link_send(v->conn, verb, format, flags, v->item, data);
  link_wait(ack_done, id, long_wait());
  v = var_find(id);
  if (!v) return false;
  v->waiting_ack = false;
  return v->got_ack && v->ack_positive;
}

// Ask the partner for the value in the link's format and wait for the
// reply (data, or a refusal); whether data came.
bool request_value(uint32_t id, uint16_t format) {
  Var* v = var_find(id);
  v->waiting_reply = true;
  v->got_reply = v->got_ack = false;
  link_send(v->conn, V_REQUEST, format, 0, v->item, "");
  link_wait(reply_done, id, long_wait());
  v = var_find(id);
  if (!v) return false;
  v->waiting_reply = false;
  // An acknowledgement in place of data, positive or not, is a refusal.
  return v->got_reply;
}

// The value known here sent to the partner (bytes in the link's format).
// A server's advise link sends its update as the link asked: a warm link
// only the notice (the partner asks for the value when it uses it), a link
// that asks no acknowledgement counts it as used.
void send_value(Var& v, const std::string& bytes) {
  if (!coupled(v) || !v.has_value) return;
  v.state = 10;
  bool foreign_link = v.server && v.format != xfmt::ROW_TARVOK2011;
  uint32_t flags = F_RELEASE | (!foreign_link || v.advise_ackreq ? F_ACKREQ : 0);
  link_send(v.conn, v.server ? V_DATA : V_POKE, v.format, flags, v.item, v.server && v.warm ? std::string() : bytes);
  if (!(flags & F_ACKREQ)) v.state = 3;
}

// The value known here in the row's form; false when it has none there.
bool held_in_row(const Var& v, int row, std::string* out) {
  if (row == v.value_row) {
    *out = v.value;
    return true;
  }
  if (!xfmt::row_writable(row)) return false;
  LocalRoots val(1);
  try {
    QuietErrors q;
    val.set(0, value_of(v.value_row, v.value));
    *out = xfmt::write(row, val.slot(0));
  } catch (const AplError&) {
    return false;
  }
  return true;
}

// The value in the slot in the link's format.
std::string link_bytes(const Var& v, Ref slot) {
  return v.format == xfmt::ROW_TARVOK2011 ? value_bytes(slot) : xfmt::write(v.format, slot);
}

// ---- reference and assignment

Ref reference(uint32_t id) {
  link_poll();
  Var* v = var_find(id);
  if (!v) err(EN_VALUE, __LINE__);
  if (coupled(*v) && (in_effect(*v) & 2) && v->state != 5) link_wait(partner_set, id, long_wait());
  v = var_find(id);
  if (v->exec) {
    Ref z = pocket_alloc(ET_BOOLEAN, 0, 1);
    pocket_data_as<uint8_t>(z)[0] = v->exec_result == 2 ? 0x80 : 0;
    return z;
  }
  // A value obtained by request is asked for again at each use (the
  // partner gives no notice of changes); the one known here serves when
  // the partner has none.
  if ((!v->has_value || v->link == 3) && coupled(*v)) {
    request_value(id, v->format);
    v = var_find(id);
  }
  if (!v->has_value) err(EN_VALUE, __LINE__);
  std::string bytes = v->value;
  int row = v->value_row;
  if (v->state == 5 && coupled(*v)) {
    v->state = 3;
    if (v->format == xfmt::ROW_TARVOK2011) link_send(v->conn, V_STATE, 0, swap_view(3), v->item, "");
  }
  return value_of(row, bytes);
}

// The value in the right-argument slot becomes the variable's.
void assign(uint32_t id) {
  link_poll();
  Var* v = var_find(id);
  if (!v) err(EN_VALUE, __LINE__);
  Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
  if (v->exec) {
    if (!is_simple_char(x) || pocket_rank(x) > 1) err(EN_DOMAIN, __LINE__);
    std::u32string text;
    for (uint32_t i = 0, n = pocket_count(x); i < n; ++i) text.push_back(static_cast<char32_t>(char_at(x, i)));
    if (!coupled(*v)) return;
    v->state = 5;
    bool yes = send_acked(id, V_EXECUTE, 0, 0, utf8_string(text));
    if ((v = var_find(id))) v->exec_result = yes ? 2 : 1;
    return;
  }
  if (coupled(*v) && (in_effect(*v) & 8) && v->state == 10) link_wait(partner_used, id, long_wait());
  std::string bytes = value_bytes(sys_slot(SLOT_RIGHT));
  v = var_find(id);
  std::string sent = v && coupled(*v) && v->format != xfmt::ROW_TARVOK2011 ? link_bytes(*v, sys_slot(SLOT_RIGHT)) : bytes;
  v = var_find(id);
  if (!v) return;
  v->value = std::move(bytes);
  v->value_row = xfmt::ROW_TARVOK2011;
  v->has_value = true;
  send_value(*v, v->format == xfmt::ROW_TARVOK2011 ? v->value : sent);
}

// ---- the special pocket's owner

Ref owner_fetch(Ref sp, uint32_t) {
  uint32_t id = var_id(sp);
  if (!id) err(EN_VALUE, __LINE__);
  return reference(id);
}
void owner_assign(Ref sp, uint32_t) {
  uint32_t id = var_id(sp);
  if (!id) err(EN_VALUE, __LINE__);
  assign(id);
}

void retract(uint32_t id) {
  Var* v = var_find(id);
  if (!v) return;
  // Each conversation carries one variable: it ends with it.
  if (v->conn) link_close(v->conn, true);
  g_vars.erase(id);
}

int owner_release(Ref sp) {
  if (W(sp, 1) >= 1) return 1;
  if (uint32_t id = var_id(sp)) retract(id);
  return 0;
}

int (*g_read_before)(Ref, Ref, uint32_t*) = nullptr;
int read_hook(Ref ns, Ref sym, uint32_t* out) {
  Ref v = W(sym, 5);
  if (!is_pocket_ref(v) || type_word(v) != SV_TYPE) return g_read_before ? g_read_before(ns, sym, out) : 0;
  uint32_t id = var_id(v);
  if (!id) err(EN_VALUE, __LINE__);  // shared in a process that has gone: no value here
  *out = reference(id);
  return CHAIN_VALUE;
}

bool (*g_assign_before)(Ref) = nullptr;
bool assign_hook(Ref sym) {
  uint32_t id = var_id(W(sym, 5));
  if (!id) return g_assign_before && g_assign_before(sym);
  assign(id);
  return true;
}

// ---- arguments

// The rows of a simple character scalar, vector or matrix, blanks dropped at
// the end of each.
std::vector<std::u32string> rows_of(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || (pocket_count(v) && !is_simple_char(v)))
    err(EN_DOMAIN, __LINE__);
  uint32_t rank = pocket_rank(v);
  if (rank > 2) err(EN_RANK, __LINE__);
  uint32_t rows = rank == 2 ? pocket_shape(v)[0] : 1;
  uint32_t cols = rank == 0 ? 1 : pocket_shape(v)[rank - 1];
  std::vector<std::u32string> out(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) out[r].push_back(static_cast<char32_t>(char_at(v, r * cols + c)));
    while (!out[r].empty() && out[r].back() == U' ') out[r].pop_back();
  }
  return out;
}

struct NameRow {
  std::u32string name, surrogate;
};

NameRow parse_name(std::u32string row) {
  size_t a = row.find_first_not_of(U' ');
  if (a == std::u32string::npos) err(EN_DOMAIN, __LINE__);
  row.erase(0, a);
  size_t b = row.find(U' ');
  NameRow n;
  n.name = row.substr(0, b);
  if (b != std::u32string::npos) {
    size_t c = row.find_first_not_of(U' ', b);
    n.surrogate = row.substr(c);
  }
  if (n.surrogate.empty()) n.surrogate = n.name;
  for (char32_t ch : n.surrogate)
    if (ch == 0) err(EN_DOMAIN, __LINE__);
  std::u16string s;
  for (char32_t ch : n.name) {
    if (ch > 0xFFFF) err(EN_DOMAIN, __LINE__);
    s.push_back(static_cast<char16_t>(ch));
  }
  if (s.empty() || s[0] == u'⎕' || name_prefix_length(s.data(), TEXT_W16, s.size()) != s.size())
    err(EN_DOMAIN, __LINE__);
  return n;
}

Ref symbol_of(const std::u32string& name) {
  std::u16string s;
  for (char32_t c : name) s.push_back(static_cast<char16_t>(c));
  return symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 2, symbol_create, 0);
}


// The record of a name, or 0.
uint32_t name_var(const std::u32string& row) {
  NameRow n = parse_name(row);
  Ref sym = symbol_of(n.name);
  return symbol_class(sym) == 2 ? var_id(W(sym, 5)) : 0;
}

Ref small_ints(const std::vector<int>& v) {
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) pocket_data_as<int32_t>(z)[i] = v[i];
  pocket_squeeze(z);
  return z;
}

// names × 4 bits (a vector of 4 for a name given as a vector).
Ref bit_rows(const std::vector<uint8_t>& b, bool vector) {
  Ref z = vector ? pocket_alloc(ET_INT32, 1, 4) : matrix_alloc(ET_INT32, static_cast<uint32_t>(b.size()), 4);
  for (size_t i = 0; i < b.size(); ++i)
    for (int k = 0; k < 4; ++k) pocket_data_as<int32_t>(z)[4 * i + k] = (b[i] >> (3 - k)) & 1;
  pocket_squeeze(z);
  return z;
}

bool is_vector_arg() {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  return is_array_value(r) && pocket_rank(r) < 2;
}

int result(Ref z) {
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

// ---- the offer

// Ask the partner to serve the item: an advise link in format row 0.
int initiate(const std::u32string& p) {
  size_t bar = p.find(U'|');
  return link_initiate(utf8_string(p.substr(0, bar)), utf8_string(p.substr(bar + 1)));
}

// The conversation (0: none) is the variable's. The formats are offered in
// the table's order: an advise link in the first the partner accepts (warm
// in the first format, whose partner is another interpreter: its updates
// are notices and the value is asked for when it is used; hot in others);
// failing that the value asked for, format by format; failing that the
// value known here given, format by format. When nothing is accepted the
// conversation ends (the name stays offered).
void couple(uint32_t id, int conn) {
  Var* v = var_find(id);
  if (!conn || !v) return;
  v->conn = conn;
  if (v->exec) {
    v->link = 3;
    return;
  }
  for (int row = 0; row < xfmt::ROW_COUNT; ++row) {
    uint32_t flags = F_ACKREQ | (row == xfmt::ROW_TARVOK2011 ? F_DEFERUPD : 0);
    if (!send_acked(id, V_ADVISE, static_cast<uint16_t>(row), flags, "")) {
      if (!(v = var_find(id)) || !coupled(*v)) break;
      continue;
    }
    v = var_find(id);
    v->link = 2;
    v->format = static_cast<uint16_t>(row);
    v->state = 5;
    v->has_value = false;  // the partner's value is asked for at the first use
    // Only another interpreter (the first format) knows access control.
    if (row == xfmt::ROW_TARVOK2011) link_send(v->conn, V_ACCESS, 0, v->mine, v->item, "");
    return;
  }
  for (int row = 0; (v = var_find(id)) && coupled(*v) && row < xfmt::ROW_COUNT; ++row) {
    v->got_reply = false;
    bool had = v->has_value;
    std::string kept = v->value;
    uint16_t kept_row = v->value_row;
    if (!request_value(id, static_cast<uint16_t>(row))) continue;
    v = var_find(id);
    if (!v->has_value) {
      v->has_value = had;
      v->value = kept;
      v->value_row = kept_row;
      continue;
    }
    v->link = 3;
    v->format = static_cast<uint16_t>(row);
    v->state = 5;
    return;
  }
  if ((v = var_find(id)) && coupled(*v) && v->has_value) {
    LocalRoots val(1);
    val.set(0, value_of(v->value_row, v->value));
    for (int row = 0; row < xfmt::ROW_COUNT; ++row) {
      if (!xfmt::row_writable(row)) continue;
      std::string bytes;
      try {
        QuietErrors q;
        bytes = xfmt::write(row, val.slot(0));
      } catch (const AplError&) {
        continue;
      }
      if (!(v = var_find(id)) || !coupled(*v)) break;
      if (send_acked(id, V_POKE, static_cast<uint16_t>(row), F_ACKREQ | F_RELEASE, bytes)) {
        v = var_find(id);
        v->link = 3;
        v->format = static_cast<uint16_t>(row);
        v->state = 3;
        return;
      }
    }
  }
  if ((v = var_find(id)) && v->conn) link_close(v->conn, true);
}

int offer(const std::u32string& partner_row, const std::u32string& name_row) {
  std::u32string partner = partner_row;
  size_t a = partner.find_first_not_of(U' ');
  partner.erase(0, a == std::u32string::npos ? partner.size() : a);
  if (partner.compare(0, 4, U"DDE:") != 0) return 0;
  partner.erase(0, 4);
  NameRow n = parse_name(name_row);
  bool exec = n.surrogate == U"⍎";
  size_t bar = partner.find(U'|');
  // A workspace of this program named as the topic must be running: another
  // interpreter answers for it, or it is this one.
  bool running = bar == std::u32string::npos;
  if (!running) {
    std::string app = utf8_string(partner.substr(0, bar));
    running = !app_is_self(app) || same_text(utf8_string(partner.substr(bar + 1)), wsid_text());
  }
  LocalRoots h(2);  // 0 the symbol, 1 the new pocket
  Ref sym = symbol_of(n.name);
  h.hold(0, sym);
  uint32_t cls = symbol_class(sym);
  if (cls != 0 && cls != 2) err(EN_DOMAIN, __LINE__);
  if (uint32_t old = cls == 2 ? var_id(W(sym, 5)) : 0) {
    Var* v = var_find(old);
    if (v->partner != partner || v->surrogate != n.surrogate) err(EN_DOMAIN, __LINE__);
    if (!coupled(*v) && !v->server) couple(old, initiate(v->partner));
    v = var_find(old);
    return v ? degree(*v) : 0;
  }
  if (bar == std::u32string::npos && cls != 2) err(EN_VALUE, __LINE__);
  if (bar == std::u32string::npos && exec) err(EN_DOMAIN, __LINE__);
  Var v;
  v.id = g_next_id++;
  v.exec = exec;
  v.server = bar == std::u32string::npos;
  v.partner = partner;
  v.surrogate = n.surrogate;
  v.name = n.name;
  v.item = exec ? "" : utf8_string(n.surrogate);
  if (cls == 2 && !exec) {
    LocalRoots val(1);
    pocket_ref(W(h.get(0), 5));
    val.set(0, W(h.get(0), 5));
    special_force_value(val.slot(0));
    v.value = value_bytes(val.slot(0));
    v.has_value = true;
  }
  if (v.server && !link_listen()) err(EN_LIMIT, __LINE__);
  uint32_t id = v.id;
  h.set(1, special_alloc(SV_WORDS, SPECIAL_SHARED_VAR));
  W(h.get(1), SV_ID) = id;
  W(h.get(1), SV_PROCESS) = static_cast<uint32_t>(svsock::own_pid());
  // Only what cannot fail is left once a partner has answered.
  int conn = bar == std::u32string::npos ? 0 : initiate(partner);
  if (!conn && !running) err(EN_DOMAIN, __LINE__);
  g_vars[id] = std::move(v);
  sym = h.get(0);
  Ref old = W(sym, 5);
  W(sym, 5) = h.take(1);
  W(sym, 2) = (W(sym, 2) & ~SYM_CLASS_MASK) | 2u << 12;
  pocket_release(old);
  couple(id, conn);
  Var* now = var_find(id);
  return now ? degree(*now) : 0;
}

// ---- the system functions

int quadsvo() {
  std::vector<std::u32string> partners = rows_of(slot_pocket(sys_slot(SLOT_LEFT)));
  std::vector<std::u32string> names = rows_of(slot_pocket(sys_slot(SLOT_RIGHT)));
  if (partners.size() != 1 && partners.size() != names.size()) err(EN_LENGTH, __LINE__);
  std::vector<int> out;
  for (size_t i = 0; i < names.size(); ++i) out.push_back(offer(partners[partners.size() == 1 ? 0 : i], names[i]));
  return result(small_ints(out));
}

int quadsvo_query() {
  link_poll();
  std::vector<int> out;
  for (const std::u32string& row : rows_of(slot_pocket(sys_slot(SLOT_RIGHT)))) {
    uint32_t id = name_var(row);
    out.push_back(id ? degree(*var_find(id)) : 0);
  }
  return result(small_ints(out));
}

int quadsvc() {
  link_poll();
  std::vector<uint8_t> bits;
  for (const std::u32string& row : rows_of(slot_pocket(sys_slot(SLOT_RIGHT)))) {
    uint32_t id = name_var(row);
    bits.push_back(id ? in_effect(*var_find(id)) : 0);
  }
  return result(bit_rows(bits, is_vector_arg()));
}

int quadsvc_set() {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  std::vector<std::u32string> names = rows_of(slot_pocket(sys_slot(SLOT_RIGHT)));
  if (!is_array_value(l) || pocket_kind(l) != KIND_SIMPLE || is_simple_char(l)) err(EN_DOMAIN, __LINE__);
  uint32_t rank = pocket_rank(l);
  if (rank == 0 || rank > 2) err(EN_RANK, __LINE__);
  if (pocket_shape(l)[rank - 1] != 4) err(EN_LENGTH, __LINE__);
  uint32_t rows = pocket_count(l) / 4;
  if (rows != 1 && rows != names.size()) err(EN_LENGTH, __LINE__);
  std::vector<uint8_t> set;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t b = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      double d = 0;
      if (!number_at(l, 4 * r + k, d) || (d != 0 && d != 1)) err(EN_DOMAIN, __LINE__);
      b = static_cast<uint8_t>(b << 1 | (d != 0));
    }
    set.push_back(b);
  }
  std::vector<uint8_t> bits;
  for (size_t i = 0; i < names.size(); ++i) {
    uint32_t id = name_var(names[i]);
    if (!id) {
      bits.push_back(0);
      continue;
    }
    Var& v = *var_find(id);
    v.mine = set[rows == 1 ? 0 : i];
    if (coupled(v)) link_send(v.conn, V_ACCESS, 0, v.mine, v.item, "");
    bits.push_back(in_effect(v));
  }
  return result(bit_rows(bits, is_vector_arg()));
}

int quadsvs() {
  link_poll();
  std::vector<uint8_t> bits;
  for (const std::u32string& row : rows_of(slot_pocket(sys_slot(SLOT_RIGHT)))) {
    uint32_t id = name_var(row);
    bits.push_back(id && coupled(*var_find(id)) ? var_find(id)->state : 0);
  }
  return result(bit_rows(bits, is_vector_arg()));
}

int quadsvq() {
  Ref r = slot_pocket(sys_slot(SLOT_RIGHT));
  std::vector<std::u32string> rows = rows_of(r);
  if (rows.size() != 1 || rows[0] != U"DDE:" || pocket_rank(r) > 1) {
    status_line("protocol is not DDE");
    err(EN_NONCE, __LINE__);
  }
  // The records whose name holds something else now (a function localised
  // it, say): their surrogates, one a row, the newest first.
  std::vector<std::u32string> rows2;
  for (auto it = g_vars.rbegin(); it != g_vars.rend(); ++it) {
    const auto& [id, v] = *it;
    std::u16string s(v.name.begin(), v.name.end());
    Ref sym = symtab_lookup(s.data(), static_cast<uint32_t>(s.size()), 2, nullptr, 0);
    if (!sym || symbol_class(sym) != 2 || var_id(W(sym, 5)) != id) rows2.push_back(v.surrogate);
  }
  if (rows2.empty()) return result(matrix_alloc(ET_CHAR8, 0, 0));
  size_t cols = 0;
  for (const auto& r2 : rows2) cols = std::max(cols, r2.size());
  Ref m = matrix_alloc(ET_WCHAR32, static_cast<uint32_t>(rows2.size()), static_cast<uint32_t>(cols));
  char32_t* d = pocket_data_as<char32_t>(m);
  for (size_t i = 0; i < rows2.size(); ++i)
    for (size_t j = 0; j < cols; ++j) d[i * cols + j] = j < rows2[i].size() ? rows2[i][j] : U' ';
  pocket_squeeze(m);
  return result(m);
}

int quadsvr() {
  link_poll();
  std::vector<std::u32string> rows = rows_of(slot_pocket(sys_slot(SLOT_RIGHT)));
  std::vector<int> out;
  for (const std::u32string& row : rows) {
    uint32_t id = name_var(row);
    out.push_back(id ? degree(*var_find(id)) : 0);
  }
  LocalRoots h(3);  // 0 the result, 1 the symbol, 2 the last value
  h.set(0, small_ints(out));
  for (const std::u32string& row : rows) {
    uint32_t id = name_var(row);
    if (!id) continue;
    h.set(1, symbol_of(parse_name(row).name));
    pocket_ref(h.get(1));
    Var* v = var_find(id);
    if (v->has_value || (coupled(*v) && v->state == 5 && !v->exec)) h.set(2, reference(id));
    Ref sym = h.get(1);
    Ref old = W(sym, 5);
    W(sym, 5) = h.take(2);
    if (!W(sym, 5)) W(sym, 2) &= ~SYM_CLASS_MASK;
    pocket_release(old);  // the record is retracted
  }
  return result(h.take(0));
}

}  // namespace

// ---- frames from partners

Ref value_of(int row, const std::string& bytes) { return xfmt::read(row, bytes); }

Ref value_of(const std::string& bytes) { return xfmt::read(xfmt::ROW_TARVOK2011, bytes); }


void var_frame(int conn, const Frame& f) {
  Var* v = nullptr;
  for (auto& [id, x] : g_vars)
    if (x.conn == conn && x.item == f.item) v = &x;
  switch (f.verb) {
    case V_ADVISE: {
      Var* s = nullptr;
      for (auto& [id, x] : g_vars)
        if (x.server && !x.exec && x.item == f.item && (!coupled(x) || x.conn == conn)) s = &x;
      // Any format with a writer; another interpreter (the first format)
      // exchanges access control itself, any other partner's is taken as
      // 1 0 0 1 for a hot link and 0 0 0 0 for a warm one.
      bool known = f.format < xfmt::ROW_COUNT && xfmt::row_writable(f.format);
      if (!s || !known || (s->conn == conn && s->link == 2)) {
        link_send(conn, V_ACK, f.format, 0, f.item, "");
        return;
      }
      bool ours = f.format == xfmt::ROW_TARVOK2011;
      s->conn = conn;
      s->link = 2;
      s->format = f.format;
      s->warm = (f.flags & F_DEFERUPD) != 0;
      s->advise_ackreq = (f.flags & F_ACKREQ) != 0;
      // Another interpreter reads the value it is owed; a partner of
      // another kind owes no use of a value it was never sent.
      s->state = ours && s->has_value ? 10 : 3;
      s->theirs = ours || s->warm ? 0 : 9;
      link_send(conn, V_ACK, f.format, F_ACK, f.item, "");
      if (ours) link_send(conn, V_ACCESS, 0, s->mine, s->item, "");
      return;
    }
    case V_UNADVISE:
      if (v) {
        v->conn = 0;
        v->link = 0;
        v->state = 0;
        v->theirs = 0;
        v->warm = false;
        v->advise_ackreq = true;
      }
      link_send(conn, V_ACK, 0, v ? F_ACK : 0, f.item, "");
      return;
    case V_ACK:
      if (v && (v->waiting_ack || v->waiting_reply)) {
        v->got_ack = true;
        v->ack_positive = (f.flags & F_ACK) != 0;
      } else if (v && v->server && v->state == 10 && v->format != xfmt::ROW_TARVOK2011 && (f.flags & F_ACK)) {
        v->state = 3;  // a partner of another kind took the update
      }
      return;
    case V_DATA:
    case V_POKE: {
      // A notice of a warm advise link: the value known here is dropped,
      // and the next use asks for the new one.
      if (v && !v->exec && !v->server && v->link == 2 && f.verb == V_DATA && f.data.empty() &&
          !(f.flags & F_RESPONSE)) {
        v->has_value = false;
        v->state = 5;
        if (f.flags & F_ACKREQ) link_send(conn, V_ACK, 0, F_ACK, f.item, "");
        return;
      }
      bool ok = v && !v->exec && f.format < xfmt::ROW_COUNT &&
                (f.format != xfmt::ROW_TARVOK2011 || (f.data.size() >= 8 && f.data.size() % 4 == 0));
      if (ok) {
        v->value = f.data;
        v->value_row = f.format;
        v->has_value = true;
        if (f.flags & F_RESPONSE) {
          v->got_reply = true;
        } else {
          v->state = 5;
        }
      }
      if (!v || (f.flags & F_ACKREQ)) link_send(conn, V_ACK, 0, ok ? F_ACK : 0, f.item, "");
      return;
    }
    case V_REQUEST: {
      // The value in the format asked for, when it has a form there; a
      // partner may ask for a served item without an advise link.
      if (!v)
        for (auto& [id, x] : g_vars)
          if (x.server && !x.exec && x.item == f.item) v = &x;
      std::string bytes;
      if (v && !v->exec && v->has_value && f.format < xfmt::ROW_COUNT && held_in_row(*v, f.format, &bytes)) {
        link_send(conn, V_DATA, f.format, F_RESPONSE | F_RELEASE, f.item, bytes);
      } else {
        link_send(conn, V_ACK, f.format, 0, f.item, "");
      }
      return;
    }
    case V_EXECUTE:
      // Commands are never executed here.
      link_send(conn, V_ACK, 0, 0, "", "");
      return;
    case V_ACCESS:
      if (v) v->theirs = swap_view(f.flags & 15);
      return;
    case V_STATE:
      if (v) v->state = swap_view(f.flags & 15);
      return;
    default:
      link_close(conn, true);  // not a verb of this protocol
  }
}

namespace {

[[gnu::cold]] void at_event(int type) {
  if (type == EV_LEAVE || type == EV_SHUTDOWN) link_shutdown();
  if (type == EV_WS_UPGRADED) {
    // A loaded image replaced the names that held the variables: they are
    // retracted, and the pockets the image brings name none of them.
    for (auto& [id, v] : g_vars)
      if (v.conn) link_close(v.conn, true);
    g_vars.clear();
  }
}

}  // namespace

[[gnu::cold]] void sv_install() {
  static bool done = false;
  if (done) return;
  done = true;
  sysfn_install(u"SVO", quadsvo_query, quadsvo);
  sysfn_install(u"SVC", quadsvc, quadsvc_set);
  sysfn_install(u"SVQ", quadsvq, nullptr);
  sysfn_install(u"SVR", quadsvr, nullptr);
  sysfn_install(u"SVS", quadsvs, nullptr);
  g_special_owners[SPECIAL_SHARED_VAR] = {owner_fetch, owner_assign};
  g_special_release[SPECIAL_SHARED_VAR] = {1, owner_release};
  g_read_before = g_chain_special_read;
  g_chain_special_read = read_hook;
  g_assign_before = g_assign_special;
  g_assign_special = assign_hook;
  event_hook_set(HOOK_SHARED_VARS, at_event);
  clip_install();
}

}  // namespace tv::net::sv
