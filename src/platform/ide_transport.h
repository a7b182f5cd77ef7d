// The remote development environment's transport: one thread of its own
// listens on (or connects to) a TCP address and reads framed messages from
// the one client (a 4-byte big-endian length, then the text). Each message
// it lets through is kept under an id and announced to the interpreter
// thread by a 12-byte record on a socket pair whose read end the event loop
// watches. A gate that the caller gives decides, on the transport's thread,
// what each message is: until the gate has admitted the client (a login
// with the session token) every other message closes the connection, and
// nothing but the answer to an identification is ever sent to a client that
// has not been admitted.
//
// The token and the port go into a file readable by the user alone,
// $XDG_RUNTIME_DIR/tarvok/ide-<pid> (else /tmp/tarvok-<uid>/ide-<pid>), that
// is removed when the transport stops.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::platform::ide {

// What the gate makes of a message.
enum Gate : int {
  GATE_CLOSE = 0,      // close the connection, no reply
  GATE_PASS = 1,       // announce it
  GATE_ADMIT = 2,      // a good login: the client is admitted, and the message announced
  GATE_CONSUMED = 3,   // handled on the transport's thread (an interrupt)
};
using GateFn = int (*)(std::string_view msg, bool admitted);

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  bool connect_out = false;  // connect to address:port instead of listening
  GateFn gate = nullptr;
};

// The record on the socket pair.
constexpr uint32_t kSignalTag = 0x564F524E;
enum SignalKind : uint32_t { SIG_MESSAGE = 3, SIG_CLOSED = 4 };
struct Signal {
  uint32_t tag, kind, value;
};

// Starts the thread. False with the reason in *error when the address, the
// socket or the thread could not be had.
bool start(const Options& o, std::string* error);
bool running();
// The port listened on (or connected to).
int port();
// The read end of the socket pair (-1 when not running).
int signal_fd();
// Reads the records waiting on the socket pair (non-blocking) into out; the
// count read.
int read_signals(Signal* out, int max);
// The oldest message not yet taken, removed; false when there is none. The
// client generation it came from goes to *generation.
bool take_next(std::string* msg, uint32_t* generation);
// Sends one message to the admitted client; with `generation` non-zero also
// to a client not admitted, but only the one that sent that message's
// generation. False when no such client is there or the send failed (the
// connection is then closed).
bool send(std::string_view msg, uint32_t generation = 0);
bool client_admitted();
// Stops the thread, closes everything and removes the token file.
void stop();

// A token of 128 bits from the system's random source, in hex; empty when
// the source failed.
std::string make_token();
// Writes "port=N\ntoken=HEX\n" to the token file, made readable by the user
// alone; the path, or empty when no safe folder could be had.
std::string write_token_file(int port, const std::string& token);
void remove_token_file();
// Compares in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b);
// Whether a dotted address (or "localhost") is a loopback address.
bool is_loopback(const std::string& address);

// Identity facts: the machine's name and the process's id.
std::string host_name();
int process_id();

}  // namespace tv::platform::ide
