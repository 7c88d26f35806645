// Where the time of a call's voice goes: with QUORVANE_STAGE_LOG naming a file, the phone appends one line per
// step a voice chunk passes (taken from the microphone, sent, seen in the inbox, queued, handed to the speaker),
// with the steady clock's time, so that a benchmark can line up both ends of a call. Without it nothing is written
// and a step costs one load. Only chunk numbers and txids are written: both travel in the clear anyway.
#pragma once

#include <cstdint>
#include <string_view>

namespace phone {

bool stage_log_on();
// One line: "<CLOCK_MONOTONIC microseconds> <stage> <key> <value>".
void note_stage(std::string_view stage, std::string_view key, std::int64_t value = 0);

}  // namespace phone
