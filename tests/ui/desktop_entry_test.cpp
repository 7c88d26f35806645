/*
 * Checks the writing and reading of desktop entry files and the lookup of the user's desktop
 * folder. Entries are composed as text, written to a file under a temporary home and parsed back
 * into a map, so both directions are tested against each other, while hand-written files test the
 * reader alone. The folder lookup depends on the HOME variable and on the settings file below that
 * home.
 */
#include "platform/gui/desktop_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace {

using namespace platform::gui;
using test_support::write_text;

TEST(DesktopEntry, AProgramPathSurvivesTheWriteAndTheReadBack) {
  test_support::temp_home home;
  const std::string path = home.home + "/entry.desktop";
  for (const std::string program :
       {"/opt/quorvane/quorvane", "/opt/My Apps/it's \"quoted\" $HOME `x` back\\slash 100%/q",
        "/opt/\xC3\xA9t\xC3\xA9/q", "/opt/ends with \\"}) {
    // Exec passes through two layers, command quoting first and the file's own escaping second,
    // while Path gets only the second. The path ending in a backslash tests the quoting hardest:
    // left bare, that backslash would escape the closing quote.
    write_text(path, desktop_entry_text({{"Type", "Application"},
                                         {"Name", " leading blank"},
                                         {"Exec", desktop_exec_value(program) + " /uninstall"},
                                         {"Path", program}}));
    const auto entry = read_desktop_entry(path);
    ASSERT_TRUE(entry.has_value()) << program;
    // The program is recovered without its quoting and without the argument that follows it.
    EXPECT_EQ(desktop_exec_program(entry->at("Exec")), program);
    EXPECT_EQ(entry->at("Path"), program);
    EXPECT_EQ(entry->at("Type"), "Application");
  }
  for (const char* bad : {"/opt/new\nline", "/opt/cr\r", "/opt/tab\there", "/opt/del\x7F"}) {
    // One bad value empties the whole text; the entry is not written with just that key left out.
    EXPECT_EQ(desktop_entry_text({{"Type", "Application"}, {"Exec", desktop_exec_value(bad)}}), "")
        << "a control character could end the line and start a key of its own";
  }
}

TEST(DesktopEntry, ReadingFollowsTheKeyFileRules) {
  test_support::temp_home home;
  const std::string path = home.home + "/entry.desktop";
  struct read_case {
    const char* what;
    const char* text;
    const char* key;
    const char* expected;  // nullptr: the key is absent; "(unreadable)": the entry does not load
  };
  // In the first case the file holds \sa\\b after the sign: \s becomes a blank and the doubled
  // backslash a single one, giving " a\b". Blanks at the end of a line are dropped before escapes
  // are undone, which is why "a\s" followed by a blank and a tab keeps exactly one blank.
  const read_case cases[] = {
      {"escapes undone", "[Desktop Entry]\nPath=\\sa\\\\b\n", "Path", " a\\b"},
      {"blank around the sign and CR LF", "[Desktop Entry]\r\nExec = /opt/q  \r\n", "Exec", "/opt/q"},
      {"an escaped blank stays", "[Desktop Entry]\nName=a\\s \t\n", "Name", "a "},
      {"comments skipped", "# Exec=/nowhere\n[Desktop Entry]\nExec=/opt/q\n", "Exec", "/opt/q"},
      {"other groups do not count", "[Desktop Entry]\nName=Q\n[Desktop Action x]\nExec=/opt/other\n", "Exec",
       nullptr},
      {"a line that is no key", "[Desktop Entry]\nExec=/opt/q\nnot a key\n", "Exec", "(unreadable)"},
      {"no group", "Exec=/opt/q\n", "Exec", "(unreadable)"},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    const auto entry = read_desktop_entry(path);
    // The null check comes first because a std::string must not be built from a null pointer; an
    // absent key thus goes on to the lookup below, where the entry has to load without it.
    if (std::string(c.expected ? c.expected : "") == "(unreadable)") {
      EXPECT_FALSE(entry.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(entry.has_value()) << c.what;
    const auto found = entry->find(c.key);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, entry->end()) << c.what;
    } else {
      ASSERT_NE(found, entry->end()) << c.what;
      EXPECT_EQ(found->second, c.expected) << c.what;
    }
  }
  EXPECT_FALSE(read_desktop_entry(home.home + "/missing.desktop").has_value());
}

TEST(DesktopEntry, TheDesktopFolderFollowsTheUserSettingsAndTheHome) {
  test_support::temp_home home;
  EXPECT_EQ(user_desktop_folder(), home.home + "/Desktop") << "named nowhere";
  std::filesystem::create_directories(home.config);
  write_text(home.config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // The file appeared after the first call, so this answer also shows that the earlier one was not
  // kept.
  EXPECT_EQ(user_desktop_folder(), home.home + "/Schreibtisch") << "read afresh";
  {
    test_support::temp_home other;
    EXPECT_EQ(user_desktop_folder(), other.home + "/Desktop") << "another home, other settings";
  }
  // Copied into a string because the pointer from getenv may not survive the unsetenv. The value
  // is put back at the end for whatever runs later in this process.
  const std::string saved = std::getenv("HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(user_desktop_folder(), "") << "no home: no desktop, not the password database's";
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
