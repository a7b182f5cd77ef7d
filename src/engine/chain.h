// Dotted name chains: ns.sub.name, #.ns.⎕IO, ##.f, ⎕SE.x, (refs).name.
//
// The tokeniser writes a chain as its links joined by the chain token 28 and
// ends it with the chain-end token 29, whose operand is the chain's length.
// Reading right to left, the engine meets the end token first: the links are
// then evaluated left to right, each in the namespace the one before it
// reached, natively (a link is one token); a chain whose first link is
// parenthesised has that expression evaluated by the engine first, its
// record (code 70) waiting on the SI.
#pragma once
#include <cstdint>

#include "ws/pocket.h"
#include "ws/ws.h"

namespace tv {

enum ChainKind : int {
  CHAIN_VALUE = 1,     // *out: a value (new reference)
  CHAIN_FUNCTION = 2,  // *out: a function (new reference)
  CHAIN_TARGET = 3,    // *out: what assignment stores into (new reference)
  CHAIN_NONE = 4,      // no result (a name defined in none of several namespaces)
  CHAIN_UNDEFINED = 5, // the name has no value
  CHAIN_NILADIC = 6,   // *out: a niladic defined function qualified by its namespace, to be called
  CHAIN_OPERATOR = 7,  // *out: an operator (new reference), qualified when it is another space's
};

constexpr uint32_t REC_CHAIN = 70;
constexpr uint32_t REC_QUALIFIED_TARGET = 171;

// The chain whose end token has just been read (the token pointer is on the
// last byte of its last link). `target`: the chain is an assignment target.
// Returns the kind; the token pointer is left before the chain. A chain whose
// first link is a parenthesis returns 0 with the token pointer on its ")"
// and a chain record pushed: chain_after_paren goes on when it closes.
int chain_read(bool target, uint32_t* out);
// Has nothing been read to the right of the chain just read, in its
// expression (no value, no function waiting)? A name there that may be
// called without an argument is called so.
bool chain_stands_alone();
// Is the record on top of the SI a chain waiting for the parenthesis that
// just closed at token position pos?
bool chain_waits_at(Ref token_pos);
// The parenthesis's value `v` (borrowed), or the function `fn` alone in it,
// is the value of the link the chain waited for: the rest runs in the
// namespaces it holds; the record is popped (and the link's space frame).
int chain_after_paren(Ref v, uint32_t fn, uint32_t* out);
// Is the record on top of the SI a chain waiting for a niladic function it
// called (CHAIN_NILADIC with the record pushed) to return?
bool chain_waits_call();
// The call has returned, its value (if any) in the result slot: the chain
// goes on, calling the next niladic function of an array of namespaces, or
// with the rest of its links in the namespace the value gives.
int chain_after_call(uint32_t* out);

// Set by the object layer: a name whose value is a special pocket (a class
// property) read as the last link in namespace ns; returns the chain kind
// with *out set, or 0 to read the value as it stands.
extern int (*g_chain_special_read)(Ref ns, Ref sym, uint32_t* out);
// Set by the object layer: the last link (its symbol node) read in a space
// whose members come from elsewhere (a cast view); returns the chain kind
// with *out set, or 0 for the ordinary look-up.
extern int (*g_chain_member)(Ref ns, Ref node, bool target, uint32_t* out);
// Set by the .NET layer: a link that is not the last, read in a space whose
// members come from elsewhere (a .NET object): true with *out the
// namespace it leads to (a new reference).
extern bool (*g_chain_step)(Ref ns, Ref node, uint32_t* out);
// Set by the object layer: the space ⎕BASE. names the members of, for the
// line whose chain's last link is `node` (a new reference).
extern Ref (*g_chain_base)(Ref node);

// Function values qualified by a namespace (code 69: word 3 the function,
// word 5 the namespace, the record itself or, weakly, its reference).
Ref fnq_wrap(uint32_t fn, Ref ns);
// The dispatcher's case: run the function in its namespace.
int fnq_apply(int stage);
// The storage rule for a function value about to be assigned to `symbol`:
// a value qualified by the symbol's own namespace is stored unwrapped, one
// whose namespace encloses it holds it weakly. Returns the value to store
// (a new reference).
uint32_t fnq_fix_for_target(uint32_t value, Ref symbol);
// Assignment to the record of a qualified target in the left slot.
uint32_t assign_qualified();

// Operators of another space: a derived function's word 4 may hold a
// code-69 value whose word 3 is the operator (a defined operator or a dfn
// record) and word 5 the namespace it runs in.
bool is_qualified_operator(uint32_t code);
// Operators of an array of namespaces ((refs).op): a function value of code
// 84 whose word 3 holds them, one per namespace, all of one valence.
bool is_operator_array(uint32_t code);
// The operator itself of a derived function's word 4 (for an array of
// operators, the first one in it, through arrays held in arrays).
inline uint32_t operator_itself(uint32_t code) {
  for (int depth = 0; depth < 256 && is_operator_array(code); ++depth) code = W(pocket_data(W(code, 3)), 0);
  return is_qualified_operator(code) ? W(code, 3) : code;
}
// Each over the functions of an array of namespaces (refs.f¨): a derived
// function of each whose operand is a function array.
bool is_each_of_fn_array(Ref p);
// Such a derived function `p` (borrowed) as what it applies: the function
// array, which gives namespace i's function item i (refs.f¨args, and the
// same with a left argument); a new reference.
Ref each_fn_array_call(Ref p);
// Whether an operator (word 4 of a derived function) takes two operands.
bool operator_is_dyadic(uint32_t code);
// The derived function `p` (borrowed) of an operator of another space as a
// call in that space: a code-69 value over a copy of p that names the
// operator itself, its operands qualified by the calling space (a new
// reference).
Ref qualified_operator_call(Ref p);
// An operand given to an operator of another space runs where the call is
// made: a function value (not a primitive) is qualified by the current
// space. Takes the reference over and returns the operand to store.
uint32_t operand_for_qualified(uint32_t operand);
// The derived function `p` (borrowed) of an array of operators as the
// function array of the derived functions of each (a new reference).
Ref operator_array_call(Ref p);

}  // namespace tv
