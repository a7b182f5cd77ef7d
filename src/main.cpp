// The interpreter's entry point.
#include <cstdio>

#include "host/startup.h"

int main(int argc, char** argv) { return tv::interpreter_main(argc, argv); }
