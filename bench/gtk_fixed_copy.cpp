// TvkFixed for the GTK benchmark's baseline, under a type name of its own:
// the toolkit module registers TvkFixed in the same process.
#define TvkFixed BenchTvkFixed
#define TvkFixedClass BenchTvkFixedClass
#include "gui/backend/gtk3/fixed.cpp"
