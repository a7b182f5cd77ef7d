// Lists of texts as nested vectors.
#include "ws/texts.h"

#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

Ref texts_pocket(const std::vector<std::u32string>& texts) {
  uint32_t n = static_cast<uint32_t>(texts.size());
  LocalRoots keep(1);
  keep.set(0, pocket_alloc(ET_NESTED, 1, n));
  // Every item is a valid reference before the next allocation can move or
  // walk the list.
  W(pocket_data(keep.get(0)), 0) = 0;
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(keep.get(0)), i) = 0;
  if (n == 0) {
    Ref proto = chars_pocket(U"");
    W(pocket_data(keep.get(0)), 0) = proto;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref c = chars_pocket(texts[i]);
    pocket_squeeze(c);
    W(pocket_data(keep.get(0)), i) = c;
  }
  return keep.take(0);
}

}  // namespace tv
