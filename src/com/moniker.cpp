// File monikers: an OLEClient's Moniker that names a file binds to the
// object for that file. The running object of the file when there is one
// (the process's table of files bound so far, an entry held while a client
// bound through it lives), else a new object of the class registered for
// the file's kind (the registry key ".ext" names a ProgID or {CLSID}), made
// by the class's factory and told to load the file through its IPersistFile;
// that object then runs for the file.
#include "com/moniker.h"

#include <optional>
#include <string>
#include <vector>

#include "com/abi.h"
#include "com/client.h"
#include "com/registry.h"
#include "platform/files.h"
#include "platform/utf16.h"
#include "platform/utf8.h"

namespace tv::com {
namespace {

constexpr HResult kMkNoFile = static_cast<HResult>(0x800401EAu);       // MK_E_CANTOPENFILE
constexpr HResult kMkNoClass = static_cast<HResult>(0x800401E6u);      // MK_E_INVALIDEXTENSION
constexpr HResult kMkNoPersist = static_cast<HResult>(0x800401E7u);    // MK_E_INTERMEDIATEINTERFACENOTSUPPORTED
const Guid kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IPersistFileVtbl {
  HResult (*QueryInterface)(void*, const Guid*, void**);
  uint32_t (*AddRef)(void*);
  uint32_t (*Release)(void*);
  HResult (*GetClassID)(void*, Guid*);
  HResult (*IsDirty)(void*);
  HResult (*Load)(void*, const char16_t* name, uint32_t mode);
  HResult (*Save)(void*, const char16_t* name, int32_t remember);
  HResult (*SaveCompleted)(void*, const char16_t* name);
  HResult (*GetCurFile)(void*, char16_t** name);
};

struct RunningFile {
  std::string file;  // its absolute name
  void* disp;        // the object (the table's reference)
  Guid clsid;        // its class
  int holders;       // clients bound through the entry
};
std::vector<RunningFile>& running_files() {
  static std::vector<RunningFile> table;
  return table;
}

// The class registered for the file's kind: the key of its extension.
HResult class_of_file(const std::string& file, Guid& clsid, std::string& server) {
  size_t slash = file.rfind('/'), dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == file.size())
    return kMkNoClass;
  std::string ext = file.substr(dot);
  if (ext.find('\\') != std::string::npos || ext.find('=') != std::string::npos) return kMkNoClass;
  std::optional<std::string> name = reg_get(ext);
  if (!name || name->empty()) return kMkNoClass;
  std::u32string n;
  for (unsigned char ch : *name) n.push_back(ch);
  return class_lookup(n, clsid, server) < 0 ? kMkNoClass : S_OK_;
}

// A new object of the file's class, loaded from the file (its dispatch).
HResult load_file_object(const std::string& file, void** disp, Guid& clsid) {
  std::string server;
  if (HResult r = class_of_file(file, clsid, server); r < 0) return r;
  void* factory = nullptr;
  if (HResult r = get_class_object(clsid, server, &factory); r < 0) return r;
  void* unknown = nullptr;
  HResult r = vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IUnknown_, &unknown);
  com_release(factory);
  if (r < 0 || !unknown) return r < 0 ? r : E_UNEXPECTED_;
  void* persist = nullptr;
  if (vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &kIidPersistFile, &persist) < 0 || !persist) {
    com_release(unknown);
    return kMkNoPersist;
  }
  std::u16string name = utf16_of(utf8_decode(file.c_str()));
  r = vtbl_of<IPersistFileVtbl>(persist)->Load(persist, name.c_str(), 0);  // STGM_READ
  com_release(persist);
  if (r >= 0) r = vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &IID_IDispatch_, disp);
  com_release(unknown);
  return r;
}

}  // namespace

bool is_file_display_name(const std::u32string& text) { return text.find(U'/') != std::u32string::npos; }

HResult bind_file_moniker(const std::u32string& text, void** disp, Guid* clsid, std::string* bound) {
  *disp = nullptr;
  bound->clear();
  if (text.find(U'\0') != std::u32string::npos) return kMkNoFile;
  const std::string file = platform::os_real_path(utf8_string(text));
  if (file.empty()) return kMkNoFile;
  for (RunningFile& e : running_files()) {
    if (e.file != file) continue;
    vtbl_of<IUnknownVtbl>(e.disp)->AddRef(e.disp);
    ++e.holders;
    *disp = e.disp;
    *clsid = e.clsid;
    *bound = file;
    return S_OK_;
  }
  void* d = nullptr;
  Guid cls{};
  HResult r = load_file_object(file, &d, cls);
  if (r < 0 || !d) return r < 0 ? r : E_UNEXPECTED_;
  vtbl_of<IUnknownVtbl>(d)->AddRef(d);  // the table's
  running_files().push_back({file, d, cls, 1});
  *clsid = cls;
  *disp = d;
  *bound = file;
  return S_OK_;
}

void file_moniker_released(const std::string& file) {
  auto& table = running_files();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].file != file || --table[i].holders > 0) continue;
    void* d = table[i].disp;
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
    com_release(d);
    return;
  }
}

}  // namespace tv::com
