// Accelerator keys of GUI objects: an object's Accelerator (key number,
// shift state) raises its Select when that key is pressed anywhere in its
// top-level window. Each top-level window keeps a table of slots, made
// with 10 and grown by 10, free slots zero; the earlier of two entries with
// the same key wins.
#pragma once
#include <cstdint>
#include <vector>

namespace tv::com {

struct AccelEntry {
  uint32_t object = 0;  // 0: a free slot
  int32_t key = 0;
  int32_t shift = 0;
};

// The object's top-level window: climbing from the object itself, the first
// Form, Session, PropertyPage or ActiveXControl, or a SubForm that is an
// MDIClient's child or a tab's page (TabBar objects passed over); 0 when
// there is none.
uint32_t accel_top_level_of(uint32_t h);
// Set (or update) the entry of the object in the window's table.
void accelerator_set(uint32_t window, uint32_t object, int key, int shift);
// Remove the object's entry: the ones after it move down, the last slot is
// cleared.
void accelerator_remove(uint32_t window, uint32_t object);
// The object a key selects, looking in the window's table and then in those
// of the enabled windows above it; 0 for none. An entry counts only when
// its object and every parent up to the Session or the top are active and
// visible.
uint32_t accelerator_find(uint32_t window, int key, int shift);
// The window's slots (empty when it has no table).
std::vector<AccelEntry> accelerator_slots(uint32_t window);

void accel_install();

}  // namespace tv::com
