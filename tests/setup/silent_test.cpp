// The setup program as a user's script runs it: the fake payload's QuorvaneSetup with its switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/json_access.hpp"
#include "setup/setup_fixture.hpp"

namespace {
namespace fs = std::filesystem;

// Each test runs this as a separate process, so it can judge only by exit code, output and the
// files left behind, not by the setup's variables.
const std::string fake_setup = QUORVANE_SETUP_FAKE_PROGRAM;
// QuorvaneSetup is not in this list: its installed copy is compared with the program that ran, not
// with a payload file.
const char* const row_names[] = {"Quorvane", "libcrypto.so.3", "libssl.so.3", "libcurl.so.4", "libz.so.1"};

TEST(SetupSilent, InstallThenRemovalFromTheInstalledCopyLeavesOnlyTheDataFolder) {
  setup_test::setup_home home;
  // The data files are written before the snapshots, so a removal that touched them would show up
  // in both comparisons at the end.
  test_support::write_text(home.home.data_folder + "/phone/settings.json", "{\"volume\": 7}\n");
  test_support::write_text(home.home.data_folder + "/wallet-1.json", std::string(3000, 'w'));
  // Made before the snapshot, so this folder is part of the state that the removal has to return
  // to.
  fs::create_directories(home.home.home + "/.local/share/applications");
  const auto before = setup_test::tree_of(home.home.root.path);
  const auto data_before = setup_test::tree_of(home.home.data_folder);

  const auto installed = setup_test::run_program({fake_setup, "/S"});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  for (const char* name : row_names) {
    EXPECT_EQ(test_support::read_text(home.install_folder + "/" + name),
              test_support::read_text(setup_test::fake_payload_file(name)));
  }
  EXPECT_EQ(test_support::read_text(home.install_folder + "/QuorvaneSetup"), test_support::read_text(fake_setup));
  EXPECT_TRUE(fs::exists(home.desktop + "/Quorvane.desktop"));
  EXPECT_TRUE(fs::exists(home.menu_folder + "/Quorvane.desktop"));
  EXPECT_TRUE(fs::exists(home.menu_folder + "/Quorvane-uninstall.desktop"));
  const auto record = platform::parse_json(test_support::read_text(home.record));
  ASSERT_TRUE(record);
  // The later removal is given no folder, so this recorded location matters beyond the install
  // itself.
  EXPECT_EQ(platform::get_string(*record, "InstallLocation"), home.install_folder);

  // Started from the install folder itself, the setup copies nothing over its own file.
  struct stat own_before {};
  ASSERT_EQ(::stat((home.install_folder + "/QuorvaneSetup").c_str(), &own_before), 0);
  const auto again = setup_test::run_program({home.install_folder + "/QuorvaneSetup", "/S"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  struct stat own_after {};
  ASSERT_EQ(::stat((home.install_folder + "/QuorvaneSetup").c_str(), &own_after), 0);
  // A new file moved into place would have another inode number, even with the same bytes, so an
  // equal st_ino shows what a comparison of contents could not.
  EXPECT_EQ(own_after.st_ino, own_before.st_ino);

  // The program deletes the folder it is running from. Linux allows that: an unlinked executable
  // stays usable until its process ends.
  const auto removed = setup_test::run_program({home.install_folder + "/QuorvaneSetup", "/S", "/uninstall"});
  EXPECT_EQ(removed.exit_code, 0) << removed.output;
  EXPECT_FALSE(fs::exists(home.install_folder));
  EXPECT_EQ(setup_test::tree_of(home.home.root.path), before);
  EXPECT_EQ(setup_test::tree_of(home.home.data_folder), data_before);
}

TEST(SetupSilent, AnInstallFolderOnTheCommandLine) {
  setup_test::setup_home home;
  const std::string folder = home.home.home + "/My Apps/Quorvane";
  // Covers three things at once: the lower-case switch, a space in the path, and a trailing
  // backslash, which must be gone from the recorded folder below.
  const auto installed = setup_test::run_program({fake_setup, "/s", "/D=" + folder + "\\"});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_TRUE(fs::exists(folder + "/Quorvane"));
  EXPECT_FALSE(fs::exists(home.install_folder));
  const auto record = platform::parse_json(test_support::read_text(home.record));
  ASSERT_TRUE(record);
  EXPECT_EQ(platform::get_string(*record, "InstallLocation"), folder);

  // "/D=" alone means the default folder.
  const auto again = setup_test::run_program({fake_setup, "/S", "/D="});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  // The record still named the "My Apps" folder when this run began, so an empty "/D=" is not
  // filled in from the last install.
  EXPECT_TRUE(fs::exists(home.install_folder + "/Quorvane"));
}

TEST(SetupSilent, FailuresEndWithExitCodeOne) {
  setup_test::setup_home home;
  const std::string other = home.home.home + "/OtherProgram";
  const struct {
    std::vector<std::string> arguments;
    std::string record;  // the uninstall record's text, when there is one
    bool window = false;  // window mode, run without a display
  } cases[] = {
      {{"/S", "/D=relative/Quorvane"}, ""},
      {{"/S", "/uninstall"}, ""},                                        // nothing recorded
      {{"/S", "/uninstall"}, "{\"InstallLocation\": \"OtherProgram\"}"},  // not a usable folder
      {{"/S", "/uninstall", "/D=" + other}, ""},                         // a folder plays no part in a removal
      {{}, "", true},                                                    // no display for the window
      {{"/uninstall"}, "", true},
  };
  for (const auto& c : cases) {
    // Every round starts without a record; the one from the third case would otherwise still be
    // there in the fourth, which expects none.
    fs::remove(home.record);
    if (!c.record.empty()) test_support::write_text(home.record, c.record);
    // libz.so.1 is also the name of a payload file, so a removal that went by names alone in this
    // folder would change the tree.
    test_support::write_text(other + "/libz.so.1", "another program's zlib");
    // Taken after the record is written, so a failed run must leave the record alone too.
    const auto before = setup_test::tree_of(home.home.root.path);
    std::vector<std::string> argv = {fake_setup};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const char* display = std::getenv("DISPLAY");
    // Copied because unsetenv may invalidate the pointer that getenv returned. The variable is
    // changed in this process since the child inherits its environment.
    const std::string saved_display = display != nullptr ? display : "";
    if (c.window) ::unsetenv("DISPLAY");
    const auto result = setup_test::run_program(argv);
    // Put back before the checks, and only if it was set at the start, so later tests see the same
    // environment.
    if (c.window && display != nullptr) ::setenv("DISPLAY", saved_display.c_str(), 1);
    EXPECT_EQ(result.exit_code, 1) << argv.size() << " " << c.record << "\n" << result.output;
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << c.record;
  }
}

// Without a window the status is shown nowhere else: a failure, and what an install could not write, go to the
// standard error.
TEST(SetupSilent, FailuresAndWhatWasNotWrittenAreTold) {
  setup_test::setup_home home;
  const struct {
    std::vector<std::string> arguments;
    // When true, a plain file takes the place of the Quorvane configuration folder. The install
    // still ends with 0, as a missing record is told but does not make it fail.
    bool block_record;
    int exit_code;
    std::string told;  // empty: nothing is printed
  } cases[] = {
      {{"/S", "/D=relative/Quorvane"}, false, 1, "Could not create that folder.\n"},
      {{"/S", "/uninstall"}, false, 1, "No install folder found.\n"},
      {{"/S"}, true, 0, "Quorvane is ready. Not written: the install record.\n"},
      {{"/S"}, false, 0, ""},
  };
  for (const auto& c : cases) {
    // Clears what the round before left here; the blocking file of the third case would otherwise
    // make the fourth print the same notice.
    fs::remove_all(home.home.config + "/Quorvane");
    if (c.block_record) test_support::write_text(home.home.config + "/Quorvane", "a file where the folder goes");
    std::vector<std::string> argv = {fake_setup};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = setup_test::run_program(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.told;
    // Compared whole, so an extra line fails the test as well, and a complete install has to stay
    // silent.
    EXPECT_EQ(result.output, c.told);
  }
}

}  // namespace
