// The own greeting with the fake wallet and fake sound, and the greeting search against the local network, whose
// request counters show which lists and documents were asked for: the candidate lists and their fallbacks, the
// checks a candidate must pass, recording, sending, playing and deleting.
#include "phone/greetings.hpp"

#include <chrono>
#include <thread>

#include "phone/audio/capture_buffer.hpp"
#include "phone/audio/codec.hpp"
#include "phone/voice_sender.hpp"
#include "phone/web_client.hpp"
#include "phone/audio/audio_fixture.hpp"
#include "phone_call_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "wallet/address.hpp"

namespace {

using nlohmann::json;
using phone_test::call_fixture;

// The posting helper and the expected request targets both build on this prefix, so a change here
// has to match the routes of the local network.
const std::string woc = "/v1/bsv/main";
// The record button's caption as the card would set it from the last post since the mark; empty when none.
std::size_t caption_mark = 0;
// The loop overwrites the caption, so the last matching post wins; posts with another message or
// to another window are passed over. A mark beyond the end of the list, as after the list was
// emptied, restarts the scan at 0.
std::string posted_record_caption() {
  const std::vector<test_support::recorded_post> posts = test_support::recorded_posts();
  std::string caption;
  for (std::size_t i = caption_mark < posts.size() ? caption_mark : 0; i < posts.size(); ++i) {
    if (posts[i].message == phone::msg_record_caption && posts[i].window == test_support::recorder_card_window) {
      caption = phone::record_button_caption(posts[i].wparam);
    }
  }
  return caption;
}
// Moves the mark to the end and erases nothing: earlier posts stop counting, but the recorded list
// stays whole.
void forget_posted_captions() { caption_mark = test_support::recorded_posts().size(); }

// Every test gets new random keys, so its greeting address starts without payments made by other
// tests. The payer signs the transactions; the greeting key signs nothing and serves for its
// address alone.
struct greetings : call_fixture {
  test_support::localnet_fixture net;
  signer::key payer = signer::key::random();
  signer::key greet_key = signer::key::random();
  std::string greet_address;

  // The phone and wallet globals outlive a test, so whatever one test changes must be put back
  // here or in TearDown. The wallet lock is released before the state mutex is taken, so the two
  // are not held together.
  void SetUp() override {
    call_fixture::SetUp();
    test_support::install_fake_sound();
    test_support::fake_sound_set_speakers({audio_test::speaker("s", "Speakers")});
    audio_test::reset_audio_globals();
    phone::close_host_session();
    phone::backoff_deadline = 0;
    phone::app_running = false;  // the beep is not waited for
    forget_posted_captions();
    greet_address = wallet::address_from_pubkey(signer::hex(greet_key.pubkey));
    test_support::fake().greet_address = greet_address;
    test_support::fake().main_address = "1BobPays";
    {
      auto lock = wallet::lock_wallet();
      wallet::paymail_alias = "bob";
      wallet::wallet_is_hd = true;
      wallet::identity_pub = own_pub;
    }
    std::lock_guard lock(phone::state_mutex);
    phone::greet_on = false;
    phone::greet_audio.clear();
  }
  // Undoes this fixture's own setup first and leaves the base class for last, the reverse of
  // SetUp.
  void TearDown() override {
    audio_test::reset_audio_globals();
    test_support::remove_fake_sound();
    phone::close_host_session();
    phone::backoff_deadline = 0;
    {
      auto lock = wallet::lock_wallet();
      wallet::paymail_alias.clear();
      wallet::identity_pub.clear();
    }
    call_fixture::TearDown();
  }
  std::string payer_address() const { return wallet::address_from_pubkey(signer::hex(payer.pubkey)); }
  // A transaction paying the greeting address with data in its second output.
  // Without data: a plain payment of one satoshi.
  std::string pay_greeting_address(const std::string& data) {
    // The coin holds 50,000 satoshis and the outputs take 1 + 0 + 45,000, which leaves 4,999 as
    // the fee, with or without the data output.
    signer::coin coin{net.fund(payer_address(), 50'000), 0, 50'000, payer};
    std::vector<signer::payment> outputs = {{signer::p2pkh(signer::hash160(greet_key.pubkey)), 1}};
    if (!data.empty()) outputs.push_back({signer::data_output(data), 0});
    outputs.push_back({signer::p2pkh(payer.h160()), 45'000});
    signer::bytes raw = signer::build_signed({coin}, outputs);
    test_support::http_reply sent = net.post(net.chain_url(woc + "/tx/raw"), json{{"txhex", signer::hex(raw)}}.dump());
    EXPECT_EQ(sent.status, 200) << sent.body;
    // The id is computed from the signed bytes, not read from the reply. A refused transaction
    // fails the expectation above, but the test still goes on with its id.
    return signer::txid_of(raw);
  }
  // Builds a record that differs from a good one just in what the caller varies. An empty codec
  // leaves the member out instead of storing an empty string, which is how a record without a
  // codec is made.
  static std::string greeting_payload(const std::string& key, const std::string& audio, const std::string& codec,
                                      const std::string& kind = "greet") {
    json record = {{"protocol", "VL-Phone"}, {"type", "vp"},     {"location", "vphone"}, {"kind", kind},
                   {"handle", "bob"},         {"actor", "bob"},   {"secs", 1},            {"ts", 1'800'000'000},
                   {"pubkey", key},           {"sig", "x"},       {"audio", phone::base64_encode(audio)}};
    if (!codec.empty()) record["codec"] = codec;
    // A record of another kind still holds the quoted word greet, so a plain text search would
    // take it for a greeting; reading the kind member tells them apart.
    if (kind != "greet") record["note"] = "greet";
    return record.dump();
  }
  // Plants the host's listing in place of its real one for count requests. With the default of
  // one, a test that searches repeatedly has to plant it again before each search.
  void list_on_host(const std::vector<std::string>& txids, int count = 1) {
    net.fault("oi_txids", {{"status", 200}, {"body", json{{"txids", txids}}.dump()}, {"count", count}});
  }
  // Puts the shared state where a recording would have left it, without running the worker. The
  // default start time of 1 means the beep has ended long ago; 0 stands for a beep still sounding.
  static void set_recording(std::string tape, std::int32_t secs, std::int64_t started_at = 1) {
    std::lock_guard lock(phone::state_mutex);
    phone::call_state = phone::call_recording_greeting;
    phone::message_tape = std::move(tape);
    phone::recorded_secs = secs;
    phone::call_started_at = started_at;
    phone::message_sending = false;
  }
  // Returns a copy read under the lock, so it must not be called while the caller holds
  // state_mutex.
  static std::int32_t state() {
    std::lock_guard lock(phone::state_mutex);
    return phone::call_state;
  }
  static std::size_t payload_count() {
    std::lock_guard lock(test_support::fake_mutex());
    return test_support::fake().payloads.size();
  }
};

TEST(greeting_candidates, RepliesOfEveryShapeGiveAtMostTheListingLimit) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  json many = json::array();
  for (std::size_t i = 0; i < phone::greeting_listing_limit + 4; ++i) {
    const std::string n = std::to_string(i);
    // Pads the number to 64 characters, for example 62 times d followed by 12, so the entries are
    // distinct and have the length of a txid.
    many.push_back(std::string(64 - n.size(), 'd') + n);
  }
  struct row {
    const char* what;
    json reply;
    std::vector<std::string> expected;
  };
  // Two rows look alike but differ: elements that are neither strings nor objects are skipped and
  // reading goes on, while an object whose txid is the number 5 ends the reply, so the valid b
  // behind it is lost.
  const std::vector<row> rows = {
      {"array of strings", json::array({a, b}), {a, b}},
      {"txids member", {{"txids", {a}}}, {a}},
      {"result of objects", {{"result", {{{"tx_hash", a}}, {{"txid", b}}, {{"other", c}}}}}, {a, b}},
      {"tx_hash before txid", json::array({{{"tx_hash", a}, {"txid", b}}}), {a}},
      {"txids not an array: result", {{"txids", "x"}, {"result", {c}}}, {c}},
      {"63 and 65 characters", json::array({std::string(63, 'a'), std::string(65, 'a'), b}), {b}},
      {"other elements skipped", json::array({1, nullptr, json::array({a}), c}), {c}},
      {"a txid that is no string ends the reply", json::array({a, {{"txid", 5}}, b}), {a}},
      {"nothing usable", {{"error", "busy"}}, {}},
      {"a number", 7, {}},
  };
  for (const row& r : rows) {
    // collect_txids appends to the list it is given, so each row needs an empty one.
    std::vector<std::string> list;
    phone::collect_txids(list, r.reply);
    EXPECT_EQ(list, r.expected) << r.what;
  }
  std::vector<std::string> list;
  phone::collect_txids(list, many);
  EXPECT_EQ(list.size(), phone::greeting_listing_limit);
  // The last entry kept is the one at the limit's position, so the surplus is cut from the end and
  // the reply's order is preserved.
  EXPECT_EQ(list.back(), many[phone::greeting_listing_limit - 1].get<std::string>());
  phone::collect_txids(list, json::array({a}));
  EXPECT_EQ(list.size(), phone::greeting_listing_limit) << "a full list takes no more";
}

TEST_F(greetings, TheFirstCandidateThatPassesEveryCheckIsTheGreeting) {
  const std::string other = signer::hex(signer::key::random().pubkey);
  const std::string gsm65(65, 'g'), gsm650(650, 'h');
  // Each of the first four payments fails for one reason: a foreign key, another kind, too little
  // audio for its codec, and data that is no JSON. Were two faults combined in one record, a check
  // that stopped working could go unnoticed.
  const std::string wrong_key = pay_greeting_address(greeting_payload(other, gsm650, "gsm"));
  const std::string wrong_kind = pay_greeting_address(greeting_payload(own_pub, gsm650, "gsm", "greeting"));
  const std::string short_ima = pay_greeting_address(greeting_payload(own_pub, std::string(100, 'i'), "ima"));
  const std::string not_json = pay_greeting_address("{\"greet\" but no record");
  const std::string good = pay_greeting_address(greeting_payload(own_pub, gsm65, ""));
  const std::string later = pay_greeting_address(greeting_payload(own_pub, gsm650, "gsm"));
  // The good record is fifth, behind the four that fail, and another valid one follows it. That
  // gives exactly five document requests: fewer would mean a candidate was skipped, six that the
  // search ran on after its hit.
  list_on_host({wrong_key, wrong_kind, short_ima, not_json, good, later});
  net.reset_counters();
  std::string codec = "unset";
  // The records carry the key as own_pub spells it, so asking with the upper-case form shows that
  // the comparison ignores case.
  std::string upper = own_pub;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(phone::fetch_greeting(greet_address, upper, &codec), gsm65);
  EXPECT_EQ(codec, "gsm") << "a missing codec is gsm";
  EXPECT_EQ(net.requests("oi_txids"), 1u);
  EXPECT_EQ(net.requests("oi_tx"), 5u) << "the later candidate is not fetched";
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 0u);
  EXPECT_EQ(net.requests("woc_tx"), 0u);

  // An ima greeting of 160 bytes passes; the codec goes to the caller.
  const std::string ima = pay_greeting_address(greeting_payload(own_pub, std::string(160, 'i'), "ima"));
  // The 100-byte record comes first and is refused again, so the result must come from the
  // 160-byte one.
  list_on_host({short_ima, ima});
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub, &codec), std::string(160, 'i'));
  EXPECT_EQ(codec, "ima");

  // The wallet's verdict on the record counts too.
  list_on_host({good});
  // This transaction passed above with its key and audio unchanged, so the verdict alone makes the
  // difference.
  test_support::fake().records_verify = false;
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), "");
}

// The sources are asked in a fixed order: the host's list, the unconfirmed history, then the full
// history. A later one is asked just when those before it gave no candidate, which the expected
// request counts of each row show.
TEST_F(greetings, EmptyListsFallBackToTheExplorersHistories) {
  const std::string gsm(130, 'g');
  const std::string txid = pay_greeting_address(greeting_payload(own_pub, gsm, "gsm"));
  struct row {
    const char* what;
    bool host_empty, unconfirmed_empty, confirmed_empty;
    std::uint64_t unconfirmed_asked, confirmed_asked;
    bool found;
  };
  const std::vector<row> rows = {
      {"host lists it", false, false, false, 0, 0, true},
      {"unconfirmed history", true, false, false, 1, 0, true},
      {"full history", true, true, false, 1, 1, true},
      {"nowhere", true, true, true, 1, 1, false},
  };
  for (const row& r : rows) {
    // A planted reply that was not asked for stays in place. The first row, for example, leaves
    // its histories untouched, and they would otherwise answer in the next row.
    net.clear_faults();
    net.reset_counters();
    if (r.host_empty) list_on_host({});
    else list_on_host({txid});
    // Without this fault the local network answers for itself and lists the payment, which is not
    // mined in this test.
    if (r.unconfirmed_empty) net.fault("woc_unconfirmed_history", {{"status", 200}, {"body", "[]"}, {"count", 1}});
    // Since the payment is unmined, the full history has to be planted in both cases, either empty
    // or naming the txid.
    if (r.confirmed_empty) net.fault("woc_history", {{"status", 200}, {"body", "[]"}, {"count", 1}});
    else net.fault("woc_history", {{"status", 200}, {"body", json::array({{{"tx_hash", txid}}}).dump()}, {"count", 1}});
    EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), r.found ? gsm : "") << r.what;
    EXPECT_EQ(net.requests("oi_txids"), 1u) << r.what;
    EXPECT_EQ(net.requests("woc_unconfirmed_history"), r.unconfirmed_asked) << r.what;
    EXPECT_EQ(net.requests("woc_history"), r.confirmed_asked) << r.what;
  }
}

TEST_F(greetings, DocumentsWithoutOutputsComeFromTheExplorer) {
  const std::string gsm(65, 'g');
  const std::string txid = pay_greeting_address(greeting_payload(own_pub, gsm, "gsm"));
  list_on_host({txid});
  // The reply is valid JSON with status 200 but has no outputs, so the search has to judge the
  // content and not just the status before it turns to the explorer.
  net.fault("oi_tx", {{"status", 200}, {"body", R"({"txid":"x"})"}, {"count", 1}});
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), gsm);
  EXPECT_EQ(net.requests("oi_tx"), 1u);
  EXPECT_EQ(net.requests("woc_tx"), 1u);
}

TEST_F(greetings, RepliesTheGuardedParserRefusesCountAsNoReply) {
  const std::string gsm(65, 'g');
  const std::string txid = pay_greeting_address(greeting_payload(own_pub, gsm, "gsm"));
  // One hundred nested empty arrays are well-formed JSON, so the depth is the sole reason for a
  // refusal.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // A listing that nests too deep gives no candidate: the explorer's history is asked instead.
  net.fault("oi_txids", {{"status", 200}, {"body", R"({"txids":[")" + txid + R"("],"pad":)" + deep + "}"}, {"count", 1}});
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), gsm);
  // The refused listing named the right txid. Had it been accepted, the greeting would have been
  // found without this request.
  EXPECT_EQ(net.requests("woc_unconfirmed_history"), 1u);
  // A document that nests too deep is no document: the explorer's is used.
  list_on_host({txid});
  net.fault("oi_tx", {{"status", 200}, {"body", R"({"vout":[],"pad":)" + deep + "}"}, {"count", 1}});
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), gsm);
  EXPECT_EQ(net.requests("woc_tx"), 1u);
}

TEST_F(greetings, PaymentsWithoutAGreetingDoNotHideIt) {
  const std::string gsm(130, 'g');
  pay_greeting_address(greeting_payload(own_pub, gsm, "gsm"));
  // Anyone may pay a satoshi to the greeting address; more of those than the search looks at closely, newer than
  // the greeting, and mined with it.
  for (std::size_t i = 0; i < phone::greeting_candidate_limit + 4; ++i) pay_greeting_address("");
  net.mine();
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), gsm);
  EXPECT_EQ(net.requests("oi_txids"), 1u);
  EXPECT_EQ(net.requests("oi_tx"), phone::greeting_candidate_limit + 5) << "one look at each, newest first";
  EXPECT_EQ(net.requests("woc_tx"), 0u);

  // Transactions that might be a greeting but are not one still count: the closer looks stay bounded.
  for (std::size_t i = 0; i < phone::greeting_candidate_limit; ++i)
    pay_greeting_address(greeting_payload(own_pub, gsm, "gsm", "greeting"));
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), "");
  EXPECT_EQ(net.requests("oi_tx"), phone::greeting_candidate_limit);
}

TEST_F(greetings, OnlyEightCandidatesAreTriedAndOnlyTxidsRequested) {
  // The first two have the wrong length. The third has exactly 64 characters, 3 + 61, so a length
  // check alone lets it through and its characters must be checked as well.
  std::vector<std::string> listed = {std::string(63, 'a'), std::string(65, 'a'), "../" + std::string(61, 'a')};
  // Sixty-two zeros, an a and a digit make 64 hex characters. The digit wraps after ten, so the
  // last two entries repeat the first two; the limit is reached before them.
  for (int i = 0; i < 12; ++i) listed.push_back(std::string(62, '0') + "a" + static_cast<char>('0' + (i % 10)));
  list_on_host(listed);
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub), "");
  // Eight transactions that neither source knows are tried; the candidate that is no txid is never put into a
  // path and uses up no try.
  EXPECT_EQ(net.requests("oi_tx"), phone::greeting_candidate_limit);
  EXPECT_EQ(net.requests("woc_tx"), phone::greeting_candidate_limit);

  // An address from a published record is one path segment, whatever it holds.
  for (const auto& [address, segment] : std::vector<std::pair<std::string, std::string>>{
           {"1Ab?x=1#f", "1Ab%3Fx%3D1%23f"}, {"..", "%2E%2E"}}) {
    net.reset_counters();
    // An empty host list forces the step to the explorer, whose path carries the address.
    list_on_host({});
    EXPECT_EQ(phone::fetch_greeting(address, own_pub), "");
    EXPECT_EQ(net.requests("woc_unconfirmed_history"), 1u) << address;
    // Compares the target as it was sent: ? = and # become %3F, %3D and %23. The dots of .. are
    // encoded too, since a bare .. would mean one step up the path.
    EXPECT_EQ(net.counters()["routes"]["woc_unconfirmed_history"].value("last_target", std::string()),
              woc + "/address/" + segment + "/unconfirmed/history");
  }

  // An empty address and a key one character short both end the search before any request goes
  // out.
  net.reset_counters();
  EXPECT_EQ(phone::fetch_greeting("", own_pub), "");
  EXPECT_EQ(phone::fetch_greeting(greet_address, own_pub.substr(1)), "");
  EXPECT_EQ(net.requests("oi_txids"), 0u);
}

TEST_F(greetings, SendingTheGreeting) {
  struct row {
    const char* what;
    std::string tape;
    std::int32_t secs;
    std::string reply;  // empty: the fake's success
    bool signing_works;
    bool host_takes_it;
    std::string status;
    int sent_secs;  // 0: nothing sent
  };
  const std::string tape(650, 'g');
  // A host that does not publish the record still counts as saved, because the payment went
  // through. Held and failed payments do hand over a payload, so sent_secs is 3 there although
  // nothing is kept. A recording of 0 seconds is sent as 1.
  const std::vector<row> rows = {
      {"published", tape, 7, "", true, true, "Greeting saved.", 7},
      {"seconds still 0", tape, 0, "", true, true, "Greeting saved.", 1},
      {"host refuses the record", tape, 3, "", true, false, "Greeting saved. The paymail host has not published it yet.", 3},
      {"held payment", tape, 3, "hold: waiting for a confirmed coin", true, true, "The greeting did not send.", 3},
      {"failed payment", tape, 3, "error: broadcast failed", true, true, "The greeting did not send.", 3},
      {"signing fails", tape, 3, "", false, true, "Connect Keldra", 0},
      {"nothing recorded", "", 0, "", true, true, "No greeting recorded.", 0},
  };
  for (const row& r : rows) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::greet_on = false;
      phone::greet_audio.clear();
    }
    {
      // Payloads and scripted replies are cleared for each row, so the count of one below belongs
      // to this row.
      std::lock_guard lock(test_support::fake_mutex());
      test_support::fake().payloads.clear();
      test_support::fake().payload_replies.clear();
      if (!r.reply.empty()) test_support::fake().payload_replies.push_back(r.reply);
      test_support::fake().signing_works = r.signing_works;
    }
    net.clear_faults();
    if (r.host_takes_it) {
      net.fault("phone_publish", {{"status", 200}, {"body", R"({"ok":true})"}, {"content_type", "application/json"}});
    } else {
      net.fault("phone_publish", {{"status", 200}, {"body", R"({"ok":false})"}, {"content_type", "application/json"}});
    }
    set_recording(r.tape, r.secs);
    phone::send_greeting();
    EXPECT_EQ(status(), r.status) << r.what;
    EXPECT_EQ(state(), phone::call_idle) << r.what;
    // True for both texts that begin with the saved message, so the refused publication is checked
    // like a full success.
    const bool saved = r.status.rfind("Greeting saved.", 0) == 0;
    {
      std::lock_guard lock(phone::state_mutex);
      EXPECT_EQ(phone::greet_on, saved) << r.what;
      EXPECT_EQ(phone::greet_audio, saved ? r.tape : "") << r.what;
      // The tape is emptied whatever the outcome, so a failed greeting has to be recorded again.
      EXPECT_TRUE(phone::message_tape.empty());
      // The flag stays set after a saved greeting and is false after the other outcomes. Starting
      // the next recording clears it, as StartingARecording checks.
      EXPECT_EQ(phone::message_sending, saved) << r.what;
    }
    EXPECT_EQ(posted_record_caption(), "Record Greeting") << r.what;
    // Without this, a row that posted no caption would pass on the caption of the row before.
    forget_posted_captions();
    if (r.sent_secs == 0) {
      EXPECT_EQ(payload_count(), 0u) << r.what;
      continue;
    }
    // Must be an ASSERT, because front() below is undefined on an empty list.
    ASSERT_EQ(payload_count(), 1u) << r.what;
    const test_support::sent_payload sent = test_support::fake().payloads.front();
    EXPECT_EQ(sent.destination, greet_address);
    EXPECT_FALSE(sent.careful);
    EXPECT_EQ(sent.second_address, platform::current_network().phone_service_address);
    const json record = json::parse(sent.payload);
    EXPECT_EQ(record["secs"], r.sent_secs) << r.what;
    EXPECT_EQ(record["kind"], "greet");
    EXPECT_EQ(record["codec"], "gsm");
    EXPECT_EQ(record["handle"], "bob");
    EXPECT_EQ(record["pay"], "1BobPays");
    EXPECT_EQ(record["location"], "vphone");
    EXPECT_EQ(record["audio"], phone::base64_encode(r.tape));
    // The json type sorts its keys, so parsing and dumping returns the same text just when the
    // payload was already sorted and without spaces.
    EXPECT_EQ(record.dump(), sent.payload) << "compact, keys in byte order";
  }
  // Only in state 5, and only once.
  set_recording(tape, 2);
  {
    std::lock_guard lock(phone::state_mutex);
    // Has to follow set_recording, which clears this flag. The second send must then leave both
    // the payloads and the state alone.
    phone::message_sending = true;
  }
  test_support::fake().payloads.clear();
  phone::send_greeting();
  EXPECT_EQ(payload_count(), 0u);
  EXPECT_EQ(state(), phone::call_recording_greeting);
}

// Four things hand a recording over: stop during the beep, stop while recording, ten seconds of
// audio, or ten seconds on the clock. The sends column means that the state went back to idle, not
// that a payload left; the first row has nothing to send.
TEST_F(greetings, TheSenderThreadHandsTheGreetingOver) {
  std::string held_back;
  struct row {
    const char* what;
    std::int64_t started_ago;  // -1: the beep has not ended
    bool stop;
    std::int32_t secs;
    bool sends;
  };
  const std::vector<row> rows = {
      {"stop during the beep", -1, true, 0, true},
      {"still beeping", -1, false, 0, false},
      {"recording", 3, false, 3, false},
      {"stop pressed", 3, true, 3, true},
      {"ten seconds recorded", 3, false, 10, true},
      {"ten seconds passed", 10, false, 4, true},
  };
  for (const row& r : rows) {
    // The lengths come out as whole blocks of 65 bytes: 3 seconds give 65 * 25 * 3 / 5 = 975
    // bytes, or 15 blocks.
    set_recording(r.secs > 0 ? std::string(65 * 25 * r.secs / 5, 'g') : "", r.secs,
                  r.started_ago < 0 ? 0 : phone::unix_time() - r.started_ago);
    // set_recording does not touch this flag, so every row sets it and none inherits a stop.
    phone::stop_recording = r.stop;
    {
      std::lock_guard lock(phone::state_mutex);
      // Cleared so that a status left by an earlier row cannot satisfy the check below.
      phone::status_text.clear();
    }
    phone::audio_sender_tick(held_back);
    EXPECT_EQ(state() == phone::call_idle, r.sends) << r.what;
    if (r.started_ago < 0 && r.stop) {
      EXPECT_EQ(status(), "No greeting recorded.");
    }
  }
}

TEST_F(greetings, StartingARecording) {
  // The failures first, each before anything changes.
  test_support::fake().connected = false;
  phone::record_greeting_worker();
  EXPECT_EQ(status(), "Connect Keldra, with a published handle.");
  test_support::fake().connected = true;
  test_support::fake().greet_address.clear();
  phone::record_greeting_worker();
  EXPECT_EQ(status(), "Connect Keldra, with a published handle.");
  test_support::fake().greet_address = greet_address;
  test_support::fake_sound_set_microphone(false);
  phone::record_greeting_worker();
  EXPECT_EQ(status(), "This phone needs a microphone.");
  test_support::fake_sound_set_microphone(true);
  // Missing speakers give the same message as a missing microphone, so the microphone is restored
  // first to test this case by itself.
  test_support::fake_sound_set_speakers({});
  phone::record_greeting_worker();
  EXPECT_EQ(status(), "This phone needs a microphone.");
  test_support::fake_sound_set_speakers({audio_test::speaker("s", "Speakers")});
  audio_test::set_call_state(phone::call_connected);
  phone::record_greeting_worker();
  EXPECT_EQ(state(), phone::call_connected) << "a call under way is left alone";
  audio_test::set_call_state(phone::call_idle);

  // Captions are posted to this window, and posted_record_caption counts no other.
  phone::card_hwnd = test_support::recorder_card_window;
  {
    std::lock_guard lock(phone::state_mutex);
    // Leftovers of an earlier recording, together with the stop flag below: if the worker kept
    // them, the new recording would begin with old audio or end at once.
    phone::message_sending = true;
    phone::message_tape = "old";
  }
  phone::stop_recording = true;
  phone::record_greeting_worker();
  EXPECT_EQ(status(), "Recording the greeting.");
  EXPECT_EQ(posted_record_caption(), "Stop");
  EXPECT_TRUE(phone::audio::mic_active);
  std::lock_guard lock(phone::state_mutex);
  EXPECT_EQ(phone::call_state, phone::call_recording_greeting);
  // With app_running false the worker does not wait for the beep, so the start time is already set
  // when it returns.
  EXPECT_EQ(phone::call_started_at, phone::unix_time());
  EXPECT_FALSE(phone::message_sending);
  EXPECT_FALSE(phone::stop_recording);
  EXPECT_TRUE(phone::message_tape.empty());
  EXPECT_EQ(phone::audio::capture_resume_at.load(), phone::tick_ms());
}

TEST_F(greetings, PlayingTheOwnGreeting) {
  ASSERT_TRUE(phone::audio::gsm_codec_open());
  audio_test::set_call_state(phone::call_connected);
  phone::play_own_greeting_worker();
  EXPECT_EQ(status(), "Hang up before playing the greeting.");
  audio_test::set_call_state(phone::call_idle);
  // Idle, with no local audio and greet_on false, there is nothing to play and nothing to search
  // for.
  phone::play_own_greeting_worker();
  EXPECT_EQ(status(), "No recording made.");

  const std::string gsm(650, '\x11');
  {
    std::lock_guard lock(phone::state_mutex);
    phone::greet_audio = gsm;
  }
  net.reset_counters();
  phone::play_own_greeting_worker();
  EXPECT_EQ(status(), "Playing the greeting.");
  EXPECT_TRUE(phone::audio::playback_playing);
  {
    std::lock_guard lock(phone::audio::audio_mutex);
    EXPECT_FALSE(phone::audio::play_queue.empty());
  }
  EXPECT_EQ(net.requests("oi_txids"), 0u) << "the local copy needs no search";

  // Published but not kept here: found on the chain and kept.
  {
    std::lock_guard lock(phone::state_mutex);
    phone::greet_audio.clear();
    // The flag without the audio means published but not held locally, which sends the worker to
    // the search.
    phone::greet_on = true;
  }
  // All three lists are planted empty, so the search fails at its last source and the worker
  // reports that the greeting did not load.
  list_on_host({});
  net.fault("woc_unconfirmed_history", {{"status", 200}, {"body", "[]"}, {"count", 1}});
  net.fault("woc_history", {{"status", 200}, {"body", "[]"}, {"count", 1}});
  phone::play_own_greeting_worker();
  EXPECT_EQ(status(), "The greeting did not load.");
  const std::string txid = pay_greeting_address(greeting_payload(own_pub, gsm, "gsm"));
  list_on_host({txid});
  phone::play_own_greeting_worker();
  EXPECT_EQ(status(), "Playing the greeting.");
  {
    std::lock_guard lock(phone::state_mutex);
    EXPECT_EQ(phone::greet_audio, gsm);
  }

  // An IMA greeting plays as IMA every time: it is not kept as the store's (GSM) greeting.
  const std::string ima(320, '\x07');
  {
    std::lock_guard lock(phone::state_mutex);
    phone::greet_audio.clear();
  }
  const std::string ima_txid = pay_greeting_address(greeting_payload(own_pub, ima, "ima"));
  // The second pass must search again; one request in each pass proves that the first play stored
  // nothing. The lock at the end of the body is released before the worker runs again.
  for (int play = 0; play < 2; ++play) {
    list_on_host({ima_txid});
    net.reset_counters();
    phone::play_own_greeting_worker();
    EXPECT_EQ(status(), "Playing the greeting.") << play;
    EXPECT_EQ(net.requests("oi_txids"), 1u) << play;
    std::lock_guard lock(phone::state_mutex);
    EXPECT_TRUE(phone::greet_audio.empty()) << play;
  }
}

TEST_F(greetings, DeletingTheGreeting) {
  audio_test::set_call_state(phone::call_recording_greeting);
  phone::delete_greeting();
  EXPECT_EQ(status(), "Stop the greeting first.");
  audio_test::set_call_state(phone::call_idle);
  net.reset_counters();
  phone::delete_greeting();
  EXPECT_EQ(status(), "No recording made.");

  struct row {
    bool on;
    std::string audio;
  };
  // Either the published flag or the local audio is enough for a deletion, so both are tried alone
  // and then together.
  for (const row& r : {row{true, ""}, row{false, "kept"}, row{true, "kept"}}) {
    {
      std::lock_guard lock(phone::state_mutex);
      phone::greet_on = r.on;
      phone::greet_audio = r.audio;
    }
    // Read before the call, since the publishing thread may already have sent its request when
    // delete_greeting returns.
    const std::uint64_t before = net.requests("phone_publish");
    phone::delete_greeting();
    EXPECT_EQ(status(), "Recording deleted.");
    {
      std::lock_guard lock(phone::state_mutex);
      EXPECT_FALSE(phone::greet_on);
      EXPECT_TRUE(phone::greet_audio.empty());
    }
    // The withdrawal is published on its own thread; wait for it (bounded) so that it ends inside the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (net.requests("phone_publish") == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(net.requests("phone_publish"), before + 1);
  }
  // The counters were reset before the deletion that found nothing, so the total of three covers
  // that call as well as the three rows.
  EXPECT_EQ(net.requests("phone_publish"), 3u) << "nothing was published when there was nothing to delete";
}

}  // namespace
