#pragma once
// What the setup program carries: the phone and the libraries it loads, built into the setup's own file as blobs.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace setup {

struct payload_file {
  std::uint32_t resource_id;
  const char* file_name;  // the name it takes in the install folder
  mode_t mode;            // 0755 for the program, 0644 for libraries
};

// Always processed in this order. The libraries go by their SONAMEs; the phone finds them in its own folder
// (RPATH $ORIGIN). libssl comes along because the carried libcurl needs one that matches the carried libcrypto.
inline constexpr payload_file payload_files[] = {
    {201, "Quorvane", 0755},     {203, "libcrypto.so.3", 0644}, {206, "libssl.so.3", 0644},
    {204, "libcurl.so.4", 0644}, {205, "libz.so.1", 0644},
};

// The row of the phone itself: the file only this setup writes, by which an installation is known.
inline constexpr std::uint32_t phone_resource_id = 201;

// One blob built into the program.
struct payload_blob {
  std::uint32_t resource_id;
  const unsigned char* data;
  std::size_t size;
};

// The blobs linked into this program: the real set (setup/payload_blobs.cpp over the built phone and the build
// machine's libraries) or a test's small fake set.
std::span<const payload_blob> linked_payload_blobs();

// The blob of a resource; an empty span when the program carries none of that number.
std::span<const unsigned char> find_payload_blob(std::uint32_t resource_id);

// The picture written beside the phone for the desktop entries.
std::span<const unsigned char> icon_png();

namespace test_hooks {
// When set, find_payload_blob looks here instead of the linked set. Tests only.
extern std::span<const payload_blob> (*payload_blobs)();
}  // namespace test_hooks

}  // namespace setup
