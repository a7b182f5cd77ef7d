// ⎕SR: the user edits the fields of ⎕SM on the terminal.
#pragma once

namespace tv::sm {

void quadsr_install();

}  // namespace tv::sm
