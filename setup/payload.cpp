/*
 * Finds the bytes built into the program by their resource number, and gives the icon as the range
 * between its two linked symbols.
 */
#include "setup/payload.hpp"

extern "C" {
extern const unsigned char setup_icon_png[];
extern const unsigned char setup_icon_png_end[];
}

namespace setup {

namespace test_hooks {
std::span<const payload_blob> (*payload_blobs)() = nullptr;
}

std::span<const unsigned char> find_payload_blob(std::uint32_t resource_id) {
  const auto blobs = test_hooks::payload_blobs != nullptr ? test_hooks::payload_blobs() : linked_payload_blobs();
  for (const payload_blob& blob : blobs) {
    // A blob without data is passed over and ends like an unknown number.
    if (blob.resource_id == resource_id && blob.data != nullptr) return {blob.data, blob.size};
  }
  return {};
}

std::span<const unsigned char> icon_png() {
  return {setup_icon_png, static_cast<std::size_t>(setup_icon_png_end - setup_icon_png)};
}

}  // namespace setup
