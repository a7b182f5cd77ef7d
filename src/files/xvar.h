// External variables: the file side (see xvar.cpp for the layout).
#pragma once
#include <cstdint>
#include <string>

namespace tv {

// Opens the file of an external variable (created when missing; an empty
// name makes a temporary file, removed when untied) and gives the record
// number its file-array special pockets carry.
uint32_t xvar_open(const std::u32string& name);
// The file name and size of a record's file (empty and -1 when untied).
std::u32string xvar_file_name(uint32_t record);
int64_t xvar_file_size(uint32_t record);
// How many records have been read from external-variable files.
uint64_t xvar_record_reads();
// FILE DAMAGED for a stored value that does not hold together.
[[noreturn]] void damaged_at(int line);
// Makes this layer the owner of the file-array special pockets and installs ⎕XT.
void xvar_install();

}  // namespace tv
