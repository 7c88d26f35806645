/*
 * Keeps a per-user JSON record of the installation and finds the install folder again for a
 * removal. Writing, reading and deleting all take the path from uninstall_record_path, and each
 * gives up when it is empty. Reading uses only InstallLocation, so that key must keep its name for
 * existing records to work.
 */
#include "setup/uninstall_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <span>

#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/network_settings.hpp"
#include "platform/paths.hpp"
#include "setup/file_write.hpp"
#include "setup/folders.hpp"
#include "setup/names.hpp"
#include "setup/payload.hpp"

namespace setup {

std::string uninstall_record_path() {
  const std::string config = platform::user_config_folder();
  // Without a home there is no per-user place for the record.
  if (config.empty() || config[0] != '/') return {};
  return config + "/" + product_name + "/uninstall.json";
}

std::string home_page_address() {
  // The result ends in a slash whether or not the configured address does, so a page name can be
  // appended directly.
  std::string address = platform::default_network().maker_base_url;
  if (address.empty() || address.back() != '/') address += '/';
  return address;
}

std::uint32_t estimated_size_kb(const std::string& folder) {
  std::uint64_t sum = 0;
  auto count = [&](const char* file_name) {
    // A missing file adds nothing, so an incomplete folder still gives an estimate.
    struct stat info {};
    if (::stat((folder + "/" + file_name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      sum += static_cast<std::uint64_t>(info.st_size);
    }
  };
  for (const payload_file& row : payload_files) count(row.file_name);
  count(setup_file_name);
  count(icon_file_name);
  // Rounds up to whole KiB: 1024 bytes give 1 and 1025 give 2. A sum too large for 32 bits is
  // capped instead of wrapping to a small number.
  const std::uint64_t kib = (sum + 1023) / 1024;
  return kib > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(kib);
}

bool write_uninstall_entry(const std::string& folder) {
  const std::string path = uninstall_record_path();
  if (path.empty() || !platform::make_folders(platform::parent_folder(path), 0700)) return false;
  const std::string setup_copy = folder + "/" + setup_file_name;
  platform::json record = platform::json::object();
  record["DisplayName"] = product_name;
  // The quotes keep a path with spaces together as one program name.
  record["UninstallString"] = "\"" + setup_copy + "\" /uninstall";
  record["InstallLocation"] = folder;
  record["DisplayIcon"] = folder + "/" + phone_file_name;
  record["Publisher"] = platform::default_network().maker_name;
  record["DisplayVersion"] = product_version;
  record["URLInfoAbout"] = home_page_address();
  record["HelpLink"] = home_page_address();
  record["NoModify"] = 1;
  record["NoRepair"] = 1;
  record["EstimatedSize"] = estimated_size_kb(folder);
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8, and a Linux folder name may hold such bytes.
    text = record.dump(2) + "\n";
  } catch (const platform::json::exception&) {
    return false;  // a folder name that is not UTF-8
  }
  write_error error = write_error::none;
  return replace_with_bytes(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0644,
                            error);
}

void delete_uninstall_entry() {
  const std::string path = uninstall_record_path();
  if (path.empty()) return;
  platform::remove_file(path);
  ::rmdir(platform::parent_folder(path).c_str());  // only once nothing else is kept there
}

std::string read_install_location() {
  const std::string path = uninstall_record_path();
  std::string text;
  // Reads at most 1 MiB. An unreadable, malformed or overlong record gives the same empty result
  // as no record, so callers need only one test.
  if (path.empty() || !platform::read_file(path, text, 1 << 20)) return {};
  const auto record = platform::parse_json(text);
  if (!record) return {};
  const auto location = platform::get_string(*record, "InstallLocation");
  if (!location || location->size() > install_location_max_bytes) return {};
  return trim_folder(*location);
}

}  // namespace setup
