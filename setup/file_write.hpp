#pragma once
// Writing the setup's files into the install folder, and the messages a failed payload write gives.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace setup {

// Why a write failed, in the classes the user's messages tell apart.
enum class write_error { none, access_denied, in_use, disk_full, other };

// The class of a system error number.
write_error error_from_errno(int error_number);

// The message for a failed payload write: the setup is incomplete; the file is read-only; the folder cannot be
// written; the phone is open; the disk is full; or "Failed to write <file_name>.".
std::string write_error_text(const std::string& path, const std::string& file_name, write_error error,
                             bool resource_missing);

// A process of this user runs the file or has it mapped (checked through /proc).
bool file_in_use(const std::string& path);

// What stops a program file from being replaced although the folder could take it: a process runs or maps it
// (in_use), or it has no write bit for its owner (access_denied, which the message tells as read-only). none
// otherwise. Reading every process's map is slow on a busy machine, so only files a process can run or load are
// checked.
write_error check_before_replacing(const std::string& path);

// Replaces path with data through platform::replace_file: never truncates the target in place (a running phone maps
// it); on failure the target is as it was and the temporary file is gone, and temporary files that a killed
// setup left beside it long ago go too.
bool replace_with_bytes(const std::string& path, std::span<const unsigned char> data, mode_t mode, write_error& error);

// Writes the payload blob resource_id to path with the mode of its row; on failure error_out holds the message.
bool extract_payload_file(std::uint32_t resource_id, const std::string& path, const std::string& file_name,
                          std::string& error_out);

}  // namespace setup
