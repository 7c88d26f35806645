#include "phone/store_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "identity/data_folder.hpp"
#include "platform/files.hpp"
#include "wallet/text.hpp"

namespace phone {

std::string settings_file_path() {
  const std::string data = identity::data_folder_path();
  if (data.empty()) return {};
  const std::string folder = data + "/" + store_folder_name;
  ::mkdir(folder.c_str(), 0700);  // a failure shows when the file is opened
  return folder + "/" + settings_file_name;
}

std::string handle_file_id(const std::string& handle) {
  std::string id;
  for (char c : wallet::lowercase(wallet::handle_local_part(handle))) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) id.push_back(c);
  }
  return id;
}

std::string handle_file_path_of(const std::string& file_id) {
  const std::string settings = settings_file_path();
  const std::string id = handle_file_id(file_id);
  const auto slash = settings.rfind('/');
  if (settings.empty() || id.empty() || slash == std::string::npos) return {};
  return settings.substr(0, slash) + "/phone-" + id + ".json";
}

namespace {

// Every writer of a store file holds its lock while its temporary file exists, so once the lock is ours any
// "<file>.tmp-..." beside it was left by a writer that was killed: it is removed.
void remove_abandoned_temporaries(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = path.substr(0, slash);
  const std::string prefix = path.substr(slash + 1) + ".tmp-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(dir);
}

}  // namespace

bool open_locked_file(const std::string& path, locked_file& file) {
  close_locked_file(file);
  if (path.empty()) return false;
  std::string error;
  if (!platform::lock_first_byte(path + ".lock", file.lock, error)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    platform::unlock(file.lock);
    return false;
  }
  ::close(fd);
  remove_abandoned_temporaries(path);
  file.path = path;
  return true;
}

bool read_locked_file(const locked_file& file, std::string& text) {
  text.clear();
  if (!file.valid()) return false;
  return platform::read_file(file.path, text, store_file_read_limit);
}

bool write_locked_file(const locked_file& file, const std::string& text) {
  // A file the store could not read back would empty the store at the next sign-in: the old file stays instead.
  if (!file.valid() || text.size() > store_file_read_limit) return false;
  std::string error;
  return platform::replace_file(file.path, text, 0600, error);
}

void close_locked_file(locked_file& file) {
  platform::unlock(file.lock);
  file.path.clear();
}

bool keep_damaged_copy(const std::string& path, const std::string& text) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (platform::file_exists(aside)) continue;
    std::string error;
    return platform::replace_file(aside, text, 0600, error);
  }
  return false;
}

}  // namespace phone
