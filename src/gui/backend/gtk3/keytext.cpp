#include "gui/backend/gtk3/keytext.h"

#include "gui/backend/gtk3/text.h"
#include "gui/backend/gtk3/views.h"

namespace tv::gui::gtk3 {

std::string mnemonic_text(const std::u32string& s) {
  std::u32string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U'&' && i + 1 < s.size() && s[i + 1] == U'&') {
      o.push_back(U'&');
      ++i;
    } else if (s[i] == U'&') {
      o.push_back(U'_');
    } else if (s[i] == U'_') {
      o += U"__";
    } else {
      o.push_back(s[i]);
    }
  }
  return utf8(o);
}

void key_codes(const GdkEventKey* k, int32_t* ch, int32_t* num) {
  guint kv = k->keyval;
  int32_t c = static_cast<int32_t>(gdk_keyval_to_unicode(kv));
  switch (kv) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: c = 13; break;
    case GDK_KEY_BackSpace: c = 8; break;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: c = 9; break;
    case GDK_KEY_Escape: c = 27; break;
    case GDK_KEY_Delete: c = 0; break;
    default: break;
  }
  if (c < 0 || c > 0x10FFFF) c = 0;
  if ((k->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) && c >= 32) c = 0;
  *ch = c;
  // The key number is the virtual key the objects know (Up 38, F1 112):
  // an ASCII key's upper case, else the key's virtual key, else a
  // character's own number; a key of none of them (a media key) has none.
  guint up = gdk_keyval_to_upper(kv);
  if (up < 128) *num = static_cast<int32_t>(up);
  else if (int vk = hotkey_vk(kv)) *num = vk;
  else *num = c;
}

}  // namespace tv::gui::gtk3
