// The null mask of a data table's write: the cells that match their
// column's null value.
#include "dotnet/net.h"
#include "support/ws_fixture.h"

namespace tv::dotnet {
namespace {

class NullMaskTest : public test::WsTest {
 protected:
  // A nested array of the given shape from values (taken over).
  static Ref nested(std::vector<uint32_t> shape, std::vector<Ref> items) {
    Ref a = array_alloc(ET_NESTED, static_cast<uint32_t>(shape.size()), shape.data());
    for (size_t i = 0; i < items.size(); ++i) W(pocket_data(a), static_cast<uint32_t>(i)) = items[i];
    return a;
  }
  static std::vector<int> bits(Ref m) {
    std::vector<int> out;
    for (uint32_t i = 0; i < pocket_count(m); ++i) out.push_back((pocket_data_as<uint8_t>(m)[i >> 3] >> (7 - (i & 7))) & 1);
    return out;
  }
};

TEST_F(NullMaskTest, CellsMatchingTheirColumnsNullAreMarked) {
  LocalRoots r(3);
  r.set(0, nested({2, 3}, {scalar_int(1), chars_pocket(U""), scalar_int(0), scalar_int(0), chars_pocket(U"ab"),
                           scalar_int(0)}));
  // Column 0's null is 0 (row 1 matches), column 1's the empty text (row 0),
  // column 2's 7 (none: a 0 elsewhere is no null here).
  r.set(1, nested({3}, {scalar_int(0), chars_pocket(U""), scalar_int(7)}));
  r.set(2, null_mask(r.get(0), r.get(1)));
  ASSERT_EQ(2u, pocket_rank(r.get(2)));
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 0}), bits(r.get(2)));
}

TEST_F(NullMaskTest, NoRowsGiveAnEmptyMaskWithTheColumns) {
  LocalRoots r(3);
  uint32_t shape[2] = {0, 4};
  r.set(2, scalar_int(0));
  r.set(0, array_alloc(ET_NESTED, 2, shape));
  W(pocket_data(r.get(0)), 0) = r.take(2);  // the prototype
  r.set(1, nested({4}, {scalar_int(0), scalar_int(0), scalar_int(0), scalar_int(0)}));
  r.set(2, null_mask(r.get(0), r.get(1)));
  ASSERT_EQ(2u, pocket_rank(r.get(2)));
  EXPECT_EQ(0u, pocket_shape(r.get(2))[0]);
  EXPECT_EQ(4u, pocket_shape(r.get(2))[1]);
  EXPECT_EQ(static_cast<uint32_t>(ET_BOOLEAN), pocket_etype(r.get(2)));
}

}  // namespace
}  // namespace tv::dotnet
