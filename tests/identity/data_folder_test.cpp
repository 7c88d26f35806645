/*
 * Checks where the data folder lies, which names may form part of a path below it, and how an
 * instance name turns into a file key. The path tests build a temp_home first and derive the
 * expected paths from its folder.
 */
#include "identity/data_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "identity/app_binding.hpp"
#include "platform/files.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(DataFolder, IsVeltrioBelowLocalAppDataAndIsMadeOnEveryCall) {
  test_support::temp_home home;
  EXPECT_FALSE(platform::folder_exists(home.data_folder));
  EXPECT_EQ(identity::data_folder_path(), home.data_folder);
  EXPECT_TRUE(platform::folder_exists(home.data_folder));
  // Removing the folder proves that the next path call makes it again; a result remembered from
  // the first call would fail here.
  std::filesystem::remove_all(home.data_folder);
  EXPECT_EQ(identity::data_file_path("wallets.json"), home.data_folder + "/wallets.json");
  EXPECT_TRUE(platform::folder_exists(home.data_folder));
}

TEST(DataFolder, WithoutAnyHomeItLandsBelowTheWorkingFolder) {
  test_support::temp_home home;
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // The working folder belongs to the whole process, so it is put back at the end. The checks
  // between are EXPECT, not ASSERT, so a failed one still reaches that line.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(home.root.path);
  EXPECT_EQ(identity::data_folder_path(), "./Veltrio");
  EXPECT_TRUE(platform::folder_exists(home.root.path + "/Veltrio"));
  std::filesystem::current_path(before);
}

TEST(DataFolder, OnlyPlainNamesMayBecomePathComponents) {
  struct name_case {
    const char* name;
    bool safe;
  };
  const name_case cases[] = {
      {"w1700000000000", true}, {"A-b_9", true},  {"", false},      {"..", false},       {"../x", false},
      {"a/b", false},           {"a\\b", false},  {"w 1", false},   {"w1\n", false},     {".hidden", false},
      {"w\xc3\xa9", false},     {"w1.json", false}, {"~", false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity::path_name_is_safe(c.name), c.safe) << c.name;

  test_support::temp_home home;
  EXPECT_EQ(identity::wallet_file_path_for("w1"), home.data_folder + "/wallets/w1/wallet.json");
  // An unsafe name yields an empty path instead of an error, so callers have to test for it.
  EXPECT_EQ(identity::wallet_file_path_for("../x"), "");
  EXPECT_EQ(identity::legacy_wallet_file_path(), home.data_folder + "/veltrio_keldra.json");
}

TEST(DataFolder, InstanceNamesBecomeBindFileKeys) {
  const std::string letters120 = std::string(60, 'A') + std::string(60, 'b');
  struct key_case {
    std::string instance;
    std::string key;
  };
  // Each refused character becomes one "_": the six characters of "../../" give six, then "etc"
  // follows. Of the 120 letters the first 24 are dropped, leaving 36 of the 60 A's.
  const key_case cases[] = {
      {"C:\\Program Files\\Quorvane", "c__program_files_quorvane"},
      {"/opt/Quorvane/bin", "_opt_quorvane_bin"},
      {"/home/ana/.local/share/Quorvane", "_home_ana__local_share_quorvane"},
      {letters120, std::string(36, 'a') + std::string(60, 'b')},  // the last 96, lower-cased
      {"", "default"},
      {"\xc3\xa9\xc3\xa8", "____"},  // one "_" per byte of each character
      {".", "_"},
      {"../../etc", "______etc"},
  };
  for (const auto& c : cases) {
    const std::string key = identity::instance_file_key(c.instance);
    EXPECT_EQ(key, c.key) << c.instance;
    EXPECT_TRUE(identity::path_name_is_safe(key)) << c.instance;
  }
}

}  // namespace
