#include "platform/random.hpp"

#include <cerrno>
#include <cstdint>

#include <sys/random.h>

namespace platform {

bool random_bytes(void* data, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    // Blocks only until the kernel's generator is first seeded, which is long past once a desktop session runs.
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
