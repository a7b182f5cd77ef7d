#pragma once

namespace tv::com {

// Joins the GUI's default processing of methods (after the owners installed
// before it, whose methods it passes on).
void methods_install();

}  // namespace tv::com
