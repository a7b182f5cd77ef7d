// The listing of a compiled function's bytecode: one line per word, its
// index and value in hexadecimal and what it means.
#include <cstdio>

#include "engine/ns.h"
#include "fndef/bytecode.h"
#include "fndef/token.h"
#include "ws/pocket.h"

namespace tv {

namespace {

// A localisable system variable's name, by its number.
const char32_t* sysvar_label(uint32_t n) {
  // The cases are the numbers in BC_LOCALISABLE. The number comes straight from a word in the
  // vector, so any other value must still give a label.
  switch (n) {
    case 0: return U"⎕CT";
    case 1: return U"⎕DIV";
    case 2: return U"⎕IO";
    case 4: return U"⎕PP";
    case 15: return U"⎕ML";
    default: return U"⎕?";
  }
}


const char* const kRegisterNames[8] = {"???", "Larg", "Rarg", "Rslt", "???", "PFUNCTION->LPFUN", "PFUNCTION",
                                       "PFUNCTION->RPFUN"};

// Widens one byte at a time, so it suits ASCII text only; APL characters have to be added as
// char32_t. The cast keeps a byte above 127 from being sign-extended.
void append(std::u32string& out, const char* s) {
  while (*s) out.push_back(static_cast<unsigned char>(*s++));
}
template <typename... A>
void appendf(std::u32string& out, const char* fmt, A... a) {
  // snprintf cuts longer text to 255 characters, so names of unbounded length should be added to
  // out directly.
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a...);
  append(out, buf);
}

void token_form(std::u32string& out, uint32_t c) {
  appendf(out, "0x%02X", c);
  // The bound is tested before the table is read, since c can be far larger. Codes 112 to 255, and
  // those with no glyph, show only their hex value.
  if (c < 112 && kTokenGlyphs[c]) {
    append(out, " // ");
    out.push_back(kTokenGlyphs[c]);
  } else if (c >= 256) {
    // For example, c = 261 gives "0x105 // idiom 05".
    appendf(out, " // idiom %02x", c - 256);
  }
}

void operand_form(std::u32string& out, uint32_t w) {
  const uint32_t k = bc_index(w);
  switch (bc_kind(w)) {
    case 1: case 2: case 3: case 4: case 5: appendf(out, "sym[%u]", k); break;
    case BK_TOKEN: token_form(out, k); break;
    case BK_SLOT: appendf(out, "slot[%u]", k); break;
    case BK_LST: appendf(out, "lst[%u]", k); break;
    case 9: append(out, "##"); break;
    case 10: append(out, "#"); break;
    case BK_NAMEDCONST: appendf(out, "namedconst[%u]", k); break;
    case BK_INTCONST: appendf(out, "int[%u]", k); break;
    case BK_SYSVAR: out += sysvar_label(k); break;
    case 12: appendf(out, "operand[%u]", k); break;
    case 13: appendf(out, "rawlst[%u]", k); break;
    // Only kind 0, a register, is left here. The mask keeps a 19-bit index inside the eight names.
    default: append(out, kRegisterNames[k & 7]); break;
  }
}

// Decodes one word with no memory of those before it, so the caller must keep line table entries
// away from it.
void decode(std::u32string& out, uint32_t w) {
  // In loads and stores these bits hold the copy flag, kind and index, so those cases leave n
  // alone.
  const uint32_t n = bc_n(w);
  const char* mv = (w & BC_COPY) ? "cpy " : "mov ";
  switch (bc_op(w)) {
    case BC_HDR_SYSVARS:
      append(out, "// localised system variables:");
      if (n == 0) append(out, " none");
      // n has 24 bits, so the loop covers the whole mask: n = 5 lists ⎕CT and ⎕IO.
      for (uint32_t k = 0; k < 24; ++k)
        if (n >> k & 1) out += std::u32string(U" ") + sysvar_label(k);
      break;
    case BC_HDR_SLOTS: appendf(out, "// %u slots", n); break;
    case BC_HDR_USLOTS: appendf(out, "// %u uslots", n); break;
    case BC_RET: append(out, (w & 32) ? "ret shy" : "ret"); break;
    case BC_EVAL:
      append(out, "eval");
      if (w & 64) append(out, " niladic");
      // With n = 0 the function comes from register 6, so there is no token to show.
      if (n) {
        out.push_back(U' ');
        token_form(out, n);
      }
      break;
    case BC_LOAD:
      if (bc_reg(w)) {
        append(out, mv);
        append(out, kRegisterNames[bc_reg(w)]);
        append(out, ", ");
      } else {
        append(out, "rel ");
      }
      operand_form(out, w);
      break;
    case BC_STORE:
      append(out, mv);
      operand_form(out, w);
      append(out, ", ");
      append(out, kRegisterNames[bc_reg(w)]);
      break;
    case BC_JUMPFALSE: appendf(out, "jumpfalse %04X", n); break;
    case BC_JUMPTRUE: appendf(out, "jumptrue %04X", n); break;
    case BC_TOKOFF: appendf(out, "tokoff %04X", n); break;
    case BC_INDEX: append(out, "bracketindex"); break;
    case BC_JUMP: appendf(out, "jump %04X", n); break;
    case BC_LINES: appendf(out, "// %u lines", n); break;
    case BC_BRANCH:
      if (n)
        appendf(out, "branch, table %04X", n);
      else
        append(out, "branch");
      break;
    case BC_TABLE: appendf(out, "// table of %u", n); break;
    // Two 12-bit numbers share n: 0x2005 gives slot[5], uslot[2].
    case BC_FORSTART: appendf(out, "forstart slot[%u], uslot[%u]", n & 4095, n >> 12); break;
    case BC_FORNEXT: appendf(out, "fornext slot[%u], uslot[%u]", n & 4095, n >> 12); break;
    case BC_INEACH: appendf(out, "ineachstart slot[%u], uslot[%u]", n & 4095, n >> 12); break;
    case BC_INEACHNEXT: appendf(out, "ineachnext slot[%u], uslot[%u]", n & 4095, n >> 12); break;
    case BC_ALPHA: appendf(out, "jumpalpha %04X", n); break;
    case BC_PICK: appendf(out, "pick %u of %u", n & 4095, n >> 12); break;
    case BC_CASE: append(out, n ? "caselist" : "case"); break;
    case BC_STRAND: appendf(out, "strand %u", n); break;
    case BC_INDEXSET: appendf(out, "indexset%s slot[%u]", n >> 12 ? " modified" : "", n & 4095); break;
    case BC_OPER:
      appendf(out, "%s 0x%02X, 0x%02X, 0x%02X", bc_oper_keeps(w) ? "derive" : "evalop", bc_oper_op(w), bc_oper_left(w),
              bc_oper_right(w));
      break;
    // Opcodes 7 to 13 have no name and show only their index and hex value.
    default: break;
  }
}

}  // namespace

std::u32string bc_dump(Ref fn) {
  const Ref v = bc_code_of(fn);
  // Rejecting an empty vector here is what makes reading w[0] below valid.
  if (!v || pocket_etype(v) != ET_INT32 || pocket_count(v) == 0) return {};
  std::u32string out;
  append(out, "Dump of bytecode");
  if (const Ref ns = ns_current()) {
    append(out, " for ");
    out += ns_display_name(ns).substr(0, 255);
  }
  append(out, ":\n");
  const uint32_t n = pocket_count(v);
  // The loop adds only to a std::u32string, so no workspace allocation happens while this raw
  // pointer is in use.
  const uint32_t* w = pocket_data_as<uint32_t>(v);
  appendf(out, "  %04X: %08X // version %u", 0u, w[0], w[0]);
  // While both are 0 the range test below matches no word.
  uint32_t table = 0, lines = 0;  // a defined function's line table
  for (uint32_t i = 1; i < n; ++i) {
    appendf(out, "\n  %04X: %08X ", i, w[i]);
    if (i > table && i <= table + lines) {
      if (i == table + 1)
        append(out, "// exit");
      else
        appendf(out, "// line %u", i - table - 1);
      continue;
    }
    decode(out, w[i]);
    // Word 4 is the first after the version and the three header words; a line table is recognised
    // only there.
    if (i == 4 && bc_op(w[i]) == BC_LINES) {
      table = i;
      lines = bc_n(w[i]);
    }
  }
  // Lines are separated as the session separates them.
  for (char32_t& c : out)
    if (c == U'\n') c = U'\r';
  return out;
}

}  // namespace tv
