/*
 * Seals data with platform::protect_data and opens it again with unprotect_data, each test under
 * its own temp_home so that no key file exists at the start. Sealing makes the 32-byte key file on
 * first use and opening only reads it, so the order of the two calls decides which failure a test
 * reaches. The damaged-key and racing tests call protect_data directly, because they need its raw
 * result, error or partial output.
 */
#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/files.hpp"
#include "support/keldra_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes seal(std::string_view data, std::string_view description = "VL-REST1") {
  bytes blob;
  std::string error;
  EXPECT_TRUE(platform::protect_data(data, description, blob, error)) << error;
  return blob;
}

// Copies the data out even after a refusal, so that callers can check that no plaintext came back.
// A refusal must also carry an error text.
bool opens(const bytes& blob, std::string& out, std::string_view description = "VL-REST1") {
  platform::secret_string data;
  std::string error;
  bool ok = platform::unprotect_data(blob, description, data, error);
  out.assign(data.data(), data.size());
  if (!ok) {
    EXPECT_FALSE(error.empty());
  }
  return ok;
}

TEST(Protect, RoundTripsAndMakesThePrivateKeyFileOnce) {
  test_support::temp_home home;
  const std::string key_path = platform::user_protect_key_path();
  EXPECT_EQ(key_path, home.config + "/Veltrio/user-protect.key");

  // The 5000 zero bytes show that length, not a terminator, decides where the data ends.
  for (std::string data : {std::string("{\"mnemonic\":\"abandon\"}"), std::string(), std::string(5000, '\0')}) {
    bytes blob = seal(data);
    // One version byte, a 12-byte nonce, the data at its own length and a 16-byte tag: empty data
    // still gives 29 bytes.
    ASSERT_EQ(blob.size(), 1 + 12 + data.size() + 16);
    EXPECT_EQ(blob[0], 1);
    std::string out;
    EXPECT_TRUE(opens(blob, out));
    EXPECT_EQ(out, data);
  }
  EXPECT_EQ(test_support::file_mode(key_path), 0600);
  EXPECT_EQ(test_support::file_mode(home.config + "/Veltrio"), 0700);
  std::string key_text = test_support::read_text(key_path);
  EXPECT_EQ(key_text.size(), 32u);

  // Two seals of the same text differ (fresh nonce), and the key file stayed the one made first.
  EXPECT_NE(seal("same"), seal("same"));
  EXPECT_EQ(test_support::read_text(key_path), key_text);
}

TEST(Protect, RefusesBlobsItDidNotMakeWithThisKeyAndDescription) {
  test_support::temp_home home;
  const bytes good = seal("wallet text");

  struct refusal {
    const char* what;
    bytes blob;
    const char* description;
  };
  std::vector<refusal> cases;
  cases.push_back({"empty", {}, "VL-REST1"});
  // 28 bytes is one short of the smallest possible blob, 1 + 12 + 0 + 16 = 29.
  cases.push_back({"shorter than header and tag", bytes(good.begin(), good.begin() + 28), "VL-REST1"});
  cases.push_back({"other description", good, "VL-REST2"});
  {
    bytes b = good;
    b[0] = 2;
    cases.push_back({"unknown version", b, "VL-REST1"});
  }
  // The 11-byte text makes a 40-byte blob, so these positions hit the first nonce byte (1), the
  // first data byte (13) and the last tag byte (39).
  for (std::size_t at : {std::size_t(1), std::size_t(13), good.size() - 1}) {
    bytes b = good;
    b[at] ^= 0x01;
    cases.push_back({"one bit changed", b, "VL-REST1"});
  }
  {
    bytes b = good;
    b.pop_back();
    cases.push_back({"tag cut short", b, "VL-REST1"});
  }
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_FALSE(opens(c.blob, out, c.description)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(Protect, AnotherUsersKeyDoesNotOpenTheBlob) {
  test_support::temp_home home;
  const bytes blob = seal("only for the first user");
  std::string out;
  ASSERT_TRUE(opens(blob, out));

  test_support::temp_home other_user;
  EXPECT_FALSE(opens(blob, out)) << "no key file yet";
  EXPECT_FALSE(platform::file_exists(platform::user_protect_key_path())) << "opening never makes a key";
  // Now a valid key exists, so the next refusal comes from the wrong key and no longer from a
  // missing file.
  seal("makes the other user's key");
  EXPECT_FALSE(opens(blob, out));
}

TEST(Protect, ADamagedKeyFileIsAnErrorAndIsNeverReplaced) {
  test_support::temp_home home;
  const std::string key_path = platform::user_protect_key_path();
  // One byte either side of the required 32.
  for (const std::string& damaged : {std::string(31, 'k'), std::string(33, 'k')}) {
    test_support::write_text(key_path, damaged);
    bytes blob;
    std::string error;
    EXPECT_FALSE(platform::protect_data("data", "VL-REST1", blob, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_TRUE(blob.empty());
    EXPECT_EQ(test_support::read_text(key_path), damaged);
  }
}

// Several processes sealing at the same moment on a fresh account must agree on one key: every blob they made
// opens with the key file that is left.
TEST(Protect, ProcessesRacingToMakeTheKeyEndWithTheSameKey) {
  test_support::temp_home home;
  constexpr int racers = 6;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::string> outputs;
  for (int i = 0; i < racers; ++i) outputs.push_back(home.root.path + "/blob" + std::to_string(i));

  std::vector<pid_t> children;
  for (int i = 0; i < racers; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      // The pipe is a starting gate: read blocks until every write end is closed, which happens
      // when the parent closes its own. Each child must first close its inherited copy, or it
      // would wait for itself forever.
      while (::read(start[0], &c, 1) > 0) {
      }
      bytes blob;
      std::string error;
      // A gtest failure recorded in a child would not reach the parent, so the result travels as
      // the exit status and the blob as a file. _exit also skips destructors, which leaves the
      // shared temp_home to the parent.
      bool ok = platform::protect_data("racer", "VL-REST1", blob, error);
      test_support::write_text(outputs[static_cast<std::size_t>(i)], std::string(blob.begin(), blob.end()));
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // all children start sealing now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const auto& path : outputs) {
    std::string text = test_support::read_text(path);
    std::string out;
    EXPECT_TRUE(opens(bytes(text.begin(), text.end()), out)) << path;
    EXPECT_EQ(out, "racer");
  }
  // Nothing but the key is left in the folder.
  EXPECT_EQ(test_support::keldra::folder_entries(home.config + "/Veltrio"),
            std::vector<std::string>{"user-protect.key"});
  EXPECT_EQ(test_support::read_text(platform::user_protect_key_path()).size(), 32u);
}

}  // namespace
