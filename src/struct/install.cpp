// The structural handlers in the engine's tables.
#include "engine/engine.h"
#include "struct/index.h"
#include "struct/structural.h"

namespace tv {

namespace {

enum : int {
  TOK_TALLY = 31, TOK_RHO = 32, TOK_COMMA = 33, TOK_COMMABAR = 34, TOK_IOTA = 35, TOK_UP = 36,
  TOK_DOWN = 37, TOK_TRANSPOSE = 41, TOK_ROTATE = 42, TOK_ROTATE_FIRST = 43, TOK_ENCLOSE = 50, TOK_PICK = 51, TOK_SQUAD = 55,
};

int take_handler() { return take_drop_prim(0); }
int drop_handler() { return take_drop_prim(1); }
int reverse_handler() {
  prim_reverse(-1, 1);
  return 0;
}
int reverse_first_handler() {
  prim_reverse(-1, 0);
  return 0;
}
int rotate_handler() {
  prim_rotate(1);
  return 0;
}
int rotate_first_handler() {
  prim_rotate(0);
  return 0;
}

struct Installer {
  Installer() { struct_install(); }
} g_installer;

}  // namespace

void struct_install() {
  g_prim_monadic[TOK_TALLY] = prim_tally;
  g_prim_monadic[TOK_RHO] = prim_shape;
  g_prim_dyadic[TOK_RHO] = prim_reshape;
  g_prim_monadic[TOK_COMMA] = prim_ravel;
  g_prim_dyadic[TOK_COMMA] = prim_catenate;
  g_prim_monadic[TOK_COMMABAR] = prim_table;
  g_prim_dyadic[TOK_COMMABAR] = prim_catenate_first;
  g_prim_monadic[TOK_IOTA] = prim_iota;
  g_prim_dyadic[TOK_UP] = take_handler;
  g_prim_dyadic[TOK_DOWN] = drop_handler;
  g_prim_monadic[TOK_TRANSPOSE] = g_prim_dyadic[TOK_TRANSPOSE] = prim_transpose;
  g_prim_monadic[TOK_ROTATE] = reverse_handler;
  g_prim_dyadic[TOK_ROTATE] = rotate_handler;
  g_prim_monadic[TOK_ROTATE_FIRST] = reverse_first_handler;
  g_prim_dyadic[TOK_ROTATE_FIRST] = rotate_first_handler;
  g_prim_monadic[TOK_ENCLOSE] = prim_enclose;
  g_prim_dyadic[TOK_PICK] = prim_pick;
  g_prim_monadic[TOK_SQUAD] = g_prim_dyadic[TOK_SQUAD] = prim_squad;
}

}  // namespace tv
