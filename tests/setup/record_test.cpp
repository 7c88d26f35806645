/*
 * Checks how the setup sums up an install folder in a JSON uninstall record and gets the folder
 * back from it. Every test makes its own setup_home first, so the record and the install folder
 * lie below that home. The size and location tests run tables of cases through a single home, and
 * so replace the folder or the record before each case. The test between them follows one record
 * from writing through reading to deletion.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/json_access.hpp"
#include "setup/setup_fixture.hpp"
#include "setup/uninstall_record.hpp"

namespace {
namespace fs = std::filesystem;

// Sizes are added first and rounded once: 100 + 1 bytes make 1 KiB, where rounding file by file
// would make 2. The edge lies at 1024, so 1000 + 24 gives 1 and 1000 + 25 gives 2.
TEST(SetupRecord, EstimatedSizeIsTheInstalledBytesInKibRoundedUp) {
  setup_test::setup_home home;
  const std::string folder = home.home.home + "/Apps/Quorvane";
  const struct {
    std::vector<std::pair<std::string, std::size_t>> files;
    std::uint32_t kib;
  } cases[] = {
      {{}, 0},
      {{{"Quorvane", 100}, {"libcrypto.so.3", 1}}, 1},  // the other rows missing
      {{{"Quorvane", 1000}, {"QuorvaneSetup", 24}}, 1},
      {{{"Quorvane", 1000}, {"QuorvaneSetup", 25}}, 2},
      {{{"libssl.so.3", 2048}, {"libz.so.1", 1}}, 3},
      {{{"quorvane.png", 1024}, {"libcurl.so.4", 1024}}, 2},
      {{{"Quorvane", 10}, {"notes.txt", 5000}}, 1},  // a file no row names does not count
  };
  for (const auto& c : cases) {
    // Files of the case before would otherwise still be counted.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, size] : c.files) test_support::write_text(folder + "/" + name, std::string(size, 'x'));
    EXPECT_EQ(setup::estimated_size_kb(folder), c.kib) << c.files.size();
  }
  // A folder in a row's place does not count either.
  fs::remove_all(folder);
  fs::create_directories(folder + "/libz.so.1");
  EXPECT_EQ(setup::estimated_size_kb(folder), 0u);
}

TEST(SetupRecord, WrittenWithTheElevenValues) {
  setup_test::setup_home home;
  const std::string folder = home.home.home + "/Apps/Quorvane";
  fs::create_directories(folder);
  // 1500 bytes are more than one KiB and less than two, hence the EstimatedSize of 2 below.
  test_support::write_text(folder + "/Quorvane", std::string(1500, 'x'));
  ASSERT_TRUE(setup::write_uninstall_entry(folder));
  EXPECT_EQ(home.record, home.home.config + "/Quorvane/uninstall.json");
  const auto record = platform::parse_json(test_support::read_text(home.record));
  ASSERT_TRUE(record);
  const platform::json expected = {
      {"DisplayName", "Quorvane"},
      {"UninstallString", "\"" + folder + "/QuorvaneSetup\" /uninstall"},
      {"InstallLocation", folder},
      {"DisplayIcon", folder + "/Quorvane"},
      {"Publisher", "Quorvane"},
      {"DisplayVersion", "0.005"},
      {"URLInfoAbout", setup::home_page_address()},
      {"HelpLink", setup::home_page_address()},
      {"NoModify", 1},
      {"NoRepair", 1},
      {"EstimatedSize", 2},
  };
  // Whole objects are compared, so an extra or missing key fails as well as a wrong value.
  EXPECT_EQ(*record, expected);
  EXPECT_EQ(setup::home_page_address().back(), '/');
  EXPECT_EQ(setup::read_install_location(), folder);
  setup::delete_uninstall_entry();
  EXPECT_FALSE(fs::exists(home.record));
  EXPECT_FALSE(fs::exists(fs::path(home.record).parent_path()));
  // With no record left, reading gives an empty string.
  EXPECT_EQ(setup::read_install_location(), "");
}

// Slashes and backslashes at the end are dropped, while a wrong type, a missing key or broken JSON
// gives an empty string. The last two cases fix the limit: 4096 characters with the leading slash
// are accepted, and 4097 are refused whole instead of being cut.
TEST(SetupRecord, InstallLocationIsReadOnlyWhenItIsAUsableString) {
  setup_test::setup_home home;
  const struct {
    std::string text;
    std::string location;
  } cases[] = {
      {R"({"InstallLocation": "/opt/Quorvane"})", "/opt/Quorvane"},
      {R"({"InstallLocation": "/opt/Quorvane//\\"})", "/opt/Quorvane"},
      {"{\"InstallLocation\": \"/opt/Quorvane\"}\r\n", "/opt/Quorvane"},
      {R"({"InstallLocation": 5})", ""},
      {R"({"InstallLocation": ["/opt"]})", ""},
      {R"({"DisplayName": "Quorvane"})", ""},
      {R"([1, 2])", ""},
      {R"({"InstallLocation": "/opt/Quor)", ""},
      {"", ""},
      {"{\"InstallLocation\": \"/" + std::string(4095, 'a') + "\"}", "/" + std::string(4095, 'a')},
      {"{\"InstallLocation\": \"/" + std::string(4096, 'a') + "\"}", ""},
  };
  for (const auto& c : cases) {
    test_support::write_text(home.record, c.text);
    EXPECT_EQ(setup::read_install_location(), c.location) << c.text.substr(0, 60);
  }
}

}  // namespace
