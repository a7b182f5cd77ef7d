// The workspace-file side of the system commands and the names of
// workspace files.
//
// A name without an extension after its last "/" is tried with each
// extension of WSEXT in turn (".tws" and then the bare name by default). A
// name holding a "/" is tried as given; any other is looked for in each
// folder of WSPATH (entries split at ":" or ";", default "."). Paths are
// used as given: nothing passes through a shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// Set by the GUI layer: run after a workspace has been loaded, to make its
// GUI objects again.
extern void (*g_ws_after_load)();
// Set by the GTK session: the workspace just loaded or saved (its name as
// reported), for the recently used ones.
extern void (*g_ws_used)(const std::u32string& name);


std::vector<std::u32string> ws_extensions();
// The name with the first WSEXT extension when it has none.
std::u32string ws_with_extension(const std::u32string& name);
std::vector<std::u32string> wspath_entries();
// Prints 32-bit text on the session.
void print32(const std::u32string& s);
// A file time as "Mon Dec 14 16:13:48 2026" (local time).
std::u32string ws_time_text(int64_t seconds);
// The first readable candidate file of a name; false when there is none.
bool ws_find(const std::u32string& name, std::u32string* found);

// Loads the workspace file of the name (searched as above) in place of the
// active workspace, keeping the session's ⎕PW and ⎕PATH; prints the
// "saved" line and, with latent, queues ⎕LX. 0, WSR_NOT_FOUND, or the
// loader's refusal (*found then names the file). An image saved by 1 ⎕SAVE
// from a running line resumes there when resume is given (*resume set,
// ⎕LX not queued); otherwise its running lines are cut.
int load_workspace(const std::u32string& name, bool latent, std::u32string* found, bool* resume);

// Replaces the active workspace by a clear one (the session's ⎕PW and
// ⎕PATH kept); with announce prints "clear ws".
void clear_ws(bool announce);

// Installs the handlers of )SAVE )LOAD )XLOAD )CLEAR )WSID )CONTINUE )DROP
// )LIB )COPY )PCOPY.
// The workspace named at start-up, loaded as )LOAD (latent) or )XLOAD
// would load it, the name taken whole (blanks and all).
void load_at_start(const std::u32string& name, bool latent);
// The same, saying nothing: what the session would say when the workspace
// did not load, else "".
std::u32string load_at_start_said(const std::u32string& name, bool latent);
// A bound program's image, loaded at start-up from memory (⎕WSID empty,
// no "saved" line) with ⎕LX queued. 0 or the loader's refusal.
int load_image_at_start(const uint8_t* data, size_t n);
// Sets ⎕WSID to the name as given.
void wsid_set_as_given(const std::u32string& name);
// ⎕LX's text.
std::u32string latent_text();

void persist_install();

}  // namespace tv
