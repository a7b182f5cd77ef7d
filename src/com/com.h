// The COM data subsystem: VARIANT conversions, HRESULT names, type libraries.
#pragma once

namespace tv::com {

// Registers the I-beams and hooks of the subsystem. Idempotent.
void com_install();

}  // namespace tv::com
