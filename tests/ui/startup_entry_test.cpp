// Starting with the session: the older entry moves to the program's own, and nothing is written without it.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "platform/gui/desktop_entry.hpp"
#include "platform/gui/shell.hpp"
#include "support/temp_home.hpp"
#include "ui/startup_entry.hpp"

namespace {

TEST(StartupEntry, TheOlderEntryMovesToTheProgramsOwnAndNothingIsWrittenWithoutIt) {
  test_support::temp_home home;
  // A new home has no older entry, so there is nothing to move and this call must not create one.
  ui::migrate_startup_entry();
  EXPECT_FALSE(platform::file_exists(platform::gui::autostart_entry_path()));
  EXPECT_FALSE(ui::startup_entry_exists());

  // The folder has to be made before the older entry can be written into it.
  platform::make_folders(platform::parent_folder(platform::gui::older_autostart_entry_path()));
  test_support::write_text(platform::gui::older_autostart_entry_path(),
                           "[Desktop Entry]\nType=Application\nName=V-Phone\nExec=/old/vphone\n");
  ui::migrate_startup_entry();
  EXPECT_FALSE(platform::file_exists(platform::gui::older_autostart_entry_path()));
  EXPECT_TRUE(ui::startup_entry_exists());
  const std::string entry = test_support::read_text(platform::gui::autostart_entry_path());
  // The entry holds the program's path in its quoted form, so the expected text is built with
  // desktop_exec_value; the plain path might not be found. The match also shows that the command
  // is this program's and not the old one.
  EXPECT_NE(entry.find(platform::gui::desktop_exec_value(ui::exe_path())), std::string::npos) << entry;
}

}  // namespace
