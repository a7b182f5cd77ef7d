# Whole-tree builds compile each target's sources in batches of one file that
# includes many (configure with -DCMAKE_UNITY_BUILD=ON, as `make run` and
# `make test` do): a batch parses the shared headers and instantiates the
# shared templates once, about a third of the compile time.
#
# In a batch the file-local names (anonymous namespaces, statics, constants,
# a .cpp's own types and enumerators) of its files meet, and so do the
# macros and using-directives a file leaves behind. Two functions of one
# name become overloads of each other without an error, so a file's call
# may come to choose its neighbour's. scripts/check-unity-locals BUILD
# lists every such meeting between files that could share a batch (a
# configured tree is enough; the test `unity_locals` runs it on the test
# tree); --all shows what each file listed here would meet if it left.
#
# A file listed here is kept out of the batches: its names meet another's
# in ways a rename has not yet undone, it is built with its own flags (the
# kernels' instruction sets), or a system header it includes defines macros
# of common words (curses' scroll and lines in platform/terminfo.cpp). A
# new file that meets another either renames its helpers or joins this list
# (and scripts/unity-groups is run again: the files listed here are
# compiled in groups of files that do compile together,
# cmake/unity_groups.cmake).
set(TARVOK_UNITY_ALONE
  src/com/safearray.cpp
  src/com/server.cpp
  src/com/serverdisp.cpp
  src/com/tlbquery.cpp
  src/dotnet/export.cpp
  src/editor/edit.cpp
  src/engine/fastline.cpp
  src/engine/trap.cpp
  src/extern/ap.cpp
  src/extern/hostcmd.cpp
  src/extern/naservices.cpp
  src/files/cfile.cpp
  src/files/cfrestruct.cpp
  src/files/cfsysfn.cpp
  src/files/map.cpp
  src/files/native.cpp
  src/files/native_dr.cpp
  src/files/native_io.cpp
  src/fndef/bccompile.cpp
  src/fndef/idiom_eval.cpp
  src/format/quadfmt.cpp
  src/gui/backend/gtk3/kinds.cpp
  src/gui/backend/gtk3/month.cpp
  src/gui/backend/gtk3/panes.cpp
  src/gui/backend/gtk3/session.cpp
  src/gui/backend/gtk3/views.cpp
  src/gui/clipboard.cpp
  src/gui/controls/calendar.cpp
  src/gui/controls/drag.cpp
  src/gui/controls/propsheet.cpp
  src/gui/controls/range.cpp
  src/gui/controls/splitter.cpp
  src/gui/controls/tabs.cpp
  src/gui/coolbar.cpp
  src/gui/hotkey.cpp
  src/gui/image/codecs.cpp
  src/gui/picture.cpp
  src/gui/printlayout.cpp
  src/gui/quadw.cpp
  src/gui/richedit.cpp
  src/gui/store.cpp
  src/kernels/bitmember.cpp
  src/kernels/blanks.cpp
  src/kernels/fletcher.cpp
  src/kernels/gemm.cpp
  src/kernels/gemm_avx2.cpp
  src/kernels/gemm_avx512.cpp
  src/kernels/i32.cpp
  src/kernels/intmatrix.cpp
  src/kernels/intmatrix_avx2.cpp
  src/kernels/maxmin.cpp
  src/kernels/prefix.cpp
  src/kernels/reverse.cpp
  src/kernels/reverse_avx2.cpp
  src/kernels/reverse_avx512.cpp
  src/kernels/select.cpp
  src/kernels/select_avx2.cpp
  src/kernels/select_avx512.cpp
  src/kernels/sum.cpp
  src/kernels/tfloor.cpp
  src/kernels/transpose8.cpp
  src/kernels/transpose8_avx.cpp
  src/kernels/transpose8_avx512.cpp
  src/kernels/utf8.cpp
  src/kernels/utf8_avx512.cpp
  src/kernels/vsort.cpp
  src/kernels/vsort64_avx2.cpp
  src/kernels/vsort64_avx512.cpp
  src/kernels/vsort_avx2.cpp
  src/kernels/vsort_avx512.cpp
  src/kernels/wordhash.cpp
  src/numeric/matalg.cpp
  src/numeric/matibeam.cpp
  src/ops/boolscan.cpp
  src/ops/compare.cpp
  src/ops/inverse.cpp
  src/ops/key.cpp
  src/ops/nwise.cpp
  src/ops/power.cpp
  src/ops/product.cpp
  src/ops/rank.cpp
  src/ops/reduce.cpp
  src/ops/scan.cpp
  src/ops/train.cpp
  src/platform/mapguard.cpp
  src/platform/terminfo.cpp
  src/scalar/dec_kernels.cpp
  src/scalar/driver.cpp
  src/scalar/precheck.cpp
  src/scalar/product.cpp
  src/scalar/random.cpp
  src/scalar/reduce.cpp
  src/search/inverted.cpp
  src/search/wordcell.cpp
  src/struct/assign.cpp
  src/struct/index.cpp
  src/struct/modassign.cpp
  src/sysfn/ibeamx.cpp
  src/sysfn/vfi.cpp
  src/text/json.cpp
  src/text/xml_write.cpp
  src/threads/quadt.cpp
  src/ws/accessor.cpp
  src/ws/accessor_put.cpp
  src/ws/copymap.cpp
  tests/ops/variant_test.cpp
  tests/scalar/paths_test.cpp
  tests/scalar/scalar_test.cpp
)
list(TRANSFORM TARVOK_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)
