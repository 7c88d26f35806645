/*
 * Appends time-stamped lines to the file named by an environment variable; both public functions
 * go through stage_file, whose null result means logging is off.
 */
#include "phone/stage_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace phone {
namespace {

std::mutex stage_mutex;

std::FILE* open_stage_file() {
    const char* path = std::getenv("QUORVANE_STAGE_LOG");
    if (path == nullptr || *path == '\0') return nullptr;
    return std::fopen(path, "a");
}

// The static is initialised once, even with several threads calling, so a missing variable or
// failed open stays off for the whole run.
std::FILE* stage_file() {
    static std::FILE* const file = open_stage_file();
    return file;
}

}  // namespace

bool stage_log_on() { return stage_file() != nullptr; }

void note_stage(std::string_view stage, std::string_view key, std::int64_t value) {
    std::FILE* file = stage_file();
    if (file == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345678.
    const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    // The time was taken before this lock, so waiting here does not distort it, but lines can land
    // slightly out of time order.
    std::lock_guard lock(stage_mutex);
    // A string_view need not end in a null character, hence the explicit lengths.
    std::fprintf(file, "%lld %.*s %.*s %lld\n", micros, static_cast<int>(stage.size()), stage.data(),
                 static_cast<int>(key.size()), key.data(), static_cast<long long>(value));
    std::fflush(file);
}

}  // namespace phone
