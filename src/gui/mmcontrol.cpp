// MMControl objects on a machine without a media player: the object, its
// window (a plain panel) and its properties are as anywhere, but no medium
// can be opened. MMOpen [file] (its argument, else File; AnimOpen too) of
// a file that is not there, or of one no player here can play, is the
// no-such-file error, the reason kept for GetMMError and told on the
// status window; MMPlay, MMReverse, MMStop, MMEject and SendString with
// no medium open are DOMAIN ERRORs; MMClose and ReceiveString do nothing
// (the text received is empty). It reads MMCurMode "not ready", CanPlay,
// CanEject and CanConfig 0 and Length 0.
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "gui/events.h"
#include "platform/files.h"
#include "platform/utf16.h"
#include "gui/nethooks.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::gui {

// Named, not anonymous: the unity build puts other objects' files beside it.
namespace mm {

// The last error of each object, for GetMMError.
std::map<uint32_t, std::u32string> g_errors;

Ref arg(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

[[noreturn]] void open_fails(uint32_t h, Ref rec_slot) {
  Ref a = arg(rec_slot, 2);
  std::u32string name;
  if (a && is_chars(a)) name = pocket_chars(a);
  else if (Ref f = held_value(h, props::kFile); f && is_chars(f))
    name = pocket_chars(f);
  if (name.empty()) gui_fail(EN_DOMAIN, 1840);
  const int fd = platform::os_open_regular(utf16_of(name).c_str());
  const bool there = fd >= 0;
  if (there) platform::os_close(fd);
  std::u32string why = there ? U"No media player on this machine can open " + name : U"Cannot find the file " + name;
  g_errors[h] = why;
  std::u16string line;
  for (char32_t c : why) line += c < 0x10000 ? static_cast<char16_t>(c) : u'?';
  status_output(line.c_str(), 2);
  signal_enoent();
}

int mm_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  switch (ev) {
    case events::kAnimOpen:
    case events::kMMOpen:
    case events::kMMClose:
    case events::kMMPlay:
    case events::kMMStop:
    case events::kMMReverse:
    case events::kGetMMError:
    case events::kMMEject:
    case events::kSendString:
    case events::kReceiveString: break;
    default: return -1;
  }
  if (!enabled) return 1;
  switch (ev) {
    case events::kAnimOpen:
    case events::kMMOpen: open_fails(h, rec_slot);
    case events::kGetMMError: {
      auto it = g_errors.find(h);
      slot_set(work_slot, chars_pocket(it == g_errors.end() ? U"" : it->second));
      return 1;
    }
    case events::kReceiveString: slot_set(work_slot, chars_pocket(U"")); return 1;
    case events::kMMClose: break;
    default: gui_fail(EN_DOMAIN, 1841);  // no medium is open
  }
  slot_set(work_slot, scalar_int(1));
  return 1;
}

Ref mm_read(uint32_t, int code) {
  switch (code) {
    case props::kMMCurMode: return chars_pocket(U"not ready");
    case props::kCanPlay:
    case props::kCanEject:
    case props::kCanConfig:
    case props::kLength: return scalar_int(0);
    default: return 0;
  }
}

bool no_parse(int, Ref, Ref) { return false; }
void no_check(uint32_t, const std::vector<int>&, Ref) {}
bool holds_nothing(int) { return false; }
void nothing(uint32_t) {}
Ref no_read(uint32_t, int) { return chars_pocket(U""); }
void mm_closed(uint32_t h) { g_errors.erase(h); }

TypeOwner g_mmcontrol = {no_parse, no_check, holds_nothing, nothing, nothing, no_read, mm_closed, mm_process, mm_read};

}  // namespace mm

[[gnu::cold]] void mmcontrol_install() { set_type_owner(T_MMCONTROL, &mm::g_mmcontrol); }

}  // namespace tv::gui
