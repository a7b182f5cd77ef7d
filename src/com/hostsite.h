// The container's side of a hosted control (an OCXControl): the client site
// it is given through IOleObject::SetClientSite. The site answers
// IOleClientSite, IOleControlSite (the keys the control hands back, its
// focus) and IDispatch for the ambient properties: the background and
// foreground colours of the object's parent, the font (an IFontDisp-like
// dispatch: Name, Size in points, Bold, Italic) of the nearest object up
// from it that has one, whether it shows as its form's default button, user
// mode and a live user interface.
#pragma once
#include <cstdint>

#include "com/axexport.h"

namespace tv::com {

constexpr int32_t AMBIENT_BACKCOLOR = -701, AMBIENT_FONT = -703, AMBIENT_FORECOLOR = -704, AMBIENT_USERMODE = -709,
                  AMBIENT_UIDEAD = -710, AMBIENT_DISPLAYASDEFAULT = -713;
constexpr uint32_t WM_SYSKEYDOWN_ = 0x104, OLEMISC_ACTSLIKEBUTTON_ = 0x1000;
// A control's mnemonics: IOleControl::GetControlInfo's `accel` points at
// `count` of these (FALT in `virt` for a key used with Alt).
struct HostAccel {
  uint8_t virt;
  uint16_t key, cmd;
};
constexpr uint8_t FALT_ = 0x10;

// A new site for hosted control h (one reference); it answers for h until
// host_site_closed.
void* host_site_new(uint32_t h);
void host_site_closed(void* site);

// What the site asks of the hosting (hostctl.cpp): a key the control did
// not take as its own accelerator (IOleControlSite::TranslateAccelerator:
// the accelerators of its window), whether h shows as the default button,
// and its focus gained or lost.
bool hosted_control_key(uint32_t h, const HostMsg* msg, uint32_t modifiers);
bool hosted_shows_default(uint32_t h);
void hosted_focus(uint32_t h, bool got);

}  // namespace tv::com
