#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "platform/file_lock.hpp"

#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::file_mode;
using test_support::read_text;
using test_support::write_text;

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Resets the hook whatever a test does, so that one test's hook never reaches the next.
struct Files : ::testing::Test {
  test_support::temp_folder dir;
  void TearDown() override { platform::test_hooks::before_rename = nullptr; }
};

TEST_F(Files, ReadFileReadsBinaryContentWhole) {
  std::string content("a\0b\r\n", 5);
  content += std::string(200000, 'x');  // more than one read's worth
  write_text(dir.path + "/f", content);
  std::string out = "stale";
  ASSERT_TRUE(platform::read_file(dir.path + "/f", out));
  EXPECT_EQ(out, content);

  write_text(dir.path + "/empty", "");
  ASSERT_TRUE(platform::read_file(dir.path + "/empty", out));
  EXPECT_EQ(out, "");
}

TEST_F(Files, ReadFileRefusesMissingFilesAndFolders) {
  std::string out = "stale";
  EXPECT_FALSE(platform::read_file(dir.path + "/missing", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::read_file(dir.path, out));
}

TEST_F(Files, ReplaceFileCreatesOrReplacesWithTheGivenMode) {
  const std::string target = dir.path + "/wallet.json";
  const mode_t modes[] = {0600, 0644, 0666};  // 0666 shows the umask does not trim the requested mode
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    std::string error;
    const std::string data = "{\n  \"mode\": " + std::to_string(mode) + "\n}\n";
    ASSERT_TRUE(platform::replace_file(target, data, mode, error)) << error;
    EXPECT_EQ(read_text(target), data);
    EXPECT_EQ(file_mode(target), static_cast<int>(mode));
    EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"wallet.json"});
  }
}

TEST_F(Files, ReplacingAReadableFileWithModeSixHundredMakesItPrivate) {
  const std::string target = dir.path + "/secret.json";
  write_text(target, "old");
  ::chmod(target.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(platform::replace_file(target, "new", 0600, error)) << error;
  EXPECT_EQ(read_text(target), "new");
  EXPECT_EQ(file_mode(target), 0600);
}

// The hook sees the moment just before the rename: the new content is complete and already has its final mode,
// while the target still holds the old content.
std::string hook_folder;
std::string hook_seen_temp_content;
int hook_seen_temp_mode = -1;
std::string hook_seen_target_content;

bool inspect_and_interrupt(const std::string& target) {
  for (const auto& e : fs::directory_iterator(hook_folder)) {
    if (e.path().string() == target) continue;
    hook_seen_temp_content = read_text(e.path().string());
    hook_seen_temp_mode = file_mode(e.path().string());
  }
  hook_seen_target_content = read_text(target);
  return false;
}

TEST_F(Files, InterruptedReplacementLeavesOldFileWholeAndNoTempFile) {
  const std::string target = dir.path + "/wallets.json";
  const std::string old_content = "{\r\n  \"wallets\": [\"a\"]\r\n}\r\n";
  write_text(target, old_content);
  ::chmod(target.c_str(), 0600);
  hook_folder = dir.path;
  platform::test_hooks::before_rename = inspect_and_interrupt;

  std::string error;
  EXPECT_FALSE(platform::replace_file(target, "{\"wallets\": []}\n", 0644, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(hook_seen_temp_content, "{\"wallets\": []}\n");
  EXPECT_EQ(hook_seen_temp_mode, 0644);
  EXPECT_EQ(hook_seen_target_content, old_content);

  EXPECT_EQ(read_text(target), old_content);
  EXPECT_EQ(file_mode(target), 0600);
  EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"wallets.json"});
}

TEST_F(Files, FailedRenameRemovesTheTempFile) {
  // A folder in the target's place makes the rename itself fail, after the temporary file was written.
  const std::string target = dir.path + "/taken";
  fs::create_directory(target);
  write_text(target + "/inside", "keep");
  std::string error;
  EXPECT_FALSE(platform::replace_file(target, "data", 0600, error));
  EXPECT_NE(error.find(target), std::string::npos) << error;
  EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{"taken"});
  EXPECT_EQ(read_text(target + "/inside"), "keep");
}

TEST_F(Files, ReplaceFileInAMissingFolderFails) {
  std::string error;
  EXPECT_FALSE(platform::replace_file(dir.path + "/no/such/f.json", "x", 0600, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir.path + "/no"));
}

TEST_F(Files, MakeFoldersCreatesParentsAndRefusesFilesInTheWay) {
  const std::string deep = dir.path + "/a/b//c/";
  EXPECT_TRUE(platform::make_folders(deep));
  EXPECT_TRUE(platform::folder_exists(dir.path + "/a/b/c"));
  EXPECT_EQ(file_mode(dir.path + "/a/b/c"), 0700);
  EXPECT_TRUE(platform::make_folders(deep));  // already there

  write_text(dir.path + "/file", "x");
  EXPECT_FALSE(platform::make_folders(dir.path + "/file"));
  EXPECT_FALSE(platform::make_folders(dir.path + "/file/sub"));
  EXPECT_FALSE(platform::make_folders(""));
}

TEST_F(Files, ExistsRemoveAndMove) {
  const std::string f = dir.path + "/f";
  const std::string g = dir.path + "/g";
  write_text(f, "content");
  EXPECT_TRUE(platform::file_exists(f));
  EXPECT_FALSE(platform::folder_exists(f));
  EXPECT_FALSE(platform::file_exists(dir.path));
  EXPECT_TRUE(platform::folder_exists(dir.path));

  EXPECT_TRUE(platform::move_file(f, g));
  EXPECT_FALSE(platform::file_exists(f));
  EXPECT_EQ(read_text(g), "content");
  EXPECT_FALSE(platform::move_file(f, g));  // nothing to move
  EXPECT_EQ(read_text(g), "content");

  EXPECT_TRUE(platform::remove_file(g));
  EXPECT_FALSE(platform::file_exists(g));
  EXPECT_TRUE(platform::remove_file(g));  // already gone
  EXPECT_FALSE(platform::remove_file(dir.path));  // a folder is not removed as a file
  EXPECT_TRUE(platform::folder_exists(dir.path));
}

// A FIFO would hang the reader, /dev/zero would never end, and a huge file would exhaust memory: each is refused
// with an error, at once.
TEST_F(Files, ReadFileTakesOnlyRegularFilesWithinItsBound) {
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.path + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string big = dir.path + "/big";
  write_text(big, std::string(1000, 'x'));
  const std::string linked = dir.path + "/linked";
  ASSERT_EQ(::symlink(big.c_str(), linked.c_str()), 0);

  struct read_case {
    std::string path;
    std::size_t limit;
    bool reads;
    const char* error_holds;
  };
  const std::vector<read_case> cases = {
      {fifo, platform::default_read_limit, false, "not a regular file"},
      {zero, platform::default_read_limit, false, "not a regular file"},
      {dir.path, platform::default_read_limit, false, "not a regular file"},
      {big, 999, false, "larger than 999 bytes"},
      {big, 1000, true, ""},
      {linked, 1000, true, ""},
  };
  for (const read_case& c : cases) {
    std::string out = "stale";
    std::string error;
    EXPECT_EQ(platform::read_file(c.path, out, c.limit, error), c.reads) << c.path;
    EXPECT_NE(error.find(c.error_holds), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(out.size(), c.reads ? 1000u : 0u) << c.path;
  }
  std::string out;
  EXPECT_FALSE(platform::read_file(zero, out));
}

// Interrupted replacements leave their temporary files; the next write to the folder removes those that are old
// and that no writer holds, and nothing else.
TEST_F(Files, ReplacingAFileRemovesStaleTemporaryFilesOfTheFolder) {
  auto make = [&](const std::string& name, bool old) {
    const std::string path = dir.path + "/" + name;
    write_text(path, "sealed copy of an older version");
    if (old) {
      const struct timeval long_ago[2] = {{::time(nullptr) - platform::stale_temp_age_seconds - 5, 0},
                                          {::time(nullptr) - platform::stale_temp_age_seconds - 5, 0}};
      ::utimes(path.c_str(), long_ago);
    }
  };
  make("wallet.json.tmp-a1B2c3", true);     // stale, of the target
  make("other.json.tmp-Zz9yX8", true);      // stale, of another file of the folder
  make("wallet.json.tmp-fresh1", false);    // young: a replacement may be under way
  make("wallet.json.tmp-held12", true);     // old but its writer holds it
  make("wallet.json.tmp-abc", true);        // not a name of ours
  make("notes.tmp-abcdef.keep", true);      // not a name of ours
  platform::byte_lock writer;
  std::string error;
  ASSERT_TRUE(platform::lock_first_byte(dir.path + "/wallet.json.tmp-held12", writer, error)) << error;

  ASSERT_TRUE(platform::replace_file(dir.path + "/wallet.json", "new", 0600, error)) << error;
  EXPECT_EQ(folder_entries(dir.path),
            (std::vector<std::string>{"notes.tmp-abcdef.keep", "wallet.json", "wallet.json.tmp-abc",
                                      "wallet.json.tmp-fresh1", "wallet.json.tmp-held12"}));
  platform::unlock(writer);
}

// Each damaged copy is kept: a second one never overwrites the first.
TEST_F(Files, MoveAsideKeepsEveryEarlierCopy) {
  const std::string path = dir.path + "/state.json";
  for (const char* text : {"first", "second", "third"}) {
    write_text(path, text);
    EXPECT_TRUE(platform::move_aside(path, ".bad")) << text;
    EXPECT_FALSE(platform::file_exists(path));
  }
  EXPECT_EQ(read_text(path + ".bad"), "first");
  EXPECT_EQ(read_text(path + ".bad.2"), "second");
  EXPECT_EQ(read_text(path + ".bad.3"), "third");
  EXPECT_FALSE(platform::move_aside(path, ".bad")) << "nothing to move";
}

// A conclusion drawn from a file stands only while the file keeps the stamp taken before the read, and only once
// the file's times have settled; a replacement or an in-place write of the same size ends it.
TEST_F(Files, ConclusionsLastWhileTheSettledFileKeepsItsStamp) {
  const std::string path = dir.path + "/registry.json";
  const std::string question = path + "\nwhat";
  auto age = [&](int seconds) {
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  };
  platform::file_conclusion kept;
  EXPECT_FALSE(platform::stamp_of(dir.path + "/missing"));
  EXPECT_FALSE(platform::stamp_of(dir.path)) << "a folder has no stamp";

  write_text(path, "{\"a\":1}");
  auto stamp = platform::stamp_of(path);
  ASSERT_TRUE(stamp);
  platform::remember(kept, question, stamp, "one");
  EXPECT_FALSE(platform::recall(kept, question, platform::stamp_of(path))) << "a file written just now is not settled";

  // Its change time is still now: settled only when both times lie in the past.
  age(10);
  stamp = platform::stamp_of(path);
  EXPECT_FALSE(platform::stamp_is_settled(*stamp));
  platform::file_stamp old = *stamp;
  old.changed_ns = old.modified_ns;
  EXPECT_TRUE(platform::stamp_is_settled(old));
  platform::remember(kept, question, old, "one");
  EXPECT_EQ(platform::recall(kept, question, old), "one");
  EXPECT_FALSE(platform::recall(kept, question + "?", old)) << "another question";

  // Written in place with the same size, or replaced: another stamp, so the conclusion goes.
  platform::file_stamp in_place = old;
  in_place.modified_ns += 1;
  EXPECT_FALSE(platform::recall(kept, question, in_place));
  std::string error;
  ASSERT_TRUE(platform::replace_file(path, "{\"a\":2}", 0600, error)) << error;
  const auto replaced = platform::stamp_of(path);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->inode, old.inode);
  EXPECT_FALSE(platform::recall(kept, question, replaced));
  EXPECT_FALSE(platform::recall(kept, question, std::nullopt));
}

TEST(FilePaths, JoinAndParent) {
  struct join_case {
    const char* a;
    const char* b;
    const char* joined;
  };
  const join_case joins[] = {
      {"a", "b", "a/b"},        {"a/", "b", "a/b"},     {"a", "/b", "a/b"}, {"a//", "//b", "a/b"},
      {"/", "b", "/b"},         {"", "b", "b"},         {"a", "", "a"},     {"/data/Veltrio", "wallets.json",
                                                                             "/data/Veltrio/wallets.json"},
  };
  for (const auto& c : joins) EXPECT_EQ(platform::join_path(c.a, c.b), c.joined) << c.a << " + " << c.b;

  struct parent_case {
    const char* path;
    const char* parent;
  };
  const parent_case parents[] = {
      {"/data/Veltrio/wallets.json", "/data/Veltrio"},
      {"a//b", "a"},
      {"/x", "/"},
      {"x", ""},
      {"", ""},
  };
  for (const auto& c : parents) EXPECT_EQ(platform::parent_folder(c.path), c.parent) << c.path;
}

}  // namespace
