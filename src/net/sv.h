// Shared variables between interpreter processes of one user: conversations
// over Unix sockets in the rendezvous folder (sv_link.cpp) and the variables
// with ⎕SVO ⎕SVC ⎕SVQ ⎕SVR ⎕SVS (sv_var.cpp).
//
// Frames: {u32 length of what follows, u16 verb, u16 format row, u32 flags,
// u32 item length}, the item in UTF-8, then the data (little-endian words).
// The frame handlers touch no workspace memory: a variable's value known
// here is kept host-side in its exchange form (format row 0), and the
// workspace sees it only when APL references the name.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "engine/quiet.h"
#include "ws/ws.h"

namespace tv::net::sv {

enum Verb : uint16_t {
  V_INITIATE = 992, V_TERMINATE = 993, V_ADVISE = 994, V_UNADVISE = 995, V_ACK = 996, V_DATA = 997,
  V_REQUEST = 998, V_POKE = 999, V_EXECUTE = 1000, V_ACCESS = 1124, V_STATE = 1125,
};
// Flags: the status of an ACK; the flags of data and advise blocks.
constexpr uint32_t F_ACK = 0x8000, F_ACKREQ = 0x8000, F_DEFERUPD = 0x4000, F_RELEASE = 0x2000, F_RESPONSE = 0x1000;

constexpr uint32_t kFrameHeader = 16;
constexpr uint32_t kMaxItem = 1024;
constexpr uint32_t kMaxFrame = 1u << 30;

// A frame as bytes.
std::string frame_bytes(uint16_t verb, uint16_t format, uint32_t flags, const std::string& item,
                        const std::string& data);
// The first whole frame at the start of buf: 1 with its fields and the bytes
// it took, 0 when more bytes are needed, -1 when the bytes are no frame.
struct Frame {
  uint16_t verb = 0, format = 0;
  uint32_t flags = 0;
  std::string item, data;
};
int frame_parse(const std::string& buf, Frame* f, size_t* used);

// The variable record of one shared name.
struct Var {
  uint32_t id = 0;
  std::string item;        // the surrogate in UTF-8 ("" for the EXECUTE channel)
  bool exec = false;       // the EXECUTE channel (surrogate ⍎)
  bool server = false;     // offered without "|": partners reach it
  std::u32string partner;  // the partner text after "DDE:", as offered
  std::u32string surrogate;
  std::u32string name;     // the APL name that holds the record
  int conn = 0;            // the conversation, 0 while not coupled
  int link = 0;            // 0 none, 2 advise link, 3 EXECUTE channel coupled
  uint8_t state = 0;       // 10, 5 or 3
  uint8_t mine = 0, theirs = 0;
  uint16_t format = 0;     // the exchange format of the link (a row of xfmt.h)
  bool warm = false;       // serving a warm advise link: updates carry no data
  bool advise_ackreq = true;  // the advise link asks an acknowledgement of each update
  bool has_value = false;
  uint16_t value_row = 0;  // the format the value known here is held in
  std::string value;       // the value known here, in that format
  bool waiting_ack = false, got_ack = false, ack_positive = false;
  bool waiting_reply = false, got_reply = false;
  int exec_result = 0;     // 1 refused, 2 accepted
};
extern std::map<uint32_t, Var> g_vars;
Var* var_find(uint32_t id);

// ---- conversations (sv_link.cpp)
// Listen in the rendezvous folder (once); false when that cannot be done.
bool link_listen();
// A conversation with the first interpreter that accepts application and
// topic, or 0. Waits through the event loop (INTERRUPT on a strong
// interrupt).
int link_initiate(const std::string& app, const std::string& topic);
bool link_open(int conn);
void link_send(int conn, uint16_t verb, uint16_t format, uint32_t flags, const std::string& item,
               const std::string& data);
// Close a conversation: its variables are decoupled, their values kept.
void link_close(int conn, bool say_terminate);
// One round of the loop until done() or the deadline; false on the deadline.
// INTERRUPT on an interrupt.
bool link_wait(bool (*done)(uint32_t), uint32_t arg, int64_t deadline_ns);
// Serve what is ready now.
void link_poll();
// Everything closed and the socket file removed (the process ends).
void link_shutdown();
// The texts a server compares at INITIATE: this program's names and ⎕WSID.
bool app_is_self(const std::string& app);
std::string wsid_text();
bool same_text(const std::string& a, const std::string& b);

// ---- variables (sv_var.cpp)
// A frame of a conversation for its variables.
void var_frame(int conn, const Frame& f);
// A value in format row 0 read (DOMAIN ERROR when the bytes are none);
// in any row of the exchange formats (their readers' errors).
Ref value_of(const std::string& bytes);
Ref value_of(int row, const std::string& bytes);

// ---- the clipboard link (sv_clip.cpp)
// The clipboard's content as a value, in the first format of the table it
// holds (a new reference; 0 when it holds none). The reader's APL errors
// are passed on.
Ref clipboard_read();
// Whether the clipboard holds any format of the table; the native "Tarvok".
bool clipboard_has_format();
bool clipboard_has_native();
// Copy a name's value to the clipboard in every format that holds it, and
// paste the clipboard into a name: "" when done, else the message to show.
std::u32string clipboard_copy_object(const std::u32string& name);
std::u32string clipboard_paste_object(const std::u32string& name);
void clip_install();

void sv_install();

}  // namespace tv::net::sv
