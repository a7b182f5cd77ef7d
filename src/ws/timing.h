// Timing of the workspace's own routines (name lookup, block allocation,
// compaction and the relative roots around it) for the performance monitor:
// it sets the hooks while it counts, and they are null otherwise.
#pragma once
#include <cstdint>

namespace tv {

// The monitor's internal items for these routines.
enum WsTimedItem : int { WS_TIMED_LOOKUP = 0, WS_TIMED_GETSPACE = 1, WS_TIMED_COMPACT = 2, WS_TIMED_RELROOTS = 3 };

extern uint32_t (*g_ws_timer_start)(int item);
extern void (*g_ws_timer_stop)(uint32_t seq);

// Times the routine over a scope.
class WsTimed {
 public:
  explicit WsTimed(int item) : seq_(g_ws_timer_start ? g_ws_timer_start(item) : 0) {}
  ~WsTimed() {
    if (seq_ && g_ws_timer_stop) g_ws_timer_stop(seq_);
  }
  WsTimed(const WsTimed&) = delete;
  WsTimed& operator=(const WsTimed&) = delete;

 private:
  uint32_t seq_;
};

}  // namespace tv
