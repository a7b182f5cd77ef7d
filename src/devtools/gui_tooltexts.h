// The texts of the GTK session's SI Stack, Threads and Token Pool tool
// windows, read from the workspace at the time of the call.
#pragma once
#include <string>

namespace tv {

// The SI's levels, newest last, a line each; "Stack too large to list"
// when the SI holds 256 levels or more.
std::u32string session_stack_text();
// A row a thread in number order under the column heads Tid, Location,
// State, Flags and Treq (the location only for the running thread: the
// others' stacks are theirs until they run).
std::u32string session_threads_text();
// The token pool's tokens as numbers joined by commas, or "Not Available"
// for an empty pool.
std::u32string session_pool_text();

}  // namespace tv
