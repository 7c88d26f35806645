#pragma once
// The record of the installation that the desktop's list of installed programs would hold: a JSON file with the
// values the system keeps for an installed program, at ${XDG_CONFIG_HOME:-$HOME/.config}/Quorvane/uninstall.json.
#include <cstdint>
#include <string>

namespace setup {

// Longest InstallLocation taken back from the record.
inline constexpr std::size_t install_location_max_bytes = 4096;

std::string uninstall_record_path();
// The maker's home page (a build setting), ending in "/".
std::string home_page_address();

// The installed size in KiB, rounded up: the payload files, the setup copy and the icon in the folder, each
// counted when it is there and not a folder.
std::uint32_t estimated_size_kb(const std::string& folder);

// Writes the record for the folder (replacing any earlier one). False when it could not be written.
bool write_uninstall_entry(const std::string& folder);
void delete_uninstall_entry();
// The trimmed InstallLocation of the record; empty when there is no record, it does not parse, the value is not a
// string or is longer than install_location_max_bytes.
std::string read_install_location();

}  // namespace setup
