// Programmable function keys: a key numbered 0 to 255 may be given a
// sequence of input codes that the session feeds in, as if typed, when the
// key is pressed. ⎕PFKEY reads and writes the definitions.
//
// The definitions are native state of the session, not of the workspace: a
// )LOAD or )CLEAR keeps them. A definition may press other defined keys,
// but never one that is already running (directly or through others).
#pragma once
#include <cstdint>
#include <vector>

namespace tv::editor {

// The codes of key k (an empty vector for a key defined with none); false
// when the key has no definition.
bool pfkey_definition(int key, std::vector<int32_t>* codes);
// Starts key k while another may be running: false when it has no
// definition or is already running.
bool pfkey_start(int key);
// The next code of the running key (a finished key gives way to the one
// that pressed it); 0 when none is running.
int32_t pfkey_next();
// Stops every running key.
void pfkey_stop();
// The key being run, or -1.
int pfkey_running();
// Removes every definition (a test's reset).
void pfkey_reset();

void pfkey_install();

}  // namespace tv::editor
