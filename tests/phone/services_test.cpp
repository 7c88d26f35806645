// The seam between the phone and the engine's services: the engine's table is in force by default, operations the
// engine does not offer yet answer as failures (as does a connect without app mode), and a test's scripted
// stand-in takes their place and goes again.
#include <string>

#include <gtest/gtest.h>

#include "identity/connect.hpp"
#include "identity/record_signing.hpp"
#include "phone/services.hpp"
#include "support/fake_services.hpp"
#include "support/temp_home.hpp"
#include "wallet/call_coins.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/send.hpp"
#include "wallet/wallet_document.hpp"

namespace {

// Only position 0 is searched, so the text must begin with "error: " including the space; an empty
// string is no error.
bool is_error(const std::string& text) { return text.rfind("error: ", 0) == 0; }

TEST(PhoneServices, TheEngineTableIsInForceAndFailsWhatItCannotDo) {
  test_support::temp_home home;
  const phone::service_table& s = phone::services();
  // Compared by address, and as an ASSERT: with a scripted table still in force, the calls below
  // would test the wrong functions.
  ASSERT_EQ(&s, &phone::engine_services());
  EXPECT_EQ(s.load_wallet, &wallet::load_wallet);
  EXPECT_EQ(s.wallet_connected, &wallet::wallet_connected);
  EXPECT_EQ(s.start_app_mode, &identity::start_app_mode);
  EXPECT_EQ(s.sign_record, &identity::sign_record);
  EXPECT_EQ(s.verify_record, &identity::verify_record);
  EXPECT_EQ(s.connect_wallet, &identity::connect_wallet);
  EXPECT_EQ(s.disconnect_wallet, &identity::disconnect_wallet);
  EXPECT_EQ(s.send_to_address, &wallet::send_to_address);
  EXPECT_EQ(s.send_phone_payload, &wallet::send_phone_payload);
  EXPECT_EQ(s.count_ready_coins, &wallet::count_ready_coins);
  EXPECT_EQ(s.prepare_call_coins, &wallet::prepare_call_coins);
  EXPECT_FALSE(s.wallet_connected()) << "no wallet in a fresh data folder";

  // Without a wallet nothing looks like a success.
  EXPECT_EQ(s.send_to_address("1x", 5, ""), wallet::no_wallet_loaded_text);
  EXPECT_EQ(s.send_phone_payload("1x", "payload", true, ""), wallet::wallet_not_connected_text);
  EXPECT_EQ(s.prepare_call_coins(), wallet::wallet_not_connected_text);
  // This process has not registered itself as an app of the wallet, so there is nothing to ask Keldra for.
  const bool app_mode_before = identity::app_mode.exchange(false);
  // With app_mode false the call gives this fixed text. The exchange kept the flag's earlier value
  // for the end of the test.
  EXPECT_EQ(s.connect_wallet(), identity::connect_error_not_app);
  EXPECT_EQ(s.count_ready_coins(), 0);
  EXPECT_EQ(s.get_wallet_balance(), -1) << "no wallet";
  EXPECT_EQ(s.pki_pubkey("alice", "alice@veltrio.test"), "");
  std::string error, pub, sig;
  EXPECT_EQ(s.resolve_recipient("alice", error), "");
  EXPECT_FALSE(error.empty());
  // Starts filled, so the emptiness check below shows that a failed call clears the key instead of
  // leaving the caller an old one.
  platform::secret_string key("stale");
  EXPECT_FALSE(s.identity_private_key(key, error));
  EXPECT_TRUE(key.empty());
  EXPECT_FALSE(s.sign_with_identity("m", pub, sig, error));
  nlohmann::json record = {{"protocol", "VL-Phone"}};
  EXPECT_FALSE(s.sign_record(record, error));
  EXPECT_FALSE(s.verify_record(record));
  // One contact is already in the list for the same reason: a listing that fails must empty it,
  // not leave it looking like a result.
  std::vector<phone::contact> contacts{{"bob", ""}};
  EXPECT_TRUE(is_error(s.list_contacts(contacts)));
  EXPECT_TRUE(contacts.empty());
  EXPECT_TRUE(is_error(s.add_contact("bob", "")));
  EXPECT_TRUE(is_error(s.remove_contact("bob")));
  EXPECT_EQ(s.own_paymail(), "");
  EXPECT_EQ(s.get_main_address(), "");
  EXPECT_EQ(s.greet_address(), "");
  // Neither of these two calls returns anything to check; the test asks only that they come back
  // without a wallet.
  s.ensure_paymail_alias();
  s.refresh_wallet_status(true);
  EXPECT_EQ(s.disconnect_wallet(), "success") << "a disconnect with nothing bound still succeeds";
  // app_mode belongs to the whole process, so later tests would see the change. The one ASSERT
  // above comes before the exchange, so a failed check cannot skip this line.
  identity::app_mode = app_mode_before;
}

TEST(PhoneServices, AScriptedStandInTakesTheirPlaceForItsScope) {
  {
    test_support::fake_services_scope scope;
    test_support::fake().payload_replies = {"hold: waiting for a confirmed coin"};
    test_support::fake().pki_keys["alice"] = std::string(66, 'a');
    const phone::service_table& s = phone::services();
    ASSERT_NE(&s, &phone::engine_services());

    // Takes the single scripted reply, and the text comes back unchanged.
    EXPECT_EQ(s.send_phone_payload("1dest", "one", false, ""), "hold: waiting for a confirmed coin");
    EXPECT_EQ(s.send_phone_payload("1dest", "two", true, "1second"), "success: " + std::string(63, '0') + "1 2");
    EXPECT_EQ(s.pki_pubkey("Alice", "alice@veltrio.test"), std::string(66, 'a'));
    EXPECT_EQ(s.add_contact("bob", "first"), "success");
    // Adding a handle again replaces its note: the list below holds one contact, with the note
    // "second".
    EXPECT_EQ(s.add_contact("bob", "second"), "success");
    std::vector<phone::contact> contacts;
    EXPECT_EQ(s.list_contacts(contacts), "");
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].note, "second");
    EXPECT_EQ(s.disconnect_wallet(), "success");
    EXPECT_FALSE(s.wallet_connected());

    const auto& f = test_support::fake();
    ASSERT_EQ(f.payloads.size(), 2u);
    EXPECT_EQ(f.payloads[1].payload, "two");
    EXPECT_TRUE(f.payloads[1].careful);
    EXPECT_EQ(f.payloads[1].second_address, "1second");
    // One entry for each call through the table, repeats and plain queries included, in call
    // order. A call added above needs its entry here.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"send_phone_payload", "send_phone_payload", "pki_pubkey", "add_contact",
                                                 "add_contact", "list_contacts", "disconnect_wallet",
                                                 "wallet_connected"}));
  }
  // Leaving the block put the engine's table back.
  EXPECT_EQ(&phone::services(), &phone::engine_services());
  // A new scope starts from a fresh script.
  test_support::fake_services_scope again;
  EXPECT_TRUE(test_support::fake().calls.empty());
  EXPECT_TRUE(phone::services().wallet_connected());
}

}  // namespace
