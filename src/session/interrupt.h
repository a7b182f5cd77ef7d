// The interrupt service: what stops a busy interpreter. The interrupt key
// (SIGINT, weak; a second one while the first waits, strong), kill -INT,
// and a timer that raises a strong interrupt after a delay. Their signal
// handlers only set the interrupt words and wake the event loop; the
// engine's polls turn the words into interrupt events.
#pragma once
#include <string>

namespace tv {

// Reads InterruptThread (default 1) once: 0 turns the service off, and
// interrupt_timer then does nothing. Installs the interrupt key's handler
// either way. Returns 1 when the service runs, else 0.
int interrupt_service_start();

// ms > 0: a strong interrupt ms milliseconds from now, replacing a timer
// that runs. While a timer runs interrupts are enabled and the interrupt
// callback is set aside; both are given back once, by interrupt_timer(0),
// which also stops the timer and clears the interrupt words. Returns the
// timer's number (1), or 0 when the service is off, the system refused, or
// (for 0) no timer ran.
int interrupt_timer(int ms);

// The tip of the tray icon for a session caption: a caption longer than 54
// characters is shortened to "..." and its last 51.
std::u32string interrupt_tip_text(const std::u32string& caption);

}  // namespace tv
