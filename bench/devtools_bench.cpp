// The development tools over a large workspace: Find Objects' search by a
// name pattern over 100,000 names in 100 namespaces beside a plain walk of
// the same symbol tables comparing names, and an unchanged object list of
// 10,000 names refreshed beside the same walk over its namespace.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "devtools/wssearch.h"
#include "devtools/wstree.h"
#include "engine/ns.h"
#include "ws/pockutil.h"

namespace {

using namespace tv;

// # holds s1 … s100, each with v0 … v999; # also holds big with 10,000 names.
void make_workspace() {
  static bool done = false;
  if (done) return;
  done = true;
  bench::workspace_once(1ull << 30);
  for (int s = 1; s <= 100; ++s) {
    std::string digits = std::to_string(s);
    std::u16string sn = u"s" + std::u16string(digits.begin(), digits.end());
    Ref ns = ns_create_child(ns_root(), sn.data(), static_cast<uint32_t>(sn.size()));
    (void)ns;
    for (int v = 0; v < 1000; ++v) {
      Ref space = ns_of_ref(W(ns_symbol(ns_root(), sn, false), 5));
      std::string t = "v" + std::to_string(v);
      std::u16string vn(t.begin(), t.end());
      ns_assign_in(space, vn.data(), static_cast<uint32_t>(vn.size()), scalar_int(v));
    }
  }
  Ref big = ns_create_child(ns_root(), u"big", 3);
  (void)big;
  for (int v = 0; v < 10000; ++v) {
    Ref space = ns_of_ref(W(ns_symbol(ns_root(), u"big", false), 5));
    std::string t = "n" + std::to_string(v);
    std::u16string vn(t.begin(), t.end());
    ns_assign_in(space, vn.data(), static_cast<uint32_t>(vn.size()), scalar_int(v));
  }
}

// The baseline: every symbol of every namespace below # visited, its name
// compared with a prefix.
size_t plain_walk(Ref start, const std::u16string& prefix) {
  size_t found = 0;
  std::vector<Ref> todo{start};
  while (!todo.empty()) {
    Ref ns = todo.back();
    todo.pop_back();
    Ref root = W(ns, NSW_SYMTAB);
    for (Ref s = symtab_next_in(root, 0); s; s = symtab_next_in(root, s)) {
      std::u16string t = symbol_text(s);
      if (t.compare(0, prefix.size(), prefix) == 0) ++found;
      if (name_class(s) == NC_NSREF) {
        Ref sp = ns_of_ref(W(s, 5));
        if (sp && ns_parent(sp) == ns) todo.push_back(sp);
      }
    }
  }
  return found;
}

void BM_SearchByName(benchmark::State& st) {
  make_workspace();
  devtools::SearchSpec spec;
  spec.name_pattern = U"v99.*";
  size_t n = 0;
  spec.found = [&](const devtools::SearchHit&) { ++n; };
  for (auto _ : st) {
    n = 0;
    devtools::search_run(spec);
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * 110000);
}
BENCHMARK(BM_SearchByName)->Unit(benchmark::kMillisecond);

void BM_PlainWalkByName(benchmark::State& st) {
  make_workspace();
  for (auto _ : st) benchmark::DoNotOptimize(plain_walk(ns_root(), u"v99"));
  st.SetItemsProcessed(st.iterations() * 110000);
}
BENCHMARK(BM_PlainWalkByName)->Unit(benchmark::kMillisecond);

void BM_ObjectListRefresh(benchmark::State& st) {
  make_workspace();
  devtools::WsObjectList list;
  list.fill(U"#.big", devtools::WS_MASK_ALL);
  for (auto _ : st) benchmark::DoNotOptimize(list.fill(U"#.big", devtools::WS_MASK_ALL));
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ObjectListRefresh)->Unit(benchmark::kMillisecond);

void BM_PlainWalkOfTheList(benchmark::State& st) {
  make_workspace();
  Ref big = ns_of_ref(W(ns_symbol(ns_root(), u"big", false), 5));
  for (auto _ : st) benchmark::DoNotOptimize(plain_walk(big, u"n"));
  st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_PlainWalkOfTheList)->Unit(benchmark::kMillisecond);

}  // namespace
