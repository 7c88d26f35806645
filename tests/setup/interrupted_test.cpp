// Setups that meet each other or are killed half way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/files.hpp"
#include "setup/install.hpp"
#include "setup/setup_fixture.hpp"
#include "setup/setup_lock.hpp"

namespace {
namespace fs = std::filesystem;

const std::string fake_setup = QUORVANE_SETUP_FAKE_PROGRAM;

// While one setup works, a second neither installs nor removes, and says why.
TEST(SetupInterrupted, ASecondSetupAtOnceIsRefused) {
  setup_test::setup_home home;
  ASSERT_TRUE(setup::install_to_folder(nullptr, home.install_folder));
  setup_test::reset_setup_state();
  const auto installed = setup_test::tree_of(home.home.root.path);
  {
    setup::setup_lock other;
    ASSERT_EQ(setup::take_setup_lock(other), setup::lock_result::taken);
    EXPECT_FALSE(setup::install_to_folder(nullptr, home.home.home + "/Elsewhere"));
    EXPECT_EQ(setup::setup_status_text, "Another Quorvane setup is running.");
    setup::uninstall_from_folder(nullptr);
    EXPECT_EQ(setup::setup_status_text, "Another Quorvane setup is running.");
    EXPECT_FALSE(setup::install_done);
    const auto removal = setup_test::run_program({fake_setup, "/S", "/uninstall"});
    EXPECT_EQ(removal.exit_code, 1);
    EXPECT_NE(removal.output.find("Another Quorvane setup is running."), std::string::npos) << removal.output;
    const auto lock_file = setup::setup_lock_path();
    EXPECT_EQ(setup_test::tree_of(home.home.root.path).erase(lock_file.substr(home.home.root.path.size() + 1)), 1u);
  }
  EXPECT_EQ(setup_test::tree_of(home.home.root.path), installed);

  // A lock file that a killed setup left behind holds nobody back.
  test_support::write_text(setup::setup_lock_path(), "");
  setup::uninstall_from_folder(nullptr);
  EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.");
  EXPECT_FALSE(fs::exists(fs::path(home.record).parent_path()));
}

// An install and a removal started together: one of them may be refused, but what is left is always a whole
// installation with its record or none at all.
TEST(SetupInterrupted, AnInstallAndARemovalAtOnceLeaveAWholeStateEachTime) {
  setup_test::setup_home home;
  const std::string names[] = {"Quorvane", "libcrypto.so.3", "libssl.so.3", "libcurl.so.4", "libz.so.1",
                               "QuorvaneSetup"};
  for (int round = 0; round < 6; ++round) {
    ASSERT_EQ(setup_test::run_program({fake_setup, "/S"}).exit_code, 0);
    setup_test::program_result install, removal;
    std::thread installing([&] { install = setup_test::run_program({fake_setup, "/S"}); });
    std::thread removing([&] { removal = setup_test::run_program({fake_setup, "/S", "/uninstall"}); });
    installing.join();
    removing.join();
    for (const auto* run : {&install, &removal}) {
      EXPECT_TRUE(run->exit_code == 0 || run->output.find("Another Quorvane setup is running.") != std::string::npos)
          << "round " << round << ": " << run->exit_code << " " << run->output;
    }
    const bool recorded = fs::exists(home.record);
    for (const std::string& name : names) {
      EXPECT_EQ(fs::exists(home.install_folder + "/" + name), recorded) << "round " << round << ": " << name;
    }
    EXPECT_EQ(fs::exists(home.menu_folder + "/Quorvane.desktop"), recorded) << "round " << round;
    EXPECT_EQ(fs::exists(home.desktop + "/Quorvane.desktop"), recorded) << "round " << round;
  }
}

std::size_t kill_at_write = 0;
std::size_t writes_seen = 0;
// Ends the process the way kill -9 would, with the temporary file of the chosen write complete but not renamed.
bool die_before_rename(const std::string&) {
  if (writes_seen++ == kill_at_write) ::_exit(9);
  return true;
}

std::vector<std::string> temp_files_below(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// Killed at any write of an install, the setup leaves a temporary file; once it is old, the next install or
// removal takes it away with the rest, and a removal leaves the home as it was.
TEST(SetupInterrupted, TemporaryFilesOfAKilledInstallDoNotStay) {
  // The payload rows, the setup copy, the icon, three entries and the record.
  constexpr std::size_t writes = 11;
  for (std::size_t at = 0; at < writes; ++at) {
    setup_test::setup_home home;
    fs::create_directories(home.home.home + "/.local/share/applications");
    const auto before = setup_test::tree_of(home.home.root.path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      kill_at_write = at;
      platform::test_hooks::before_rename = die_before_rename;
      setup::install_to_folder(nullptr, home.install_folder);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "write " << at;
    const auto left = temp_files_below(home.home.root.path);
    ASSERT_EQ(left.size(), 1u) << "write " << at;
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::seconds(platform::stale_temp_age_seconds + 60);
    fs::last_write_time(left[0], long_ago);

    setup_test::reset_setup_state();
    if (at % 2 == 0) {
      ASSERT_TRUE(setup::install_to_folder(nullptr, home.install_folder)) << setup::setup_status_text;
      EXPECT_TRUE(temp_files_below(home.home.root.path).empty()) << "write " << at;
    }
    setup_test::reset_setup_state();
    if (at % 2 == 1) {
      // No record yet: the removal takes the folder from the window's field.
      setup::setup_owner window;
      window.folder_field_text = [](void* folder) { return *static_cast<std::string*>(folder); };
      window.context = &home.install_folder;
      setup::uninstall_from_folder(&window);
    } else {
      setup::uninstall_from_folder(nullptr);
    }
    EXPECT_EQ(setup::setup_status_text, "Quorvane was removed.") << "write " << at;
    EXPECT_EQ(setup_test::tree_of(home.home.root.path), before) << "write " << at;
  }
}

}  // namespace
