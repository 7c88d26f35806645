/*
 * Feeds argument lists to the setup's command line reader and compares the silent flag, the
 * uninstall flag and the folder. Each switch must be a whole argument, so text inside a folder
 * cannot turn one on.
 */
#include <gtest/gtest.h>

#include "setup/command_line.hpp"

namespace {

TEST(SetupCommandLine, EachArgumentIsReadOnItsOwn) {
  // A folder of nullopt means none was given, while "" means /D= came with nothing behind it. The
  // silent switch is taken in both cases, but /UNINSTALL in capitals is ignored. Where both
  // spellings of the folder switch appear, /D= beats an earlier /d=, and the first /D= beats the
  // second.
  const struct {
    std::vector<std::string> arguments;
    bool silent;
    bool uninstall;
    std::optional<std::string> folder;
  } cases[] = {
      {{}, false, false, std::nullopt},
      {{"/S"}, true, false, std::nullopt},
      {{"/s"}, true, false, std::nullopt},
      {{"/s", "/D=/home/ada/My Apps/Quorvane"}, true, false, "/home/ada/My Apps/Quorvane"},
      {{"/S", "/D=/home/ada/Apps/Quorvane\\"}, true, false, "/home/ada/Apps/Quorvane"},
      {{"/S", "/D=/home/ada/Apps/Quorvane//"}, true, false, "/home/ada/Apps/Quorvane"},
      {{"/S", "/D="}, true, false, ""},
      {{"/d=/opt/Quorvane", "/S"}, true, false, "/opt/Quorvane"},
      {{"/d=/opt/first", "/D=/opt/second", "/D=/opt/third"}, false, false, "/opt/second"},
      {{"/D=/opt/Quorvane"}, false, false, "/opt/Quorvane"},
      {{"/uninstall"}, false, true, std::nullopt},
      {{"/uninstall", "/S"}, true, true, std::nullopt},
      {{"--uninstall", "/s"}, true, true, std::nullopt},
      {{"/UNINSTALL"}, false, false, std::nullopt},
      {{"/Silent"}, false, false, std::nullopt},
      {{"/SILENT"}, false, false, std::nullopt},
      {{"-s"}, false, false, std::nullopt},
      {{"/S/uninstall"}, false, false, std::nullopt},
      {{" /S"}, false, false, std::nullopt},
      // A folder's text never changes the mode.
      {{"/D=/Stuff/S"}, false, false, "/Stuff/S"},
      {{"/S", "/D=/opt/x /uninstall"}, true, false, "/opt/x /uninstall"},
      {{"/D=/opt/a /S --uninstall"}, false, false, "/opt/a /S --uninstall"},
      {{"/S", "/D=~/Apps/Quorvane"}, true, false, "~/Apps/Quorvane"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep the argument boundaries visible in a failure message, where "/S" and " /S"
    // would otherwise look alike.
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    const setup::command_line switches = setup::read_command_line(c.arguments);
    EXPECT_EQ(switches.silent, c.silent) << shown;
    EXPECT_EQ(switches.uninstall, c.uninstall) << shown;
    EXPECT_EQ(switches.folder, c.folder) << shown;
  }
}

}  // namespace
