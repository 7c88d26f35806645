/*
 * Checks how the text of an install folder is trimmed and resolved, and where setup finds its
 * default folder, the start menu and the desktop. The answers depend on environment variables and
 * on user-dirs.dirs, so the tests change these step by step inside a temporary home. An empty
 * string means there is no such place, and nullopt means the folder text is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "setup/folders.hpp"
#include "setup/setup_fixture.hpp"

namespace {
namespace fs = std::filesystem;

TEST(SetupFolders, TrimmingRemovesEveryTrailingSlashAndBackslash) {
  // Only the end of the text is trimmed; spaces and inner backslashes stay. The root folder "/"
  // becomes empty too, and resolve_folder refuses empty text.
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"\\/\\//", ""},
      {"/home/ada/Apps/Quorvane", "/home/ada/Apps/Quorvane"},
      {"/home/ada/Apps/Quorvane\\", "/home/ada/Apps/Quorvane"},
      {"/home/ada/Apps/Quorvane//\\/", "/home/ada/Apps/Quorvane"},
      {"/home/ada/Apps\\Quorvane", "/home/ada/Apps\\Quorvane"},
      {" /home/ada/Apps ", " /home/ada/Apps "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::trim_folder(c.text), c.trimmed) << c.text;
    EXPECT_EQ(setup::folder_from_edit(c.text), c.trimmed) << c.text;
  }
}

TEST(SetupFolders, OnlyAbsoluteFoldersWithoutControlCharactersAreUsed) {
  setup_test::setup_home home;
  const std::string h = home.home.home;
  // A tilde stands for the home folder only when it is alone or followed by a slash. "~ada" is not
  // looked up as another user's home but refused like a relative path.
  const struct {
    std::string trimmed;
    std::optional<std::string> resolved;
  } cases[] = {
      {"/opt/Quorvane", "/opt/Quorvane"},
      {"~/Apps/Quorvane", h + "/Apps/Quorvane"},
      {"~", h},
      {"Apps/Quorvane", std::nullopt},
      {"./Quorvane", std::nullopt},
      {"../Quorvane", std::nullopt},
      {"~ada/Quorvane", std::nullopt},
      {"C:\\Apps\\Quorvane", std::nullopt},
      {"/opt/Quor\nvane", std::nullopt},
      {"/opt/Quor\tvane", std::nullopt},
      {"/opt/Quor\x7fvane", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::resolve_folder(c.trimmed), c.resolved) << c.trimmed;
}

TEST(SetupFolders, DefaultFoldersFollowTheDataHome) {
  setup_test::setup_home home;
  const std::string h = home.home.home;
  EXPECT_EQ(setup::default_install_folder(), h + "/.local/share/Quorvane");
  EXPECT_EQ(setup::start_menu_folder(), h + "/.local/share/applications/Quorvane");
  ::setenv("XDG_DATA_HOME", (h + "/data/").c_str(), 1);
  // The slash at the end of the variable is not doubled in the result.
  EXPECT_EQ(setup::default_install_folder(), h + "/data/Quorvane");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(setup::default_install_folder(), h + "/.local/share/Quorvane");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable there is no base for a default, and the result is empty instead of a
  // path relative to the current folder.
  EXPECT_EQ(setup::default_install_folder(), "");
  EXPECT_EQ(setup::start_menu_folder(), "");
}

TEST(SetupFolders, TheDesktopIsFoundOrSkipped) {
  setup_test::setup_home home;
  const std::string h = home.home.home;
  EXPECT_EQ(setup::desktop_folder(), h + "/Desktop");

  // user-dirs.dirs names another one.
  fs::create_directories(h + "/Schreibtisch");
  test_support::write_text(home.home.config + "/user-dirs.dirs",
                           "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // The comment line in the file is passed over, and $HOME inside the quotes is replaced by the
  // real home folder.
  EXPECT_EQ(setup::desktop_folder(), h + "/Schreibtisch");
  // The environment wins over the file.
  ::setenv("XDG_DESKTOP_DIR", (h + "/Desktop").c_str(), 1);
  EXPECT_EQ(setup::desktop_folder(), h + "/Desktop");
  ::unsetenv("XDG_DESKTOP_DIR");
  // A desktop that is the home folder means none; a missing one is skipped, never replaced by another place.
  test_support::write_text(home.home.config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  // The slash after $HOME does not hide that this is the home folder itself.
  EXPECT_EQ(setup::desktop_folder(), "");
  fs::remove(home.home.config + "/user-dirs.dirs");
  // With the file gone the answer would be the Desktop folder under home again, so that folder has
  // to be removed as well.
  fs::remove_all(h + "/Desktop");
  EXPECT_EQ(setup::desktop_folder(), "");
}

TEST(SetupFolders, SameFileComparesDeviceAndInode) {
  setup_test::setup_home home;
  const std::string h = home.home.home;
  fs::create_directories(h + "/Apps/Quorvane");
  // Gives the same folder a second path, so comparing the two texts would call them different.
  fs::create_directory_symlink(h + "/Apps", h + "/link");
  EXPECT_TRUE(setup::same_file(h + "/Apps/Quorvane", h + "/link/Quorvane"));
  EXPECT_TRUE(setup::same_file(h + "/Apps/Quorvane", h + "/Apps/./Quorvane/"));
  fs::create_directories(h + "/Apps/quorvane");
  EXPECT_FALSE(setup::same_file(h + "/Apps/Quorvane", h + "/Apps/quorvane"));  // case matters on this file system
  // A path that does not exist has no device or inode to compare and equals nothing.
  EXPECT_FALSE(setup::same_file(h + "/Apps/Quorvane", h + "/Apps/missing"));
}

}  // namespace
