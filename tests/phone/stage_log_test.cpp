#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "phone/audio/capture_analysis.hpp"
#include "phone/audio/capture_buffer.hpp"
#include "phone/clock.hpp"
#include "phone/settings.hpp"
#include "phone/stage_log.hpp"
#include "support/temp_home.hpp"

namespace {

namespace audio = phone::audio;

struct stage_line {
  long long micros = 0;
  std::string stage, key;
  long long value = 0;
};

std::vector<stage_line> read_lines(const std::string& path) {
  std::vector<stage_line> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    stage_line line;
    if (fields >> line.micros >> line.stage >> line.key >> line.value) lines.push_back(line);
  }
  return lines;
}

// A benchmark reads both phones' logs on one time line: each line must parse, in order, and the microphone must
// log a chunk once when it fills, not once per buffer it delivers.
TEST(StageLog, LogsEachStepOnceOnTheSteadyClock) {
  test_support::temp_folder folder;
  const std::string path = folder.path + "/stages";
  setenv("QUORVANE_STAGE_LOG", path.c_str(), 1);
  // The file is chosen once per process; a test run sharing this process may already have chosen none.
  if (!phone::stage_log_on()) GTEST_SKIP() << "the stage log was settled earlier in this process";

  phone::test_clock_start();
  audio::clear_capture();
  audio::capture_resume_at = 0;
  audio::mute_on = false;
  audio::call_speech_heard = true;  // chunks of 400 ms: two buffers of 200 ms fill one
  phone::volume_percent = 100;
  const std::string buffer(3200, '\x10');
  for (int i = 0; i < 3; ++i) audio::on_capture_buffer(buffer);
  phone::note_stage("sent", "-", 7);
  phone::test_clock_stop();
  audio::call_speech_heard = false;
  audio::clear_capture();

  const std::vector<stage_line> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stage, "captured");
  EXPECT_EQ(lines[1].stage, "sent");
  EXPECT_EQ(lines[1].key, "-");
  EXPECT_EQ(lines[1].value, 7);
  EXPECT_GT(lines[0].micros, 0);
  EXPECT_LE(lines[0].micros, lines[1].micros);
}

}  // namespace
