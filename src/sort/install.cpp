// The sorting handlers in the engine's tables.
#include "engine/engine.h"
#include "sort/grade.h"

namespace tv {

namespace {
enum : int { TOK_FIND = 54 };
}  // namespace

[[gnu::cold]] void sort_install() {
  g_prim_monadic[TOK_GRADE_UP] = prim_grade_up;
  g_prim_monadic[TOK_GRADE_DOWN] = prim_grade_down;
  g_prim_dyadic[TOK_GRADE_UP] = prim_grade_up_collate;
  g_prim_dyadic[TOK_GRADE_DOWN] = prim_grade_down_collate;
  g_prim_dyadic[TOK_FIND] = prim_find;
}

}  // namespace tv
