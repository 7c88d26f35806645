/*
 * Runs whole installs into a temporary home and checks the files, launchers, install record,
 * status texts and progress they leave. An install goes through the payload rows in a fixed order,
 * then the setup copy, the desktop and menu entries and the record. A failure in a payload row
 * stops it, while a setup copy or record that cannot be written is only named in the last status.
 * Options, status and progress are globals of setup, so tests that install more than once in the
 * same home reset them in between.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/json_access.hpp"
#include "setup/install.hpp"
#include "setup/payload.hpp"
#include "setup/setup_fixture.hpp"
#include "support/wait.hpp"
#include "setup/uninstall_record.hpp"

extern char** environ;
// The fake payload's empty blob.
extern "C" const unsigned char setup_payload_empty[];

namespace {
namespace fs = std::filesystem;

// The defaulted comparison lets a whole list of steps be compared at once, and the output operator
// makes a mismatch readable.
struct recorded_step {
  int progress;
  std::string status;
  bool operator==(const recorded_step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const recorded_step& step) {
  return out << "(" << step.progress << ", " << step.status << ")";
}

// A window stand-in: records every status and progress change.
struct recording_owner {
  std::vector<recorded_step> steps;
  setup::setup_owner owner;
  // The callback receives only the context pointer, so the recorder stores its own address there.
  // A copy would still report to the original object, so a recorder must stay where it was made.
  recording_owner() {
    owner.context = this;
    owner.status_changed = [](void* context) {
      // Text and progress are read from the globals at the moment of the call, which keeps each
      // step as the window would have seen it.
      static_cast<recording_owner*>(context)->steps.push_back({setup::progress_percent, setup::setup_status_text});
    };
  }
};

// Returns 0 when the path cannot be examined.
ino_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The running test program plays the part of the setup, so its own bytes are what the installed
// setup copy must contain.
std::string own_program_bytes() { return test_support::read_text(setup::own_setup_path()); }

// In the order the payload is written. The test of incomplete setups relies on this to tell how
// many rows were done from the index.
const char* const row_names[] = {"Quorvane", "libcrypto.so.3", "libssl.so.3", "libcurl.so.4", "libz.so.1"};

TEST(SetupInstall, WritesThePayloadTheSetupCopyTheEntriesAndTheRecord) {
  setup_test::setup_home home;
  // A started phone would leave its "started" mark in the install folder and upset the folder
  // comparisons further down.
  setup::launch_when_done = false;
  const std::string folder = home.home.home + "/Apps/Quorvane";
  recording_owner window;
  // The slashes and the backslash at the end must be trimmed; the launchers and the record below
  // are compared with the plain folder.
  ASSERT_TRUE(setup::install_to_folder(&window.owner, folder + "//\\"));
  EXPECT_TRUE(setup::install_done);
  EXPECT_EQ(setup::progress_percent, 100);
  // Five payload rows share the first stretch evenly, 20 apart. A change of text or of progress
  // alone is a step of its own, which is why "Writing setup" appears at 85 and again at 90.
  const std::vector<recorded_step> expected = {
      {0, "Copying Quorvane\u2026"},    {20, "Copying libcrypto.so.3\u2026"}, {40, "Copying libssl.so.3\u2026"},
      {60, "Copying libcurl.so.4\u2026"}, {80, "Copying libz.so.1\u2026"},      {85, "Writing setup\u2026"},
      {90, "Writing setup\u2026"},      {90, "Desktop shortcut\u2026"},       {90, "Start menu\u2026"},
      {96, "Start menu\u2026"},         {100, "Quorvane is ready."},
  };
  EXPECT_EQ(window.steps, expected);

  for (const char* name : row_names) {
    EXPECT_EQ(test_support::read_text(folder + "/" + name),
              test_support::read_text(setup_test::fake_payload_file(name)))
        << name;
    EXPECT_EQ(test_support::file_mode(folder + "/" + name), std::string(name) == "Quorvane" ? 0755 : 0644) << name;
  }
  EXPECT_EQ(test_support::read_text(folder + "/QuorvaneSetup"), own_program_bytes());
  EXPECT_EQ(test_support::file_mode(folder + "/QuorvaneSetup"), 0755);
  const auto icon = setup::icon_png();
  EXPECT_EQ(test_support::read_text(folder + "/quorvane.png"), std::string(icon.begin(), icon.end()));

  const std::string entries[] = {home.desktop + "/Quorvane.desktop", home.menu_folder + "/Quorvane.desktop",
                                 home.menu_folder + "/Quorvane-uninstall.desktop"};
  for (const std::string& entry : entries) {
    const std::string text = test_support::read_text(entry);
    // The whole path is searched, so the name of the temporary home must not contain this word.
    const bool uninstall = entry.find("uninstall") != std::string::npos;
    const std::string target = folder + (uninstall ? "/QuorvaneSetup" : "/Quorvane");
    // The line breaks on both sides pin the complete line. The program is quoted in Exec, where
    // arguments may follow, but TryExec and Path hold the bare path.
    EXPECT_NE(text.find("\nExec=\"" + target + "\"" + (uninstall ? " /uninstall" : "") + "\n"), std::string::npos)
        << entry << "\n" << text;
    EXPECT_NE(text.find("\nTryExec=" + target + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + folder + "\n"), std::string::npos) << text;
    const auto validated = setup_test::run_program({"/usr/bin/desktop-file-validate", entry});
    EXPECT_EQ(validated.exit_code, 0) << validated.output;
  }

  const auto record = platform::parse_json(test_support::read_text(home.record));
  ASSERT_TRUE(record);
  EXPECT_EQ(platform::get_string(*record, "InstallLocation"), folder);
  std::uint64_t bytes = 0;
  for (const char* name : row_names) bytes += fs::file_size(folder + "/" + name);
  bytes += fs::file_size(folder + "/QuorvaneSetup") + fs::file_size(folder + "/quorvane.png");
  // The size is in units of 1024 bytes, rounded up: 1024 bytes give 1 and 1025 give 2. The setup
  // copy and the icon count as well as the five payload files.
  EXPECT_EQ(platform::get_uint32(*record, "EstimatedSize"), (bytes + 1023) / 1024);

  // Again over it: everything is replaced (new files under the same names), nothing is duplicated.
  const auto folder_before = setup_test::tree_of(folder);
  const auto menu_before = setup_test::tree_of(home.menu_folder);
  const auto desktop_before = setup_test::tree_of(home.desktop);
  const auto config_before = setup_test::tree_of(home.home.config);
  // Taken before the second install. They are compared name by name, since a number freed by one
  // replaced file may be given to the next.
  std::vector<ino_t> inodes;
  for (const char* name : row_names) inodes.push_back(inode_of(folder + "/" + name));
  setup_test::reset_setup_state();
  setup::launch_when_done = false;
  // Without an owner no window is told about the steps, but status and progress are still kept in
  // the globals.
  ASSERT_TRUE(setup::install_to_folder(nullptr, folder));
  EXPECT_EQ(setup::setup_status_text, "Quorvane is ready.");
  EXPECT_EQ(setup_test::tree_of(folder), folder_before);
  EXPECT_EQ(setup_test::tree_of(home.menu_folder), menu_before);
  EXPECT_EQ(setup_test::tree_of(home.desktop), desktop_before);
  EXPECT_EQ(setup_test::tree_of(home.home.config), config_before);
  for (std::size_t i = 0; i < inodes.size(); ++i) EXPECT_NE(inode_of(folder + "/" + row_names[i]), inodes[i]);
}

TEST(SetupInstall, ClearedCheckRowsMakeNoEntries) {
  setup_test::setup_home home;
  setup::want_desktop_shortcut = false;
  setup::want_start_menu = false;
  ASSERT_TRUE(setup::install_to_folder(nullptr, home.install_folder));
  EXPECT_EQ(setup::setup_status_text, "Quorvane is ready.");
  EXPECT_TRUE(fs::exists(home.record));
  // The desktop folder was there before and stays empty, while the menu folder is not even
  // created.
  EXPECT_TRUE(fs::is_empty(home.desktop));
  EXPECT_FALSE(fs::exists(home.menu_folder));
}

TEST(SetupInstall, AMissingDesktopIsSkipped) {
  setup_test::setup_home home;
  fs::remove_all(home.desktop);
  ASSERT_TRUE(setup::install_to_folder(nullptr, home.install_folder));
  EXPECT_EQ(setup::setup_status_text, "Quorvane is ready.");
  EXPECT_FALSE(fs::exists(home.desktop));
  EXPECT_TRUE(fs::exists(home.menu_folder + "/Quorvane.desktop"));
  // No entry anywhere but in the menu: the home gained only the install folder, the menu folder and the record.
  for (const auto& [path, content] : setup_test::tree_of(home.home.home)) {
    // Paths in the tree are relative to the home, so a launcher anywhere but in the menu folder
    // fails the prefix check below.
    if (path.find(".desktop") == std::string::npos) continue;
    EXPECT_EQ(path.rfind(".local/share/applications/Quorvane/", 0), 0u) << path;
  }
}

TEST(SetupInstall, UnusableFolderTexts) {
  setup_test::setup_home home;
  // The current folder belongs to the whole process. It is moved into the temporary home so that a
  // relative folder created by mistake would show up in the tree, and it is put back at the end.
  const std::string previous = fs::current_path();
  fs::current_path(home.home.home);
  test_support::write_text(home.home.home + "/a-file", "x");
  // Text with nothing left after trimming asks for a folder; other unusable text is reported as a
  // folder that could not be created. The last two rows run into a file where a folder is needed.
  const struct {
    std::string text;
    std::string status;
  } cases[] = {
      {"", "Choose an install folder."},
      {"///\\\\/", "Choose an install folder."},
      {"Apps/Quorvane", "Could not create that folder."},
      {"./Quorvane", "Could not create that folder."},
      {"C:\\Apps\\Quorvane", "Could not create that folder."},
      {home.home.home + "/Apps\n/Quorvane", "Could not create that folder."},
      {home.home.home + "/Apps\x1b[0m", "Could not create that folder."},
      {home.home.home + "/a-file/Quorvane", "Could not create that folder."},
      {home.home.home + "/a-file", "Could not create that folder."},
  };
  const auto before = setup_test::tree_of(home.home.root.path);
  for (const auto& c : cases) {
    // Clears the status of the case before, which could otherwise pass for the result of this one.
    setup_test::reset_setup_state();
    EXPECT_FALSE(setup::install_to_folder(nullptr, c.text)) << c.text;
    EXPECT_EQ(setup::setup_status_text, c.status) << c.text;
    EXPECT_FALSE(setup::install_done);
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << c.text;
  }
  fs::current_path(previous);
}

// Folder names the record and the desktop's launchers cannot carry are refused before anything is written: text
// that is not UTF-8 (no record could name it, so it could never be removed) and a percent sign (launchers take it
// for a field code and refuse the entry).
TEST(SetupInstall, FolderNamesNoRecordOrLauncherCanCarryAreRefused) {
  setup_test::setup_home home;
  const auto before = setup_test::tree_of(home.home.root.path);
  // The first four are not valid UTF-8: a byte that never occurs, a character cut short, an
  // overlong form of the slash, and a surrogate. The other two contain a percent sign.
  const std::string names[] = {"Apps\xff", "Caf\xc3", "Over\xc0\xaflong", "Surrogate\xed\xa0\x80", "Apps%f",
                               "100%"};
  for (const std::string& name : names) {
    setup_test::reset_setup_state();
    EXPECT_FALSE(setup::install_to_folder(nullptr, home.home.home + "/" + name + "/Quorvane")) << name;
    EXPECT_EQ(setup::setup_status_text, "Could not create that folder.") << name;
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << name;
  }
  // Text in any script is fine.
  setup_test::reset_setup_state();
  EXPECT_TRUE(setup::install_to_folder(nullptr, home.home.home + "/Programme \xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x9e"));
  EXPECT_EQ(setup::setup_status_text, "Quorvane is ready.");
}

TEST(SetupInstall, AFolderUnderHomeGivenWithTilde) {
  setup_test::setup_home home;
  ASSERT_TRUE(setup::install_to_folder(nullptr, "~/Apps/Quorvane/"));
  EXPECT_TRUE(fs::exists(home.home.home + "/Apps/Quorvane/Quorvane"));
  // The record holds the full path, with the tilde replaced and the last slash gone, so it stays
  // valid whatever HOME is later.
  EXPECT_EQ(setup::read_install_location(), home.home.home + "/Apps/Quorvane");
}

std::span<const setup::payload_blob> blobs_with_empty_libssl() {
  // Static, because the returned span only points into this vector. A later call fills it again,
  // so an earlier span must no longer be used.
  static std::vector<setup::payload_blob> blobs;
  blobs.assign(setup::linked_payload_blobs().begin(), setup::linked_payload_blobs().end());
  for (auto& blob : blobs) {
    // The entry stays in the list but has no bytes, which must count as missing just like an
    // absent entry.
    if (blob.resource_id == 206) blob = {206, setup_payload_empty, 0};
  }
  return blobs;
}

std::span<const setup::payload_blob> blobs_without_libz() {
  static std::vector<setup::payload_blob> blobs;
  blobs.clear();
  for (const auto& blob : setup::linked_payload_blobs()) {
    // Leaves out the entry with id 205 altogether and keeps the others in their order.
    if (blob.resource_id != 205) blobs.push_back(blob);
  }
  return blobs;
}

TEST(SetupInstall, AnIncompleteSetupStopsAfterTheRowsBeforeIt) {
  setup_test::setup_home home;
  const struct {
    std::span<const setup::payload_blob> (*blobs)();
    std::size_t rows_written;
    // Progress stays where the failing row began. The empty libssl is the third row, so two files
    // are written and progress is 2 * 20 = 40; the missing libz is the fifth, which gives four
    // files and 80.
    int progress;
  } cases[] = {{blobs_with_empty_libssl, 2, 40}, {blobs_without_libz, 4, 80}};
  for (const auto& c : cases) {
    // Files left by the previous case would otherwise be counted as written by this one.
    fs::remove_all(home.install_folder);
    setup_test::reset_setup_state();
    setup::test_hooks::payload_blobs = c.blobs;
    EXPECT_FALSE(setup::install_to_folder(nullptr, home.install_folder));
    // Taken out as soon as the install returns, so the last install of this test finds the full
    // payload again.
    setup::test_hooks::payload_blobs = nullptr;
    EXPECT_EQ(setup::setup_status_text, "This setup is incomplete. Download it again.");
    EXPECT_EQ(setup::progress_percent, c.progress);
    EXPECT_FALSE(setup::install_done);
    for (std::size_t i = 0; i < std::size(row_names); ++i) {
      // With two rows written, indexes 0 and 1 must exist and 2 to 4 must not.
      EXPECT_EQ(fs::exists(home.install_folder + "/" + row_names[i]), i < c.rows_written) << row_names[i];
    }
    EXPECT_FALSE(fs::exists(home.install_folder + "/QuorvaneSetup"));
    EXPECT_FALSE(fs::exists(home.record));
    EXPECT_TRUE(fs::is_empty(home.desktop));
  }
  // The next attempt starts again from the first row.
  setup_test::reset_setup_state();
  recording_owner window;
  EXPECT_TRUE(setup::install_to_folder(&window.owner, home.install_folder));
  ASSERT_FALSE(window.steps.empty());
  EXPECT_EQ(window.steps.front(), (recorded_step{0, "Copying Quorvane\u2026"}));
}

// A process running the installed phone.
struct running_phone {
  pid_t pid = -1;
  // The two strings need to live only until the spawn returns, since the new process has its own
  // copy of the arguments. The second argument keeps the sleep program running for 120 seconds.
  explicit running_phone(const std::string& program) {
    std::string argument0 = program, argument1 = "120";
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    // After a failed spawn the value of pid is unspecified, so it is set back to the one that
    // means nothing is running.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~running_phone() {
    // The check matters: kill with -1 would signal every process this user may signal. Waiting
    // afterwards keeps the killed child from staying behind as a zombie.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(SetupInstall, ARunningPhoneStopsTheInstallAndKeepsItsFile) {
  setup_test::setup_home home;
  ASSERT_TRUE(setup::install_to_folder(nullptr, home.install_folder));
  // The installed phone, running: a real program under the phone's name.
  const std::string phone = home.install_folder + "/Quorvane";
  // Removed first because copy_file, called without options, fails when the target exists.
  fs::remove(phone);
  fs::copy_file("/bin/sleep", phone);
  fs::permissions(phone, fs::perms::owner_all);
  const std::string phone_bytes = test_support::read_text(phone);
  const ino_t phone_inode = inode_of(phone);
  running_phone running(phone);
  ASSERT_GT(running.pid, 0);
  struct stat exe {};
  // The new process may not have switched to the phone's program yet when the spawn returns. Its
  // exe link is followed until it leads to the phone's inode.
  test_support::wait_until([&] {
    return ::stat(("/proc/" + std::to_string(running.pid) + "/exe").c_str(), &exe) == 0 && exe.st_ino == phone_inode;
  });
  // Stops here if the wait ran out, since the install would then meet no running phone.
  ASSERT_EQ(exe.st_ino, phone_inode);

  setup_test::reset_setup_state();
  EXPECT_FALSE(setup::install_to_folder(nullptr, home.install_folder));
  EXPECT_EQ(setup::setup_status_text, "Quorvane is currently open, close it first");
  // The phone is the first row, so the install stops before any progress is made.
  EXPECT_EQ(setup::progress_percent, 0);
  EXPECT_FALSE(setup::install_done);
  // The same inode and the same bytes show that the file was neither replaced nor written to.
  EXPECT_EQ(inode_of(phone), phone_inode);
  EXPECT_EQ(test_support::read_text(phone), phone_bytes);
}

TEST(SetupInstall, WhatCouldNotBeWrittenAfterThePhoneIsNamedInTheLastStatus) {
  // By this time the phone itself is in place, so the install still succeeds and reaches 100; the
  // status joins what is missing with "and".
  const struct {
    bool block_copy;
    bool block_record;
    std::string status;
  } cases[] = {
      {true, false, "Quorvane is ready. Not written: the setup copy."},
      {false, true, "Quorvane is ready. Not written: the install record."},
      {true, true, "Quorvane is ready. Not written: the setup copy and the install record."},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that an obstacle from one case is not there in the next.
    setup_test::setup_home home;
    // A folder under the setup copy's name cannot be replaced by a file, so writing that copy
    // fails.
    if (c.block_copy) fs::create_directories(home.install_folder + "/QuorvaneSetup");
    // The record needs a folder of this name, which cannot be made while a file has it.
    if (c.block_record) test_support::write_text(home.home.config + "/Quorvane", "a file where the folder goes");
    EXPECT_TRUE(setup::install_to_folder(nullptr, home.install_folder));
    EXPECT_TRUE(setup::install_done);
    EXPECT_EQ(setup::progress_percent, 100);
    EXPECT_EQ(setup::setup_status_text, c.status);
    EXPECT_TRUE(fs::exists(home.install_folder + "/libz.so.1"));
    EXPECT_TRUE(fs::exists(home.menu_folder + "/Quorvane.desktop"));
  }
}

}  // namespace

namespace {

// launch_when_done is left alone here and a window is passed, so the fake phone is started and
// leaves its mark in the install folder.
TEST(SetupInstall, AWindowsInstallStartsThePhoneInItsFolder) {
  setup_test::setup_home home;
  recording_owner window;
  ASSERT_TRUE(setup::install_to_folder(&window.owner, home.install_folder));
  const std::string mark = home.install_folder + "/started";
  // The phone runs as a process of its own, and its mark may appear only some time after the
  // install has returned.
  EXPECT_TRUE(test_support::wait_until([&] { return fs::exists(mark); }));
}

}  // namespace
