// Workspace image files.
//
// A file is a 12-byte header, the first 113 words of the system block and
// the main arena from its start to its lowest free position, taken after a
// full compaction. References are stored relative: address - arena start +
// 512, so the first arena word is at stored address 512 and no stored
// reference looks like an immediate. Header: magic 0xAA, kind (3 workspace,
// 7 session file), version 0x0E 0x04 (big-endian), 0x0E 0x01 0xF1, the
// architecture byte 0x94, the pointer base 512 (4 bytes, this machine's
// order). Stored system-block word 0 is minus the words of system block and
// arena together, word 1 the system block's length (113).
//
// A save never damages an existing file: the image goes to a new file in the
// same folder, is flushed, and is renamed over the target. A load reads the
// image into a spare area, checks every block, type and reference there, and
// only then replaces the workspace; if the placed workspace fails the
// workspace check the previous one is put back. A refused image leaves the
// workspace as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

constexpr uint8_t WS_MAGIC = 0xAA;
constexpr uint8_t WS_KIND_WORKSPACE = 3;
constexpr uint8_t WS_KIND_SESSION = 7;
constexpr uint32_t WS_VERSION = 0x0E04;
constexpr uint8_t WS_ARCH = 0x94;
constexpr uint32_t WS_HEADER_BYTES = 12;
constexpr uint32_t WS_SYS_WORDS = 113;
constexpr uint32_t WS_IMAGE_OFFSET = WS_HEADER_BYTES + 4 * WS_SYS_WORDS;  // 464
constexpr uint32_t WS_POINTER_BASE = 512;

// Results: 0 or one of these (texts by ws_error_text).
enum WsResult : int {
  WSR_OK = 0,
  WSR_MAPPED = -441,
  WSR_NOT_WS_OVERWRITE = -447,
  WSR_NOT_WS_KIND = -448,
  WSR_CANT_CREATE = -449,
  WSR_TOO_MANY_FILES = -450,
  WSR_WRITE_FAILED = -451,
  WSR_NOT_FOUND = -452,
  WSR_NOT_A_WS = -453,
  WSR_TOO_LARGE = -454,
  // The new image has taken the name, but the folder could not be
  // synchronised: the file is in place, its name may not survive a crash of
  // the system.
  WSR_NOT_DURABLE = -455,
  WSR_NO_RESOURCES = -456,
  WSR_LATER_VERSION = -457,
  WSR_OTHER_ARCH = -460,
  WSR_TOO_OLD = -461,
  WSR_CANNOT_LOAD = -471,
  // The system refused a call (its text from ws_error_text, on the thread
  // that saved or loaded).
  WSR_SYSTEM = -458,
  // An interrupt stopped a save or a load before it changed anything.
  WSR_INTERRUPTED = -1003,
  // A format version between known ones, with no upgrade step: internal
  // error 44 (the image is refused; the session goes on).
  WSR_NO_UPGRADE = -44,
};
const char* ws_error_text(int code);

// While one lives, an interrupt does not stop a save or a load midway: the
// engine's polls are off, and the save and the load look for an interrupt
// only where stopping leaves everything as it was (the file being written
// not yet renamed, the image being read not yet placed), answering
// WSR_INTERRUPTED there. One that comes later is answered by the command
// finishing: it is dropped when the object goes.
class WsInterruptsDeferred {
 public:
  WsInterruptsDeferred();
  ~WsInterruptsDeferred();
  WsInterruptsDeferred(const WsInterruptsDeferred&) = delete;
  WsInterruptsDeferred& operator=(const WsInterruptsDeferred&) = delete;
  // Whether one lives and an interrupt came.
  static bool stop();

 private:
  int enabled_;
  bool outer_;
};

// A save or a load on its way to or from a file (ws_save, ws_load): told
// of the image's bytes done so far and of them all, first with none done,
// last with all, whether the command succeeds or not. It is called where
// the workspace holds raw pointers: it may neither touch the workspace nor
// run APL nor serve events. Null: none.
using WsProgress = void (*)(uint64_t done, uint64_t total);
void ws_set_progress(WsProgress f);

// The bytes of the image of the main workspace (header included). The
// workspace is compacted first; it is otherwise unchanged afterwards.
std::vector<uint8_t> ws_image_bytes(uint8_t kind);

// Writes the main workspace to path as an image of the kind. An existing
// file is replaced only when it is an image (byte 0 0xAA; kind 3, 4 or 7);
// it stays byte for byte as it was when anything fails. Refused (WSR_MAPPED)
// while mapped arrays exist: their data is no part of the workspace.
int ws_save(const std::u16string& path, uint8_t kind = WS_KIND_WORKSPACE);

// Reads an image from path and makes it the main workspace. 0, or a result
// with the workspace untouched. The file's modification time goes to *mtime.
int ws_load(const std::u16string& path, int64_t* mtime);
// The same from bytes in memory.
int ws_load_bytes(const uint8_t* data, size_t n);

// An image read into the spare area and checked, its references made
// absolute where its words lie, for reading in place (copies). Nothing may
// allocate in the spare area, and no pocket of the workspace may refer into
// it. The area is given back when the object goes.
struct StagedImage {
  Ref at = 0;
  uint32_t words = 0;
  uint32_t base = 0;
  uint32_t version = 0;  // the image's format version
  bool handles = false;  // it holds handle pockets
  uint32_t ns_flags = 0;  // the flag words of its namespaces, or'ed
  uint32_t sys[SYSAREA_WORDS] = {};
  StagedImage() = default;
  StagedImage(const StagedImage&) = delete;
  StagedImage& operator=(const StagedImage&) = delete;
  ~StagedImage();
};
// kind: the image kind the file must have (a session file is WS_KIND_SESSION).
int ws_stage(const std::u16string& path, StagedImage* st, int64_t* mtime, uint8_t kind = WS_KIND_WORKSPACE);
// The same from bytes in memory.
int ws_stage_bytes(const uint8_t* data, size_t n, StagedImage* st);

// Whether the file is a workspace image a load would consider (header only).
bool ws_file_probe(const std::u16string& path);

}  // namespace tv
