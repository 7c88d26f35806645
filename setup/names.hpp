#pragma once
// The fixed names of the setup program: one literal each, used by every step that needs it.
#include <cstdint>

#include "platform/product_version.hpp"

namespace setup {

inline constexpr const char* product_name = "Quorvane";
inline constexpr const char* phone_file_name = "Quorvane";
inline constexpr const char* setup_file_name = "QuorvaneSetup";
inline constexpr const char* product_version = platform::product_version;
// The picture the desktop entries show, written beside the phone.
inline constexpr const char* icon_file_name = "quorvane.png";
// The class of the phone's main window, which the desktop matches with the launcher's StartupWMClass.
inline constexpr const char* phone_window_class = "VPhoneShell";

// The status texts.
inline constexpr const char* status_choose_folder = "Choose an install folder.";
inline constexpr const char* status_cannot_create_folder = "Could not create that folder.";
inline constexpr const char* status_writing_setup = "Writing setup\u2026";
inline constexpr const char* status_desktop_shortcut = "Desktop shortcut\u2026";
inline constexpr const char* status_start_menu = "Start menu\u2026";
inline constexpr const char* status_ready = "Quorvane is ready.";
inline constexpr const char* status_no_install_folder = "No install folder found.";
inline constexpr const char* status_removed = "Quorvane was removed.";
// A removal that could not delete one of its files: the path and a full stop follow.
inline constexpr const char* status_not_removed_prefix = "Could not remove ";
inline constexpr const char* message_uninstalled = "Quorvane has been uninstalled.";

// The texts of a failed payload write.
inline constexpr const char* error_incomplete = "This setup is incomplete. Download it again.";
inline constexpr const char* error_read_only_suffix = " is read-only.";
inline constexpr const char* error_folder_not_writable = "This folder cannot be written.";
inline constexpr const char* error_in_use = "Quorvane is currently open, close it first";
inline constexpr const char* error_disk_full = "Not enough disk space.";

}  // namespace setup
