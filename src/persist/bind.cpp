/*
 * Builds a self-contained executable or server library from the active workspace, and keeps the
 * settings for doing so in two system words. One word holds a fixed-size byte record of bind
 * options, the other a seven-item vector of version tables indexed by type code. bind_dispatch
 * copies a stub program into a temporary file beside the target, appends the workspace image and
 * the other sections, then a checksummed tail, and renames the result into place. Version rows
 * come from the stored table of the type or, failing that, from built-in defaults. Server and
 * library types depend on hooks that start out null.
 */
#include "persist/bind.h"

#include <cstring>
#include <vector>

#include "base/config.h"
#include "base/syserror.h"
#include "persist/bound.h"
#include "persist/verinfo.h"
#include "persist/commands.h"
#include "persist/quadsave.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/fileview.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/ws.h"

namespace tv {

namespace {

// Byte offsets of the record's fields (texts: 260 UTF-16 units, NUL-ended).
constexpr uint32_t OFF_TARGET = 520, OFF_TEXT = 1040, OFF_CMDLINE = 1560, OFF_ICON = 2080, OFF_FLAGS = 5720,
                   OFF_TYPE = 5724, OFF_KEYFILE = 4680, OFF_ISOLATION = 5748;
constexpr uint32_t TEXT_UNITS = 260;

// Text past 259 units is cut, so a NUL always fits. The rest of the field is cleared: a 3-unit
// text copies 6 bytes and zeroes 514, filling the 520-byte field exactly.
void put_text(uint8_t* rec, uint32_t off, const std::u16string& s) {
  size_t n = s.size() < TEXT_UNITS - 1 ? s.size() : TEXT_UNITS - 1;
  std::memcpy(rec + off, s.data(), 2 * n);
  std::memset(rec + off + 2 * n, 0, 2 * (TEXT_UNITS - n));
}

// Stops at the first NUL, or after 260 units if the field has none, so a damaged record cannot run
// the read into the next field.
std::u16string get_text(const uint8_t* rec, uint32_t off) {
  std::u16string s;
  for (uint32_t i = 0; i < TEXT_UNITS; ++i) {
    char16_t c;
    std::memcpy(&c, rec + off + 2 * i, 2);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}


// Type 2 gets assembly attribute names; every other value, even one out of range, gets the second
// list.
VersionRows default_version_rows(int type) {
  static const char32_t* const kAssembly[][2] = {
      {U"AssemblyCompanyAttribute", U"Your Company Name"},
      {U"AssemblyCopyrightAttribute", U"Copyright (c) 2011"},
      {U"AssemblyDescriptionAttribute", U"Provides a text description for an assembly."},
      {U"AssemblyFileVersionAttribute", U"1.0.0.0"},
      {U"AssemblyProductAttribute", U"Your Product Name"},
      {U"AssemblyTitleAttribute", U"Your Assembly Title"},
      {U"AssemblyTrademarkAttribute", U"Your Legal Trademarks"},
      {U"AssemblyVersionAttribute", U"1.0.0.0"},
  };
  static const char32_t* const kOthers[][2] = {
      {U"Comments", U"Your comments here"},         {U"CompanyName", U"Your Company Name"},
      {U"FileDescription", U"Your File Description"}, {U"FileVersion", U"1.0.0.0"},
      {U"ProductVersion", U"1.0.0.0"},              {U"ProductName", U""},
      {U"InternalName", U"Your Internal Filename"}, {U"LegalCopyright", U"Copyright (c) 2011"},
      {U"LegalTrademarks", U"Your Legal Trademarks"}, {U"PrivateBuild", U""},
      {U"SpecialBuild", U""},
  };
  VersionRows rows;
  if (type == 2)
    for (const auto& r : kAssembly) rows.emplace_back(r[0], r[1]);
  else
    for (const auto& r : kOthers) rows.emplace_back(r[0], r[1]);
  return rows;
}

// An empty simple vector passes whatever its element type, so an empty value of numeric type still
// reads as an empty text.
bool is_text(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_rank(v) > 1) return false;
  uint32_t et = pocket_etype(v);
  return et == ET_CHAR8 || et == ET_WCHAR8 || et == ET_WCHAR16 || et == ET_WCHAR32 || pocket_count(v) == 0;
}

// A 2-column matrix of texts, read as rows; false when v is none.
bool version_table_rows(Ref v, VersionRows* rows) {
  // Items lie row by row, so key and text alternate: items 4 and 5 are row 2. The caller's rows
  // are assigned only after every item has passed, and a table of no rows succeeds with an empty
  // result.
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v)) || pocket_etype(v) != ET_NESTED || pocket_rank(v) != 2 ||
      pocket_shape(v)[1] != 2)
    return false;
  VersionRows out;
  uint32_t n = pocket_count(v);
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    Ref k = W(pocket_data(v), i), t = W(pocket_data(v), i + 1);
    if (!is_text(k) || !is_text(t)) return false;
    out.emplace_back(pocket_chars(k), pocket_chars(t));
  }
  *rows = std::move(out);
  return true;
}

// The seven items are one per type code, 0 to 6.
bool is_version_vector(Ref v) {
  return is_pocket_ref(v) && kind_is_array(pocket_kind(v)) && pocket_etype(v) == ET_NESTED && pocket_rank(v) == 1 &&
         pocket_count(v) == 7;
}

// The version table written for a type (key=value lines).
std::string version_table(int type) {
  std::string t;
  for (const auto& r : bind_version_rows(type)) t += utf8_string(r.first) + "=" + utf8_string(r.second) + "\n";
  return t;
}

// The folder holding this program ("" when unknown).
std::string program_folder() {
  std::string p = platform::program_path();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// The stub a type copies: for 5 and 4 this very program, for 3 the launcher in
// the installation folder (TARVOK, else this program's folder), for 0 and 1
// the in-process server library there.
std::string stub_path(int type, std::string* folder) {
  // folder is left untouched here; these types get no engine folder section later.
  if (type == 5 || type == 4) return "/proc/self/exe";
  // A variable that is set but empty counts as unset.
  const char* t = getconfig("TARVOK");
  *folder = t && *t ? t : program_folder();
  return *folder + (type == 3 ? "/tarvok-bound" : "/libtarvokstub.so");
}

// Owns the unfinished output file. Every early return in bind_dispatch relies on the destructor to
// close the descriptor and delete the temporary file; the success path disarms it by setting fd to
// -1 and clearing tmp.
struct Target {
  int fd = -1;
  std::string tmp;
  ~Target() {
    if (fd >= 0) platform::os_close(fd);
    if (!tmp.empty()) {
      std::u16string t = utf16_of(utf8_decode(tmp.c_str()));
      platform::os_remove(t.c_str());
    }
  }
};

}  // namespace

// Does nothing when the word already holds a seven-item vector. A lone table, the older form,
// becomes the item of types 0, 1 and 3, and the remaining items become empty texts, which readers
// take as "use the defaults". Any other value gives seven empty texts.
void bind_versions_upgrade() {
  Ref v = sysw(SW_BIND_VERSIONS);
  if (is_version_vector(v)) return;
  VersionRows lone;
  bool old_form = version_table_rows(v, &lone);
  Ref items = pocket_alloc(ET_NESTED, 1, 7);
  // Cleared first, because the allocations below must not meet uninitialised references in a
  // reachable vector.
  for (uint32_t i = 0; i < 7; ++i) W(pocket_data(items), i) = 0;
  sysw(SW_BIND_VERSIONS) = items;  // reachable before the items are made
  for (uint32_t i = 0; i < 7; ++i) {
    Ref item;
    if (old_form && (i == 0 || i == 1 || i == 3)) {
      // The same table is shared by three items, so each needs its own reference.
      pocket_ref(v);
      item = v;
    } else {
      item = chars_pocket(U"");
    }
    // The vector is fetched through the system word again after the item is made, since an
    // allocation may move it.
    W(pocket_data(sysw(SW_BIND_VERSIONS)), i) = item;
  }
  if (is_pocket_ref(v)) pocket_release(v);
}

// Falls back to the defaults for a type outside 0 to 6, an item that is no table, and a table
// without rows. May allocate, because it upgrades the stored form first.
VersionRows bind_version_rows(int type) {
  bind_versions_upgrade();
  VersionRows rows;
  if (type >= 0 && type < 7 && version_table_rows(W(pocket_data(sysw(SW_BIND_VERSIONS)), static_cast<uint32_t>(type)), &rows) &&
      !rows.empty())
    return rows;
  return default_version_rows(type);
}

// A type outside 0 to 6 is ignored. Storing no rows makes a 0 by 2 matrix, which bind_version_rows
// answers with the defaults.
void bind_version_rows_put(int type, const VersionRows& rows) {
  if (type < 0 || type >= 7) return;
  bind_versions_upgrade();
  uint32_t n = static_cast<uint32_t>(rows.size());
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, n, 2));
  for (uint32_t i = 0; i < 2 * n; ++i) W(pocket_data(r.get(0)), i) = 0;
  for (uint32_t i = 0; i < 2 * n; ++i) {
    // Even items are keys and odd ones texts: i = 5 is the text of row 2. The text is made before
    // the matrix is looked up through its root, as making it may move the matrix.
    Ref t = chars_pocket(i % 2 ? rows[i / 2].second : rows[i / 2].first);
    W(pocket_data(r.get(0)), i) = t;
  }
  Ref m = r.take(0);
  Ref items = sysw(SW_BIND_VERSIONS);
  // The new table is in place before the old one is released, so the vector never refers to a
  // released value.
  Ref old = W(pocket_data(items), static_cast<uint32_t>(type));
  W(pocket_data(items), static_cast<uint32_t>(type)) = m;
  if (is_pocket_ref(old)) pocket_release(old);
}

// The position in the list is the type code, so NativeExe gives 3. An empty name means Library
// (2), an unknown one gives -1, and case matters.
int bind_type_code(const std::u16string& name) {
  static const char16_t* const kNames[] = {u"ActiveXControl",     u"InProcessServer",    u"Library",
                                           u"NativeExe",          u"OutOfProcessServer", u"StandaloneNativeExe"};
  if (name.empty()) return 2;
  for (int i = 0; i < 6; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

// The output is reset first, so a false return leaves default options. Only a byte vector of
// exactly the record's length is accepted, which keeps the fixed offsets inside the data.
bool bind_options_get(BindOptions* out) {
  *out = BindOptions{};
  Ref v = sysw(SW_BIND_OPTIONS);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_etype(v) != ET_INT8 || pocket_rank(v) != 1 ||
      pocket_count(v) != BIND_OPTIONS_BYTES)
    return false;
  const auto* rec = pocket_data_as<uint8_t>(v);
  out->target = get_text(rec, OFF_TARGET);
  out->text = get_text(rec, OFF_TEXT);
  out->command_line = get_text(rec, OFF_CMDLINE);
  out->icon = get_text(rec, OFF_ICON);
  out->key_file = get_text(rec, OFF_KEYFILE);
  std::memcpy(&out->flags, rec + OFF_FLAGS, 4);
  std::memcpy(&out->type, rec + OFF_TYPE, 4);
  std::memcpy(&out->isolation, rec + OFF_ISOLATION, 4);
  return true;
}

// The record is zeroed so that bytes outside the known fields have a definite value. It replaces
// the old one only once complete.
void bind_options_put(const BindOptions& o) {
  Ref v = pocket_alloc(ET_INT8, 1, BIND_OPTIONS_BYTES);
  auto* rec = pocket_data_as<uint8_t>(v);
  std::memset(rec, 0, BIND_OPTIONS_BYTES);
  put_text(rec, OFF_TARGET, o.target);
  put_text(rec, OFF_TEXT, o.text);
  put_text(rec, OFF_CMDLINE, o.command_line);
  put_text(rec, OFF_ICON, o.icon);
  put_text(rec, OFF_KEYFILE, o.key_file);
  std::memcpy(rec + OFF_FLAGS, &o.flags, 4);
  std::memcpy(rec + OFF_TYPE, &o.type, 4);
  std::memcpy(rec + OFF_ISOLATION, &o.isolation, 4);
  Ref old = sysw(SW_BIND_OPTIONS);
  sysw(SW_BIND_OPTIONS) = v;
  if (is_pocket_ref(old)) pocket_release(old);
}

int (*g_bind_library)(const std::u16string& target, std::string* why) = nullptr;
bool (*g_bind_register)(const std::string& target, int type) = nullptr;
bool (*g_bind_server_data)(const std::string&, std::vector<uint8_t>*, std::vector<std::vector<uint8_t>>*,
                           std::string*) = nullptr;
std::string (*g_bind_server_name)(const std::string& target) = nullptr;

// Returns 1 on success, 0 on failure with the reason in why, and -1 with why untouched when a
// latent expression is needed but is empty or all spaces. Type 2 returns whatever its hook
// returns; without the hook it is refused below as unavailable.
int bind_dispatch(const BindOptions& o, std::string* why) {
  auto fail = [why](const std::string& step) {
    *why = "Could not create bound executable (Error: failed to " + step + ").";
    return 0;
  };
  if (o.type == 2 && g_bind_library) return g_bind_library(o.target, why);
  // A server serves its classes: it needs no latent expression (an
  // in-process one runs none).
  const bool server = (o.type == 0 || o.type == 1 || (o.type == 4 && g_bind_server_name)) && g_bind_register;
  // Type 4 gets past this only as a server, which is what guarantees that g_bind_server_name is
  // set when it is called further down.
  if (o.type != 3 && o.type != 5 && !server) {
    *why = "Could not create bound file: this kind of bound file is not available here.";
    return 0;
  }
  std::u32string lx = latent_text();
  if (!server && lx.find_first_not_of(U' ') == std::u32string::npos) return -1;
  std::string target = platform::utf16_to_utf8(o.target.c_str());
  if (target.empty()) return fail("copy stub exe ()");
  // The stub's own bytes: a program that is itself bound gives its program
  // part only.
  std::string folder;
  std::string stub = stub_path(o.type, &folder);
  platform::FileView view;
  if (!view.open(stub.c_str())) {
    *why = server && o.type != 4 ? "Could not copy stub dll from " + stub + " to " + target + "." : "Could not copy stub exe (" + stub + ")";
    return 0;
  }
  BoundFile own;
  // Anything that does not parse as a bound file is copied whole.
  uint64_t program = bound_parse(view.data(), view.size(), &own) == BOUND_OK ? own.program_length : view.size();
  Target t;
  t.fd = platform::temp_file_beside(target, &t.tmp);
  if (t.fd < 0) {
    t.tmp.clear();  // nothing of ours is there
    *why = "Could not create file " + target + ".";
    return 0;
  }
  if (!platform::write_all(t.fd, view.data(), program)) return fail("copy stub exe");
  BoundWriter w(program);
  // The workspace: the image of a fresh save, written by a copy of this
  // process straight into the file.
  if (!snapshot_image_to(t.fd)) return fail("insert workspace");
  // The image's length is known only from the file's growth: a 1000-byte program and a 5000-byte
  // file mean a 4000-byte workspace. The check stops the unsigned subtraction from wrapping.
  int64_t end = platform::fd_size(t.fd);
  if (end < 0 || static_cast<uint64_t>(end) < program) return fail("insert workspace");
  w.add_external(BR_WORKSPACE, 1, static_cast<uint64_t>(end) - program);
  uint32_t option_word = o.flags | 0xD0000;
  w.add(BR_OPTIONS, 1, &option_word, 4);
  std::string cmd = platform::utf16_to_utf8(o.command_line.c_str());
  w.add(BR_COMMAND_LINE, 1, cmd.data(), cmd.size());
  if (o.type != 5 && o.type != 4) w.add(BR_ENGINE_FOLDER, 1, folder.data(), folder.size());
  if (!o.icon.empty()) {
    platform::FileView ico;
    std::vector<uint8_t> group;
    std::vector<std::vector<uint8_t>> images;
    if (!ico.open(platform::utf16_to_utf8(o.icon.c_str()).c_str()) ||
        !icon_resources(std::vector<uint8_t>(ico.data(), ico.data() + ico.size()), &group, &images))
      return fail("insert application icon");
    w.add(BR_ICON_GROUP, 1, group.data(), group.size());
    // Images are numbered from 101 in order, so three of them get 101, 102 and 103.
    for (size_t i = 0; i < images.size(); ++i)
      w.add(BR_ICON, static_cast<uint32_t>(101 + i), images[i].data(), images[i].size());
  }
  std::string version = version_table(o.type);
  w.add(BR_VERSION, 1, version.data(), version.size());
  // A table too large for a version block leaves the file without one.
  std::vector<uint8_t> block = version_resource(bind_version_rows(o.type));
  if (!block.empty()) w.add(BR_VERSION_INFO, 1, block.data(), block.size());
  if ((o.type == 0 || o.type == 1) && g_bind_server_data) {
    std::vector<uint8_t> tlb;
    std::vector<std::vector<uint8_t>> bitmaps;
    std::string step;
    if (!g_bind_server_data(target, &tlb, &bitmaps, &step)) return fail(step);
    w.add(BR_TYPELIB, 1, tlb.data(), tlb.size());
    for (size_t i = 0; i < bitmaps.size(); ++i)
      w.add(BR_BITMAP, static_cast<uint32_t>(1000 + i), bitmaps[i].data(), bitmaps[i].size());
  }
  if (o.type == 5 || o.type == 4) {
    uint32_t id = build_id();
    w.add(BR_BUILD_ID, 1, &id, 4);
  }
  if (o.type == 4) {
    std::string name = g_bind_server_name(target);
    w.add(BR_SERVER_NAME, 1, name.data(), name.size());
  }
  // These bytes must be in the file before the read-back below, or the checksum would miss them.
  if (!platform::write_all(t.fd, w.pending().data(), w.pending().size())) return fail("insert version data");
  w.pending_written();
  // The checksum of everything after the program, read back.
  uint32_t crc = bound_crc_begin();
  {
    std::vector<uint8_t> buf(1u << 20);
    int64_t size = platform::fd_size(t.fd);
    // Reads up to 1 MiB at a time; a read that gives nothing is a failure, which also keeps the
    // loop from spinning.
    for (uint64_t at = program; at < static_cast<uint64_t>(size);) {
      long got = platform::os_pread(t.fd, buf.data(), buf.size(), at);
      if (got <= 0) return fail("write file");
      crc = bound_crc_update(crc, buf.data(), static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
    }
  }
  // The tail carries the checksum, so it is made last and is not covered by it.
  std::vector<uint8_t> tail = w.finish(crc);
  if (!platform::write_all(t.fd, tail.data(), tail.size())) return fail("write file");
  // Gives the file the usual permissions of a new executable: a umask of 022 yields 0755.
  uint32_t mode = 0777 & ~platform::os_umask();
  bool ok = platform::os_fchmod(t.fd, mode) == 0 && platform::os_fsync(t.fd) == 0;
  // The close comes first in the condition so that an earlier failure cannot skip it. Clearing fd
  // then keeps the destructor from closing the descriptor twice.
  ok = platform::os_close(t.fd) == 0 && ok;
  t.fd = -1;
  std::u16string from = utf16_of(utf8_decode(t.tmp.c_str())), to = o.target;
  // The target name changes only here, after the data is synced, so a failure before this point
  // leaves an existing target as it was.
  if (!ok || platform::os_rename(from.c_str(), to.c_str()) != 0) return fail("write file");
  t.tmp.clear();
  // Registration needs the file under its final name. If it fails the result is 0, but the
  // finished file stays.
  if (server && !g_bind_register(target, o.type)) {
    *why = o.type == 0   ? "Could not register OCX Control"
           : o.type == 1 ? "Could not register In Process Server"
                         : "Could not register Out of Process server";
    return 0;
  }
  return 1;
}

}  // namespace tv
