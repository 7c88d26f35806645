/*
 * Checks the desktop entries that the setup writes, from their text in memory up to a real launch.
 * The data goes from a target, a folder and arguments into shortcut_text or create_shortcut, or
 * through a whole install, and comes back by way of entry_value, desktop-file-validate or gio.
 * Tests that touch the disk build a setup_home first and take their paths from it, so that object
 * has to outlive the calls; the exact-text test needs no home.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "setup/install.hpp"
#include "setup/setup_fixture.hpp"
#include "support/wait.hpp"
#include "setup/shortcuts.hpp"
#include "setup/state.hpp"

namespace {
namespace fs = std::filesystem;

// The value of a key in an entry's text, as written.
std::string entry_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 only tests the start of the line. For "Exec" the prefix is "Exec=",
    // which a "TryExec=" line holds at index 3, so that line is passed over; the value then starts
    // at index 5.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<none>";
}

// Folders with every character the entry's quoting and escapes must carry; each entry must pass the validator
// and hold the program, its folder and the icon as the format spells them.
TEST(SetupShortcuts, ExecIsQuotedAndEscapedAndTheEntryValidates) {
  setup_test::setup_home home;
  const struct {
    std::string folder_name;
    // Two layers apply here: quoting puts a backslash before $, ", ` and \, then the string escape
    // doubles every backslash. One $ thus becomes \\$ in the file, and one backslash becomes four.
    // A percent sign is doubled because a single one starts a field code.
    std::string exec_folder;    // how the folder appears inside the quoted Exec value
    // Only the string escape applies to these keys: a backslash is doubled, while $, quotes and %
    // stay as they are.
    std::string string_folder;  // how it appears in TryExec, Path and Icon
  } cases[] = {
      {"Quorvane", "Quorvane", "Quorvane"},
      {"My Apps", "My Apps", "My Apps"},
      {"dollar$HOME", "dollar\\\\$HOME", "dollar$HOME"},
      {"quote\"d", "quote\\\\\"d", "quote\"d"},
      {"back`tick", "back\\\\`tick", "back`tick"},
      {"back\\slash", "back\\\\\\\\slash", "back\\\\slash"},
      {"percent%f", "percent%%f", "percent%f"},
      {"semi;colon&amp", "semi;colon&amp", "semi;colon&amp"},
  };
  for (const auto& c : cases) {
    const std::string base = home.home.home + "/Apps/";
    const std::string folder = base + c.folder_name;
    // Only the folder is made. The program in it is not, since this test reads the entry and never
    // launches it.
    fs::create_directories(folder);
    // The path is the same in every round, so create_shortcut must replace the earlier entry, or
    // the checks would read the previous case's text.
    const std::string entry_path = home.menu_folder + "/Quorvane.desktop";
    fs::create_directories(home.menu_folder);
    ASSERT_TRUE(setup::create_shortcut(entry_path, "Quorvane", folder + "/Quorvane", folder, "")) << c.folder_name;
    const std::string text = test_support::read_text(entry_path);
    // base goes in unescaped, so the temporary home's own path must hold no character that needs
    // an escape.
    EXPECT_EQ(entry_value(text, "Exec"), "\"" + base + c.exec_folder + "/Quorvane\"") << c.folder_name;
    EXPECT_EQ(entry_value(text, "TryExec"), base + c.string_folder + "/Quorvane") << c.folder_name;
    EXPECT_EQ(entry_value(text, "Path"), base + c.string_folder) << c.folder_name;
    EXPECT_EQ(entry_value(text, "Icon"), base + c.string_folder + "/quorvane.png") << c.folder_name;
    EXPECT_EQ(entry_value(text, "StartupWMClass"), "VPhoneShell");
    const auto validated = setup_test::run_program({"/usr/bin/desktop-file-validate", entry_path});
    EXPECT_EQ(validated.exit_code, 0) << c.folder_name << "\n" << validated.output;
    EXPECT_EQ(validated.output.find("error"), std::string::npos) << c.folder_name << "\n" << validated.output;

    const std::string uninstall_path = home.menu_folder + "/Quorvane-uninstall.desktop";
    // The arguments must land after the closing quote; inside it, "/uninstall" would become part
    // of the program's path.
    ASSERT_TRUE(setup::create_shortcut(uninstall_path, "Uninstall Quorvane", folder + "/QuorvaneSetup", folder,
                                       "/uninstall"));
    const std::string uninstall = test_support::read_text(uninstall_path);
    EXPECT_EQ(entry_value(uninstall, "Exec"), "\"" + base + c.exec_folder + "/QuorvaneSetup\" /uninstall");
    EXPECT_EQ(entry_value(uninstall, "Name"), "Uninstall Quorvane");
    const auto validated_uninstall = setup_test::run_program({"/usr/bin/desktop-file-validate", uninstall_path});
    EXPECT_EQ(validated_uninstall.exit_code, 0) << c.folder_name << "\n" << validated_uninstall.output;
  }
}

TEST(SetupShortcuts, EntriesLiveInTheMenuAndOnAnExistingDesktop) {
  setup_test::setup_home home;
  EXPECT_EQ(setup::desktop_shortcut_path(), home.desktop + "/Quorvane.desktop");
  EXPECT_EQ(setup::menu_shortcut_path(), home.menu_folder + "/Quorvane.desktop");
  EXPECT_EQ(setup::menu_uninstall_shortcut_path(), home.menu_folder + "/Quorvane-uninstall.desktop");
  // The desktop path depends on the folder being there. Without it the path is "", and
  // create_shortcut answers that with false, so a missing desktop ends in a plain failure.
  fs::remove_all(home.desktop);
  EXPECT_EQ(setup::desktop_shortcut_path(), "");
  EXPECT_FALSE(setup::create_shortcut("", "Quorvane", "/opt/Quorvane/Quorvane", "/opt/Quorvane", ""));
}

// The entries an install writes start the phone through the desktop's own launcher, whatever quoting the folder
// needs; the phone stand-in leaves its mark in the folder it was started in.
TEST(SetupShortcuts, InstalledEntriesLaunchThePhone) {
  setup_test::setup_home home;
  const std::string names[] = {"My Apps", "dollar$HOME", "quote\"d 'single'", "back`tick`", "back\\slash", "semi;&"};
  for (const std::string& name : names) {
    const std::string folder = home.home.home + "/" + name + "/Quorvane";
    setup_test::reset_setup_state();
    // Set after the reset, so it holds whatever value the reset leaves behind.
    setup::launch_when_done = false;
    ASSERT_TRUE(setup::install_to_folder(nullptr, folder)) << name << ": " << setup::setup_status_text;
    for (const std::string& entry : {setup::desktop_shortcut_path(), setup::menu_shortcut_path()}) {
      // The mark is removed before each launch, otherwise the one left by the desktop entry would
      // let the menu entry pass without starting anything.
      fs::remove(folder + "/started");
      const auto launched = setup_test::run_program({"/usr/bin/gio", "launch", entry});
      EXPECT_EQ(launched.exit_code, 0) << name << "\n" << launched.output;
      // gio can return before the phone has written its mark, so the file is waited for.
      EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(folder + "/started"); })) << entry;
    }
  }
}

// Removal deletes an entry only while it reads as the setup writes it, so entries installed earlier must still be
// written, byte for byte, as they were.
TEST(SetupShortcuts, TheEntryTextStaysAsInstalledEntriesRead) {
  EXPECT_EQ(setup::shortcut_text("Quorvane", "/home/u/Apps/Quorvane/Quorvane", "/home/u/Apps/Quorvane", ""),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Quorvane\n"
            "Comment=Quorvane\n"
            "Exec=\"/home/u/Apps/Quorvane/Quorvane\"\n"
            "TryExec=/home/u/Apps/Quorvane/Quorvane\n"
            "Path=/home/u/Apps/Quorvane\n"
            "Icon=/home/u/Apps/Quorvane/quorvane.png\n"
            "Terminal=false\n"
            "Categories=Network;Telephony;\n"
            "StartupWMClass=VPhoneShell\n");
  // The folder's single backslash becomes four in Exec and two elsewhere, and % doubles in Exec
  // alone. Unlike the phone's entry, this one has no Categories or StartupWMClass line.
  EXPECT_EQ(setup::shortcut_text("Uninstall Quorvane", "/opt/a\\b 100%/QuorvaneSetup", "/opt/a\\b 100%", "/uninstall"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Uninstall Quorvane\n"
            "Comment=Quorvane\n"
            "Exec=\"/opt/a\\\\\\\\b 100%%/QuorvaneSetup\" /uninstall\n"
            "TryExec=/opt/a\\\\b 100%/QuorvaneSetup\n"
            "Path=/opt/a\\\\b 100%\n"
            "Icon=/opt/a\\\\b 100%/quorvane.png\n"
            "Terminal=false\n");
}

TEST(SetupShortcuts, AControlCharacterWritesNoEntry) {
  setup_test::setup_home home;
  fs::create_directories(home.menu_folder);
  const std::string path = home.menu_folder + "/Quorvane.desktop";
  // Written raw, the newlines would end the value early and add Terminal=true and X= as lines of
  // their own.
  const std::string target = "/opt/q\nTerminal=true\nX=/Quorvane";
  EXPECT_EQ(setup::shortcut_text("Quorvane", target, "/opt/q", ""), "");
  // The menu folder already exists, so the refusal comes from the target and not from a missing
  // folder.
  EXPECT_FALSE(setup::create_shortcut(path, "Quorvane", target, "/opt/q", ""));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
