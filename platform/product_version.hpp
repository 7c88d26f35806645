#pragma once
// The version of this build, written here once: both programs, the web requests and the build itself read it.
#include <cstdint>

// A macro as well, so that it joins other literals where a text is fixed at compile time.
#define QUORVANE_VERSION "0.005"

namespace platform {

// As people read it.
inline constexpr const char* product_version = QUORVANE_VERSION;
// The same in thousandths (0.005 is 5), the number an update check compares with a published one.
inline constexpr std::int32_t product_version_thousandths = 5;

}  // namespace platform
