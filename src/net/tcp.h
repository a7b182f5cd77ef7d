// Inside the TCPSocket objects: the record of each object, kept in memory
// beside the object store (never in the workspace: it holds descriptors
// and buffers), the state machine and the data transfer.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv::net {

enum State : int {
  S_NULL, S_OPEN, S_BOUND, S_LISTENING, S_SERVER, S_CLIENT, S_CONNECTED, S_IHAVECLOSED, S_PARTNERCLOSED, S_CLOSED
};
enum Style : int { ST_CHAR = 0, ST_APL = 1, ST_RAW = 2 };
enum Encoding : int { EN_NONE = 0, EN_CLASSIC = 1, EN_UNICODE = 2, EN_UTF8 = 3 };

// Bits of `given`.
enum Given : uint32_t {
  G_LOCAL_ADDR = 0x1, G_LOCAL_PORT = 0x2, G_LOCAL_ADDR_NAME = 0x4, G_LOCAL_PORT_NAME = 0x8,
  G_REMOTE_ADDR = 0x10, G_REMOTE_PORT = 0x20, G_REMOTE_ADDR_NAME = 0x40, G_REMOTE_PORT_NAME = 0x80,
  G_TARGET = 0x100, G_SOCKET_NUMBER = 0x200, G_SOCKET_TYPE = 0x400, G_STYLE = 0x800, G_ENCODING = 0x1000,
};

// Property codes.
enum Code : int {
  C_LOCAL_ADDR = 70, C_LOCAL_PORT = 71, C_REMOTE_ADDR = 72, C_REMOTE_PORT = 73, C_STYLE = 74,
  C_LOCAL_ADDR_NAME = 77, C_LOCAL_PORT_NAME = 78, C_REMOTE_ADDR_NAME = 79, C_REMOTE_PORT_NAME = 80,
  C_SOCKET_TYPE = 312, C_SOCKET_NUMBER = 313, C_CURRENT_STATE = 314, C_TARGET_STATE = 315, C_ENCODING = 433,
};

// Events and methods.
enum Event : int {
  EV_TCPERROR = 370, EV_TCPACCEPT = 371, EV_TCPCONNECT = 372, EV_TCPRECV = 373, EV_TCPCLOSE = 374,
  EV_TCPSEND = 375, EV_TCPGETHOSTID = 376, EV_TCPGOTADDR = 377, EV_TCPGOTPORT = 378, EV_TCPREADY = 379,
  EV_TCPSENDPICTURE = 380,
};

// A name look-up: 0 local address, 1 local port, 2 remote address, 3 remote port.
struct Lookup {
  uint64_t task = 0;  // the running request's number, 0 when none runs
  std::string name;
  bool has_name = false;
};

struct SendElement {
  uint32_t addr = 0;
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
  size_t sent = 0;
};

// The Apl receive steps over bytes given in pieces, for tests and the fuzz
// target: feed bytes; a complete message's payload is handed to done().
struct AplFrameReader {
  uint8_t header[8] = {0};
  size_t header_got = 0;
  bool in_payload = false;
  uint32_t arch = 0;
  uint64_t expected = 0;
  std::vector<uint8_t> payload;
};
struct Record {
  int socket_type = 0;  // 0 stream, 1 datagram
  int style = ST_CHAR;
  int encoding = EN_NONE;
  uint32_t given = 0;
  uint32_t local_addr = 0, remote_addr = 0;  // network order
  uint16_t local_port = 0, remote_port = 0;  // network order
  Lookup lookup[4];
  int socket_number = -1;  // SocketNumber given to ⎕WC
  int sock = -1;
  int held_listener = -1;
  int target = S_NULL, current = S_NULL;
  bool connecting = false;
  std::deque<SendElement> queue;
  AplFrameReader apl;  // a message of style Apl being received
  // The start of a UTF-8 sequence cut off at the end of the last block.
  uint8_t utf8_pending[4] = {0};
  int utf8_count = 0;
  // While the workspace is full: bytes taken from the socket that found no
  // room, and whether reading waits (until the TCPRecv events that filled
  // it have been handled).
  std::vector<uint8_t> unread;
  bool read_paused = false;
  // Bytes given to TCPRecv events since the queue last held none of them:
  // reading also waits once they reach an eighth of the workspace.
  uint64_t queued_bytes = 0;
};

// The record of a live TCPSocket (nullptr when none: the object went).
Record* record_of(uint32_t h);
// The object whose socket is fd (0 when none).
uint32_t find_by_socket(int fd);
// The object whose look-up `which` runs as task (0 when none).
uint32_t find_by_task(uint64_t task, int which);
// Serve what the loop reported for the sockets and the resolvers.
void serve_pending();
// The notifications of a descriptor (an empty mask: none); false with errno
// when the loop could not watch it so.
bool set_notify(int fd, uint32_t mask);
// What a record's socket is watched for in its state. A socket that cannot
// be watched is an error of the object (TCPError, the socket closed: it
// would never hear of its socket again): false then.
bool renotify(uint32_t h);

// The state machine (tcpsocket.cpp).
void drive(uint32_t h);
// A failed call on the object's socket: TCPError with the error (an errno,
// or the number as given when above 10000 or for "malloc"), the socket closed.
void report_error(uint32_t h, int err, const char* op);
void closing(uint32_t h);
[[noreturn]] void refuse(int en, const std::u32string& text);
void status_line(const std::string& text);
// Raise event ev of h with the arguments (items of the nested vector in the
// slot, or 0): as tcp.h's fire_message.
int raise(uint32_t h, int ev, Ref args_slot);

// Data transfer (transfer.cpp).
// Build a send element from the value in the slot by the object's style.
void queue_value(uint32_t h, Ref value_slot);
// Queue bytes made elsewhere (a picture) on a socket of style Raw, and send.
void send_bytes(uint32_t h, std::vector<uint8_t> bytes);
// Send what is queued; may raise TCPReady and drive the machine.
void pump(uint32_t h);
// Read what waits on the socket and raise TCPRecv for it. Where the
// workspace is full a TCPRecv brings WS FULL as its data and reading waits.
void read_ready(uint32_t h);
// Reading goes on for the sockets that waited, once the TCPRecv events
// queued for them have been handled.
void resume_reading();
// The partner closed with part of a UTF-8 sequence pending.
bool utf8_left_over(uint32_t h);
// A TCPRecv whose data is a stored error.
void raise_error_data(uint32_t h, int en);
// Address and port readers (tcpsocket.cpp).
uint32_t read_address(Ref v);
uint16_t read_port(Ref v);

// Take up to n bytes: returns the bytes used; *complete when a message is
// whole (its payload in r.payload, r.arch its code), *too_long when the
// header claims more than limit bytes (nothing is allocated then).
size_t apl_frame_take(AplFrameReader& r, const uint8_t* p, size_t n, uint64_t limit, bool* complete, bool* too_long);
// The array of a complete Apl payload of the architecture code (a new
// reference), or a stored error (subtype 21) when it cannot be read.
Ref apl_message_value(const std::vector<uint8_t>& payload, uint32_t arch);
// UTF-8 decoding with carry-over: the characters of the block (after the
// pending bytes), the cut-off end left in pending. False for bytes that are
// no UTF-8 (or a sequence longer than four bytes).
bool utf8_block(uint8_t pending[4], int* npending, const uint8_t* p, size_t n, std::u32string* out);

}  // namespace tv::net
