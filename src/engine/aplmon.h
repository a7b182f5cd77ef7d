// The internal performance monitor: a maintainers' instrument that counts
// and times the interpreter's work by kind of operation (token code, operand
// codes, argument types, ranks and size classes) and by internal routine,
// and writes the totals as comma-separated lines to a file when it stops
// (switched to another file or off, or at shut-down). Switched on at start-up
// by the setting APLMON=file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "ws/ws.h"

namespace tv {

// Token codes the engine reports besides primitives, system functions and
// idioms.
enum AplmonCode : uint32_t {
  APLMON_SIMPLE_INDEX = 435,
  APLMON_REACH_INDEX = 436,
  APLMON_INDEXED_ASSIGN = 437,
  APLMON_SELECTIVE_ASSIGN = 438,
  APLMON_STRANDING = 441,
  APLMON_NON_PRIMITIVE = 512,
};
// Internal items.
enum AplmonItem : int {
  APLMON_ITEM_LOOKUP = 0,
  APLMON_ITEM_GETSPACE = 1,
  APLMON_ITEM_COMPACT = 2,
  APLMON_ITEM_RELEASE = 3,
  APLMON_ITEM_SELASSI_SCAN = 4,
  APLMON_ITEM_CALL_INIT = 5,
  APLMON_ITEM_SCAN = 10,
  APLMON_ITEM_DSCAN = 11,
  APLMON_ITEM_FIX = 12,
  APLMON_ITEM_QUADFX = 13,
  APLMON_ITEM_QUADNR = 14,
  APLMON_ITEM_CONTROL = 15,
};

// Switches to the file (created empty at once: false, with nothing changed,
// when it cannot be) or off (nullopt or an empty name). The report of the
// file that was current is written first. The previous name goes to *prev.
bool aplmon_switch(const std::optional<std::u32string>& name, std::u32string* prev = nullptr);
bool aplmon_active();

// Start timing an application of the operation on the arguments (0: none);
// the derived form names the operator's operands. The result is handed to
// aplmon_stop_timer when the operation ends (0 when the monitor is off or
// paused: the stop then does nothing).
uint32_t aplmon_note_call(Ref left, uint32_t code, Ref right);
uint32_t aplmon_note_derived(Ref left, uint32_t left_operand, uint32_t code, uint32_t right_operand, Ref right);
uint32_t aplmon_note_item(int item);
// Ends the timing opened under seq, and any opened inside it that never
// ended (an error cut them away). An unknown seq is ignored.
void aplmon_stop_timer(uint32_t seq);
// 0 pauses, anything else resumes.
void aplmon_set_paused(int flag);

// Times an internal item over a scope (nothing when the monitor is off).
class AplmonItemScope {
 public:
  explicit AplmonItemScope(int item, bool on) : seq_(on ? aplmon_note_item(item) : 0) {}
  ~AplmonItemScope() {
    if (seq_) aplmon_stop_timer(seq_);
  }
  AplmonItemScope(const AplmonItemScope&) = delete;
  AplmonItemScope& operator=(const AplmonItemScope&) = delete;

 private:
  uint32_t seq_;
};

// Reads APLMON at start-up and writes the report at shut-down.
void aplmon_install();

// For the tests: the size class of an element count, and the report's
// text so far (without writing it).
uint32_t aplmon_size_class(uint64_t count);
std::string aplmon_report_text();

}  // namespace tv
