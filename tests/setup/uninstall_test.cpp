#include <gtest/gtest.h>

#include <filesystem>

#include "platform/gui/shell.hpp"
#include "setup/install.hpp"
#include "setup/setup_fixture.hpp"
#include "setup/uninstall_record.hpp"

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
  // The same folder once it holds the phone is an installation.
  test_support::write_text(other + "/Quorvane", "a phone");
  field_owner window(other);
  setup::uninstall_from_folder(&window.owner);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_FALSE(fs::exists(other));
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

}  // namespace
