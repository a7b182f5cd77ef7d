// Index of on inverted tables (records kept by column): the service of
// I-beam 8 and of the test I-beams 9200 to 9232.
#pragma once

namespace tv {

// X (8⌶) Y from the left and right slots, the result in the result slot.
// mode 0: the indices; 1: the hash table of X's records instead (int32, -1
// for an empty slot); 2: the row hash of every record of X; 3: a 7-item
// description (SSE4.2 present, 0, 1, the row hash chosen: 1 CRC-32C or 2 a
// multiplicative mix, uniform column types, some X column wider than its
// partner, some Y column wider). variant 2 asks for the mix whatever the
// processor offers.
void inverted_index_of(int mode, int variant);

}  // namespace tv
