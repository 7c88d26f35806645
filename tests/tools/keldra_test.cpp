// The Keldra stand-in: new phrases, its command line, and the data folder it leaves for the phone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mnemonic.hpp"
#include "wallet/crypto_test_helpers.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/hd_keys.hpp"

namespace {
using nlohmann::json;
namespace keldra = test_support::keldra;

struct run_result {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program with the test's environment (its temporary home), standard input from a text.
run_result run_keldra(const std::string& arguments, const std::string& input = "") {
  // The folder goes away on return, so both outputs are read into the result before that.
  test_support::temp_folder io;
  const std::string in = io.path + "/in", out = io.path + "/out", err = io.path + "/err";
  test_support::write_text(in, input);
  // The paths are quoted here, but the arguments go to the shell as they are, so it splits them
  // and a caller quotes what needs it.
  const std::string command = std::string("'") + QUORVANE_KELDRA_PROGRAM + "' " + arguments + " <'" + in +
                              "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  run_result r;
  // A program ended by a signal has no exit code and keeps -1, which no check for success accepts.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test_support::read_text(out);
  r.err = test_support::read_text(err);
  return r;
}

// The program's JSON answer is the last line with text; lines before it are ignored. Output
// without such a line makes the parser throw, which fails the test.
json last_line(const std::string& out) {
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return json::parse(last);
}

const std::string abandon_phrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

TEST(KeldraMnemonic, MatchesThePublicVectors) {
  const auto vectors = crypto_test::load_test_data("bip39-vectors.json").at("english");
  int checked = 0;
  for (const auto& v : vectors) {
    const auto entropy_hex = v.at(0).get<std::string>();
    // 32 hex digits are the 16 bytes the function takes, which make twelve words; vectors of other
    // lengths are passed over.
    if (entropy_hex.size() != 32) continue;
    std::array<std::uint8_t, 16> entropy{};
    for (std::size_t i = 0; i < 16; ++i) entropy[i] = static_cast<std::uint8_t>(std::stoi(entropy_hex.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(keldra_side::mnemonic_from_entropy(entropy).view(), v.at(1).get<std::string>());
    ++checked;
  }
  // Guards against a filter or data file that lets nothing through, which would otherwise pass
  // without a comparison.
  EXPECT_GE(checked, 8);
}

TEST(KeldraMnemonic, FreshPhrasesAreValidAndDiffer) {
  platform::secret_string a, b;
  ASSERT_TRUE(keldra_side::new_mnemonic(a));
  // A second phrase is needed because a generator stuck on one valid phrase would pass the
  // validity check.
  ASSERT_TRUE(keldra_side::new_mnemonic(b));
  EXPECT_TRUE(wallet::mnemonic_text_is_valid(a.view()));
  EXPECT_NE(a.view(), b.view());
}

TEST(KeldraProgram, CreatesImportsListsAndLocks) {
  // The home must exist before the first run, since the program finds its data folder through the
  // inherited environment.
  test_support::temp_home home;
  const run_result imported = run_keldra("import --name Alice --handle alice", abandon_phrase + "\n");
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const json alice = last_line(imported.out);
  // The same keys the wallet engine derives from this phrase (pinned in the wallet tests).
  EXPECT_EQ(alice["main_address"], "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf");
  EXPECT_EQ(alice["handle"], "alice");
  EXPECT_EQ(imported.out.find("abandon"), std::string::npos) << "the phrase is never printed";

  const run_result created = run_keldra("create --name Bob");
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const json bob = last_line(created.out);
  EXPECT_NE(bob["main_address"], alice["main_address"]);
  // Sealed for this user, registered, and the newest is active.
  EXPECT_EQ(keldra::registered_ids(), (std::vector<std::string>{alice["id"], bob["id"]}));
  // The file is read as raw text: the marker must be there, and the field name, which would show
  // in a plain JSON wallet, must not.
  const std::string bob_file = test_support::read_text(keldra::wallet_path(bob["id"]));
  EXPECT_NE(bob_file.find("VL-REST1"), std::string::npos);
  EXPECT_EQ(bob_file.find("mnemonic"), std::string::npos);

  // Only Bob's wallet is locked, so the list below shows both forms side by side, in the order of
  // registration. The sealed one still gives its address, while the locked one has to leave it
  // out.
  ASSERT_EQ(run_keldra("lock --wallet " + bob["id"].get<std::string>()).exit_code, 0);
  const json listed = last_line(run_keldra("list").out);
  ASSERT_EQ(listed["wallets"].size(), 2u);
  EXPECT_EQ(listed["wallets"][0]["form"], "sealed");
  EXPECT_EQ(listed["wallets"][0]["main_address"], alice["main_address"]);
  EXPECT_EQ(listed["wallets"][1]["form"], "locked");
  EXPECT_FALSE(listed["wallets"][1].contains("main_address"));
}

TEST(KeldraProgram, RefusesBadArgumentsClearly) {
  test_support::temp_home home;
  // The message is only a part of the expected error text, enough to show that the refusal names
  // the right cause.
  struct bad_case {
    std::string arguments, input, message;
  };
  // Some cases fix which fault is reported. A network without a handle must complain about the
  // handle, not about the settings file that does not exist, and w1 is well formed, so it fails
  // only when looked up in the empty home.
  const std::vector<bad_case> cases = {
      {"", "", "no command"},
      {"frobnicate", "", "unknown command"},
      {"create", "", "--name"},
      {"create --name A --bogus", "", "unknown argument"},
      {"create --name A --handle 'a/b'", "", "--handle"},
      {"create --name A --network /nonexistent", "", "--handle"},
      {"import --name A", "abandon abandon\n", "recovery phrase"},
      {"show --wallet ../x", "", "--wallet"},
      {"approve --timeout soon", "", "--timeout"},
      {"lock --wallet w1", "", "no such wallet"},
  };
  for (const auto& c : cases) {
    const run_result r = run_keldra(c.arguments, c.input);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
  }
  // A run that succeeds shows that the program itself starts, so the refusals above come from
  // their arguments.
  EXPECT_EQ(run_keldra("--help").exit_code, 0);
}

TEST(KeldraProgram, AnswersConnectRequests) {
  test_support::temp_home home;
  const json alice = last_line(run_keldra("import --name Alice", abandon_phrase + "\n").out);
  const std::string folder = keldra::data_folder() + "/connect";
  // The request is written before the program starts, and write_text creates the connect folder on
  // the way.
  test_support::write_text(folder + "/w1.req.json", R"({"app":"Quorvane","id":"w1"})");

  const run_result approved = run_keldra("approve --timeout 5");
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  const json reply = json::parse(test_support::read_text(folder + "/w1.rep.json"));
  // Compares the whole object, so an extra field in the reply fails as well as a missing one.
  EXPECT_EQ(reply, (json{{"ok", true}, {"wallet_id", alice["id"]}}));

  // An answered request is not answered again; the next one is refused.
  test_support::write_text(folder + "/w2.req.json", R"({"app":"Quorvane","id":"w2"})");
  // The request for w1 is still in the folder as far as the test is concerned, so deny has to pick
  // w2 by itself; the last comparison shows that the first reply did not change.
  ASSERT_EQ(run_keldra("deny --timeout 5").exit_code, 0);
  EXPECT_EQ(json::parse(test_support::read_text(folder + "/w2.rep.json")), (json{{"ok", false}}));
  EXPECT_EQ(json::parse(test_support::read_text(folder + "/w1.rep.json")), reply);

  // Both requests have their replies by now, so this run waits out its limit, kept to one second,
  // and must fail.
  const run_result none = run_keldra("approve --timeout 1");
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("no connect request"), std::string::npos);
}

TEST(KeldraProgram, RegistersTheHandleWithTheLocalNetwork) {
  test_support::temp_home home;
  // The network has to be up before the import, which registers the handle during its run.
  test_support::localnet_fixture net;
  const run_result r = run_keldra("import --name Alice --handle alice --network '" + net.settings_file + "'",
                                  abandon_phrase + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json alice = last_line(r.out);
  const auto id = net.get(net.host_url("/api/bsvalias/id/alice@veltrio.test"));
  // Stops here on another status, so that an error page is shown as text and not handed to the
  // JSON parser.
  ASSERT_EQ(id.status, 200) << id.body;
  EXPECT_EQ(json::parse(id.body)["pubkey"], alice["identity_pub"]);
  // The handle has to lead to both keys: the identity key in the first lookup, the payment address
  // in this one. The address is searched for in the body, so the shape of the reply stays open.
  const auto address = net.get(net.host_url("/api/bsvalias/address/alice@veltrio.test"));
  EXPECT_NE(address.body.find(alice["main_address"].get<std::string>()), std::string::npos) << address.body;
}

}  // namespace
