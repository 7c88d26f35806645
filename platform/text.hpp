#pragma once
// Small checks and cuts of UTF-8 text that the windows, the desktop layer and the setup share.
#include <cstddef>
#include <string>

namespace platform {

// The first `limit` characters of a UTF-8 text; the whole text when it has no more. A character is a lead byte
// with the continuation bytes after it, so a cut never splits one.
// Length limits count characters (code points), not bytes.
std::string first_characters(const std::string& text, std::size_t limit);

// Holds a C0 control character or DEL: text that would break a line-based file or a command line it goes into.
bool has_control_characters(const std::string& text);

}  // namespace platform
