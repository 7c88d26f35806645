#pragma once
// Telling the files this setup wrote from files of the same name that someone else put there: the setup carries
// every byte it writes, so a file is ours when it holds exactly those bytes.
#include <string>
#include <string_view>

namespace setup {

// The file at path is a regular file (not a link) holding exactly these bytes; never for no bytes.
bool holds_bytes(const std::string& path, std::string_view bytes);

enum class removal { removed, kept, failed };

// Deletes the file when it holds exactly these bytes. removed: it is gone (or was never there); kept: it is not
// ours and stays; failed: it is ours but could not be deleted (error_number says why).
removal remove_if_holds(const std::string& path, std::string_view bytes, int& error_number);

}  // namespace setup
