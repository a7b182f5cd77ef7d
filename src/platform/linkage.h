// TV_LOCAL marks a variable of the interpreter's own that only its own code
// reads, in the program and in libtarvok.so alike: code built
// position-independent then reads it directly, not through the global
// offset table (the hot paths read these at every step).
#pragma once

#define TV_LOCAL __attribute__((visibility("hidden")))
