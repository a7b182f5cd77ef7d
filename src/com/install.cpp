#include "com/accel.h"
#include "com/com.h"
#include "com/hostctl.h"
#include "com/convert.h"
#include "com/methods.h"
#include "com/server.h"
#include "base/error.h"
#include "sysfn/ibeam.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::com {

void client_install();
void bound_server_install();

namespace {

constexpr int MSG_NO_SERVICE = 389;

// 2041: item n (1 or 2) of the substitutes pair is the result; the left
// argument (none when monadic) takes its place. The pair is made at first use.
void ib_substitutes(bool dyadic) {
  int32_t n = ibeam_int_of(slotp(SLOT_RIGHT));
  if (n != 1 && n != 2) TV_SIGNAL(EN_DOMAIN, 0, "com", 200);
  Ref pair = sysptr(SP_COM_SUBSTITUTES);
  if (!is_pocket_ref(pair)) {
    pair = record_new(REC_COM_SUBSTITUTES, 2, 2);
    sysptr(SP_COM_SUBSTITUTES) = pair;
  }
  Ref old = W(pair, 4 + n);
  W(pair, 4 + n) = 0;
  if (is_pocket_ref(old)) slot_set(sys_slot(SLOT_RESULT), old);
  if (dyadic) {
    Ref v = slotp(SLOT_LEFT);
    pocket_ref(v);
    W(sysptr(SP_COM_SUBSTITUTES), 4 + n) = v;
  }
}

void ib_no_service(bool) { TV_SIGNAL(EN_NONCE, MSG_NO_SERVICE, "com", 201); }

}  // namespace

[[gnu::cold]] void com_install() {
  static bool done = false;
  if (done) return;
  done = true;
  ibeam_register(2041, ib_substitutes);
  for (int n : {8659, 8666, 8667}) ibeam_register(n, ib_no_service);
  methods_install();
  server_install();
  client_install();
  // After the client: an OLEServer given as an argument comes first.
  server_dispatch_install();
  accel_install();
  // After the client: hosted controls are clients in windows.
  hostctl_install();
  server_events_install();
  bound_server_install();
}

}  // namespace tv::com
