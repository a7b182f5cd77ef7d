// Layout and rendering of arrays for display.
//
// A layout says how many lines an array takes, how wide it is and the format
// of every column. A simple array has one column per position along its last
// axis; a nested array has a column table and a row table over its items,
// and one child layout per item that is not a simple scalar. Enclosed items
// are never framed: nesting shows only in the blanks around them.
//
// The layout lives in native memory and holds no pocket references: building
// it allocates nothing in the workspace, and rendering re-reads every item
// from the value it is given, one line at a time, so the value may move
// between lines (a line sink may allocate). Both walks keep an explicit
// stack, so nesting depth costs no native recursion.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "format/colfmt.h"
#include "ws/ws.h"

namespace tv {

constexpr uint32_t LAYOUT_EMPTY = 17;  // layout code of an array that shows no elements

class DisplayLayout {
 public:
  // Lays out the array `value` (NONCE ERROR for an item that is not an array,
  // LIMIT ERROR for an impossible size).
  void build(Ref value, const DisplaySettings& s);

  int64_t width() const { return nodes_[0].width; }
  uint64_t lines() const { return nodes_[0].lines; }
  uint64_t rows() const { return nodes_[0].nrows; }  // lines without blank lines between planes
  uint32_t rank() const { return nodes_[0].rank; }
  bool enclosed() const { return nodes_[0].enclosed; }  // some item is not a simple scalar
  bool high_rank() const { return high_rank_; }         // some array met has rank above 1
  uint32_t code() const { return nodes_[0].code; }

  // True when the next line is a blank line between planes.
  bool next_is_blank() const { return nodes_[0].pending != 0; }
  // Writes the next line (exactly width() characters) of `value`, which must
  // be the array the layout was built from.
  void render_line(Ref value, CellOut& out);

 private:
  struct Node {
    uint32_t code = 0;  // element type, ET_NESTED or LAYOUT_EMPTY
    uint32_t etype = 0;
    uint32_t rank = 0;
    uint32_t ncols = 0;
    uint64_t nrows = 0;
    uint64_t lines = 0;
    int64_t width = 0;
    uint64_t shape_first = 0;
    uint64_t col_first = 0;
    uint64_t item_first = 0;  // nested: child node per item (-1 a simple scalar)
    uint64_t row_first = 0;   // nested: height of each row of items
    uint64_t digits_first = NO_DIGITS;  // float and complex: the kept digits of each element
    uint64_t nitems = 0;
    int32_t f = 0, x = 0;  // widest fraction and exponent, shared with a parent column
    bool enclosed = false;
    // Rendering state.
    uint64_t row = 0;
    uint64_t done = 0;
    uint32_t line_in_row = 0;
    uint32_t pending = 0;
  };
  struct Walk {
    uint32_t node;
    Ref array;
    uint64_t index;
    uint64_t count;
  };
  struct RenderFrame {
    uint32_t node;
    Ref array;
    uint32_t column;
    bool after_child;
  };

  uint32_t new_node(Ref a, const DisplaySettings& s);
  void classify(uint32_t node, Ref a);
  void finish(uint32_t node, Ref a, const DisplaySettings& s);
  void plane_breaks(Node& n);
  int64_t item_gap(const Node& n, uint32_t j) const;

  std::vector<Node> nodes_;
  std::vector<ColumnFormat> cols_;
  std::vector<int64_t> items_;
  std::vector<uint64_t> heights_;
  std::vector<uint32_t> shapes_;
  // Kept digits, grown without being cleared: the measuring pass writes
  // every entry. First entry of n more, or NO_DIGITS without memory for them.
  uint64_t digits_reserve(uint64_t n);
  std::unique_ptr<CachedDigits[]> digits_;
  uint64_t digits_size_ = 0, digits_cap_ = 0;
  static constexpr uint64_t NO_DIGITS = ~uint64_t(0);
  std::vector<RenderFrame> stack_;
  DisplaySettings settings_;
  bool high_rank_ = false;
};

}  // namespace tv
