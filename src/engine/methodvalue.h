// A method value: what an object's method name gives when it is not called
// at once (o.Method as an operand). COM and .NET objects make them. The
// record is an external function of the object's sub-kind: a block of
// METHOD_VALUE_WORDS words, word MV_SPACE the object's namespace reference,
// word MV_MEMBER the member (its name, or a number the object keeps).
#pragma once
#include <cstdint>

#include "engine/ns.h"
#include "ws/arena.h"
#include "ws/roots.h"
#include "ws/types.h"

namespace tv {

enum MethodValueWord : uint32_t { MV_COUNT = 1, MV_TYPE = 2, MV_SPACE = 3, MV_MEMBER = 4, MV_SPARE1 = 5, MV_SPARE2 = 6 };
constexpr uint32_t METHOD_VALUE_WORDS = 7;
constexpr uint32_t method_value_type(uint32_t subkind) { return KIND_EXTFN | subkind << 20 | 0x40; }

// A new method value of the sub-kind for the object's namespace; the
// member's pocket is taken from r's slot 0 and the namespace read from
// slot 1 (both held there while the block is made).
inline Ref method_value_make(uint32_t subkind, LocalRoots& r) {
  Ref fn = getspace(METHOD_VALUE_WORDS);
  W(fn, MV_COUNT) = 1;
  W(fn, MV_TYPE) = method_value_type(subkind);
  Ref ref = W(r.get(1), NSW_REF);
  pocket_ref(ref);
  W(fn, MV_SPACE) = ref;
  W(fn, MV_MEMBER) = r.take(0);
  W(fn, MV_SPARE1) = 0;
  W(fn, MV_SPARE2) = 0;
  return fn;
}

}  // namespace tv
