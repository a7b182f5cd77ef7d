// The variant operator. See variant.h.
#include "ops/variant.h"

#include <string>

#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "platform/utf16.h"
#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "text/regex.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

constexpr uint32_t FC_VARIANT = 252, FC_OPT = 251;
constexpr uint32_t RW_DERIVED = 5;  // the record's word holding the derived function

bool is_option_layer(Ref fn) {
  return is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && (W(fn, 4) == FC_VARIANT || W(fn, 4) == FC_OPT);
}

// Layers passed over on the way to the function the options modify.
bool is_passed_layer(Ref fn) {
  return is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && (W(fn, 4) == FC_QUALIFIED || W(fn, 4) == 138);
}

// The specification of the k-th option layer of fn (outermost first), or 0.
Ref layer_spec(Ref fn, uint32_t k) {
  for (;;) {
    if (is_option_layer(fn)) {
      if (k == 0) return W(fn, 5);
      --k;
    } else if (!is_passed_layer(fn)) {
      return 0;
    }
    fn = W(fn, 3);
  }
}

bool is_name(Ref v) {
  return is_pocket_ref(v) && is_array_value(v) && is_simple_char(v) && pocket_rank(v) <= 1;
}

bool is_pair(Ref v) {
  return is_pocket_ref(v) && is_array_value(v) && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 1 &&
         pocket_count(v) == 2 && is_name(W(pocket_data(v), 0));
}

// A vector of references (a list of types, say) is one value, never options.
bool all_references(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1 || pocket_count(v) == 0) return false;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i)
    if (!is_ns_ref(W(pocket_data(v), i))) return false;
  return true;
}

// The row of table whose name is the text of v; DOMAIN ERROR naming it.
int lookup(const VariantOption* table, Ref v, bool value) {
  std::u32string text = pocket_chars(v);
  for (const VariantOption* r = table; r->name; ++r)
    if (text == r->name) return r->index;
  variant_fail(U": '" + text + (value ? U"': invalid value" : U"': invalid option"), 333);
}

}  // namespace

void variant_fail(const std::u32string& completion, int line) {
  std::u16string t = utf16_of(completion);
  MsgArg arg(t.c_str());
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(EN_DOMAIN, 2, "variant", line);
}

void variant_apply(Ref derived, const VariantOption* table, bool principal, OptionHandler handler, void* data) {
  if (!derived) return;
  LocalRoots keep(1);
  keep.hold(0, derived);
  for (uint32_t k = 0;; ++k) {
    Ref spec = layer_spec(keep.get(0), k);
    if (!spec) return;
    if (!is_pocket_ref(spec) || is_ns_ref(spec) || (is_array_value(spec) && pocket_rank(spec) == 0) ||
        all_references(spec)) {
      if (!principal) variant_fail(U": no principal option defined for this function", 175);
      handler(0, spec, data);
      continue;
    }
    if (!is_array_value(spec) || pocket_kind(spec) != KIND_NESTED || pocket_rank(spec) != 1)
      variant_fail(U": option list expected", 184);
    if (is_pair(spec)) {
      int index = lookup(table, W(pocket_data(spec), 0), false);
      handler(index, W(pocket_data(layer_spec(keep.get(0), k)), 1), data);
      continue;
    }
    for (uint32_t i = 0, n = pocket_count(spec); i < n; ++i) {
      spec = layer_spec(keep.get(0), k);
      Ref pair = W(pocket_data(spec), i);
      if (!is_pair(pair)) variant_fail(U": option name and value expected", 225);
      int index = lookup(table, W(pocket_data(pair), 0), false);
      spec = layer_spec(keep.get(0), k);
      handler(index, W(pocket_data(W(pocket_data(spec), i)), 1), data);
    }
  }
}

int variant_value(const VariantOption* values, Ref value) {
  if (!is_name(value)) TV_SIGNAL(EN_DOMAIN, 25, "variant", 355);
  return lookup(values, value, true);
}

Ref variant_derived() {
  Ref top = si_top();
  if (is_pocket_ref(top) && frame_class(top) == SI_RECORD && frame_code(top) == FC_VARIANT) return W(top, RW_DERIVED);
  return 0;
}

bool (*g_variant_takes_options)(Ref fn) = nullptr;

int variant_entry() {
  // The value is shy when the system function says so (the engine keeps
  // the flag for this operator's derived functions).
  pflag_set(FLAG_SHY, false);
  if (g_eng.op_stage) {
    // Only the record of a call made here can be resumed; it is done.
    frame_pop();
    return 0;
  }
  Ref derived = curfn();
  Ref fn = W(derived, 3);
  while (is_passed_layer(fn)) fn = W(fn, 3);
  if (!fn || !operand_is_function(fn)) variant_fail(U"", 59);
  if (!is_option_layer(derived) || !is_pocket_ref(W(derived, 5)) ||
      !(is_array_value(W(derived, 5)) || is_ns_ref(W(derived, 5))))
    variant_fail(U"", 84);
  if (is_pocket_ref(fn)) {
    // ⎕R and ⎕S (possibly under further layers) read the chain themselves.
    if (rs_variant_target(fn)) return quad_rs_apply();
    Ref inner = fn;  // under further option layers (f⍠a⍠b)
    while (is_option_layer(inner) || is_passed_layer(inner)) inner = W(inner, 3);
    if (!g_variant_takes_options || !g_variant_takes_options(inner)) variant_fail(U"", 59);
    // A .NET method: it runs above a record of the derived function, where
    // it finds its options (the function found again: the record may move it).
    Ref rec = frame_push_record(FC_VARIANT, 1, 1);
    W(rec, RW_DERIVED) = curfn();
    curfn() = 0;
    Ref f = W(W(rec, RW_DERIVED), 3);
    while (is_option_layer(f) || is_passed_layer(f)) f = W(f, 3);
    if (int rc = op_apply_code(f)) return rc;
    frame_pop();
    return 0;
  }
  // The system functions that read options: ⎕XML ⎕FCREATE ⎕FTIE ⎕FSTIE ⎕FCOPY ⎕NEW.
  static const uint32_t kTakers[] = {26, 90, 76, 77, 28, 36};  // and ⎕NEW (of a .NET type only)
  bool takes = false;
  for (uint32_t code : kTakers) takes |= fn == SYSFN_TOKEN_FIRST + sysfn_slot_of_code(code);
  if (!takes) {
    static const uint32_t kLater[] = {73, 27};  // ⎕ED ⎕FCHK
    for (uint32_t code : kLater)
      if (fn == SYSFN_TOKEN_FIRST + sysfn_slot_of_code(code)) TV_SIGNAL(EN_NONCE, 0, "variant", 60);
    variant_fail(U"", 59);
  }
  // The system function runs above a record of the derived function, where
  // it finds its options.
  Ref rec = frame_push_record(FC_VARIANT, 1, 1);
  W(rec, RW_DERIVED) = curfn();
  curfn() = 0;
  if (int rc = op_apply_code(fn)) return rc;
  frame_pop();
  return 0;
}

}  // namespace tv
