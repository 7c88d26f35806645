// The connect handshake with Keldra, seen from the phone: request files, reading replies, raising or starting
// Keldra, what an approval loads, and what a disconnect leaves behind. Keldra's replies are written here in the
// test's own process; the same handshake against the real keldra program is in tests/e2e.
#include "identity/connect.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "identity/app_binding.hpp"
#include "identity/keldra.hpp"
#include "platform/files.hpp"
#include "platform/json_access.hpp"
#include "platform/programs.hpp"
#include "support/keldra_fixture.hpp"
#include "wallet/coin_state.hpp"
#include "support/temp_home.hpp"
#include "support/wallet_state_check.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace keldra = test_support::keldra;

const std::string instance = "/opt/Quorvane";
const std::string instance_key = "_opt_quorvane";

// The time frozen_clock reports, in milliseconds. It is read only while a test has installed that
// clock, and it lets the test know in advance which request ids will be tried.
std::int64_t frozen_ms = 0;
std::int64_t frozen_clock() { return frozen_ms; }

// Gives each test a temporary home with the phone already in app mode and nothing bound. Tests
// play Keldra's part by putting reply files into connect_folder, often from inside the
// connect_wait hook, which runs where connect_wallet would otherwise sleep between reads.
struct connect : ::testing::Test {
  test_support::temp_home home;
  std::string connect_folder;
  void SetUp() override {
    // Must come before start_app_mode, since reset() turns app mode off again and restores the
    // default names.
    reset();
    identity::start_app_mode(identity::phone_app_name, instance);
    connect_folder = keldra::data_folder() + "/connect";
  }
  void TearDown() override { reset(); }
  static void reset() {
    // Held across the whole reset, so the wiped values and the cleared id change together;
    // wipe_wallet_state is called with the lock already taken.
    auto lock = wallet::lock_wallet();
    identity::wipe_wallet_state();
    wallet::bound_wallet_id.clear();
    identity::app_mode = false;
    identity::app_name = identity::default_app_name;
    identity::instance_name = ".";
    // The hooks hold lambdas that refer to locals of a test, so they must be gone once that test
    // has ended.
    identity::test_hooks::connect_wait = nullptr;
    identity::test_hooks::connect_request_clock_ms = nullptr;
    identity::test_hooks::executable_path.clear();
  }
  // Takes the wallet lock itself. Tests that already hold the lock read bound_wallet_id directly
  // instead.
  static std::string bound() {
    auto lock = wallet::lock_wallet();
    return wallet::bound_wallet_id;
  }
  // Goes through bind_wallet, so the bind file is written along with the id in memory. Tests count
  // on both, for instance when they expect bind_file_wallet() to still give wOld after an
  // unanswered request.
  static void bind_in_memory(const std::string& id) {
    identity::bind_wallet(id);
  }
  std::string bind_path() const { return keldra::bind_folder() + "/" + instance_key + ".json"; }
  // Gives an empty string when there is no bind file, which no accepted wallet id can be confused
  // with.
  std::string bind_file_wallet() const {
    auto bind = keldra::read_bind_file(instance_key);
    return bind ? platform::string_or(*bind, "wallet_id") : std::string();
  }
  // Request ids waiting in the connect folder, as Keldra sees them.
  std::vector<std::string> requests() const {
    std::vector<std::string> ids;
    for (const std::string& name : keldra::folder_entries(connect_folder)) {
      const std::string suffix = identity::connect_request_suffix;
      // Replies and other files are passed over, and a name that is nothing but the suffix is no
      // request. For "w1800000000001.req.json" the last 9 of 23 characters are the suffix and the
      // first 14 are the id.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ids.push_back(name.substr(0, name.size() - suffix.size()));
    }
    return ids;
  }
  // Answers the newest waiting request as Keldra does: the reply appears whole under its name.
  void answer_newest(const std::string& reply_text) const {
    // The last id is taken as the newest: ids are "w" and 13 digits of a clock, so in a list
    // sorted by name the latest comes last.
    const auto ids = requests();
    // Guards back() against an empty list. A fatal assertion leaves only this function, so the
    // calling hook returns and connect_wallet goes on.
    ASSERT_FALSE(ids.empty()) << "no request to answer";
    std::string error;
    ASSERT_TRUE(platform::replace_file(connect_folder + "/" + ids.back() + ".rep.json", reply_text, 0600, error))
        << error;
  }
};

TEST_F(connect, WritesAnUnansweredRequestUnderAFreshId) {
  const auto before = std::chrono::system_clock::now();
  const std::string id = identity::write_connect_request();
  // Thirteen digits are a time in milliseconds. The check is fatal because the id is used to build
  // the path read next.
  ASSERT_TRUE(std::regex_match(id, std::regex("w[0-9]{13}"))) << id;
  const std::string path = connect_folder + "/" + id + ".req.json";
  const std::string text = test_support::read_text(path);
  const json request = json::parse(text);
  EXPECT_EQ(request["app"], "Quorvane");
  EXPECT_EQ(request["id"], id);
  EXPECT_EQ(request["instance"], instance);
  EXPECT_FALSE(request["exe"].get<std::string>().empty());
  const auto ts = request["ts"].get<std::int64_t>();
  // The request's ts counts whole seconds, unlike the id, which counts milliseconds. The five
  // seconds of leeway cover rounding and a slow machine.
  EXPECT_NEAR(static_cast<double>(ts),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()),
              5.0);
  // The keys are app, exe, id, instance and ts, and no others.
  EXPECT_EQ(request.size(), 5u);
  EXPECT_EQ(text, request.dump(2)) << "keys in byte order, indent 2, no trailing line feed";
  EXPECT_EQ(test_support::file_mode(path), 0600);
  EXPECT_EQ(keldra::folder_entries(connect_folder).size(), 1u) << "no temporary file is left";
  // Polling before there is an answer reports that and must not be taken for a refusal.
  EXPECT_EQ(identity::poll_connect_reply(id), "pending");
}

TEST_F(connect, NeverReusesAnIdThatAnEarlierRunLeftFilesFor) {
  // The clock stands still (or went back): a crashed run left an approved reply for the id this moment gives,
  // and a request for the next one.
  frozen_ms = 1'800'000'000'000;
  // With the clock held still, only a search for a free id can tell one request from the next.
  identity::test_hooks::connect_request_clock_ms = frozen_clock;
  test_support::write_text(connect_folder + "/w1800000000000.rep.json", R"({"ok": true, "wallet_id": "wOther"})");
  test_support::write_text(connect_folder + "/w1800000000001.req.json", R"({"id": "w1800000000001"})");

  // The clock gives ...000, which has a reply file, and ...001 has a request file, so the first
  // free id is ...002. The second call starts from the same moment, finds ...002 taken by the
  // first, and gets ...003.
  const std::string first = identity::write_connect_request();
  const std::string second = identity::write_connect_request();
  EXPECT_EQ(first, "w1800000000002");
  EXPECT_EQ(second, "w1800000000003") << "two requests of one millisecond still differ";
  // Had the id ...000 been used again, this poll would have found the old approval and bound
  // wOther.
  EXPECT_EQ(identity::poll_connect_reply(first), "pending");
  EXPECT_EQ(bound(), "") << "the earlier run's approval binds nothing";
  EXPECT_EQ(test_support::read_text(connect_folder + "/w1800000000001.req.json"), R"({"id": "w1800000000001"})")
      << "another run's files are not touched";
}

TEST_F(connect, ReadsOnlyAWholeWellFormedReplyAndRemovesItAfter) {
  struct reply_case {
    const char* what;
    const char* reply;  // nullptr: no reply file
    const char* status;
    const char* bound_after;
  };
  // Only a whole object with the boolean true under "ok" approves. A wallet id may be missing,
  // which keeps the binding, but one that is present and unusable turns the approval into a
  // refusal.
  const reply_case cases[] = {
      {"no reply yet", nullptr, "pending", "wOld"},
      {"approved with a wallet", R"({"ok": true, "wallet_id": "wNew"})", "ok", "wNew"},
      {"approved without a wallet keeps the binding", R"({"ok": true})", "ok", "wOld"},
      {"approved with CR LF line ends", "{\r\n  \"ok\": true,\r\n  \"wallet_id\": \"wNew\"\r\n}", "ok", "wNew"},
      {"refused", R"({"ok": false, "wallet_id": "wNew"})", "denied", "wOld"},
      {"no ok at all", R"({"wallet_id": "wNew"})", "denied", "wOld"},
      {"ok is not a boolean", R"({"ok": "true", "wallet_id": "wNew"})", "denied", "wOld"},
      {"not an object", R"([true])", "denied", "wOld"},
      {"still being written", R"({"ok": true, "wallet)", "denied", "wOld"},
      {"empty", "", "denied", "wOld"},
      {"wallet id is a number", R"({"ok": true, "wallet_id": 7})", "denied", "wOld"},
      {"wallet id leaves its folder", R"({"ok": true, "wallet_id": "../wNew"})", "denied", "wOld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have bound wNew, so each case starts again from wOld, in memory and in
    // the file.
    bind_in_memory("wOld");
    const std::string id = identity::write_connect_request();
    ASSERT_FALSE(id.empty());
    if (c.reply != nullptr) test_support::write_text(connect_folder + "/" + id + ".rep.json", c.reply);
    EXPECT_EQ(identity::poll_connect_reply(id), c.status);
    EXPECT_EQ(bound(), c.bound_after);
    EXPECT_EQ(bind_file_wallet(), c.bound_after);
    // The empty reply counts as answered, because its file exists; only a null pointer stands for
    // no file.
    const bool answered = c.reply != nullptr;
    // Any reply ends the exchange and takes its request with it, even one that cannot be parsed. A
    // pending request has to stay, or Keldra would have nothing to answer.
    EXPECT_EQ(platform::file_exists(connect_folder + "/" + id + ".req.json"), !answered);
    EXPECT_FALSE(platform::file_exists(connect_folder + "/" + id + ".rep.json"));
    // Clears up after the pending case; for the others the file is already gone.
    platform::remove_file(connect_folder + "/" + id + ".req.json");
  }
  // These ids do not have the form of a request id. The second would lead out of the connect
  // folder, so neither may be used to build a path.
  EXPECT_EQ(identity::poll_connect_reply(""), "denied");
  EXPECT_EQ(identity::poll_connect_reply("../binds/x"), "denied");
}

TEST_F(connect, AnApprovalReplacesTheLoadedWalletInOneStep) {
  const std::string first = keldra::create_wallet("First");
  bind_in_memory(first);
  {
    auto lock = wallet::lock_wallet();
    ASSERT_TRUE(wallet::load_wallet());
    // Fills in the fields that loading alone leaves empty, so that the check below covers the
    // whole state.
    test_support::fill_wallet_state_for_test();  // plus coins and spent marks of the first wallet
  }
  const std::string id = identity::write_connect_request();
  // No wallet wSecond exists. The poll binds the id without loading the wallet, so an empty state
  // is the right result here.
  test_support::write_text(connect_folder + "/" + id + ".rep.json", R"({"ok": true, "wallet_id": "wSecond"})");
  // Noted before the poll; the counter must have moved afterwards, so that code holding the
  // earlier value can tell that the wallet has changed.
  const auto generation = wallet::wallet_generation.load();
  ASSERT_EQ(identity::poll_connect_reply(id), "ok");
  // Taken only after the poll has returned, then kept so that the id and the leftovers are seen in
  // one state.
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(wallet::bound_wallet_id, "wSecond");
  EXPECT_EQ(test_support::wallet_state_leftovers(), std::vector<std::string>{})
      << "nothing of the first wallet stays beside the second wallet's id";
  EXPECT_GT(wallet::wallet_generation.load(), generation);
}

TEST_F(connect, WhatAnApprovalLoads) {
  struct approval_case {
    const char* what;
    // A function rather than an id, so that the wallet is made when its case runs and not while
    // the table is being built.
    std::function<std::string()> make_wallet;  // the id Keldra approves
    const char* result;
    bool connected;
  };
  const approval_case cases[] = {
      {"a sealed HD wallet", [] { return keldra::create_wallet("A"); }, "success", true},
      {"a plain HD wallet", [] { return keldra::create_wallet("A", keldra::wallet_form::plain); }, "success", true},
      {"a wallet locked with a password",
       [] { return keldra::create_wallet("A", keldra::wallet_form::password_locked); },
       "error: This wallet is locked. Open it in Keldra.", false},
      {"a wallet of a single key",
       [] {
         return keldra::create_wallet(
             "A", keldra::wallet_form::sealed,
             json{{"priv", "0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d"}}.dump());
       },
       "error: approved, but the wallet is not an HD wallet.", false},
      {"a wallet whose file is gone", [] { return std::string("wGone"); },
       "error: approved, but the wallet would not load.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the wallet of the case before. If it were still connected, connect_wallet could
    // succeed without asking Keldra and the reply would never be used.
    identity::disconnect_wallet();
    const std::string wallet_id = c.make_wallet();
    // By the first wait connect_wallet has written its request, so the hook can answer it on the
    // same thread and the next read finds the reply.
    identity::test_hooks::connect_wait = [&](std::chrono::milliseconds) {
      answer_newest(json{{"ok", true}, {"wallet_id", wallet_id}}.dump());
    };
    EXPECT_EQ(identity::connect_wallet(), c.result);
    EXPECT_EQ(bound(), wallet_id) << "an approval binds, whether or not the wallet loads";
    EXPECT_EQ(bind_file_wallet(), wallet_id);
    // Being bound and being connected are separate: the locked, single-key and missing wallets
    // stay bound although no connection is made.
    EXPECT_EQ(wallet::wallet_connected(), c.connected);
    EXPECT_TRUE(requests().empty()) << "the answered request is gone";
  }
}

TEST_F(connect, ABoundHdWalletConnectsWithoutAskingKeldra) {
  const std::string hd = keldra::create_wallet("HD");
  bind_in_memory(hd);
  int waits = 0;
  identity::test_hooks::connect_wait = [&](std::chrono::milliseconds) { ++waits; };
  EXPECT_EQ(identity::connect_wallet(), "success");
  EXPECT_EQ(waits, 0);
  // Not even a request that was withdrawn again may show up: the folder must have no entries.
  EXPECT_TRUE(keldra::folder_entries(connect_folder).empty());

  // A bound wallet of a single key loads, but is no connection: Keldra is asked for another.
  identity::disconnect_wallet();
  const std::string single = keldra::create_wallet(
      "Single", keldra::wallet_form::sealed,
      json{{"priv", "0c28fca386c7a227600b2fe50b7cae11ec86d3bf1fbe471be89827e19d72aa1d"}}.dump());
  bind_in_memory(single);
  identity::test_hooks::connect_wait = [&](std::chrono::milliseconds) {
    // The counter is still 0 from the first half, so the first wait answers. Later waits would
    // answer nothing, since the request would be gone by then.
    if (++waits == 1) answer_newest(json{{"ok", true}, {"wallet_id", hd}}.dump());
  };
  EXPECT_EQ(identity::connect_wallet(), "success");
  EXPECT_EQ(waits, 1);
  // The approval replaced the single-key wallet as the bound one, and the HD wallet was loaded in
  // the same call.
  EXPECT_EQ(bound(), hd);
}

TEST_F(connect, RefusalAndSilenceLeaveEverythingAsItWas) {
  const std::string locked = keldra::create_wallet("Locked", keldra::wallet_form::password_locked);
  bind_in_memory(locked);  // bound, but it does not load: Connect asks Keldra
  {
    auto lock = wallet::lock_wallet();
    test_support::fill_wallet_state_for_test();
    // Without the main key the state no longer counts as connected, while the other values remain
    // to show whether a refusal disturbs them.
    wallet::main_priv.wipe_now();  // not loaded: values of a wallet are there, but Connect must ask Keldra
  }
  struct silence_case {
    const char* what;
    const char* reply;  // nullptr: Keldra never answers
    const char* result;
  };
  const silence_case cases[] = {
      {"refused", R"({"ok": false})", "error: connect denied in Keldra."},
      {"a reply that does not parse", "{\"ok\": tr", "error: connect denied in Keldra."},
      {"no answer", nullptr, "error: Keldra did not approve in time. Open Keldra.exe and try Connect again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::chrono::milliseconds> waits;
    identity::test_hooks::connect_wait = [&](std::chrono::milliseconds interval) {
      waits.push_back(interval);
      // With no reply set the hook returns at once, so the case that times out runs through all
      // its reads without really waiting.
      if (c.reply != nullptr) answer_newest(c.reply);
    };
    EXPECT_EQ(identity::connect_wallet(), c.result);
    // A refusal ends the loop after one wait. Silence uses up all 120, which at 500 ms each is a
    // limit of 60 seconds.
    EXPECT_EQ(waits.size(), c.reply != nullptr ? 1u : 120u) << "120 reads at most";
    EXPECT_EQ(waits.front(), 500ms);
    EXPECT_EQ(bound(), locked);
    EXPECT_EQ(bind_file_wallet(), locked);
    // Held until the end of this pass of the loop, so it is free again when the next case calls
    // connect_wallet.
    auto lock = wallet::lock_wallet();
    // This address and the single change coin below were put there by fill_wallet_state_for_test.
    EXPECT_EQ(wallet::main_address, "1main") << "the wallet state is untouched";
    EXPECT_EQ(wallet::change_coins.size(), 1u);
    EXPECT_TRUE(requests().empty()) << "a request nobody waits for is not left for Keldra";
  }
}

TEST_F(connect, ARequestThatCannotBeWrittenIsReported) {
  // Where the connect folder should be there is a file.
  std::error_code ec;
  // The error code form does not throw, and a folder that is not there yet is fine too.
  std::filesystem::remove_all(connect_folder, ec);
  // A plain file under the folder's name keeps the folder from being created, whatever rights the
  // test runs with.
  test_support::write_text(connect_folder, "not a folder");
  int waits = 0;
  identity::test_hooks::connect_wait = [&](std::chrono::milliseconds) { ++waits; };
  EXPECT_EQ(identity::write_connect_request(), "");
  EXPECT_EQ(identity::connect_wallet(), "error: could not write connect request.");
  // The failure is reported at once; waiting for a reply to a request that was never written would
  // only run into the time limit.
  EXPECT_EQ(waits, 0);
}

TEST_F(connect, OnlyAnAppConnects) {
  // SetUp has switched app mode on, so it is switched off here to act as the vault program.
  identity::app_mode = false;
  EXPECT_EQ(identity::connect_wallet(), "error: connect is for apps, not the Keldra vault.");
  EXPECT_TRUE(requests().empty());
}

TEST_F(connect, DisconnectForgetsTheBindingAndWipesEveryValue) {
  const std::string id = keldra::create_wallet("Alice");
  bind_in_memory(id);
  {
    auto lock = wallet::lock_wallet();
    ASSERT_TRUE(wallet::load_wallet());
    // Set by hand beside what load_wallet filled in, so the wipe has more than the loaded keys to
    // clear.
    wallet::spent_registry.spent_keys.insert(std::string(64, 'a') + ":1");
    wallet::last_broadcast_txid = std::string(64, 'c');
  }
  ASSERT_TRUE(platform::file_exists(bind_path()));
  // Called without the lock, which the block above has already released.
  EXPECT_EQ(identity::disconnect_wallet(), "success");
  EXPECT_FALSE(platform::file_exists(bind_path()));
  EXPECT_EQ(bound(), "");
  EXPECT_FALSE(wallet::wallet_connected());
  {
    // The inner scope gives the lock back before the state is filled again and disconnect_wallet
    // is called a second time.
    auto lock = wallet::lock_wallet();
    EXPECT_EQ(test_support::wallet_state_leftovers(), std::vector<std::string>{});
  }
  // The wallet itself and Keldra's registry are not touched.
  EXPECT_TRUE(platform::file_exists(keldra::wallet_path(id)));
  EXPECT_EQ(keldra::registered_ids(), std::vector<std::string>{id});

  // Nothing bound: still "success", and the state is wiped all the same.
  {
    auto lock = wallet::lock_wallet();
    test_support::fill_wallet_state_for_test();
  }
  EXPECT_EQ(identity::disconnect_wallet(), "success");
  auto lock = wallet::lock_wallet();
  EXPECT_EQ(test_support::wallet_state_leftovers(), std::vector<std::string>{});
}

TEST_F(connect, WipeKeepsTheBindingAndEmptiesEveryField) {
  auto lock = wallet::lock_wallet();
  wallet::bound_wallet_id = "wKept";
  test_support::fill_wallet_state_for_test();
  // Checked before the wipe, because an empty list afterwards proves something only if the helper
  // saw every field filled. The number changes when a field is added to that helper.
  ASSERT_EQ(test_support::wallet_state_leftovers().size(), 30u) << "every field was filled";
  // Called with the lock held, as in reset(). Unlike disconnect_wallet it leaves the binding
  // alone.
  identity::wipe_wallet_state();
  EXPECT_EQ(test_support::wallet_state_leftovers(), std::vector<std::string>{});
  EXPECT_EQ(wallet::bound_wallet_id, "wKept");
}

// A temporary XDG_RUNTIME_DIR for the raise socket.
struct runtime_folder {
  test_support::temp_folder folder;
  std::string saved;
  // Tells a variable that was not set from one set to an empty string, so that the destructor can
  // restore either.
  bool had = false;
  runtime_folder() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) {
      had = true;
      saved = v;
    }
    ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
  }
  // The body runs before the folder member is destroyed, so the variable stops pointing at the
  // folder before the folder goes away.
  ~runtime_folder() {
    if (had) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
};

TEST_F(connect, RaisesARunningKeldraThroughItsSocket) {
  runtime_folder runtime;
  const std::string path = runtime.folder.path + "/VeltrioKeldraShell.sock";
  // Makes sure the socket path lies in the temporary folder before anything is bound or sent
  // there.
  ASSERT_EQ(platform::raise_socket_path(identity::keldra_window_class), path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts as zeros and one byte is kept back, so the path always ends in a null.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  // A connection to a listening Unix socket is queued by the kernel before anyone accepts it, so
  // the request can be sent first and accepted afterwards on the same thread.
  EXPECT_TRUE(identity::bring_keldra_forward());
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char buffer[16] = {};
  std::size_t got = 0;
  // A stream may deliver the 6 bytes of "raise\n" in pieces, so reading goes on until all have
  // come or the peer closes or fails.
  while (got < 6) {
    const ssize_t n = ::recv(peer, buffer + got, sizeof buffer - 1 - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(buffer, got), "raise\n");
  ::close(peer);
  ::close(listener);

  // A socket file nobody listens on any more is no running Keldra.
  EXPECT_FALSE(platform::ask_program_to_raise(identity::keldra_window_class));
}

TEST_F(connect, StartsKeldraFoundBesideOrAboveTheProgram) {
  runtime_folder runtime;  // no Keldra listens there
  test_support::temp_folder install;
  const std::string bin = install.path + "/bin";
  std::filesystem::create_directories(bin);
  // Stands in for the program's own path. Only its folder matters to the search, so no quorvane
  // file is created.
  identity::test_hooks::executable_path = bin + "/quorvane";
  EXPECT_FALSE(identity::bring_keldra_forward()) << "nothing to start";

  // A keldra in the parent folder, started with the program's folder as its working folder.
  const std::string started = install.path + "/started";
  // The script writes under a temporary name and then renames it. The loop below looks only for
  // the file's presence and would otherwise be able to read it half written.
  test_support::write_text(install.path + "/keldra", "#!/bin/sh\npwd > '" + started + ".tmp'\nmv '" + started +
                                                         ".tmp' '" + started + "'\n");
  ::chmod((install.path + "/keldra").c_str(), 0700);
  EXPECT_TRUE(identity::bring_keldra_forward());
  // The script runs in a process of its own, so the result may come later. The loop waits at most
  // 500 times 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !platform::file_exists(started); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test_support::read_text(started), bin + "\n");

  // A file named keldra that cannot be run is not started.
  ::chmod((install.path + "/keldra").c_str(), 0600);
  // Now both places hold a keldra file, beside the program and above it, and neither may be
  // executed, so there is nothing left to start.
  test_support::write_text(bin + "/keldra", "not a program");
  ::chmod((bin + "/keldra").c_str(), 0600);
  EXPECT_FALSE(identity::bring_keldra_forward());
}

}  // namespace
