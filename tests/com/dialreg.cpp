// Registers the test control (a dial) for window tests that host it:
// dialreg REGISTRY-FILE CONTROL-LIBRARY TYPE-LIBRARY-FILE.
#include "dial_library.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  tv::com::reg_use_file(argv[1]);
  return tv::test::dial_register(argv[2], argv[3]) ? 0 : 1;
}
