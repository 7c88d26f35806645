// Transactions the wallet engine builds and signs are taken by the local network's independent checks, at the
// payment builder's fee rate, and a signature the wallet made for other outputs is not.
#include <gtest/gtest.h>

#include "crypto.hpp"
#include "independent_signer.hpp"
#include "ledger.hpp"
#include "wallet/transaction.hpp"

namespace {

// Each owner draws a random key when it is constructed, so alice, bob and payee differ from run to
// run. address() and hash() copy the same key hash into the local network's type and into the
// wallet's type, which lets a coin funded through one side be spent through the other.
struct owner {
  signer::key key = signer::key::random();
  std::string address() const {
    localnet::hash160 h;
    auto b = key.h160();
    std::copy(b.begin(), b.end(), h.begin());
    return localnet::address_of(h);
  }
  wallet::hash160_bytes hash() const {
    wallet::hash160_bytes h;
    auto b = key.h160();
    std::copy(b.begin(), b.end(), h.begin());
    return h;
  }
  std::string priv_hex() const { return signer::hex(signer::bytes(key.secret.begin(), key.secret.end())); }
  std::string pub_hex() const { return signer::hex(key.pubkey); }
};

wallet::tx_input wallet_input(const owner& o, const std::string& txid, std::int32_t vout, std::int64_t sats) {
  wallet::tx_input in;
  in.txid = txid;
  in.vout = vout;
  in.satoshis = sats;
  in.height = 1001;
  in.priv = platform::secret_string(o.priv_hex());
  in.pub = o.pub_hex();
  in.hash160 = o.hash();
  return in;
}

// Each signature is made over the whole input and output lists, so both have to be final before
// the call. The loop stops at the first failure and leaves the later inputs unsigned.
bool sign_all(std::vector<wallet::tx_input>& inputs, const std::vector<wallet::tx_output>& outputs) {
  for (auto& in : inputs)
    if (!wallet::sign_input(in, inputs, outputs, in.hash160, std::string_view(in.priv.data(), in.priv.size()), in.pub))
      return false;
  return true;
}

TEST(LocalnetWithWalletTransactions, WalletBuiltPaymentIsAccepted) {
  localnet::ledger chain;
  chain.config.fee_rate = 100;  // the payment builder's own rate
  const std::int64_t now = 1'700'000'000;
  owner alice, bob, payee;
  std::string error;
  std::string coin_a = localnet::faucet(chain, alice.address(), 30'000, now, error);
  std::string coin_b = localnet::faucet(chain, bob.address(), 1'000, now, error);
  // An empty transaction id is how a failed funding shows; going on with one would only fail
  // later, at the signature or the submission.
  ASSERT_FALSE(coin_a.empty() || coin_b.empty()) << error;

  std::vector<wallet::tx_input> inputs = {wallet_input(alice, coin_a, 0, 30'000), wallet_input(bob, coin_b, 0, 1'000)};
  // A zero byte and OP_RETURN open a data output. The text is pushed behind them, and the output
  // carries 0 satoshis.
  wallet::bytes memo = {0x00, 0x6a};
  const std::string text = R"({"protocol":"VL-Phone","type":"toll"})";
  wallet::push_script_data(memo, wallet::bytes(text.begin(), text.end()));
  std::vector<wallet::tx_output> outputs = {{70, wallet::p2pkh_script(payee.hash())}, {0, memo}};
  // The builder sizes the fee before signing; the signed transaction must not come out larger.
  std::int64_t fee = wallet::fee_for_size(static_cast<std::int64_t>(wallet::serialize_tx(inputs, outputs, true).size()), 100);
  // The two coins add up to 31'000. The first fee covers two outputs; the change output makes the
  // transaction longer, so the size is measured again with it in place. An amount has a fixed
  // width, so correcting it afterwards does not change the size.
  outputs.push_back({31'000 - 70 - fee, wallet::p2pkh_script(alice.hash())});
  fee = wallet::fee_for_size(static_cast<std::int64_t>(wallet::serialize_tx(inputs, outputs, true).size()), 100);
  outputs.back().satoshis = 31'000 - 70 - fee;
  ASSERT_TRUE(sign_all(inputs, outputs));
  wallet::bytes raw = wallet::serialize_tx(inputs, outputs, false);
  ASSERT_LE(raw.size(), wallet::serialize_tx(inputs, outputs, true).size());

  auto r = localnet::submit_transaction(chain, localnet::bytes(raw.begin(), raw.end()), now);
  ASSERT_EQ(r.kind, localnet::verdict::accepted) << r.reason;
  EXPECT_EQ(r.txid, wallet::txid_of(raw));
  auto paid = localnet::unconfirmed_unspent(chain, payee.address());
  ASSERT_EQ(paid.size(), 1u);
  EXPECT_EQ(paid[0].value, 70u);

  // Signatures made for some outputs do not carry over to others.
  std::string coin_c = localnet::faucet(chain, alice.address(), 30'000, now, error);
  std::vector<wallet::tx_input> spend = {wallet_input(alice, coin_c, 0, 30'000)};
  ASSERT_TRUE(sign_all(spend, {{29'000, wallet::p2pkh_script(payee.hash())}}));
  // Signed for an output of 29'000 but serialized with 29'500. The coin and the payee's script are
  // unchanged, so the amount alone is what the signature no longer matches.
  wallet::bytes forged = wallet::serialize_tx(spend, {{29'500, wallet::p2pkh_script(payee.hash())}}, false);
  auto refused = localnet::submit_transaction(chain, localnet::bytes(forged.begin(), forged.end()), now);
  EXPECT_EQ(refused.kind, localnet::verdict::bad_signature) << refused.reason;
}

}  // namespace
