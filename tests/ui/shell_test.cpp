/*
 * Checks how a web address is handed to the desktop's opener and how the autostart entry is
 * written, recognised, migrated and removed. For the opener, a script named xdg-open is put first
 * on PATH and notes what it was started with, and the test compares that record with the address.
 * The entry tests each work in a temporary home, so that the entry paths lead there and a test can
 * plant, spoil or delete files freely.
 */
#include "platform/gui/shell.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/files.hpp"
#include "support/temp_home.hpp"
#include "ui_fixture.hpp"

namespace {

using namespace platform::gui;
using test_support::read_text;
using test_support::write_text;

// A fake xdg-open first on PATH that notes its argument count and arguments.
struct fake_opener {
  // Members are initialised in the order they are declared: record needs folder.path, and old_path
  // has to be read before the constructor body changes PATH.
  test_support::temp_folder folder;
  std::string record = folder.path + "/opened.txt";
  // getenv gives null for a variable that is not set, and a std::string must not be built from
  // null.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fake_opener() {
    const std::string script = folder.path + "/xdg-open";
    // Written beside the record and renamed into place, so that the record appears whole.
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record + ".log' && cp '" + record + ".log' '" +
                           record + ".part' && mv '" + record + ".part' '" + record + "'\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (folder.path + ":" + old_path).c_str(), 1);
  }
  // The body of a destructor runs before the members are destroyed, so PATH stops naming the
  // folder before the folder object goes.
  ~fake_opener() { ::setenv("PATH", old_path.c_str(), 1); }
  std::string wait_for_record() {
    // The opener is a process of its own, so its record can appear after open_web_page has
    // returned.
    test_support::wait_until([&] { return platform::file_exists(record); });
    return read_text(record);
  }
};

TEST(Shell, AWebPageReachesTheOpenerAsExactlyOneArgument) {
  fake_opener opener;
  struct refused {
    const char* address;
    const char* error;
  };
  for (const refused& r : {refused{"http://maker.example/quorvane/", shell_error_not_https},
                           refused{"-flag", shell_error_not_https},
                           refused{"--help https://maker.example/", shell_error_not_https},
                           refused{"file:///etc/passwd", shell_error_not_https},
                           refused{"", shell_error_not_https},
                           refused{"https://", shell_error_bad_address},
                           refused{"https:///etc/passwd", shell_error_bad_address},
                           refused{"https://maker.example/a b", shell_error_bad_address},
                           refused{"https://maker.example/\n--new", shell_error_bad_address}}) {
    std::string error;
    EXPECT_FALSE(open_web_page(r.address, error)) << r.address;
    EXPECT_EQ(error, r.error) << r.address;
  }
  // The characters &, $, (, ), ; and ' have a meaning in a shell, so the address arrives unchanged
  // only if no shell interprets it on the way.
  const std::string address = "https://maker.example/quorvane/?a=1&b=$(touch%20x);c='d'";
  std::string error;
  ASSERT_TRUE(open_web_page(address, error)) << error;
  EXPECT_EQ(opener.wait_for_record(), "1\n" + address + "\n") << "one argument, exactly the address, nothing refused";
}

TEST(Shell, TheAutostartEntryQuotesItsProgramAndPassesTheValidator) {
  test_support::temp_home home;
  const std::string program = "/opt/My Apps/it's \"quoted\" $HOME `x` back\\slash 100%/quorvane";
  std::string error;
  EXPECT_FALSE(autostart_entry_exists());
  ASSERT_TRUE(write_autostart_entry(program, error)) << error;
  EXPECT_EQ(autostart_entry_path(), home.config + "/autostart/Quorvane.desktop");
  EXPECT_TRUE(autostart_entry_exists());
  const std::string entry = read_text(autostart_entry_path());
  // Two layers of escaping apply. Inside the quoted Exec argument a double quote, backtick, dollar
  // or backslash gets a backslash before it, and the string rule of desktop files then doubles
  // every backslash. In the file a quote therefore has two backslashes before it, and one
  // backslash of the path becomes four. A percent sign is doubled because a single one starts a
  // field code.
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/it's \\\\\"quoted\\\\\" \\\\$HOME \\\\`x\\\\` back\\\\\\\\slash 100%%/quorvane\"\n"),
            std::string::npos)
      << entry;
  int status = -1;
  const std::string complaints = ui_test::run_command("desktop-file-validate '" + autostart_entry_path() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << complaints;
  // The output is checked as well as the status, because the validator can print a warning and
  // still exit with 0.
  EXPECT_EQ(complaints, "");

  // A path has to be absolute and on one line; a line break would end the Exec value and start a
  // new line in the entry.
  for (const char* bad : {"", "relative/quorvane", "/opt/new\nline/quorvane"}) {
    EXPECT_FALSE(write_autostart_entry(bad, error)) << bad;
  }
  EXPECT_EQ(read_text(autostart_entry_path()), entry) << "a refused path leaves the entry as it was";

  // The file is on disk in this case and the next, yet neither counts as an entry: it also has to
  // be not hidden and to have a command.
  write_text(autostart_entry_path(), entry + "Hidden=true\n");
  EXPECT_FALSE(autostart_entry_exists()) << "the desktop was told to skip it";
  write_text(autostart_entry_path(), "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=\n");
  EXPECT_FALSE(autostart_entry_exists()) << "no command";
  ASSERT_TRUE(remove_autostart_entry(error)) << error;
  EXPECT_FALSE(platform::file_exists(autostart_entry_path()));
  EXPECT_TRUE(remove_autostart_entry(error)) << "removing what is not there is fine";
}

TEST(Shell, TheOlderEntryIsMovedOnlyWhenItExists) {
  struct row {
    const char* what;
    bool older, current;
    const char* program;
    bool expect_older, expect_current_written;
  };
  // The older entry decides. Without it nothing is written, even when a program path is given;
  // with it and a path, the current entry is written and the older one removed.
  const row rows[] = {
      {"older only: moved", true, false, "/opt/quorvane/quorvane", false, true},
      {"both: the current one is rewritten, the older removed", true, true, "/opt/quorvane/quorvane", false, true},
      {"current only: left alone", false, true, "/opt/quorvane/quorvane", false, false},
      {"neither: nothing written", false, false, "/opt/quorvane/quorvane", false, false},
      {"no program path: the older entry stays", true, false, "", true, false},
  };
  for (const row& r : rows) {
    // Each case gets a fresh home, so files planted for one cannot affect the next.
    test_support::temp_home home;
    const std::string folder = home.config + "/autostart";
    platform::make_folders(folder);
    // Its command differs from the program path in the table, which tells a rewritten entry from
    // one left alone.
    const std::string untouched = "[Desktop Entry]\nType=Application\nName=Quorvane\nExec=/old/path\n";
    if (r.older) write_text(older_autostart_entry_path(), "[Desktop Entry]\nType=Application\nName=V-Phone\nExec=/old\n");
    if (r.current) write_text(autostart_entry_path(), untouched);
    std::string error;
    migrate_autostart_entry(r.program, error);
    EXPECT_EQ(platform::file_exists(older_autostart_entry_path()), r.expect_older) << r.what;
    const std::string current = platform::file_exists(autostart_entry_path()) ? read_text(autostart_entry_path()) : "";
    if (r.expect_current_written) {
      EXPECT_NE(current.find("Exec=\"" + std::string(r.program) + "\""), std::string::npos) << r.what;
    } else {
      EXPECT_EQ(current, r.current ? untouched : "") << r.what;
    }
  }
}

}  // namespace
