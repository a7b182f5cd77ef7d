// While one lives, an error signalled is thrown to the caller as it is, with
// no trap search, no report and no native error hook (the event hooks' own
// is set aside too): for code that answers a failure itself (a format that
// cannot hold a value is passed over; bytes from a peer that are no array
// become a stored error).
#pragma once
#include "engine/state.h"

namespace tv {

class QuietErrors {
 public:
  QuietErrors() : saved_(g_eng.error_step), hook_(g_eng.error_hook) {
    g_eng.error_step = true;
    g_eng.error_hook = nullptr;
  }
  ~QuietErrors() {
    g_eng.error_step = saved_;
    g_eng.error_hook = hook_;
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  bool saved_;
  decltype(g_eng.error_hook) hook_;
};

}  // namespace tv
