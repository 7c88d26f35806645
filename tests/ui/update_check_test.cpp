// Reading the published build off the maker's page, and the text of a message's time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ui/status_line.hpp"
#include "ui/update_check.hpp"

namespace {

TEST(UpdateVersion, VersionTextsBecomeThousandthsOrNone) {
  struct row {
    const char* text;
    std::int32_t expected;
  };
  // A text without a dot already counts thousandths, so 6 stays 6 while 1.5 becomes 1500. Reading
  // stops where the number cannot go on: 1.2.3 counts as 1.2 and 1e9999 as 1. Half a thousandth
  // rounds up, and a result past 2147483647 gives -1 instead of wrapping.
  const row rows[] = {
      {"0.005", 5},   {"1.5", 1500},  {"6", 6},          {"1.2.3", 1200}, {"0.0005", 1},   {"  0.006 \t", 6},
      {"", -1},       {"   ", -1},    {"abc", -1},       {"-1", -1},      {"-0.5", -1},    {".5", 500},
      {"2147483647", 2147483647},     {"2147483648", -1}, {"99999999999999999999", -1},
      {"2147483.647", 2147483647},    {"2147483.648", -1}, {"1e9999", 1},
  };
  for (const row& r : rows) EXPECT_EQ(ui::parse_version_number(r.text), r.expected) << '"' << r.text << '"';
}

TEST(UpdateVersion, ThisBuildsNumberIsItsVersionText) {
  EXPECT_EQ(ui::parse_version_number(platform::product_version), ui::this_build_version);
  EXPECT_EQ(ui::version_text(ui::this_build_version), platform::product_version);
}

TEST(UpdateVersion, ThePublishedBuildIsFoundWhereThePageSaysIt) {
  struct row {
    std::string page;
    std::int32_t expected;
  };
  // With its 14 bytes of version text in front, the page made from this is 99,974 bytes long.
  const std::string filler(100000 - 40, 'x');
  // The first version after "current build", in either case, beats those before and behind it: row
  // two gives 7, not 4 or 3. Tags, spaces, colons and equals signs may stand before the digits,
  // but a letter may not.
  const row rows[] = {
      {"<p>Current build</p><p>Version 0.006</p>", 6},
      {"version 0.004 <h2>Current Build</h2> version 0.007 and version 0.003", 7},
      {"version 0.004, then VERSION 0.009", 9},
      {"Current build: version&nbsp;0.008", 8},
      {"Current build: version&#160;0.008", 8},
      {"Current build: version : = \t0.010", 10},
      {"Current build: version <b>0.011</b>", 11},
      {"Current build: version x0.012", -1},
      {"Current build: version", -1},
      {"no number here", -1},
      {"version 0.013 " + filler, -1},  // only the page's last 24,000 bytes count
      {"Current build: version 0.014 <i", 14},
  };
  for (const row& r : rows) EXPECT_EQ(ui::find_published_version(r.page), r.expected) << r.page.substr(0, 80);
}

TEST(UpdateVersion, TheResultTravelsAsVersionPlusOne) {
  // The shift by one keeps 0 free to mean that no version was found.
  EXPECT_EQ(ui::update_result_wparam(-1), 0u);
  EXPECT_EQ(ui::update_result_wparam(6), 7u);
  EXPECT_EQ(ui::update_result_version(0), -1);
  EXPECT_EQ(ui::update_result_version(7), 6);
  EXPECT_EQ(ui::update_result_version(ui::update_result_wparam(2147483647)), 2147483647);
}

TEST(MessageTime, EnglishMonthsWhateverTheLocale) {
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may overwrite the text getenv pointed to; afterwards old_tz only tells
  // whether TZ was set.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(ui::format_message_time(0), "time not on the message");
  EXPECT_EQ(ui::format_message_time(-5), "time not on the message");
  EXPECT_EQ(ui::format_message_time(1), "01 Jan 1970, 00:00");
  // 63 days and 50,820 seconds after the start of 2026, which is 14 hours and 7 minutes into 5
  // March.
  EXPECT_EQ(ui::format_message_time(1772719620), "05 Mar 2026, 14:07");
  if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
