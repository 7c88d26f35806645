// Publishing a file that must be new: it appears whole, and never replaces one that is there.
#include "platform/new_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "support/temp_home.hpp"

namespace {

TEST(NewFile, AppearsWholeAndNeverReplacesAnother) {
  test_support::temp_folder folder;
  const std::string path = folder.path + "/w1.req.json";
  std::string error;
  ASSERT_EQ(platform::write_new_file(path, "first", 0600, error), platform::new_file_result::written) << error;
  EXPECT_EQ(test_support::read_text(path), "first");
  EXPECT_EQ(test_support::file_mode(path), 0600);

  EXPECT_EQ(platform::write_new_file(path, "second", 0600, error), platform::new_file_result::exists);
  EXPECT_EQ(test_support::read_text(path), "first");

  EXPECT_EQ(platform::write_new_file(folder.path + "/missing/w2.req.json", "x", 0600, error),
            platform::new_file_result::failed);
  EXPECT_FALSE(error.empty());
  // Nothing but the one file is left: no temporary names.
  std::string listing;
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
    ++entries;
    listing += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(entries, 1) << listing;
}

}  // namespace
