// Compiling a parsed descriptor into its marshalling program.
#include "extern/nacompile.h"

#include "base/error.h"

namespace tv {

namespace {

// Turns a parsed descriptor into a flat byte program, in passes over its items. na_compile drives
// an Emitter, whose input, push and output methods each append the opcodes for one item, with
// na_conversion supplying the conversion codes. The passes convert the arguments, push them, and
// after the call build the result. Each pass puts NO_NEXT_ROW between neighbouring arguments,
// including those that emit nothing else, so the runner's current row stays in step with the
// argument index. Opcodes change state that later ones read, so their order within a method
// matters.
constexpr size_t kProgramMax = 16384;

class Emitter {
 public:
  std::vector<uint8_t> code;

  void op(uint8_t b) {
    // Program bytes all pass through here, and the test comes before the append, so a program can
    // fill 16384 bytes but not exceed them.
    if (code.size() >= kProgramMax) TV_SIGNAL(EN_LIMIT, 0, "na", 40);
    code.push_back(b);
  }
  // Writes v with the shortest prefix that holds it, high byte first: 300 becomes NN_SHORT, 1, 44.
  void num(uint32_t v) {
    if (v < 256) {
      op(NN_BYTE);
      op(static_cast<uint8_t>(v));
    } else if (v < 65536) {
      op(NN_SHORT);
      op(static_cast<uint8_t>(v >> 8));
      op(static_cast<uint8_t>(v));
    } else {
      op(NN_WORD);
      for (int s = 24; s >= 0; s -= 8) op(static_cast<uint8_t>(v >> s));
    }
  }

  // The count of an item: its brackets' number, else taken from the
  // argument, else one.
  void count(const NaItem* it) {
    if ((it->array || it->modifier) && !it->direction) TV_SIGNAL(EN_DOMAIN, 0, "na", 41);
    if (it->array && it->count) {
      num(it->count);
    } else if (it->array || it->modifier) {
      // For '>' the argument states the size wanted, otherwise it holds the data: >I4[] given 10
      // makes ten elements, while <I4[] given 10 20 30 makes three.
      op(it->direction == u'>' ? NN_VALUE : NN_ELEMENTS);
    } else {
      num(1);
    }
  }

  void data(const NaItem* it) {
    if (it->type == NA_STRUCT) {
      if (it->array) {
        op(NO_LOOP);
        if (it->count) num(it->count);
        else op(NN_ELEMENTS);
      }
      for (const NaItem* m : it->members) {
        // NO_ELEMENTS converts whatever count is current, so each member sets its own first.
        op(NO_COUNT);
        num(m->array ? m->count : 1);
        data(m);
      }
      if (it->array) op(NO_LOOP_END);
      return;
    }
    op(NO_CONVERT_IN);
    num(na_conversion(it));
    if (it->type == u'T') op(NO_TEXT);
    // The count goes before the elements and the zero after them because each opcode writes at the
    // staging area's running position. NO_EXTRA made the room for either.
    if (it->modifier == u'#') op(NO_COUNT_PREFIX);
    op(NO_ELEMENTS);
    if (it->modifier == u'0') op(NO_ZERO);
  }

  void input(const NaItem* it) {
    if (it->type == u'A' || it->type == u'Z' || it->type == NA_PP || it->type == NA_CALLBACK) return;
    op(NO_RANK);
    if (it->modifier) op(NO_EXTRA);
    // The UTF width must be known before NO_STAGE, which sizes the area from it instead of from
    // the element width.
    if (it->type == NA_UTF) {
      op(NO_UTF);
      num(it->width);
    }
    op(NO_WIDTH);
    num(it->width);
    op(NO_COUNT);
    count(it);
    op(NO_STAGE);
    // An output argument gets only its staging area. Its value may be a size, so it is not
    // converted or checked for leftovers.
    if (it->direction != u'>') {
      data(it);
      op(NO_ALL_USED);
    }
  }

  void push(const NaItem* it) {
    uint8_t block = it->type == u'A' ? NO_BLOCK_A : it->type == u'Z' ? NO_BLOCK_Z : it->type == NA_PP ? NO_BLOCK_PP : NO_BLOCK;
    uint8_t fill = it->type == u'A' ? NO_FILL_A : it->type == u'Z' ? NO_FILL_Z : it->type == NA_PP ? NO_FILL_PP : NO_FILL_BLOCK;
    bool az = it->type == u'A' || it->type == u'Z';
    switch (it->direction) {
      case 0:
        switch (it->type) {
          case u'C': case u'T': case u'U': op(NO_PUSH_CHAR); break;
          case u'I': op(NO_PUSH_INT); break;
          case u'F': op(NO_PUSH_FLOAT); break;
          case u'D': op(NO_PUSH_DEC); break;
          case u'J': op(NO_PUSH_CMPX); break;
          case NA_CALLBACK: op(NO_PUSH_CALLBACK); break;
          default: op(NO_PUSH); break;
        }
        return;
      case u'<':
        // The fill and the block kind both act on the block made last, so the block has to come
        // first.
        op(block);
        op(fill);
        return;
      case u'=':
        op(block);
        op(fill);
        // The output section steps over blocks of kind 0. An argument with '<' sets no kind and so
        // is not read back.
        op(NO_BLOCK_KIND);
        num(az ? 2 : 1);
        return;
      default:  // '>'
        op(block);
        if (az) op(NO_OUT_AZ);
        if (it->type == NA_PP) op(NO_OUT_PP);
        op(NO_BLOCK_KIND);
        num(az ? 2 : 1);
        return;
    }
  }

  void output(const NaItem* it) {
    if (it->type == u'A' || it->type == u'Z' || it->type == NA_PP) {
      op(it->type == u'A' ? NO_RESULT_A : it->type == u'Z' ? NO_RESULT_Z : NO_RESULT_PP);
      op(NO_NO_DESCEND);
      return;
    }
    // Structure members have no direction, so they carry on reading from the block their structure
    // opened.
    if (it->direction) op(NO_READ_BLOCK);
    if (it->type == NA_STRUCT) {
      if (it->array) {
        op(NO_OUTPUT);
        if (it->count) num(it->count);
        else op(it->direction == u'>' ? NN_VALUE : NN_ELEMENTS);
        op(NO_DESCEND);
        // With three structures of two members, the outer array has three items and each pass of
        // the loop makes and fills one array of two.
        op(NO_LOOP);
        if (it->count) num(it->count);
        else op(it->direction == u'>' ? NN_VALUE : NN_ELEMENTS);
      }
      op(NO_OUTPUT);
      num(static_cast<uint32_t>(it->members.size()));
      op(NO_DESCEND);
      for (const NaItem* m : it->members) output(m);
      if (it->array) op(NO_LOOP_END);
      return;
    }
    op(NO_CONVERT_OUT);
    num(na_conversion(it));
    if (it->type == NA_UTF) {
      op(NO_UTF);
      num(it->width);
    }
    if (it->modifier == u'#') {
      op(NO_COUNT_OUT);
    } else if (it->modifier == u'0') {
      op(NO_ZERO_OUT);
    } else {
      op(NO_COUNT);
      if (it->array && it->count) num(it->count);
      else if (it->array) op(it->direction == u'>' ? NN_VALUE : NN_ELEMENTS);
      else num(1);
    }
    if (it->type == u'T') op(NO_TEXT);
    op(NO_MAKE);
    op(NO_DESCEND);
  }
};

}  // namespace

uint8_t na_conversion(const NaItem* it) {
  auto by_width = [&](uint8_t w1, uint8_t w2, uint8_t w4, uint8_t w8) -> uint8_t {
    switch (it->width) {
      case 1: return w1;
      case 2: return w2;
      case 4: return w4;
      default: return w8;
    }
  };
  switch (it->type) {
    case u'C': case u'T': return by_width(CV_C1, CV_C2, CV_C4, CV_NONE);
    case u'I': return by_width(CV_I1, CV_I2, CV_I4, CV_I8);
    case u'U': return by_width(CV_U1, CV_U2, CV_U4, CV_U8);
    case u'P': return CV_P;
    case u'F': return it->width == 4 ? CV_F4 : CV_F8;
    case u'J': return CV_J16;
    case u'D': return CV_D16;
    case NA_UTF: return CV_C4;
    default: return CV_NONE;
  }
}

std::vector<uint8_t> na_compile(const NaParse& p) {
  if (p.result && p.result->type == NA_STRUCT) TV_SIGNAL(EN_NONCE, 0, "na", 42);
  const uint32_t n = static_cast<uint32_t>(p.args.size());
  // Counts words, not arguments: 128 plain F8 arguments give 128 + 128 = 256 and are refused.
  if (n + p.extra_words >= 256) TV_SIGNAL(EN_LIMIT, 0, "na", 43);
  Emitter e;
  e.op(NO_HEADER);
  e.num(p.register_width);
  e.num(p.async ? 1 : 0);
  e.op(NO_ARGS);
  e.num(n);
  for (const NaItem* a : p.args) {
    bool flat = !(a->type == u'A' || a->type == u'Z' || a->type == NA_PP || a->type == NA_CALLBACK);
    e.num(flat ? 1 : 0);
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (i) e.op(NO_NEXT_ROW);
    e.input(p.args[i]);
  }
  e.op(NO_FIRST_ROW);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) e.op(NO_NEXT_ROW);
    e.push(p.args[i]);
  }
  e.op(NO_CALL);
  e.num(p.result ? na_conversion(p.result) : uint8_t{CV_I4});
  // The outer array needs exactly as many items as there are visits below: a result with '<', '='
  // and '>' arguments gives 3. With none, the runner places an empty vector.
  uint32_t out = p.result ? 1 : 0;
  for (const NaItem* a : p.args) out += a->direction == u'=' || a->direction == u'>';
  e.op(NO_OUTPUT_SECTION);
  e.op(NO_OUTPUT);
  e.num(out);
  e.op(NO_DESCEND);
  // The result comes first because the runner's first NO_READ_BLOCK takes the call's result when
  // there is one.
  if (p.result) e.output(p.result);
  e.op(NO_FIRST_ROW);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) e.op(NO_NEXT_ROW);
    if (p.args[i]->direction == u'=' || p.args[i]->direction == u'>') e.output(p.args[i]);
  }
  e.op(NO_END);
  return std::move(e.code);
}

}  // namespace tv
