/*
 * Replaces program files in the install folder and turns a failure into a message for the user.
 * extract_payload_file finds the blob, has check_before_replacing look for a running or read-only
 * target, and only then calls replace_with_bytes. Both steps report through one write_error, which
 * write_error_text puts into words at the end. The in-use check walks /proc and compares device
 * and inode numbers, so a file is recognised under another path too.
 */
#include "setup/file_write.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"
#include "setup/names.hpp"
#include "setup/payload.hpp"

namespace setup {
namespace {

// What file_in_use compares processes with. real_path stays empty when the path cannot be
// resolved, and the path comparison is then skipped.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string real_path;
};

// Keeps the walk to process folders: "1234" passes, "self" and an empty name do not.
bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// One line of /proc/<pid>/maps names the file: its device and inode match, or (where a layered file system
// reports another device there) its path does.
bool maps_name_file(const std::string& maps_path, const file_identity& target) {
  std::ifstream maps(maps_path);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode_text, path;
    if (!(fields >> range >> perms >> offset >> device >> inode_text)) continue;
    // The rest of the line is the path, read whole because it may hold spaces.
    std::getline(fields >> std::ws, path);
    // Inode 0 marks memory with no file behind it, such as the heap.
    if (inode_text == "0") continue;
    const auto colon = device.find(':');
    if (colon != std::string::npos) {
      // The device field is hexadecimal: "08:10" is major 8, minor 16.
      const unsigned long major_number = std::strtoul(device.substr(0, colon).c_str(), nullptr, 16);
      const unsigned long minor_number = std::strtoul(device.substr(colon + 1).c_str(), nullptr, 16);
      const unsigned long long inode = std::strtoull(inode_text.c_str(), nullptr, 10);
      if (makedev(major_number, minor_number) == target.device && inode == target.inode) return true;
    }
    if (!target.real_path.empty() && path == target.real_path) return true;
  }
  return false;
}

mode_t mode_of_row(std::uint32_t resource_id) {
  for (const payload_file& row : payload_files) {
    if (row.resource_id == resource_id) return row.mode;
  }
  // A resource without a row gets read and write for the owner, read for the others.
  return 0644;
}

}  // namespace

write_error error_from_errno(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
    case EROFS: return write_error::access_denied;
    case ETXTBSY:
    case EBUSY: return write_error::in_use;
    case ENOSPC:
    case EDQUOT: return write_error::disk_full;
    default: return write_error::other;
  }
}

std::string write_error_text(const std::string& path, const std::string& file_name, write_error error,
                             bool resource_missing) {
  if (resource_missing) return error_incomplete;
  switch (error) {
    case write_error::access_denied: {
      struct stat info {};
      // A missing write bit on the file itself tells a read-only file from a folder that refuses
      // the write.
      if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
        return file_name + error_read_only_suffix;
      }
      return error_folder_not_writable;
    }
    case write_error::in_use: return error_in_use;
    case write_error::disk_full: return error_disk_full;
    default: return "Failed to write " + file_name + ".";
  }
}

bool file_in_use(const std::string& path) {
  struct stat info {};
  // A first install ends here: there is no file to look for yet.
  if (::stat(path.c_str(), &info) != 0) return false;
  file_identity target{info.st_dev, info.st_ino, {}};
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target.real_path = resolved;
    std::free(resolved);
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  const uid_t me = ::geteuid();
  bool in_use = false;
  while (!in_use) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (!is_number(entry->d_name)) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    struct stat owner {};
    // Processes of other users, and ones that ended since readdir, are passed over.
    if (::stat(process.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    struct stat exe {};
    // stat follows the exe link to the program file itself.
    if (::stat((process + "/exe").c_str(), &exe) == 0 && exe.st_dev == target.device && exe.st_ino == target.inode) {
      in_use = true;
      // Leaves the loop at once, as the assignment below would overwrite the result.
      break;
    }
    in_use = maps_name_file(process + "/maps", target);
  }
  ::closedir(proc);
  return in_use;
}

write_error check_before_replacing(const std::string& path) {
  if (file_in_use(path)) return write_error::in_use;
  struct stat existing {};
  // The file is swapped rather than written in place, so its own write bit would not stop the
  // replacement and has to be looked at here.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0) {
    return write_error::access_denied;
  }
  return write_error::none;
}

bool replace_with_bytes(const std::string& path, std::span<const unsigned char> data, mode_t mode, write_error& error) {
  std::string ignored;
  int error_number = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (platform::replace_file(path, bytes, mode, ignored, error_number)) {
    error = write_error::none;
    return true;
  }
  error = error_from_errno(error_number);
  return false;
}

bool extract_payload_file(std::uint32_t resource_id, const std::string& path, const std::string& file_name,
                          std::string& error_out) {
  const std::span<const unsigned char> blob = find_payload_blob(resource_id);
  if (blob.empty()) {
    error_out = write_error_text(path, file_name, write_error::other, true);
    return false;
  }
  write_error error = check_before_replacing(path);
  // The test stops at the first failure, so error holds the reason from whichever step failed.
  if (error != write_error::none || !replace_with_bytes(path, blob, mode_of_row(resource_id), error)) {
    error_out = write_error_text(path, file_name, error, false);
    return false;
  }
  return true;
}

}  // namespace setup
