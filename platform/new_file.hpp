#pragma once
// Publishing a file that must be new: another process may read it the moment its name appears, and a file of the
// same name that is already there must never be replaced.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

enum class new_file_result { written, exists, failed };

// Writes a temporary file beside path, fsyncs it, and links it under path (which fails when path exists, so
// nothing is ever replaced), then removes the temporary name and syncs the folder. A reader sees no file or the
// whole file. exists: a file of that name was there (nothing changed); failed: error says why (nothing left).
new_file_result write_new_file(const std::string& path, std::string_view data, mode_t mode, std::string& error);

}  // namespace platform
