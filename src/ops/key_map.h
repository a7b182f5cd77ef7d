// The map from key cells to groups that the key operator's native paths
// share: a direct table for key cells of one or two bytes, else the group
// numbers of key_group_ids held on a local root.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "struct/structutil.h"
#include "ws/roots.h"

namespace tv {

struct KeyMap {
  uint32_t width = 0;          // 1 or 2: a direct table; 0: group numbers
  uint64_t groups = 0;         // distinct keys
  std::vector<int32_t> table;  // direct: the ordinal of each key value, −1 when absent
  LocalRoots ids{1};           // otherwise: the int32 group number of each cell
};

// Builds the map of the keys in the left slot (fewer than 2^31 cells).
void key_map_build(KeyMap& km);

// Calls fn with a function ord(i), the group ordinal of key cell i, of a
// type chosen by the map's form. Pointers are taken here: fn must not
// allocate in the workspace.
template <class Fn>
void key_map_walk(const KeyMap& km, Fn&& fn) {
  if (km.width == 1) {
    const int32_t* t = km.table.data();
    const uint8_t* k = pocket_data_as<uint8_t>(slotp(SLOT_LEFT));
    fn([t, k](uint64_t i) { return t[k[i]]; });
  } else if (km.width == 2) {
    const int32_t* t = km.table.data();
    const uint8_t* k = pocket_data_as<uint8_t>(slotp(SLOT_LEFT));
    fn([t, k](uint64_t i) {
      uint16_t v;
      std::memcpy(&v, k + 2 * i, 2);
      return t[v];
    });
  } else {
    const int32_t* id = pocket_data_as<int32_t>(km.ids.get(0));
    fn([id](uint64_t i) { return id[i]; });
  }
}

}  // namespace tv
