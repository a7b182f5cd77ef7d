// The remote development environment's language bar: the session's own
// bar (the elements of the settings file, else the installed set), one
// element per button in the order the bar shows them, read afresh at each
// request. APL_LANGUAGE_BAR_FILE names a file whose elements are sent
// instead (ide_channel.cpp).
#include <string>

#include "devtools/langbar.h"
#include "devtools/ide_channel.h"

namespace tv::ide {

std::string language_bar_elements() { return devtools::langbar_xml(devtools::langbar_current()); }

}  // namespace tv::ide
