// Process-wide flags every phone worker looks at.
#pragma once

#include <atomic>

namespace phone {

// Set while the program runs; cleared once at shutdown, after which every worker loop ends at its next look.
extern std::atomic<bool> app_running;

}  // namespace phone
