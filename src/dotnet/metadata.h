// The .NET metadata the Explorer's .NET page browses: assemblies read by
// reflection through the bridge library (methods 34 and 39), kept as a tree
// of names in the interpreter's process: an assembly's modules, a module's
// namespaces, a namespace's classes and enumerations, a class's members as
// signature texts and its base class's full name. Names are cut at 255
// characters; one absent or empty is "[Unnamed]".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::dotnet {

struct MetaClass {
  std::u32string name;  // inside its namespace; nested types "Outer+Inner"
  std::u32string base;  // the base class's full name, empty for none
  std::vector<std::u32string> constructors, methods, fields, properties, events;
};
struct MetaEnum {
  std::u32string name;
  std::vector<std::u32string> fields;  // "Name = value"
};
struct MetaNamespace {
  std::u32string name;
  std::vector<MetaClass> classes;
  std::vector<MetaEnum> enums;
};
struct MetaModule {
  std::u32string name;
  std::vector<MetaNamespace> namespaces;
};
struct MetaAssembly {
  std::u32string name;
  std::vector<MetaModule> modules;
};

constexpr size_t kMetaNameLimit = 255;
extern const char32_t* const kMetaUnnamed;

// A second source of assemblies: the tree of metadata records code in the
// process builds in the workspace. version changes whenever the tree does;
// list reads it; unload takes an assembly of it out (false when none).
struct MetadataSource {
  uint64_t (*version)();
  void (*list)(std::vector<MetaAssembly>& out);
  bool (*unload)(const std::u32string& name);
};
void metadata_source_install(MetadataSource source);

// The loaded assemblies, newest first: the source's, then the bridge's (of
// two of the same name, the source's). What it answers holds until the next
// load, unload or change of the source.
const std::vector<MetaAssembly>& metadata_loaded();
const MetaAssembly* metadata_assembly(const std::u32string& name);
// Reads the assembly in a file; false with the reason when it cannot be
// read (the list is then as it was). An assembly read again is merged
// with what was loaded of it.
bool metadata_load_file(const std::u32string& file, std::u32string* error);
// Loads the metadata of the type of a full name ("System.Object") into its
// assembly's record; false when no public type of that name is found.
bool metadata_load_type(const std::u32string& full_name);
// Takes the assembly of that name out of the list; false when none.
bool metadata_unload(const std::u32string& name);
// Every assembly out (tests).
void metadata_clear();

}  // namespace tv::dotnet
