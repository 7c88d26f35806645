/*
 * Forks a process that holds a write lock on the lock file while the parent tests against it. Two
 * pipes order the steps: the child writes one byte once it has the lock, which lets start return,
 * and finish closes the other pipe, which sends the child on to write, unlock and exit. The exit
 * status tells finish whether every checked step worked, so finish has a meaning only after start.
 */
#include "support/registry_lock_holder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {
namespace {

[[noreturn]] void child(int in, int out, const char* lock_path, const char* registry_path, const char* temp_path,
                        const char* text, std::size_t text_size) {
  int fd = ::open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The braces also zero l_pid, which Linux requires for locks owned by an open file description.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (fd < 0 || ::fcntl(fd, F_OFD_SETLKW, &lock) != 0) ::_exit(2);
  char c = 'L';
  if (::write(out, &c, 1) != 1) ::_exit(3);
  while (::read(in, &c, 1) > 0) {
  }
  if (text_size > 0) {
    int t = ::open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (t < 0 || ::write(t, text, text_size) != static_cast<ssize_t>(text_size)) ::_exit(4);
    ::close(t);
    // A rename within one folder swaps the file whole, so a reader sees the old text or the new,
    // not a part.
    if (::rename(temp_path, registry_path) != 0) ::_exit(5);
  }
  lock.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &lock);
  ::close(fd);
  ::_exit(0);
}

}  // namespace

bool registry_lock_holder::start(const std::string& lock_path, const std::string& registry_path,
                                 const std::string& registry_text) {
  int down[2];
  int up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
  const std::string temp_path = registry_path + ".keldra-tmp";
  pid = ::fork();
  if (pid < 0) return false;
  // Without closing its own copy of the write end, the child would never see end of file in its
  // read loop.
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    child(down[0], up[1], lock_path.c_str(), registry_path.c_str(), temp_path.c_str(), registry_text.data(),
          registry_text.size());
  }
  ::close(down[0]);
  ::close(up[1]);
  to_child = down[1];
  from_child = up[0];
  char c = 0;
  // A child that fails before locking exits without a byte, so this read returns 0 and start gives
  // false.
  return ::read(from_child, &c, 1) == 1 && c == 'L';
}

bool registry_lock_holder::finish() {
  if (pid < 0) return false;
  ::close(to_child);
  to_child = -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  pid = -1;
  return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

registry_lock_holder::~registry_lock_holder() {
  if (pid > 0) finish();
  if (to_child >= 0) ::close(to_child);
  if (from_child >= 0) ::close(from_child);
}

}  // namespace test_support
