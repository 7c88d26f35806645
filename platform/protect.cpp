#include "platform/protect.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

constexpr const char* key_folder_name = "Veltrio";
constexpr const char* key_file_name = "user-protect.key";
constexpr std::size_t header_size = 1 + protect_nonce_size;

// A key file shorter than a key may be one that another process is still writing (only on file systems without
// hard links, see publish_key_file); it is read again a few times before it counts as damaged.
constexpr int short_key_retries = 50;
constexpr auto short_key_pause = std::chrono::milliseconds(10);

struct cipher_ctx_deleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, cipher_ctx_deleter>;

std::string errno_text(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

enum class key_state { ok, missing, short_file, failed };

key_state read_key_file(const std::string& path, secret_bytes& key, std::string& error) {
  key.wipe_now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return key_state::missing;
    error = errno_text("cannot open the key file", path);
    return key_state::failed;
  }
  // One byte more than a key, so that a longer file is seen as the damage it is.
  secret_bytes buffer(protect_key_size + 1);
  std::size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno_text("cannot read the key file", path);
      ::close(fd);
      return key_state::failed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < protect_key_size) {
    error = "the key file " + path + " is damaged (" + std::to_string(got) + " bytes)";
    return key_state::short_file;
  }
  if (got > protect_key_size) {
    error = "the key file " + path + " is damaged (longer than a key)";
    return key_state::failed;
  }
  buffer.resize(protect_key_size);
  key = std::move(buffer);
  return key_state::ok;
}

// Publishes a complete key file under its final name without ever replacing one that exists: the key is written
// to a file of its own (made with O_EXCL) and hard-linked to the final name, which fails when another process got
// there first. So two processes that make the key at the same moment both end up with the one that was published,
// and no reader ever sees a half-written key. Answers true when our key was published, false with lost_race set
// when another one was, false with an error text otherwise.
bool publish_key_file(const std::string& folder, const std::string& path, const secret_bytes& key,
                      bool& lost_race, std::string& error) {
  lost_race = false;
  std::uint8_t tag[8];
  if (RAND_bytes(tag, sizeof tag) != 1) {
    error = "no random bytes for the key file's temporary name";
    return false;
  }
  std::string temp = path + ".new-" + std::to_string(::getpid()) + "-";
  static const char digits[] = "0123456789abcdef";
  for (std::uint8_t b : tag) {
    temp.push_back(digits[b >> 4]);
    temp.push_back(digits[b & 15]);
  }
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno_text("cannot create", temp);
    return false;
  }
  bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    error = errno_text("cannot write", temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    sync_folder(folder);
    return true;
  }
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (link_errno == EEXIST) {
    lost_race = true;
    return false;
  }
  if (link_errno != EPERM && link_errno != ENOTSUP && link_errno != EOPNOTSUPP && link_errno != ENOSYS) {
    errno = link_errno;
    error = errno_text("cannot publish the key file", path);
    return false;
  }
  // A file system without hard links: create the final name itself with O_EXCL. A reader that comes in between
  // sees a short file and reads again (short_key_retries).
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      lost_race = true;
      return false;
    }
    error = errno_text("cannot create the key file", path);
    return false;
  }
  written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    // Leave no short key behind: it would refuse every later seal.
    ::unlink(path.c_str());
    error = errno_text("cannot write the key file", path);
    return false;
  }
  sync_folder(folder);
  return true;
}

bool user_key(bool create, secret_bytes& key, std::string& error) {
  const std::string path = user_protect_key_path();
  const std::string folder = parent_folder(path);
  for (int attempt = 0; attempt <= short_key_retries; ++attempt) {
    switch (read_key_file(path, key, error)) {
      case key_state::ok:
        return true;
      case key_state::failed:
        return false;
      case key_state::short_file:
        std::this_thread::sleep_for(short_key_pause);
        continue;
      case key_state::missing:
        break;
    }
    if (!create) {
      error = "no key file " + path + ": nothing sealed by this user can be opened";
      return false;
    }
    if (!make_folders(folder, 0700)) {
      error = "cannot create the folder " + folder;
      return false;
    }
    secret_bytes fresh(protect_key_size);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
      error = "no random bytes for the key";
      return false;
    }
    bool lost_race = false;
    if (publish_key_file(folder, path, fresh, lost_race, error)) {
      key = std::move(fresh);
      return true;
    }
    if (!lost_race) return false;
    // Another process published its key first: use that one.
  }
  return false;
}

}  // namespace

std::string user_protect_key_path() {
  return join_path(join_path(user_config_folder(), key_folder_name), key_file_name);
}

bool protect_data(std::string_view data, std::string_view description, std::vector<std::uint8_t>& blob,
                  std::string& error) {
  blob.clear();
  if (data.size() > static_cast<std::size_t>(INT_MAX) || description.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "too much data to seal";
    return false;
  }
  secret_bytes key;
  if (!user_key(true, key, error)) return false;

  std::vector<std::uint8_t> out(header_size + data.size() + protect_tag_size);
  out[0] = protect_blob_version;
  std::uint8_t* nonce = out.data() + 1;
  std::uint8_t* body = out.data() + header_size;
  if (RAND_bytes(nonce, static_cast<int>(protect_nonce_size)) != 1) {
    error = "no random bytes for the nonce";
    return false;
  }
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(protect_nonce_size),
                                nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(description.data()),
                              static_cast<int>(description.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) == 1 &&
            static_cast<std::size_t>(len) == data.size() &&
            EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 && len == 0 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(protect_tag_size),
                                body + data.size()) == 1;
  if (!ok) {
    error = "the cipher failed";
    return false;
  }
  blob = std::move(out);
  return true;
}

bool unprotect_data(const std::vector<std::uint8_t>& blob, std::string_view description, secret_string& data,
                    std::string& error) {
  data.wipe_now();
  if (blob.size() < header_size + protect_tag_size) {
    error = "the sealed data is too short";
    return false;
  }
  if (blob[0] != protect_blob_version) {
    error = "the sealed data has an unknown version";
    return false;
  }
  if (blob.size() > static_cast<std::size_t>(INT_MAX) || description.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "the sealed data is too large";
    return false;
  }
  secret_bytes key;
  if (!user_key(false, key, error)) return false;

  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* body = blob.data() + header_size;
  const std::size_t body_size = blob.size() - header_size - protect_tag_size;
  // The tag is handed to OpenSSL through a non-const pointer.
  std::uint8_t tag[protect_tag_size];
  std::memcpy(tag, body + body_size, protect_tag_size);

  secret_string out;
  out.resize(body_size);
  cipher_ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(protect_nonce_size),
                                nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(description.data()),
                              static_cast<int>(description.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, body,
                              static_cast<int>(body_size)) == 1 &&
            static_cast<std::size_t>(len) == body_size &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(protect_tag_size), tag) == 1;
  // The tag is checked here; before it holds, the plaintext is not trusted and is wiped.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  if (!ok) {
    out.wipe_now();
    error = "the sealed data does not open with this user's key (another user's, or changed)";
    return false;
  }
  data = std::move(out);
  return true;
}

}  // namespace platform
