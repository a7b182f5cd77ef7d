// The remote development environment's channel on the interpreter's side:
// the settings, the start (I-beam 3502 and the start-up event), the messages
// the transport announces, each command's handler run under an error trap,
// the session's input typed by the environment, and the notifications that
// tell it about output, prompts and errors.
//
// Settings: VORN\Init=1 listens on 127.0.0.1 on a port the system chooses;
// VORN\Listen=[addr:]port and VORN\Connect=addr:port choose the address;
// VORN\Token gives the token (else 128 random bits); an address other than
// loopback needs VORN\AllowRemote=1 and a token in the settings.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tv::ide {

// A command as its handler sees it.
struct Command {
  int row;
  std::string_view text;  // the whole message
  uint32_t generation;    // the client it came from (answers to Identify)
  const std::string& name;
};
using Handler = void (*)(const Command& c);

// Subsystem set-up: the I-beams, the event hook. Idempotent.
void ide_install();
// Starts the channel when the settings ask for it; whether it runs.
bool ide_start();
bool ide_enabled();
// Whether a client has logged in (3501⌶).
bool ide_connected();

// Finds the command of a message and runs its handler; an APL error inside
// is answered by InternalError with its number and the command's name.
void dispatch(std::string_view msg, uint32_t generation = 0);
// Runs the messages the transport has announced.
void service();

// Sends a message to the client: false when there is none, or it has not
// logged in (except the client of `generation`).
bool send_text(std::string_view text, uint32_t generation = 0);
// Notification or reply of a row, one field.
bool send_field(int row, std::string_view field, std::string_view value);
bool send_empty(int row);

// The session's type-ahead of the environment: keys as the marker -87026
// and the key's code, characters as -87022 and the character, keys for a
// window as -87026 -87027 -87026 window -87026 key.
constexpr int32_t KEY_MARK = -87026;
constexpr int32_t WINDOW_MARK = -87027;
constexpr int32_t CHAR_MARK = -87022;
void queue_key(int32_t code);
void queue_char(char32_t c);
void queue_window_key(int32_t window, int32_t code);
std::deque<int32_t>& queued_keys();

// Notifications.
void at_prompt(int kind);   // 0 no longer waiting; 1 the session, 2 ⎕, 3 line editor, 4 ⍞
void flush_output();
void notify(std::string_view text, int32_t token);  // NotificationMessage

// Whether the session waits for a line from the environment.
bool waiting_for_input();

// The editor's and tracer's side (ide_editor.cpp): a key for a window
// taken from the type-ahead; non-zero (the key) when a tracer resumes its
// function.
int32_t window_key(int32_t window, int32_t code);
// Opens tracers for traced frames, closes those of frames gone.
void tracers_refresh();
// The environment shows the editor's windows.
void ide_editor_host_install();

// Handlers of the editor and debugger commands (ide_editor.cpp, ide_debug.cpp).
void cmd_edit(const Command& c);
void cmd_fix_and_close(const Command& c);
void cmd_save_changes(const Command& c);
void cmd_fix_function(const Command& c);
void cmd_close_window(const Command& c);
void cmd_get_window_layout(const Command& c);
void cmd_set_line_attributes(const Command& c);
void cmd_get_syntax_colours(const Command& c);
void cmd_get_autocomplete(const Command& c);
void cmd_debug_key(const Command& c);
void cmd_get_si_stack(const Command& c);
void cmd_get_threads(const Command& c);
void cmd_set_thread(const Command& c);
void cmd_restart_threads(const Command& c);
void cmd_unpause_threads(const Command& c);
// An error was reported in the session: the debugger's pause option holds
// the other threads.
void debug_after_error();

// The elements of the session's language bar (ide_langbar.cpp).
std::string language_bar_elements();

// The edit line limit (VORN_EDITLINELIMIT, default 1000000).
int64_t edit_line_limit();

}  // namespace tv::ide
