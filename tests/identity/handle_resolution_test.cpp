// Handle resolution against the local network: the order of the sources, which inputs make no request at all, what
// each endpoint's answer leads to, how names travel in the path, and the host role.
#include "identity/handle_resolution.hpp"

#include <gtest/gtest.h>

#include "identity/paymail_registry.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "wallet/wallet_document_fixture.hpp"

namespace {

using nlohmann::json;
using wallet_document_test::hd_document;
namespace known = wallet_document_test::known;
namespace keldra = test_support::keldra;

// Addresses of the sample wallet's other keys serve as somebody else's.
const std::string bob_address = known::account2_address_4;
const std::string carol_address = known::ord_address_3;

// Gives each test a loaded HD wallet and a local network on which the host already knows bob. The
// request counters run on through a test, so the expected numbers add up over all calls made so
// far.
struct resolution : wallet_document_test::wallet_home {
  test_support::localnet_fixture net;

  void SetUp() override {
    wallet_home::SetUp();
    bind_new_wallet(hd_document().dump());
    ASSERT_TRUE(load());
    net.register_handle("bob", signer_key(), bob_address);
  }
  static std::string signer_key() { return known::account2_pub_4; }
  std::uint64_t host() const { return net.requests("bsvalias_address"); }
  std::uint64_t resolver() const { return net.requests("resolver_address"); }
  // The path of the latest request on that route. The empty default covers a route entry that
  // lacks the member; value() throws when the entry itself is null, so call this after a request
  // has been made.
  std::string last_target(const std::string& route) const {
    return net.counters()["routes"][route].value("last_target", std::string());
  }
  static std::string resolve(const std::string& input, std::string& error) {
    return identity::resolve_recipient(input, error);
  }
  // Reads the role back from the registry file. An empty result means either no registry or no
  // role in it, and the tests treat the two alike.
  static std::string stored_role() {
    auto registry = keldra::read_paymail_registry();
    return registry ? registry->value("host_role", std::string()) : std::string();
  }
};

TEST_F(resolution, RegisteredHandleResolvesThroughTheServiceHost) {
  // Starts non-empty so that the check below proves a successful call clears it.
  std::string error = "x";
  EXPECT_EQ(resolve("$Bob ", error), bob_address);
  EXPECT_EQ(error, "");
  EXPECT_EQ(resolve("@bob@Veltrio.Test", error), bob_address);
  // The two spellings name the same handle, yet each call makes its own request: a resolved name
  // is not remembered. The resolver stays at zero because a usable answer from the host ends the
  // search.
  EXPECT_EQ(host(), 2u);
  EXPECT_EQ(resolver(), 0u);
  EXPECT_EQ(last_target("bsvalias_address"), "/api/bsvalias/address/bob@veltrio.test");
}

TEST_F(resolution, UnknownHandleAsksBothEndpointsAndNamesThePaymail) {
  std::string error;
  EXPECT_EQ(resolve("nobody", error), "");
  EXPECT_EQ(error, "could not resolve nobody@veltrio.test");
  // One request each: the resolver is asked after the host has failed to give an address, and
  // neither is tried twice.
  EXPECT_EQ(host(), 1u);
  EXPECT_EQ(resolver(), 1u);
  // Nothing answering at the resolver ends the same way.
  net.fault("resolver_address", {{"drop", true}});
  EXPECT_EQ(resolve("nobody", error), "");
  EXPECT_EQ(error, "could not resolve nobody@veltrio.test");
}

TEST_F(resolution, AddressesRegistryNamesAndForeignDomainsMakeNoRequest) {
  {
    // The registry claim is made under the wallet lock, and the inner block releases it before the
    // first resolve call.
    auto lock = wallet::lock_wallet();
    ASSERT_EQ(identity::claim_registry_name("carol", known::account2_pub_4, carol_address), "");
  }
  const struct {
    std::string input;
    std::string address;
    std::string error;
  } cases[] = {
      {known::main_address_7, known::main_address_7, ""},
      {"  " + known::main_address_7, known::main_address_7, ""},
      {"Carol", carol_address, ""},
      {"$carol@veltrio.test", carol_address, ""},
      {"bob@elsewhere.test", "", identity::resolve_error_foreign},
      {"bob@", "", identity::resolve_error_foreign},
      {"$", "", identity::resolve_error_empty},
      {"  @ ", "", identity::resolve_error_empty},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(resolve(c.input, error), c.address) << c.input;
    EXPECT_EQ(error, c.error) << c.input;
  }
  EXPECT_EQ(host() + resolver(), 0u);
}

TEST_F(resolution, WithoutAWalletNothingResolves) {
  // Undoes the wallet that SetUp loaded.
  wallet_document_test::reset_everything();
  std::string error;
  // Even a complete address, which needs no lookup, is refused without a wallet.
  EXPECT_EQ(resolve(known::main_address_7, error), "");
  EXPECT_EQ(error, identity::resolve_error_no_wallet);
  // Empty input is reported ahead of the missing wallet, so the order of these two checks is
  // visible to the caller.
  EXPECT_EQ(resolve("", error), "");
  EXPECT_EQ(error, identity::resolve_error_empty);
}

TEST_F(resolution, InvalidAnswersLeadOnToTheNextSource) {
  // A registry entry whose address fails its checksum leads on to the service host.
  std::string broken = bob_address;
  // Swaps the last character for a different one, whatever it was. Both a and b belong to the
  // Base58 alphabet, so it is the checksum that fails and not the character set.
  broken.back() = broken.back() == 'a' ? 'b' : 'a';
  // Writes the registry file directly, which puts in an address that did not pass through
  // claim_registry_name.
  test_support::write_text(keldra::paymail_registry_path(),
                           json{{"names", {{"bob", {{"pubkey", signer_key()}, {"address", broken}}}}}}.dump());
  std::string error;
  EXPECT_EQ(resolve("bob", error), bob_address);
  EXPECT_EQ(host(), 1u);

  net.register_handle("dave", known::main_pub, known::main_address, "", true, true);
  // Each body arrives with status 200, so it is the content that disqualifies it: an empty
  // address, a failed checksum, a number, text that is not JSON, and an array in place of an
  // object.
  const std::string bodies[] = {json{{"address", ""}}.dump(), json{{"address", broken}}.dump(),
                                json{{"address", 7}}.dump(), "not json", json::array({bob_address}).dump()};
  for (const auto& body : bodies) {
    // The fault is set anew in each pass because it spoils a single answer of the host.
    net.fault("bsvalias_address", {{"status", 200}, {"body", body}});
    EXPECT_EQ(resolve("dave", error), known::main_address) << body;
  }
  // Five spoiled answers lead to five resolver requests. The lookup of bob above added none, since
  // the host answered it properly.
  EXPECT_EQ(resolver(), std::size(bodies));
}

TEST_F(resolution, NamesTravelEncodedAndWithTheirCase) {
  std::string error;
  // Thirty characters beginning with 1 that fail the checksum are a name; the requests keep its case.
  const std::string not_an_address = "1AbCdEfGhIjKlMnOpQrStUvWxYz123";
  EXPECT_EQ(resolve(not_an_address, error), "");
  EXPECT_EQ(error, "could not resolve " + not_an_address + "@veltrio.test");
  EXPECT_EQ(last_target("resolver_address"), "/api/bsvalias/address/" + not_an_address + "@veltrio.test");

  const std::pair<std::string, std::string> cases[] = {
      {"a/b c", "a%2Fb%20c"}, {"..", ".."}, {"../../etc", "..%2F..%2Fetc"}, {"50%", "50%25"}, {"x\x01y", "x%01y"},
  };
  for (const auto& [name, encoded] : cases) {
    EXPECT_EQ(resolve(name, error), "") << name;
    EXPECT_EQ(last_target("bsvalias_address"), "/api/bsvalias/address/" + encoded + "@veltrio.test") << name;
    EXPECT_EQ(last_target("resolver_address"), "/api/bsvalias/address/" + encoded + "@veltrio.test") << name;
  }
}

TEST_F(resolution, HostRoleIsStoredFromTheQuotaAnswer) {
  // The role arrives capitalised and is stored in lower case.
  net.register_handle("me", known::identity_pub, known::main_address, "Architect");
  identity::refresh_host_role();
  EXPECT_EQ(stored_role(), "architect");
  EXPECT_EQ(net.requests("quota"), 1u);
  // The quota is asked for by the wallet's identity public key, not by its handle.
  EXPECT_EQ(net.counters()["routes"]["quota"]["last_target"], "/api/paymail/quota/" + known::identity_pub);

  // A failed request, or a role that is not a text, changes nothing.
  net.fault("quota", {{"status", 500}});
  // Each refresh uses up the fault set just before it, so the three bad answers are met one after
  // another while \"architect\" is stored.
  identity::refresh_host_role();
  net.fault("quota", {{"status", 200}, {"body", json{{"role", 5}}.dump()}});
  identity::refresh_host_role();
  net.fault("quota", {{"status", 200}, {"body", "no json"}});
  identity::refresh_host_role();
  EXPECT_EQ(stored_role(), "architect");

  // Any other word, or no role at all, removes it.
  net.register_handle("me", known::identity_pub, known::main_address, "admin");
  identity::refresh_host_role();
  EXPECT_EQ(stored_role(), "");
  // Stores a role again first; otherwise the last check would pass on a role that was already
  // gone.
  net.register_handle("me", known::identity_pub, known::main_address, "dev");
  identity::refresh_host_role();
  EXPECT_EQ(stored_role(), "dev");
  net.fault("quota", {{"status", 200}, {"body", json{{"pubkey", known::identity_pub}}.dump()}});
  identity::refresh_host_role();
  EXPECT_EQ(stored_role(), "");
}

}  // namespace
