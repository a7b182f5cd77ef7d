// I-beams that run APL in a nested run: 800 (call a function by name), 801
// (prime factors) and 802 (interval index).
#pragma once

namespace tv {

// Registers the three I-beam services.
void runnow_install();

}  // namespace tv
