// Images saved in older format versions: the cascade of steps.
#include "persist/upgrade.h"

#include <string>

#include "engine/ns.h"
#include "fndef/deffn.h"
#include "persist/wsfile.h"
#include "struct/assign.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

// One step of the cascade: the versions that enter at it. A step runs for
// an image that entered at it or at any earlier step, except that a step
// with `only_from` set runs only for images that entered at or after that
// version.
struct Step {
  uint16_t first;
  uint16_t last;
  uint16_t only_from;
  bool not_for_copies;
  uint32_t flags;
};

// In the order the steps run. Every step that converts layouts of records
// this workspace never holds has nothing to do; the table still tells which
// versions exist and where each enters.
constexpr Step kSteps[] = {
    {0x0700, 0x0700, 0, false, 0},
    {0x0701, 0x0701, 0, false, 0},
    {0x0702, 0x0702, 0, false, 0},
    {0x0764, 0x0764, 0, false, 0},
    {0x0765, 0x0765, 0, false, 0},
    {0x0766, 0x0766, 0, false, 0},
    {0x0865, 0x0866, 0, false, 0},
    {0x0867, 0x0867, 0, false, 0},
    {0x0868, 0x0868, 0, true, 0},
    {0x0869, 0x086A, 0, false, 0},
    {0x086B, 0x086B, 0, false, 0},
    {0x086C, 0x086D, 0, false, 0},
    {0x086E, 0x086E, 0, false, 0},
    {0x086F, 0x086F, 0, true, 0},
    {0x0901, 0x0901, 0, false, 0},
    {0x0902, 0x0902, 0, false, 0},
    {0x0903, 0x0903, 0, false, 0},
    {0x0904, 0x0904, 0, false, 0},
    {0x0905, 0x0905, 0, false, 0},
    {0x0906, 0x0A01, 0, false, 0},  // 0x0906 and 0x0A01 only
    {0x0A02, 0x0A02, 0, false, 0},
    {0x0A03, 0x0A03, 0, false, 0},
    {0x0A04, 0x0A04, 0, false, 0},
    {0x0A07, 0x0A07, 0, false, 0},
    {0x0A08, 0x0B01, 0, false, 0},  // 0x0A08, 0x0A09, 0x0B00, 0x0B01
    {0x0B02, 0x0B02, 0, false, 0},
    {0x0B03, 0x0B03, 0, false, 0},
    {0x0B04, 0x0B04, 0, false, 0},
    {0x0B05, 0x0B05, 0, false, 0},
    {0x0B06, 0x0B06, 0, false, 0},
    {0x0B07, 0x0B08, 0, false, 0},
    {0x0B09, 0x0B0A, 0, false, 0},
    {0x0B0B, 0x0B0B, 0x0B09, false, 0},
    {0x0B0C, 0x0B0C, 0, false, 0},
    {0x0B0D, 0x0B0D, 0, false, 0},
    {0x0B10, 0x0C00, 0, true, UPGRADE_REFIX},  // 0x0B10 and 0x0C00 only
    {0x0C01, 0x0C01, 0, false, 0},
    {0x0C02, 0x0C05, 0, true, 0},
    {0x0D00, 0x0D00, 0, false, 0},
    {0x0D01, 0x0D01, 0, false, 0},
    {0x0D02, 0x0D02, 0, false, 0},
    {0x0D03, 0x0D03, 0, false, 0},
    {0x0D04, 0x0D04, 0, false, 0},
    {0x0D05, 0x0D05, 0, false, 0},
    {0x0D06, 0x0D07, 0, false, 0},
    {0x0D08, 0x0D09, 0, false, 0},
    {0x0D0A, 0x0D0A, 0, true, 0},
    {0x0E00, 0x0E00, 0, false, 0},
    {0x0E01, 0x0E01, 0, false, 0},
    {0x0E02, 0x0E02, 0, false, 0},
    {0x0E03, 0x0E03, 0, false, 0},
    {WS_VERSION, WS_VERSION, 0, false, 0},
};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// The versions that enter at a step: the ends of a range, and what lies
// between them only where the range is one run of versions.
bool enters_at(const Step& s, uint32_t v) {
  if (v == s.first || v == s.last) return true;
  if (v < s.first || v > s.last) return false;
  switch (s.first) {
    case 0x0865: case 0x0869: case 0x086C: case 0x0B07: case 0x0B09: case 0x0D06: case 0x0D08:
    case 0x0C02:
      return true;
    case 0x0A08:
      return v == 0x0A09 || v == 0x0B00;
    default:
      return false;  // 0x0906 and 0x0A01, 0x0B10 and 0x0C00: the two alone
  }
}

// The index of the step an image of this version enters at, or kStepCount.
size_t entry_step(uint32_t version) {
  for (size_t i = 0; i < kStepCount; ++i)
    if (enters_at(kSteps[i], version)) return i;
  return kStepCount;
}

// The namespace records of the workspace, each held, in a nested vector.
Ref namespaces_held() {
  struct Count {
    uint32_t n = 0;
  } count;
  blocks_each_used(
      [](Ref b, void* a) -> Ref {
        if (type_word(b) == NS_TYPE_WORD && W(b, NSW_SYMTAB)) ++static_cast<Count*>(a)->n;
        return 0;
      },
      &count);
  Ref v = pocket_alloc(ET_NESTED, 1, count.n);
  struct Fill {
    Ref v;
    uint32_t i = 0;
  } fill{v};
  for (uint32_t i = 0; i < count.n; ++i) W(pocket_data(v), i) = 0;
  blocks_each_used(
      [](Ref b, void* a) -> Ref {
        auto* f = static_cast<Fill*>(a);
        if (type_word(b) != NS_TYPE_WORD || !W(b, NSW_SYMTAB)) return 0;
        pocket_ref(b);
        W(pocket_data(f->v), f->i++) = b;
        return 0;
      },
      &fill);
  return v;
}

// The names in the namespace's table bound to defined functions.
std::vector<std::u16string> defined_function_names(Ref ns) {
  std::vector<std::u16string> out;
  Ref root = W(ns, NSW_SYMTAB);
  for (Ref node = symtab_next_in(root, 0); node && node != root; node = symtab_next_in(root, node)) {
    uint32_t v = W(node, 5);
    if (name_class(node) == NC_FUNCTION && is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN)
      out.push_back(symbol_text(node));
  }
  return out;
}

// Fixes the function bound to the name in the current namespace again.
// The namespace is item i of the held vector (blocks move as fixing
// allocates).
bool refix_one(const LocalRoots& held, uint32_t i, const std::u16string& name) {
  auto ns = [&held, i] { return W(pocket_data(held.get(0)), i); };
  Ref node = ns_symbol(ns(), name, false);
  if (!node) return false;
  uint32_t fn = W(node, 5);
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN) return false;
  LocalRoots r(2);
  r.hold(0, fn);
  bool own = type_word(deffn_block(fn)) & BLOCK_OWN_INDENT;
  std::vector<std::u32string> lines = deffn_lines(fn);
  uint32_t bad = 0;
  Ref fresh = fix_lines(lines, &bad, own);
  if (!fresh) return false;
  r.set(1, fresh);
  Ref old = r.get(0);
  fresh = r.get(1);
  for (uint32_t w : {static_cast<uint32_t>(DF_AUTHOR), static_cast<uint32_t>(DF_SCRIPT)}) {
    if (is_pocket_ref(W(fresh, w))) pocket_release(W(fresh, w));
    W(fresh, w) = W(old, w);
    if (is_pocket_ref(W(fresh, w))) pocket_ref(W(fresh, w));
  }
  W(fresh, DF_TIME) = W(old, DF_TIME);
  // Stop, trace and monitor marks stay on their lines.
  Ref ob = deffn_block(old), nb = deffn_block(fresh);
  if (block_line_count(ob) == block_line_count(nb))
    for (uint32_t k = 0, n = block_line_count(nb); k < n; ++k) W(nb, 3 + k) = (W(nb, 3 + k) & ~7u) | (W(ob, 3 + k) & 7u);
  W(fresh, 2) = (W(fresh, 2) & ~(1u << 21)) | (W(old, 2) & (1u << 21));
  // The name may have been rebound by nothing but this pass; look it up
  // again, as fixing allocated.
  node = ns_symbol(ns(), name, false);
  return node && W(node, 5) == old && deffn_bind(fresh, node);
}

}  // namespace

bool ws_version_known(uint32_t version) { return entry_step(version) < kStepCount; }

std::vector<uint32_t> ws_upgrade_steps(uint32_t version) {
  std::vector<uint32_t> out;
  for (size_t i = entry_step(version); i < kStepCount; ++i)
    if (!kSteps[i].only_from || version >= kSteps[i].only_from) out.push_back(kSteps[i].first);
  return out;
}

int ws_upgrade(uint32_t version, bool into_copy, uint32_t* flags) {
  *flags = 0;
  size_t entry = entry_step(version);
  if (entry == kStepCount) return -WSR_NO_UPGRADE;
  for (size_t i = entry; i < kStepCount; ++i) {
    const Step& s = kSteps[i];
    if (s.only_from && version < s.only_from) continue;
    if (into_copy && s.not_for_copies) continue;
    *flags |= s.flags;
  }
  return 0;
}

uint32_t ws_refix_all() {
  uint32_t done = 0;
  LocalRoots r(1);
  r.set(0, namespaces_held());
  uint32_t n = W(r.get(0), 3);
  // Names are tokenised into the current namespace's table: each
  // function is fixed with its own namespace current.
  si_push_space_frame();
  for (uint32_t i = 0; i < n; ++i) {
    Ref ns = W(pocket_data(r.get(0)), i);
    ns_switch(ns);
    for (const std::u16string& name : defined_function_names(ns)) done += refix_one(r, i, name);
  }
  si_pop_space_frame();
  return done;
}

}  // namespace tv
