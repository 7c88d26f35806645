/*
 * Publishes a file in one step under a name that must not exist yet. The bytes go to a temporary
 * file in the same folder and are synced before a hard link gives them the final name, so that
 * name never leads to unfinished content. Syncing the folder comes last and makes the name itself
 * durable.
 */
#include "platform/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"

namespace platform {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// A write may take only part of the data, so the view shrinks by what was taken until it is empty.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int fsync_retrying(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

new_file_result write_new_file(const std::string& path, std::string_view data, mode_t mode, std::string& error) {
  std::string folder = parent_folder(path);
  if (folder.empty()) folder = ".";
  // Kept in the target's own folder because a hard link cannot cross file systems.
  std::string temp_name = path + ".tmp-XXXXXX";
  std::vector<char> name_buffer(temp_name.begin(), temp_name.end());
  name_buffer.push_back('\0');
  const int fd = ::mkostemp(name_buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a temporary file beside " + path + ": " + errno_text(errno);
    return new_file_result::failed;
  }
  temp_name = name_buffer.data();
  // mkostemp creates the file for its owner alone; fchmod then sets the wanted mode exactly,
  // without the umask, before the name is public.
  bool ok = write_all(fd, data) && ::fchmod(fd, mode & 07777) == 0 && fsync_retrying(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0 && ok) ok = false;
  if (!ok) {
    error = "cannot write " + temp_name + ": " + errno_text(write_errno);
    ::unlink(temp_name.c_str());
    return new_file_result::failed;
  }
  const int linked = ::link(temp_name.c_str(), path.c_str());
  // Saved at once, since the unlink that follows may change errno.
  const int link_errno = errno;
  ::unlink(temp_name.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return new_file_result::exists;
    error = "cannot create " + path + ": " + errno_text(link_errno);
    return new_file_result::failed;
  }
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0 || fsync_retrying(folder_fd) != 0) {
    error = "cannot sync the folder " + folder + ": " + errno_text(errno);
    if (folder_fd >= 0) ::close(folder_fd);
    // A file that may not survive a crash is not reported as written, so it is not left behind either.
    ::unlink(path.c_str());
    return new_file_result::failed;
  }
  ::close(folder_fd);
  return new_file_result::written;
}

}  // namespace platform
