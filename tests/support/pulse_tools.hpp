// The private sound server that scripts/run-tests.sh starts for the tests that play and record through real
// PulseAudio, and the speakers a test adds to it and takes away again.
#pragma once

#include <string>

namespace test_support {

// PULSE_SERVER names a server; tests that need one skip otherwise.
bool pulse_server_configured();
// A null speaker of that name (letters, digits and underscores); its module number, or -1.
int pulse_load_null_sink(const std::string& name);
// A microphone of that name that hears nothing but a steady sine tone of the frequency; its module number, or -1.
int pulse_load_sine_source(const std::string& name, int frequency);
bool pulse_unload_module(int module);
// A name no other test process uses at the same time.
std::string pulse_unique_name(const std::string& stem);

}  // namespace test_support
