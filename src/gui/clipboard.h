// The system clipboard for the whole interpreter: the Clipboard object, the
// session's copy and paste and the shared-variable clipboard link all go
// through these few calls. Under the toolkit it is the X CLIPBOARD
// selection shared with every other program; headless it is this process's
// own. Interpreter thread only.
//
// Reading another program's clipboard is a conversation with that program:
// the answer comes back in a round of the one event loop. request_text()
// is the asynchronous form; read_text() waits for the answer in rounds of
// the loop (no nested main loop), with a time limit.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ws/ws.h"

namespace tv::gui::clip {

// Replace the clipboard's content by a text (UTF-8).
void set_text(const std::string& utf8);
// Replace it by one format (a MIME type and its bytes) or, with the text,
// two (text_utf8 empty: none).
void set_data(const std::string& type, const std::string& bytes, const std::string& text_utf8 = {});
// Replace it by the formats given (MIME type, bytes), in order.
void set_formats(const std::vector<std::pair<std::string, std::string>>& formats);

// fn(ctx, ok, bytes) runs later in a round of the loop, never inside the
// call; ok is false when the clipboard holds no such format.
using Reply = void (*)(void* ctx, bool ok, const std::string& bytes);
void request_text(Reply fn, void* ctx);
void request_data(const std::string& type, Reply fn, void* ctx);
// The formats present, one MIME type a line.
void request_formats(Reply fn, void* ctx);

// Wait for the answer in rounds of the loop for at most timeout_ms; false
// when there was none (no such format, no answer in time, or an interrupt).
bool read_text(std::string* out, int timeout_ms = 10000);
bool read_data(const std::string& type, std::string* out, int timeout_ms = 10000);
bool read_formats(std::string* out, int timeout_ms = 10000);

// Listeners told (in a round of the loop) when another program changes the
// clipboard; never for this process's own writes. Up to 8; the same
// function is added once.
void on_change(void (*fn)());

// The array link, set by the shared-variable layer (the exchange formats):
// the formats (MIME type, bytes) a value in a slot is offered in, signalling
// when it has none; and the clipboard's content as a value (a new
// reference, 0 when no format holds one). The Clipboard object's Array
// goes through them.
extern std::vector<std::pair<std::string, std::string>> (*g_array_formats)(Ref value_slot);
extern Ref (*g_array_read)();

// Delayed rendering. offer_value places a value (the array in a slot) on
// the clipboard under the types given, without rendering any: the value is
// held in the workspace (system word SW_CLIP_VALUE, a counted reference)
// and g_array_render makes a type's bytes when a program asks for it
// (false, or an error, and that program gets no data). The value is let go
// when this process places something else, when another program takes the
// clipboard (at the next placing or settle), and by settle: before the
// workspace is saved, cleared or replaced every type still offered is
// rendered and placed as bytes, so the clipboard outlives the workspace.
void offer_value(Ref value_slot, const std::vector<std::string>& types);
void settle();
// Whether a value is held for the clipboard (tests).
bool value_held();
extern bool (*g_array_render)(const std::string& type, Ref value_slot, std::string* bytes);

}  // namespace tv::gui::clip
