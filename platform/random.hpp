#pragma once
// Random bytes for keys and signature nonces, straight from the kernel's generator. Each voice chunk is signed and
// sealed on a thread of its own, and a library generator sets up per-thread state on its first use in each thread.
#include <cstddef>

namespace platform {

// Fills size bytes; false (the bytes then mean nothing) when the kernel gives none.
bool random_bytes(void* data, std::size_t size);

}  // namespace platform
