#pragma once
// Installing the phone into a folder, and removing it again.
#include <cstddef>
#include <string>

#include "setup/state.hpp"

namespace setup {

// What the last status says when the phone is in place but not everything after it could be written.
inline constexpr const char* status_ready_without_copy = "Quorvane is ready. Not written: the setup copy.";
inline constexpr const char* status_ready_without_record = "Quorvane is ready. Not written: the install record.";
inline constexpr const char* status_ready_without_both =
    "Quorvane is ready. Not written: the setup copy and the install record.";

// The running setup program can be large (it carries the phone); copies are read whole, up to this.
inline constexpr std::size_t setup_copy_max_bytes = std::size_t{1} << 30;

// The running setup program's file.
std::string own_setup_path();

namespace test_hooks {
// When not empty, stands for the running setup program's file, so that tests in one process copy a small file
// instead of themselves. Tests only.
extern std::string own_setup_path;
}  // namespace test_hooks

// Puts a copy of the running setup program into the folder; true when it is there (also when the setup runs
// from that very file).
bool copy_setup_to_folder(const std::string& folder);

// The install sequence: the payload files, the setup copy, the entries the check rows ask for, the record, and the
// phone started when a window asked for it. True once everything up to the record was done (the phone is in
// place); the status then says "Quorvane is ready." or what could not be written. While another setup of this user
// works, nothing is done. Never throws.
bool install_to_folder(const setup_owner* owner, const std::string& folder);

// The removal sequence for the owner's folder field, else the recorded install folder. Never the root or the home
// folder, nor a folder without the phone, the setup copy or the icon; a file goes only while it holds what this
// setup writes there, and not while the installed phone runs. A file that cannot be deleted is named in the
// status and keeps the record and the entries (install_done stays false). Never throws.
void uninstall_from_folder(const setup_owner* owner);

}  // namespace setup
