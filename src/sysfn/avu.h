// ⎕AVU: the map from the 256 positions of the classic atomic vector to
// Unicode code points, and the translation stack.
//
// Stored form (the content of a namespace's ⎕AVU cell): a two-item nested
// vector, item 1 the 256 distinct code points (0 to 65535) as a fixed int32
// vector, item 2 the positions 0 to 255 ordered by code point, as 256 bytes
// in an int8 vector. A plain int32 vector of 256 (an older form) is accepted
// and replaced by the two-item form on first use.
//
// A conversion that must see one translation throughout pushes a block (a
// copy of the current translation on the process heap) and pops it at the
// end; nested conversions push again. The error path empties the stack with
// avu_stack_op(AVU_POP_ALL).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ws/ws.h"

namespace tv {

struct AvuBlock {
  AvuBlock* link;  // the block below
  uint32_t codes[256];
  uint8_t index[256];  // positions in ascending order of their code points
};

extern const uint16_t kDefaultAvu[256];

// A stored form into `out` (a 3-word slot): built from the right slot's
// value when it holds one (RANK, LENGTH and DOMAIN ERROR as for assignment),
// else from the default table.
void avu_set_value(Ref out);
// Replace the int32 code-point vector in slot by the two-item stored form.
void avu_index_build(Ref slot);
// 1 when the current namespace's ⎕AVU cell holds a valid stored form (a
// plain vector is upgraded in place), else 0.
int avu_check();
// The current stored form (borrowed); VALUE ERROR when there is none.
Ref avu_current();
// Item 1 of the current stored form: what reading ⎕AVU gives (borrowed).
Ref avu_codes();

AvuBlock* avu_push();
void avu_pop();
AvuBlock* avu_top();
enum AvuStackOp : int { AVU_PUSH = 0, AVU_POP = 1, AVU_BOTTOM = 3, AVU_POP_ALL = 4 };
// 0 push, 1 pop and return the new top, 3 the bottom block, 4 pop all, any
// other value the top.
AvuBlock* avu_stack_op(int op);
// Replace the top block (when there is one) by the current translation.
AvuBlock* avu_retop();

// Atomic-vector position of a code point; TRANSLATION ERROR with message 36
// when the translation has none.
uint32_t avu_index_of(const AvuBlock* b, uint32_t code_point);
uint32_t avu_lookup(uint32_t code_point);
// Code point at a position (through a pushed block).
uint32_t avu_code_at(uint32_t position);
void avu_to_unicode(char16_t* dst, const uint8_t* src, size_t n);

// Pops the blocks pushed since it was made, also when an error unwinds.
class AvuPush {
 public:
  AvuPush() : block_(avu_push()) {}
  ~AvuPush() { avu_pop(); }
  AvuPush(const AvuPush&) = delete;
  AvuPush& operator=(const AvuPush&) = delete;
  const AvuBlock* block() const { return block_; }

 private:
  AvuBlock* block_;
};

}  // namespace tv
