/*
 * Clears memory with a call the compiler cannot optimise away.
 */
#include "platform/secret.hpp"

#include <openssl/crypto.h>

namespace platform {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace platform
