/*
 * Checks how setup replaces files on disk and what it tells the user when it cannot. System error
 * numbers become a small set of classes, and a class together with the state of the target path
 * becomes the message. The later tests run the real writes: as an unprivileged user, over a file
 * that is still open, onto a folder, and over a file that is mapped into memory. After a refusal
 * they also check that the old content is still there.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "setup/file_write.hpp"
#include "setup/names.hpp"
#include "setup/setup_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using setup::write_error;

// The result is a view of the string's own bytes, so the string must outlive it. A temporary
// passed within a call lasts until that call has finished.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(SetupWriteErrors, MessagesByCase) {
  setup_test::setup_home home;
  const std::string folder = home.home.home + "/Apps";
  fs::create_directories(folder);
  const std::string read_only = folder + "/libcurl.so.4";
  const std::string writable = folder + "/libz.so.1";
  test_support::write_text(read_only, "x");
  test_support::write_text(writable, "x");
  // With the write bits gone, access_denied is blamed on the file. For a writable file, a missing
  // one or a folder, the same error is blamed on the folder.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string missing = folder + "/libssl.so.3";
  // A missing resource outranks each error class it is paired with, even none. The name in a
  // message comes from file_name and not from the path, as the last row shows.
  const struct {
    std::string path;
    std::string file_name;
    write_error error;
    bool resource_missing;
    std::string message;
  } cases[] = {
      {writable, "libz.so.1", write_error::none, true, "This setup is incomplete. Download it again."},
      {read_only, "libcurl.so.4", write_error::in_use, true, "This setup is incomplete. Download it again."},
      {read_only, "libcurl.so.4", write_error::access_denied, false, "libcurl.so.4 is read-only."},
      {writable, "libz.so.1", write_error::access_denied, false, "This folder cannot be written."},
      {missing, "libssl.so.3", write_error::access_denied, false, "This folder cannot be written."},
      {folder, "Apps", write_error::access_denied, false, "This folder cannot be written."},
      {writable, "libz.so.1", write_error::in_use, false, "Quorvane is currently open, close it first"},
      {missing, "libcrypto.so.3", write_error::in_use, false, "Quorvane is currently open, close it first"},
      {writable, "libz.so.1", write_error::disk_full, false, "Not enough disk space."},
      {read_only, "libcurl.so.4", write_error::disk_full, false, "Not enough disk space."},
      {writable, "libz.so.1", write_error::other, false, "Failed to write libz.so.1."},
      {missing, "Quorvane", write_error::other, false, "Failed to write Quorvane."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::write_error_text(c.path, c.file_name, c.error, c.resource_missing), c.message) << c.path;
  }
}

TEST(SetupWriteErrors, SystemErrorsByClass) {
  // An exhausted quota counts as a full disk and a read-only file system as denied access. EIO and
  // EISDIR have no class of their own and end up as other.
  const struct {
    int error_number;
    write_error error;
  } cases[] = {
      {EACCES, write_error::access_denied}, {EPERM, write_error::access_denied}, {EROFS, write_error::access_denied},
      {ETXTBSY, write_error::in_use},       {EBUSY, write_error::in_use},        {ENOSPC, write_error::disk_full},
      {EDQUOT, write_error::disk_full},     {EIO, write_error::other},          {EISDIR, write_error::other},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::error_from_errno(c.error_number), c.error) << c.error_number;
}

// What an unprivileged user meets: a folder of another user, a read-only payload file in the own folder, a file
// that can be written.
TEST(SetupWriteErrors, PermissionCasesAsAnUnprivilegedUser) {
  setup_test::setup_home home;
  const std::string root = home.home.root.path;
  // Mode 0711: another user may pass through these folders to reach the ones below, but cannot
  // list them.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(home.home.home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string foreign = home.home.home + "/foreign";  // this user's, read-only for others
  const std::string own = home.home.home + "/own";
  fs::create_directories(foreign);
  fs::create_directories(own);
  fs::permissions(foreign, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  test_support::write_text(own + "/libcurl.so.4", "old");
  // Replacing a file by rename needs write permission on the folder, not on the file. The folder
  // belongs to the unprivileged user, so this 0444 file is refused only if setup looks at its
  // mode.
  ASSERT_EQ(::chmod((own + "/libcurl.so.4").c_str(), 0444), 0);
  const uid_t uid = setup_test::unprivileged_uid();
  const gid_t gid = setup_test::unprivileged_gid();
  ASSERT_EQ(::chown(own.c_str(), uid, gid), 0);
  ASSERT_EQ(::chown((own + "/libcurl.so.4").c_str(), uid, gid), 0);
  // Without root the test's own user owns this folder and could write to it, so the owner's write
  // bit has to go as well.
  if (::geteuid() != 0) {
    fs::permissions(foreign, fs::perms::owner_read | fs::perms::owner_exec);
  }

  // The outcomes come back as one string, each ended by a bar, and are compared only after the
  // unprivileged run is over.
  const auto result = setup_test::run_unprivileged([&] {
    std::string report;
    const struct {
      std::uint32_t id;
      std::string path;
      const char* name;
    } writes[] = {
        {205, foreign + "/libz.so.1", "libz.so.1"},
        {204, own + "/libcurl.so.4", "libcurl.so.4"},
        {206, own + "/libssl.so.3", "libssl.so.3"},
    };
    for (const auto& w : writes) {
      std::string error;
      report += setup::extract_payload_file(w.id, w.path, w.name, error) ? std::string("written") : error;
      report += "|";
    }
    return report;
  });
  // Where no unprivileged run is possible the test is skipped with the reason, since the writes
  // would prove nothing.
  if (!result.ran) GTEST_SKIP() << result.reason;
  EXPECT_EQ(result.value, "This folder cannot be written.|libcurl.so.4 is read-only.|written|");
  EXPECT_EQ(test_support::read_text(own + "/libcurl.so.4"), "old");
  EXPECT_FALSE(fs::exists(foreign + "/libz.so.1"));
  EXPECT_EQ(test_support::read_text(own + "/libssl.so.3"),
            test_support::read_text(setup_test::fake_payload_file("libssl.so.3")));
}

TEST(SetupFileWrite, ReplacesThroughANewFileAndNeverTruncatesInPlace) {
  setup_test::setup_home home;
  const std::string path = home.home.home + "/libz.so.1";
  test_support::write_text(path, "the old library");
  // This descriptor stays tied to the old file even after the name points to another one, which is
  // how the test tells replacement from truncation.
  const int old_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  // Starts with a wrong value, so that none can only come from the call itself.
  write_error error = write_error::other;
  ASSERT_TRUE(setup::replace_with_bytes(path, bytes_of("the new one"), 0644, error));
  EXPECT_EQ(error, write_error::none);
  EXPECT_EQ(test_support::read_text(path), "the new one");
  EXPECT_EQ(test_support::file_mode(path), 0644);
  char buffer[64] = {};
  const ssize_t n = ::pread(old_fd, buffer, sizeof buffer, 0);
  ::close(old_fd);
  // A failed read returns -1, which as a size would be enormous; the check turns it into an empty
  // string and a plain mismatch.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "the old library");
  // Nothing else is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.home.home)) ++files;
  EXPECT_EQ(files, 3u);  // .config, Desktop, libz.so.1

  // A folder in the file's place is a failed write that leaves no temporary file.
  fs::create_directories(home.home.home + "/Quorvane");
  // A regular file cannot be renamed over a folder, so this write fails after its new content may
  // already exist under a temporary name. The count below must grow by the folder alone, from
  // three to four.
  EXPECT_FALSE(setup::replace_with_bytes(home.home.home + "/Quorvane", bytes_of("x"), 0755, error));
  EXPECT_EQ(setup::write_error_text(home.home.home + "/Quorvane", "Quorvane", error, false),
            "Failed to write Quorvane.");
  files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.home.home)) ++files;
  EXPECT_EQ(files, 4u);
}

TEST(SetupFileWrite, AMappedFileIsInUse) {
  setup_test::setup_home home;
  const std::string path = home.home.home + "/libcurl.so.4";
  test_support::write_text(path, "a library");
  EXPECT_FALSE(setup::file_in_use(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Maps all nine bytes of "a library". The descriptor is closed straight afterwards, so the
  // mapping alone has to make the file count as in use.
  void* mapped = ::mmap(nullptr, 9, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_TRUE(setup::file_in_use(path));
  std::string error;
  EXPECT_FALSE(setup::extract_payload_file(204, path, "libcurl.so.4", error));
  EXPECT_EQ(error, "Quorvane is currently open, close it first");
  EXPECT_EQ(test_support::read_text(path), "a library");
  ::munmap(mapped, 9);
  // Once unmapped the file is free again, and the same extraction that was just refused goes
  // through.
  EXPECT_FALSE(setup::file_in_use(path));
  EXPECT_TRUE(setup::extract_payload_file(204, path, "libcurl.so.4", error));
}

}  // namespace
