// Isolates: namespaces whose contents live in another interpreter process.
//
// ⎕SE.Isolates.Start ns spawns this program with ISOLATE=fd:3 on one end of
// a socket pair (the child ends with its parent: the socket's end, and a
// death signal) and copies ns's names into the child's root; 'host:port'
// ⎕SE.Isolates.Connect ns reaches a program started with
// ISOLATE=addr:port (it prints its port, serves one client that shows the
// token of ISOLATE_TOKEN_FILE, and listens on loopback only unless
// ISOLATE_ALLOW_REMOTE=1). Either gives an isolate reference: a namespace
// (flag NSF_ISOLATE) holding iEvaluate and iSyntax and its connection (a
// special value of subtype 23 in ⍙ID, whose release ends the connection
// and a local child).
//
// A name read through the reference (ref.name) is asked of the isolate
// (SYNTAX); a variable's read runs iEvaluate on the request (name, 2, 0) in
// an APL thread of its own and gives its future at once; a function becomes
// a function value of code 1 whose application does the same with
// (name, 3, code, ⍵[, ⍺]): refs.f¨args sends every request before any reply
// is awaited.
// iEvaluate sends the request (EVAL) and waits for the reply as a thread
// wait; an isolate's error fails the future with its event and message, a
// lost connection fails every request pending on it. ref.name←value sends
// (name, 1, 0, value) through iEvaluate and waits for its future; a
// modified or indexed one sends its store directly. A sub-namespace of the isolate reads as a reference of its
// own (its names are asked for as path.name); it does not keep the
// isolate. An interrupt signalled in a thread sends INTERRUPT for the
// requests that thread's threads wait for; a reply to a request given up
// is dropped.
//
// The frames are in isoframe.h. Connections are watched by the event
// loop; a broken stream (bad frame, unknown id or kind, a payload that does
// not read) closes the connection. Isolates end with their reference and at
// )CLEAR, )LOAD and )OFF; local children are reaped (no zombies).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

constexpr uint32_t NSF_ISOLATE = 0x2000000;

// The operator dispatcher's code 1: a function read through an isolate
// reference applied to the arguments in the slots; its future in the
// result slot.
int isolate_apply();

// The process serves as an isolate (ISOLATE=fd:N or ISOLATE=addr:port):
// returns the exit code. Called after the workspace is set up.
int isolate_child_main(const std::string& spec);

// For the fuzz target: bytes from an isolate on a connection with requests
// 1 to 4 pending, their replies read as the waiting requests read them;
// whether the connection survives.
bool isolate_replies_feed(const uint8_t* data, size_t n);

// Ends every connection (the workspace is replaced, the interpreter ends).
void isolates_close_all();

// ⎕SE.Isolates in the session namespace (start-up).
void isolates_session_setup();

void isolates_install();

}  // namespace tv
