#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/gui/shell.hpp"
#include "platform/json_access.hpp"
#include "setup/install.hpp"
#include "setup/payload.hpp"
#include "setup/setup_fixture.hpp"
#include "support/wait.hpp"
#include "setup/uninstall_record.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;

// A window stand-in whose folder field holds a text, counting the message boxes it shows.
struct field_owner {
  std::string field;
  int messages = 0;
  setup::setup_owner owner;
  explicit field_owner(std::string text) : field(std::move(text)) {
    owner.context = this;
    owner.folder_field_text = [](void* context) { return static_cast<field_owner*>(context)->field; };
    owner.show_removed_message = [](void* context) { ++static_cast<field_owner*>(context)->messages; };
  }
};

void seed_data_folder(const setup_test::setup_home& home) {
  test_support::write_text(home.home.data_folder + "/wallets/registry.json", "{\"wallets\": []}\n");
  test_support::write_text(home.home.data_folder + "/phone/settings.json", "{\"volume\": 7}\n");
}

void install(const std::string& folder) {
  setup_test::reset_setup_state();
  ASSERT_TRUE(setup::install_to_folder(nullptr, folder));
  setup_test::reset_setup_state();
}

TEST(SetupUninstall, RemovesEverythingButTheDataFolder) {
  setup_test::setup_home home;
  seed_data_folder(home);
  fs::create_directories(home.home.home + "/.local/share/applications");
  const auto before = setup_test::tree_of(home.home.root.path);
  const auto data_before = setup_test::tree_of(home.home.data_folder);
  install(home.install_folder);
  ASSERT_NE(setup_test::tree_of(home.home.root.path), before);

  // Run from a copy outside the install folder, with the window's folder field (trailing slashes trimmed).
  field_owner window(home.install_folder + "/");
  setup::uninstall_from_folder(&window.owner);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_TRUE(setup::install_done);
  EXPECT_EQ(setup::progress_percent, 100);
  EXPECT_EQ(window.messages, 1);
  EXPECT_EQ(setup_test::tree_of(home.home.root.path), before);
  EXPECT_EQ(setup_test::tree_of(home.home.data_folder), data_before);

  // Again: nothing more to delete, the same end and message.
  setup_test::reset_setup_state();
  setup::uninstall_from_folder(&window.owner);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_EQ(window.messages, 2);
  EXPECT_EQ(setup_test::tree_of(home.home.root.path), before);
}

TEST(SetupUninstall, AFileNoRowNamesKeepsTheFolder) {
  setup_test::setup_home home;
  install(home.install_folder);
  test_support::write_text(home.install_folder + "/notes.txt", "mine");
  setup::uninstall_from_folder(nullptr);  // no window: the recorded folder
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  const std::map<std::string, std::string> left = {{"notes.txt", "mine"}};
  EXPECT_EQ(setup_test::tree_of(home.install_folder), left);
  EXPECT_FALSE(fs::exists(home.record));
}

// Only an installation is deleted from: the recorded folder, or one holding the phone or the setup copy.
TEST(SetupUninstall, AFolderThatIsNotAnInstallationIsRefused) {
  setup_test::setup_home home;
  install(home.install_folder);
  const std::string other = home.home.home + "/OtherProgram";
  test_support::write_text(other + "/libcurl.so.4", "another program's library");
  test_support::write_text(other + "/libz.so.1", "another program's zlib");
  const auto before = setup_test::tree_of(home.home.root.path);
  const std::string texts[] = {other, other + "//", "OtherProgram", "../OtherProgram",
                               home.home.home + "/Other\tProgram"};
  for (const std::string& text : texts) {
    setup_test::reset_setup_state();
    field_owner window(text);
    setup::uninstall_from_folder(&window.owner);
    EXPECT_EQ(setup::setup_status_text, "No install folder found.") << text;
    EXPECT_FALSE(setup::install_done);
    EXPECT_EQ(window.messages, 0);
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << text;
  }
  // The same folder once it holds this setup's phone is an installation: the phone goes, the other program's
  // libraries of the same names stay.
  fs::copy_file(setup_test::fake_payload_file("Quorvane"), other + "/Quorvane");
  field_owner window(other);
  setup::uninstall_from_folder(&window.owner);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_FALSE(fs::exists(other + "/Quorvane"));
  EXPECT_EQ(test_support::read_text(other + "/libz.so.1"), "another program's zlib");
}

TEST(SetupUninstall, TheRecordedFolderIsAnInstallationEvenWithoutThePhone) {
  setup_test::setup_home home;
  install(home.install_folder);
  fs::remove(home.install_folder + "/Quorvane");
  fs::remove(home.install_folder + "/QuorvaneSetup");
  setup::uninstall_from_folder(nullptr);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_FALSE(fs::exists(home.install_folder));
}

TEST(SetupUninstall, NoFolderAndNoRecord) {
  setup_test::setup_home home;
  field_owner window("");
  setup::uninstall_from_folder(&window.owner);
  EXPECT_EQ(setup::setup_status_text, "No install folder found.");
  EXPECT_FALSE(setup::install_done);
  EXPECT_EQ(window.messages, 0);
  setup::uninstall_from_folder(nullptr);
  EXPECT_EQ(setup::setup_status_text, "No install folder found.");
}

TEST(SetupUninstall, TheSessionEntryGoesOnlyWhenItStartsTheRemovedPhone) {
  const struct {
    bool names_removed_phone;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    setup_test::setup_home home;
    // An install folder whose path needs the entry's escapes.
    const std::string folder = home.home.home + "/My \"Apps\" $x/Quorvane";
    install(folder);
    const std::string other_phone = home.home.home + "/Elsewhere/Quorvane";
    test_support::write_text(other_phone, "another phone");
    std::string error;
    ASSERT_TRUE(platform::gui::write_autostart_entry(
        c.names_removed_phone ? folder + "/Quorvane" : other_phone, error)) << error;
    setup::uninstall_from_folder(nullptr);
    EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
    EXPECT_EQ(fs::exists(platform::gui::autostart_entry_path()), !c.names_removed_phone);
  }
}

// A record any program of the user can edit names folders that are not ours. Nothing is deleted from them: not
// the root, not the home folder, not a folder of libraries that are byte for byte the ones this setup carries (as
// the system's own are), and in an installation only what still holds this setup's bytes.
TEST(SetupUninstall, AnEditedRecordDeletesOnlyWhatThisSetupWrote) {
  setup_test::setup_home home;
  const std::string other = home.home.home + "/OtherProgram";
  const std::string copies = home.home.home + "/SystemLibraries";
  fs::create_directories(copies);
  for (const char* name : {"libssl.so.3", "libcurl.so.4", "libz.so.1"}) {
    test_support::write_text(other + "/" + name, std::string("another program's ") + name);
    fs::copy_file(setup_test::fake_payload_file(name), copies + "/" + name);
  }
  test_support::write_text(home.home.home + "/quorvane.png", "the user's own picture");
  test_support::write_text(home.home.home + "/Quorvane", "the user's own file");
  const std::string locations[] = {other, copies, home.home.home, home.home.home + "/.", "/", "/./", "/.//"};
  for (const std::string& location : locations) {
    setup_test::reset_setup_state();
    platform::json record = {{"InstallLocation", location}};
    test_support::write_text(home.record, record.dump());
    const auto before = setup_test::tree_of(home.home.root.path);
    setup::uninstall_from_folder(nullptr);
    EXPECT_EQ(setup::setup_status_text, "No install folder found.") << location;
    EXPECT_FALSE(setup::install_done) << location;
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << location;
  }

  // In a real installation, a file someone replaced and an entry that now starts something else stay.
  fs::remove(home.record);
  install(home.install_folder);
  test_support::write_text(home.install_folder + "/libcurl.so.4", "a library the user put there");
  test_support::write_text(home.desktop + "/Quorvane.desktop", "[Desktop Entry]\nName=Someone else's\n");
  setup::uninstall_from_folder(nullptr);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  const std::map<std::string, std::string> left = {{"libcurl.so.4", "a library the user put there"}};
  EXPECT_EQ(setup_test::tree_of(home.install_folder), left);
  EXPECT_TRUE(fs::exists(home.desktop + "/Quorvane.desktop"));
  EXPECT_FALSE(fs::exists(home.menu_folder));
  EXPECT_EQ(test_support::read_text(home.home.home + "/quorvane.png"), "the user's own picture");
}

// A removal that cannot delete a file of the installation says which, ends unfinished and keeps the record and
// the entries, so that it can be run again once the folder can be written.
TEST(SetupUninstall, AFileThatCannotBeDeletedKeepsTheRecordAndIsNamed) {
  setup_test::setup_home home;
  const std::string root = home.home.root.path;
  // Everything in the temporary home belongs to the user the removal runs as (root would ignore the folder's mode).
  fs::create_directories(home.home.config);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), setup_test::unprivileged_uid(), setup_test::unprivileged_gid()), 0);
  }
  ASSERT_EQ(::chown(root.c_str(), setup_test::unprivileged_uid(), setup_test::unprivileged_gid()), 0);
  const auto result = setup_test::run_unprivileged([&] {
    setup_test::reset_setup_state();
    if (!setup::install_to_folder(nullptr, home.install_folder)) return "install failed: " + setup::setup_status_text;
    fs::permissions(home.install_folder, fs::perms::owner_read | fs::perms::owner_exec);
    setup_test::reset_setup_state();
    setup::uninstall_from_folder(nullptr);
    std::string report = setup::setup_status_text + "|" + (setup::install_done ? "done" : "not done") + "|" +
                         (fs::exists(home.record) ? "record" : "no record") + "|" +
                         (fs::exists(home.desktop + "/Quorvane.desktop") ? "entry" : "no entry") + "|" +
                         (fs::exists(home.install_folder + "/Quorvane") ? "phone" : "no phone");
    // Once the folder can be written again, the kept record leads a second removal to it.
    fs::permissions(home.install_folder, fs::perms::owner_all);
    setup_test::reset_setup_state();
    setup::uninstall_from_folder(nullptr);
    return report + "|" + setup::setup_status_text + "|" + (fs::exists(home.install_folder) ? "folder" : "no folder");
  });
  if (!result.ran) GTEST_SKIP() << result.reason;
  EXPECT_EQ(result.value, "Could not remove " + home.install_folder +
                              "/Quorvane.|not done|record|entry|phone|Quorvane was removed.|no folder");
}

std::span<const setup::payload_blob> blobs_with_a_real_program_as_phone() {
  static const std::string sleep_program = test_support::read_text("/bin/sleep");
  static std::vector<setup::payload_blob> blobs;
  blobs.assign(setup::linked_payload_blobs().begin(), setup::linked_payload_blobs().end());
  for (auto& blob : blobs) {
    if (blob.resource_id == 201) {
      blob.data = reinterpret_cast<const unsigned char*>(sleep_program.data());
      blob.size = sleep_program.size();
    }
  }
  return blobs;
}

// Like the install, the removal leaves a running phone alone, and everything that belongs to it.
TEST(SetupUninstall, ARunningPhoneStopsTheRemoval) {
  setup_test::setup_home home;
  setup::test_hooks::payload_blobs = blobs_with_a_real_program_as_phone;
  install(home.install_folder);
  const std::string phone = home.install_folder + "/Quorvane";
  std::string program = phone, seconds = "120";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, phone.c_str(), nullptr, nullptr, argv, environ), 0);
  struct stat installed {}, running {};
  ASSERT_EQ(::stat(phone.c_str(), &installed), 0);
  test_support::wait_until([&] {
    return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
           running.st_ino == installed.st_ino;
  });
  const auto before = setup_test::tree_of(home.home.root.path);
  setup::uninstall_from_folder(nullptr);
  const std::string status = setup::setup_status_text;
  const bool done = setup::install_done;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(status, "Quorvane is currently open, close it first");
  EXPECT_FALSE(done);
  EXPECT_EQ(setup_test::tree_of(home.home.root.path), before);

  setup::uninstall_from_folder(nullptr);
  setup::test_hooks::payload_blobs = nullptr;
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_FALSE(fs::exists(home.install_folder));
}

}  // namespace
