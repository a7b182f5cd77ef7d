// Values of niladic system names (⎕EN, ⎕A, ⎕D, ⎕TS, ⎕DMX); the others are
// their owners' and NONCE ERROR until they exist.
#include <chrono>
#include <ctime>
#include <string>

#include "engine/engine.h"
#include "engine/error.h"
#include "sysfn/dmx.h"
#include "sysfn/quadnames.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

Ref timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm lt{};
  localtime_r(&t, &lt);
  int32_t ms = static_cast<int32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  int32_t v[7] = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms};
  Ref p = pocket_alloc(ET_INT16, 1, 7);
  for (int i = 0; i < 7; ++i) pocket_data_as<int16_t>(p)[i] = static_cast<int16_t>(v[i]);
  return p;
}

}  // namespace

int niladic_value(uint32_t code) {
  std::u16string name = quadname_text(code, QNC_NILADIC);
  Ref v;
  if (name == u"⎕EN") {
    v = scalar_int(static_cast<int32_t>(sysw(SW_PLAIN41)));
  } else if (name == u"⎕A") {
    v = text_vector_ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  } else if (name == u"⎕D") {
    v = text_vector_ascii("0123456789");
  } else if (name == u"⎕TS") {
    v = timestamp();
  } else if (name == u"⎕DMX") {
    v = dmx_value();
  } else if (name == u"⎕DM") {
    v = g_dm_value ? g_dm_value() : text_vector(u"");
  } else {
    TV_SIGNAL(EN_NONCE, 0, "quadnil", 1);
  }
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}

}  // namespace tv
