// The remote development environment's language bar: one element per APL
// character, with a description and a help text, in the order the bar shows
// them. APL_LANGUAGE_BAR_FILE names a file whose elements are sent instead.
#include <string>

#include "net/ide_channel.h"
#include "net/ide_message.h"

namespace tv::ide {

namespace {

// Builds one string of language bar elements from a constant table, walking it from top to bottom,
// so an entry's place in the table is its place in the output. Each entry becomes a description, a
// character code and a help text, in that order. The two texts pass through b64_text, which makes
// them UTF-8 and then Base64, while the code is written as plain decimal digits. The code reads
// only constants and keeps nothing between calls, so repeated calls give the same string.
struct BarElement {
  // Sent as a number, not as a character: the left arrow is code point 0x2190 and goes out as
  // 8592, the plus sign as 43. A char32_t holds a whole code point, so an entry needs no surrogate
  // pair.
  char32_t chr;
  // Points at a string literal, which lives as long as the program, so an entry owns no memory and
  // the table can be constexpr. The text must end in a null and must not be a null pointer,
  // because the conversion to the view that b64_text takes measures the length by looking for the
  // end.
  const char32_t* desc;
  // Follows the same pointer rules as desc. A line feed in the text separates its lines, such as
  // the monadic and the dyadic meaning, and is encoded with the rest, so it never shows as a raw
  // line break in the message.
  const char32_t* help;
};

// The installed set: the character, its description and its help text.
constexpr BarElement kBar[] = {
    {U'←', U"Left Arrow (←)", U"Assignment\nA←B  assigns B to A"},
    {U'+', U"Plus Sign (+)", U"Monadic: Conjugate\nDyadic: Plus"},
    {U'-', U"Minus Sign (-)", U"Monadic: Negate\nDyadic: Minus"},
    {U'×', U"Times Sign (×)", U"Monadic: Direction\nDyadic: Times"},
    {U'÷', U"Divide Sign (÷)", U"Monadic: Reciprocal\nDyadic: Divide"},
    {U'*', U"Star (*)", U"Monadic: Exponential\nDyadic: Power"},
    {U'⍟', U"Log (⍟)", U"Monadic: Natural Logarithm\nDyadic: Logarithm"},
    {U'⌹', U"Domino (⌹)", U"Monadic: Matrix Inverse\nDyadic: Matrix Divide"},
    {U'○', U"Circle (○)", U"Monadic: Pi Times\nDyadic: Circular Functions"},
    {U'!', U"Exclamation Mark (!)", U"Monadic: Factorial\nDyadic: Binomial"},
    {U'?', U"Question Mark (?)", U"Monadic: Roll\nDyadic: Deal"},
    {U'|', U"Stile (|)", U"Monadic: Magnitude\nDyadic: Residue"},
    {U'⌈', U"Upstile (⌈)", U"Monadic: Ceiling\nDyadic: Maximum"},
    {U'⌊', U"Downstile (⌊)", U"Monadic: Floor\nDyadic: Minimum"},
    {U'⊥', U"Up Tack (⊥)", U"Dyadic: Decode"},
    {U'⊤', U"Down Tack (⊤)", U"Dyadic: Encode"},
    {U'⊣', U"Left Tack (⊣)", U"Monadic: Same\nDyadic: Left"},
    {U'⊢', U"Right Tack (⊢)", U"Monadic: Same\nDyadic: Right"},
    {U'=', U"Equal Sign (=)", U"Dyadic: Equal"},
    {U'≠', U"Not Equal (≠)", U"Monadic: Unique Mask\nDyadic: Not Equal"},
    {U'≤', U"Less Than Or Equal To (≤)", U"Dyadic: Less Than Or Equal To"},
    {U'<', U"Less Than (<)", U"Dyadic: Less Than"},
    {U'>', U"Greater Than (>)", U"Dyadic: Greater Than"},
    {U'≥', U"Greater Than Or Equal To (≥)", U"Dyadic: Greater Than Or Equal To"},
    {U'≡', U"Equal Underbar (≡)", U"Monadic: Depth\nDyadic: Match"},
    {U'≢', U"Equal Underbar Slash (≢)", U"Monadic: Tally\nDyadic: Not Match"},
    {U'∨', U"Logical Or (∨)", U"Dyadic: Or (Greatest Common Divisor)"},
    {U'∧', U"Logical And (∧)", U"Dyadic: And (Least Common Multiple)"},
    {U'⍱', U"Logical Nor (⍱)", U"Dyadic: Nor"},
    {U'⍲', U"Logical Nand (⍲)", U"Dyadic: Nand"},
    {U'↑', U"Up Arrow (↑)", U"Monadic: Mix\nDyadic: Take"},
    {U'↓', U"Down Arrow (↓)", U"Monadic: Split\nDyadic: Drop"},
    {U'⊂', U"Left Shoe (⊂)", U"Monadic: Enclose\nDyadic: Partitioned Enclose"},
    {U'⊃', U"Right Shoe (⊃)", U"Monadic: First\nDyadic: Pick"},
    {U'⊆', U"Left Shoe Underbar (⊆)", U"Monadic: Nest\nDyadic: Partition"},
    {U'⌷', U"Squad (⌷)", U"Dyadic: Index"},
    {U'⍋', U"Grade Up (⍋)", U"Monadic: Grade Up\nDyadic: Grade Up with collation"},
    {U'⍒', U"Grade Down (⍒)", U"Monadic: Grade Down\nDyadic: Grade Down with collation"},
    {U'⍳', U"Iota (⍳)", U"Monadic: Index Generator\nDyadic: Index Of"},
    {U'⍸', U"Iota Underbar (⍸)", U"Monadic: Where\nDyadic: Interval Index"},
    {U'∊', U"Epsilon (∊)", U"Monadic: Enlist\nDyadic: Membership"},
    {U'⍷', U"Epsilon Underbar (⍷)", U"Dyadic: Find"},
    {U'∪', U"Down Shoe (∪)", U"Monadic: Unique\nDyadic: Union"},
    {U'∩', U"Up Shoe (∩)", U"Dyadic: Intersection"},
    {U'~', U"Tilde (~)", U"Monadic: Not\nDyadic: Without"},
    {U'/', U"Slash (/)", U"Dyadic: Replicate\nOperator: Reduce"},
    {U'\\', U"Backslash (\\)", U"Dyadic: Expand\nOperator: Scan"},
    {U'⌿', U"Slash Bar (⌿)", U"Dyadic: Replicate First\nOperator: Reduce First"},
    {U'⍀', U"Backslash Bar (⍀)", U"Dyadic: Expand First\nOperator: Scan First"},
    {U',', U"Comma (,)", U"Monadic: Ravel\nDyadic: Catenate"},
    {U'⍪', U"Comma Bar (⍪)", U"Monadic: Table\nDyadic: Catenate First"},
    {U'⍴', U"Rho (⍴)", U"Monadic: Shape\nDyadic: Reshape"},
    {U'⌽', U"Circle Stile (⌽)", U"Monadic: Reverse\nDyadic: Rotate"},
    {U'⊖', U"Circle Bar (⊖)", U"Monadic: Reverse First\nDyadic: Rotate First"},
    {U'⍉', U"Transpose (⍉)", U"Monadic: Transpose\nDyadic: Reorder Axes"},
    {U'¨', U"Diaeresis (¨)", U"Operator: Each"},
    {U'⍨', U"Tilde Diaeresis (⍨)", U"Operator: Commute"},
    {U'⍣', U"Star Diaeresis (⍣)", U"Operator: Power"},
    {U'.', U"Dot (.)", U"Operator: Inner Product"},
    {U'∘', U"Jot (∘)", U"Operator: Compose\n∘. Outer Product"},
    {U'⍤', U"Jot Diaeresis (⍤)", U"Operator: Rank"},
    {U'⌸', U"Quad Equal (⌸)", U"Operator: Key"},
    {U'⌺', U"Quad Diamond (⌺)", U"Operator: Stencil"},
    {U'⌶', U"I-Beam (⌶)", U"Operator: I-Beam"},
    {U'⍎', U"Hydrant (⍎)", U"Monadic: Execute"},
    {U'⍕', U"Thorn (⍕)", U"Monadic: Format\nDyadic: Format By Specification"},
    {U'⋄', U"Diamond (⋄)", U"Statement Separator"},
    {U'⍝', U"Lamp (⍝)", U"Comment"},
    {U'→', U"Right Arrow (→)", U"Branch\n→0 leaves the function, → alone clears the suspension"},
    {U'⍵', U"Omega (⍵)", U"The right argument of a dfn"},
    {U'⍺', U"Alpha (⍺)", U"The left argument of a dfn"},
    {U'∇', U"Del (∇)", U"The dfn itself, or the function editor"},
    {U'&', U"Ampersand (&)", U"Operator: Spawn (runs its operand in a new thread)"},
    {U'¯', U"Macron (¯)", U"Negative number sign"},
    {U'⍬', U"Zilde (⍬)", U"The empty numeric vector"},
    {U'⎕', U"Quad (⎕)", U"System names\nEvaluated input"},
    {U'⍠', U"Quad Colon (⍠)", U"Operator: Variant"},
    {U'⍞', U"Quote Quad (⍞)", U"Character input and output"},
    {U'⍥', U"Circle Diaeresis (⍥)", U"Operator: Over"},
    {U'#', U"Hash (#)", U"The root namespace"},
};

// "%i" of a character code.
std::string decimal(char32_t c) { return std::to_string(static_cast<uint32_t>(c)); }

}  // namespace

// Returns the elements back to back, with no element around them and no separator between them; a
// caller that needs an enclosing element has to add it. The result is a string of its own and
// holds no pointers into the table.
std::string language_bar_elements() {
  std::string out;
  for (const BarElement& e : kBar) {
    out += "<LanguageBarElement><desc>";
    // Some descriptions hold characters that have a meaning in element text, such as the less-than
    // sign and the ampersand. In Base64 they cannot be taken for the start of a tag or an escape.
    // The size grows twice: the left arrow's description is 14 characters, 16 bytes in UTF-8
    // because the arrow takes three, and 24 characters in Base64.
    out += b64_text(e.desc);
    // The code needs no encoding, since decimal digits cannot clash with the tags around them.
    out += "</desc><chr>" + decimal(e.chr) + "</chr><text>";
    out += b64_text(e.help);
    out += "</text></LanguageBarElement>";
  }
  return out;
}

}  // namespace tv::ide
