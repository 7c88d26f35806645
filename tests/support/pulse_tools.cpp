/*
 * Loads and unloads PulseAudio test modules by running pactl through the shell. Loading returns
 * the module index that pactl prints, which the caller keeps and hands to pulse_unload_module;
 * failures come back as -1 or false, not as exceptions.
 */
#include "support/pulse_tools.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

// Runs a pactl command (arguments are our own fixed words and checked names) and returns its first output line.
bool run_pactl(const std::string& arguments, std::string& output) {
    const std::string command = "pactl " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[256] = {};
    output = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return pclose(pipe) == 0;
}

// Names are put into a shell command unquoted, so letters, digits and underscores are all that is
// let through.
bool plain_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool pulse_server_configured() {
    const char* server = std::getenv("PULSE_SERVER");
    return server != nullptr && *server != '\0';
}

int pulse_load_null_sink(const std::string& name) {
    if (!plain_name(name)) return -1;
    std::string output;
    if (!run_pactl("load-module module-null-sink sink_name=" + name, output)) return -1;
    try {
        // Output such as "23" becomes index 23; text without a leading number makes stoi throw and
        // ends as -1.
        return std::stoi(output);
    } catch (...) {
        return -1;
    }
}

int pulse_load_sine_source(const std::string& name, int frequency) {
    if (!plain_name(name) || frequency <= 0) return -1;
    std::string output;
    if (!run_pactl("load-module module-sine-source source_name=" + name + " rate=8000 frequency=" +
                       std::to_string(frequency),
                   output)) {
        return -1;
    }
    try {
        return std::stoi(output);
    } catch (...) {
        return -1;
    }
}

bool pulse_unload_module(int module) {
    // Lets a caller pass on the -1 of a failed load without running pactl.
    if (module < 0) return false;
    std::string output;
    return run_pactl("unload-module " + std::to_string(module), output);
}

// The process id keeps parallel test processes apart and the counter keeps calls apart: in process
// 4321 the stem sink gives sink_4321_0, then sink_4321_1. The result passes plain_name when the
// stem does.
std::string pulse_unique_name(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

}  // namespace test_support
