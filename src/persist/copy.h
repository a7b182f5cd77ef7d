// Copying names from a workspace file into the active workspace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

enum CopyMode { COPY_COMMAND, COPY_PROTECTED, COPY_QUAD };

// Copies the names (every variable, label, function and operator when names
// is null) from the workspace file; a function that refers to anything tied
// to its workspace (a namespace, a handle) is reported as not copied. The commands print what happens
// and go on past a name they cannot copy; ⎕CY stops at the first (result
// -2) and prints nothing. -1 when the file is not found or refused.
int ws_copy(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode);

// The top-level namespaces, classes and instances of a workspace image in
// memory, copied into the current namespace one by one (classes and
// instances as ⎕CY copies them): 0; 14 when the image cannot be read; -1
// when one is already here or cannot be copied (the copying stops there),
// or the image has none.
int ws_copy_spaces(const uint8_t* data, size_t n);

// The session namespace belongs to the session, not to a workspace: its
// names are carried across a load or a clear. session_image takes its names
// in their serialised form when it holds any (else it stays empty): its
// variables, functions, operators and the namespaces inside it, and its own
// system variables; a name tied to the workspace (a namespace outside it, a
// value that cannot be serialised) stays behind. session_names_carry gives
// the workspace now in place a fresh session namespace holding them.
std::vector<uint32_t> session_image();
void session_names_carry(const std::vector<uint32_t>& image);

// A session file (an image of kind 7) into the session: a fresh session
// namespace receives the names of the image's ⎕SE (as a load carries them:
// variables, functions, operators, the namespaces inside it and its own
// system variables). 0 when loaded; -1 for an empty name, a file that is
// missing, not an image of that kind or damaged, or an error while its
// names are taken (the session namespace is then a fresh, empty one).
int session_file_load(const std::u16string& path);

// The name a session file is saved under: ".TSE" goes on a name whose last
// part has no extension.
std::u16string session_file_name(const std::u16string& name);
// Writes the session namespace to a session file (an image of kind 7 that
// holds a clear workspace and ⎕SE's names as a load carries them), built in
// a copy of the process so that the running workspace is not touched. An
// existing file is replaced as a save replaces one (written beside, then
// renamed; left as it was when anything fails). 0, or a WsResult.
int session_file_save(const std::u16string& path);

// Set by the object layer: a copy brings the GUI objects of the namespaces
// it copies. g_copy_object_fits tells whether an object of the type can be
// made in the namespace `place` (the object nearest it can own one; the
// session's object is never copied). g_copy_object_make makes the object in
// namespace ns from the form in form_slot, a nested vector of two items:
// the type followed by the codes of the properties it holds (a 32-bit
// integer vector), and their values (a nested vector; an item 0 for one not
// held; 0 when it holds none): its handle, or 0 when it cannot be made; its
// native object waits. g_copy_objects_done makes the native objects of
// those made, in the order they were made (parents first).
extern bool (*g_copy_object_fits)(int type, Ref place);
extern uint32_t (*g_copy_object_make)(Ref ns, Ref form_slot);
extern void (*g_copy_objects_done)(const std::vector<uint32_t>& made);
// Set by the COM layer: the state a server object keeps beside its entry
// (its members' information, its last error) is taken from the staged
// image by the object's handle there (empty when it has none) and given to
// the object the copy made once its native object is made.
struct StagedImage;
extern std::vector<int32_t> (*g_copy_state_take)(const StagedImage& st, uint32_t handle);
extern void (*g_copy_state_give)(uint32_t h, const std::vector<int32_t>& words);

// )COPY, )PCOPY and ⎕CY.
void copy_install();

}  // namespace tv
