#pragma once
// The spent file's cheap paths: telling whether the file is still the one this process last read or wrote, and
// adding keys to the end of its array in place, so that a mark costs the same whether the file holds ten keys or a
// hundred thousand. Used by the coin state only, with wallet_mutex held.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/files.hpp"

namespace wallet::spent_file {

// What tells one version of a file from another without reading it (platform/files.hpp): a replacement through a
// temporary file brings a new inode, an edit in place a new size and modification time.
using file_signature = platform::file_stamp;

// False when the file cannot be looked at (missing, no permission).
bool signature_of(const std::string& path, file_signature& out);

// Writes `tail` over the last two bytes of the file (the "]}" that closes a compact {"outpoints":[...]} document)
// and, unless `sync` is false, syncs it, but only while the file still has the signature `expected` and ends in
// "]}". The tail is the new
// array elements, each preceded by a comma unless the array was empty, followed by "]}" again. `after` receives the
// file's new signature. False when anything does not match or fails; the caller then replaces the file whole.
bool append_to_array(const std::string& path, const file_signature& expected, std::string_view tail,
                     file_signature& after, bool sync = true);

}  // namespace wallet::spent_file
