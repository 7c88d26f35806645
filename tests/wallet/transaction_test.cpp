/*
 * Checks how wallet transactions are serialised, priced, signed and parsed, against bytes put
 * together here by hand. The helpers make consistent inputs and scripts, and a separate builder
 * computes the signature digest, so a signature is never judged by the engine's own hash alone. In
 * the full path, inputs are signed first, then serialised, parsed and written back to the same
 * bytes. Signing has to come before the final serialising, which writes each unlocking script as
 * it is stored in the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/transaction.hpp"
#include "crypto_test_helpers.hpp"

namespace {

using crypto_test::byte_vector;
using crypto_test::hex;
using crypto_test::unhex;

// In printed order, and different when its bytes are reversed, so a forgotten reversal shows.
const std::string funding_txid = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";

// Test keys (the first three BIP-39 vector seeds, cut to 32 bytes; all below the group order).
const std::string test_keys[] = {
    "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e5349553",
    "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6f",
    "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30",
};

// SHA-256 and then RIPEMD-160 over the key's raw bytes, not its hex text. It uses the test
// helpers, which keeps the expected scripts independent of the wallet's own hashing.
wallet::hash160_bytes hash_of(const std::string& pub_hex) {
  const auto pub = unhex(pub_hex);
  const auto digest = crypto_test::ripemd160_of_sha256(pub.data(), pub.size());
  wallet::hash160_bytes out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// The standard pay-to-public-key-hash script: three bytes, the 20-byte hash and two more bytes, 25
// in all. That is the script length the serialising test writes.
byte_vector p2pkh(const wallet::hash160_bytes& hash) {
  byte_vector script = {0x76, 0xa9, 0x14};
  script.insert(script.end(), hash.begin(), hash.end());
  script.push_back(0x88);
  script.push_back(0xac);
  return script;
}

// The public key is derived from the private key and the hash from the public key, so the three
// agree; a test that wants a mismatch passes other values to sign_input. The txid is taken as
// given, which lets tests pass malformed ones.
wallet::tx_input make_input(const std::string& txid, std::int32_t vout, std::int64_t sats, const std::string& key) {
  wallet::tx_input in;
  in.txid = txid;
  in.vout = vout;
  in.satoshis = sats;
  in.height = 100;
  in.priv = platform::secret_string(key);
  EXPECT_TRUE(wallet::pubkey_from_privkey(key, in.pub));
  in.hash160 = hash_of(in.pub);
  return in;
}

// Lowest byte first: 0x01020304 in four bytes is 04 03 02 01. The size must not exceed 8, as a
// shift by 64 or more is undefined.
void append_le(byte_vector& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Txids are printed in the reverse of the byte order used inside a transaction.
byte_vector reversed(const std::string& txid) {
  const auto b = unhex(txid);
  return byte_vector(b.rbegin(), b.rend());
}

TEST(SerializeTx, OneInputOneOutputInBothModes) {
  std::vector<wallet::tx_input> inputs = {make_input(funding_txid, 0x01020304, 5000, test_keys[0])};
  inputs[0].script_sig = {0xde, 0xad};  // ignored in sizing mode
  // The amount needs five bytes, so cutting it to 32 bits would show, and its bytes all differ, so
  // a wrong order would too.
  const wallet::tx_output out{0x0102030405, p2pkh(inputs[0].hash160)};

  byte_vector expected = {0x01, 0x00, 0x00, 0x00, 0x01};
  const auto prev = reversed(funding_txid);
  expected.insert(expected.end(), prev.begin(), prev.end());
  append_le(expected, 0x01020304, 4);
  // Offset 41: version 4, input count 1, previous hash 32 and output index 4. The sizing check
  // below edits the script length at this place.
  const std::size_t script_at = expected.size();
  expected.push_back(0x00);
  append_le(expected, 0xffffffff, 4);
  expected.push_back(0x01);
  append_le(expected, 0x0102030405, 8);
  expected.push_back(25);
  expected.insert(expected.end(), out.script.begin(), out.script.end());
  append_le(expected, 0, 4);

  std::vector<wallet::tx_input> unsigned_inputs = inputs;
  unsigned_inputs[0].script_sig.clear();
  const auto normal = wallet::serialize_tx(unsigned_inputs, {out}, false);
  // 4 + 1 for version and input count, 41 for the input with an empty script, 1 for the output
  // count, 34 for the output and 4 for the lock time.
  EXPECT_EQ(normal.size(), 85u);
  EXPECT_EQ(hex(normal), hex(expected));

  byte_vector sized = expected;
  // Sizing mode writes the length 107 (0x6b) and that many zero bytes in place of the script,
  // whatever script_sig holds: 85 + 107 = 192.
  sized[script_at] = 0x6b;
  sized.insert(sized.begin() + static_cast<long>(script_at) + 1, 107, 0x00);
  const auto sizing = wallet::serialize_tx(inputs, {out}, true);
  EXPECT_EQ(sizing.size(), 192u);
  EXPECT_EQ(hex(sizing), hex(sized));

  // A written unlocking script appears in normal mode as its length and bytes.
  const auto with_script = wallet::serialize_tx(inputs, {out}, false);
  ASSERT_EQ(with_script.size(), 87u);
  EXPECT_EQ(hex(byte_vector(with_script.begin() + 41, with_script.begin() + 44)), "02dead");
}

TEST(SerializeTx, SizingModeFollowsTheFixedSizes) {
  struct size_case {
    std::size_t inputs;
    std::size_t outputs;
  };
  for (const auto c : {size_case{1, 1}, size_case{2, 3}, size_case{7, 2}, size_case{1, 0}, size_case{0, 1}}) {
    std::vector<wallet::tx_input> inputs;
    for (std::size_t i = 0; i < c.inputs; ++i) inputs.push_back(make_input(funding_txid, 1, 1000, test_keys[0]));
    const std::vector<wallet::tx_output> outputs(c.outputs, wallet::tx_output{546, p2pkh({})});
    // One input and one output come to 10 + 148 + 34 = 192. The sum is linear only while both
    // counts are below 253, because each count then takes one byte.
    EXPECT_EQ(wallet::serialize_tx(inputs, outputs, true).size(),
              wallet::tx_frame_size + c.inputs * wallet::sizing_input_size + c.outputs * wallet::p2pkh_output_size)
        << c.inputs << " inputs, " << c.outputs << " outputs";
  }
}

TEST(SerializeTx, AnyMalformedTxidGivesNothing) {
  const std::string malformed[] = {
      funding_txid.substr(0, 62),
      funding_txid.substr(0, 63),
      funding_txid.substr(0, 63) + "g",
      funding_txid + "00",
      "",
  };
  for (const auto& bad : malformed) {
    // The bad txid is tried first, in the middle and last, so output already written for good
    // inputs must be dropped as well: the result is empty, never a partial transaction.
    for (std::size_t position = 0; position < 3; ++position) {
      std::vector<wallet::tx_input> inputs(3, make_input(funding_txid, 0, 1000, test_keys[0]));
      inputs[position].txid = bad;
      const std::vector<wallet::tx_output> outputs = {{1000, p2pkh({})}};
      EXPECT_TRUE(wallet::serialize_tx(inputs, outputs, false).empty()) << bad << " at " << position;
      EXPECT_TRUE(wallet::serialize_tx(inputs, outputs, true).empty()) << bad << " at " << position;
    }
  }
  // Upper-case digits are as good as lower-case ones.
  std::vector<wallet::tx_input> upper = {make_input(funding_txid, 0, 1000, test_keys[0])};
  const auto lower_result = wallet::serialize_tx(upper, {}, false);
  for (auto& c : upper[0].txid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(wallet::serialize_tx(upper, {}, false), lower_result);
}

TEST(SerializeTx, CountsAreCompactSizeIntegers) {
  struct count_case {
    std::size_t count;
    std::string written;
  };
  // 252 is the largest count that fits one byte; from 253 on, fd and two bytes, low byte first,
  // are used: 300 is 0x012c, written fd 2c 01.
  for (const auto& c : {count_case{252, "fc"}, count_case{253, "fdfd00"}, count_case{300, "fd2c01"}}) {
    const std::size_t count = c.count;
    std::vector<wallet::tx_input> inputs(count, make_input(funding_txid, 0, 1000, test_keys[0]));
    const auto raw = wallet::serialize_tx(inputs, {}, false);
    // Skips the four version bytes; two hex digits stand for one byte, hence the halved length.
    EXPECT_EQ(hex(byte_vector(raw.begin() + 4, raw.begin() + 4 + static_cast<long>(c.written.size() / 2))),
              c.written);
    wallet::raw_tx parsed;
    ASSERT_TRUE(wallet::parse_tx(raw, parsed));
    EXPECT_EQ(parsed.inputs.size(), count);
  }
}

TEST(FeeForSize, RoundsUpToWholeSatoshis) {
  struct fee_case {
    std::int64_t size;
    std::int64_t rate;
    std::int64_t fee;
  };
  // The rate is per 1000 bytes and the result is rounded up: 192 * 100 / 1000 = 19.2 gives 20. A
  // size of zero or less costs 1 even at rate zero, while a real size at rate zero costs nothing.
  // A product too large for 64 bits is held at the maximum instead of wrapping.
  const fee_case cases[] = {
      {192, 100, 20}, {1, 100, 1}, {0, 100, 1}, {-5, 100, 1}, {1000, 1, 1}, {1001, 1, 2},
      {10, 100, 1},   {2000, 100, 200}, {2001, 100, 201}, {0, 0, 1}, {500, 0, 0},
      {INT64_MAX, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wallet::fee_for_size(c.size, c.rate), c.fee) << c.size << " bytes at " << c.rate;
  }
}

// The preimage of one input, written out from the rules independently of the engine.
std::array<std::uint8_t, 32> expected_digest(const std::vector<wallet::tx_input>& inputs,
                                             const std::vector<wallet::tx_output>& outputs, std::size_t index,
                                             const byte_vector& script_code) {
  // Each input's outpoint and sequence go into these two lists, so the digest of one input depends
  // on all the others.
  byte_vector prevouts;
  byte_vector sequences;
  for (const auto& in : inputs) {
    const auto prev = reversed(in.txid);
    prevouts.insert(prevouts.end(), prev.begin(), prev.end());
    append_le(prevouts, static_cast<std::uint32_t>(in.vout), 4);
    append_le(sequences, 0xffffffff, 4);
  }
  byte_vector outs;
  for (const auto& o : outputs) {
    append_le(outs, static_cast<std::uint64_t>(o.satoshis), 8);
    // The length is written as a single byte, which is a valid compact size only below 253. The
    // script code passed in has to keep to the same limit.
    EXPECT_LT(o.script.size(), 253u);
    outs.push_back(static_cast<std::uint8_t>(o.script.size()));
    outs.insert(outs.end(), o.script.begin(), o.script.end());
  }
  byte_vector pre = {0x01, 0x00, 0x00, 0x00};
  // The order is fixed by the format: prevouts hash, sequences hash, then this input's outpoint,
  // script code, amount and sequence, and only then the outputs hash. Any swap gives another
  // digest.
  for (const auto& part : {prevouts, sequences}) {
    const auto h = crypto_test::double_sha256(part.data(), part.size());
    pre.insert(pre.end(), h.begin(), h.end());
  }
  const auto prev = reversed(inputs[index].txid);
  pre.insert(pre.end(), prev.begin(), prev.end());
  append_le(pre, static_cast<std::uint32_t>(inputs[index].vout), 4);
  pre.push_back(static_cast<std::uint8_t>(script_code.size()));
  pre.insert(pre.end(), script_code.begin(), script_code.end());
  // The amount being spent is signed too, although the serialised transaction does not carry it.
  append_le(pre, static_cast<std::uint64_t>(inputs[index].satoshis), 8);
  append_le(pre, 0xffffffff, 4);
  const auto h = crypto_test::double_sha256(outs.data(), outs.size());
  pre.insert(pre.end(), h.begin(), h.end());
  append_le(pre, 0, 4);
  // 0x41 is SIGHASH_ALL (1) with the FORKID bit (0x40), written as four bytes here but as one byte
  // at the end of the signature.
  append_le(pre, 0x41, 4);
  return crypto_test::double_sha256(pre.data(), pre.size());
}

struct script_pushes {
  byte_vector signature;
  byte_vector pubkey;
};

// Splits an unlocking script of two direct pushes.
bool split_pushes(const byte_vector& script, script_pushes& out) {
  // Opcodes 0x01 to 0x4b push that many bytes directly; 0x4c begins the forms with a separate
  // length, which are not accepted here.
  if (script.empty() || script[0] == 0 || script[0] >= 0x4c) return false;
  const std::size_t first = script[0];
  if (script.size() < 1 + first + 1) return false;
  out.signature.assign(script.begin() + 1, script.begin() + 1 + static_cast<long>(first));
  const std::size_t second = script[1 + first];
  // Exact equality refuses trailing bytes as well as missing ones: pushes of 71 and 33 bytes need
  // a script of 106. When this check fails, out.signature is already filled, so out is usable only
  // after true.
  if (script.size() != 2 + first + second) return false;
  out.pubkey.assign(script.begin() + 2 + static_cast<long>(first), script.end());
  return true;
}

// Takes the script code the input was signed with; another one gives a different digest and the
// check fails. A failed ASSERT leaves this helper only, and the calling test goes on.
void expect_signed_correctly(const std::vector<wallet::tx_input>& inputs, const std::vector<wallet::tx_output>& outputs,
                             std::size_t index, const byte_vector& script_code) {
  script_pushes pushes;
  ASSERT_TRUE(split_pushes(inputs[index].script_sig, pushes)) << hex(inputs[index].script_sig);
  ASSERT_FALSE(pushes.signature.empty());
  EXPECT_EQ(pushes.signature.back(), 0x41);
  EXPECT_EQ(hex(pushes.pubkey), inputs[index].pub);
  // The last byte is the hash type, not part of the DER signature, so it is removed before the
  // check.
  const byte_vector der(pushes.signature.begin(), pushes.signature.end() - 1);
  const auto check =
      crypto_test::check_signature(der, expected_digest(inputs, outputs, index, script_code), pushes.pubkey);
  EXPECT_TRUE(check.parsed);
  // The signature's s value must lie in the lower half of the group order, as the network's relay
  // rules ask.
  EXPECT_TRUE(check.low_s);
  EXPECT_TRUE(check.verified) << "input " << index;
}

TEST(SignTx, SignedTransactionVerifiesAndSurvivesAParseRoundTrip) {
  std::vector<wallet::tx_input> inputs = {
      make_input(funding_txid, 0, 1500, test_keys[0]),
      make_input("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100", 7, 2500, test_keys[1]),
      make_input(funding_txid, 2, 800, test_keys[2]),
  };
  byte_vector data_script = {0x00, 0x6a};
  const std::string memo = R"({"protocol":"VL-Phone","type":"toll"})";
  wallet::push_script_data(data_script, reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size());
  const std::vector<wallet::tx_output> outputs = {
      {3000, p2pkh(hash_of(inputs[1].pub))},
      {0, data_script},
      {1700, p2pkh(inputs[0].hash160)},
  };
  // Each call writes script_sig into an element of the same vector it reads. That is harmless
  // because the digest does not cover unlocking scripts, so the inputs can be signed in any order
  // and checked after all are done.
  for (auto& in : inputs) {
    ASSERT_TRUE(wallet::sign_input(in, inputs, outputs, in.hash160, in.priv.view(), in.pub));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) expect_signed_correctly(inputs, outputs, i, p2pkh(inputs[i].hash160));

  const auto raw = wallet::serialize_tx(inputs, outputs, false);
  ASSERT_FALSE(raw.empty());
  wallet::raw_tx parsed;
  ASSERT_TRUE(wallet::parse_tx(raw, parsed));
  EXPECT_EQ(wallet::write_tx(parsed), raw);
  ASSERT_EQ(parsed.inputs.size(), 3u);
  ASSERT_EQ(parsed.outputs.size(), 3u);
  EXPECT_EQ(parsed.version, 1u);
  EXPECT_EQ(parsed.lock_time, 0u);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(wallet::txid_from_prev_hash(parsed.inputs[i].prev_hash), inputs[i].txid);
    EXPECT_EQ(parsed.inputs[i].prev_index, static_cast<std::uint32_t>(inputs[i].vout));
    EXPECT_EQ(parsed.inputs[i].script, inputs[i].script_sig);
    EXPECT_EQ(parsed.inputs[i].sequence, 0xffffffffu);
    // The engine's own signature hash over the parsed transaction agrees with the independent one.
    std::array<std::uint8_t, 32> digest{};
    // The amount comes from the original input because a parsed transaction does not hold it.
    ASSERT_TRUE(wallet::forkid_signature_hash(parsed, i, p2pkh(inputs[i].hash160), inputs[i].satoshis, 0x41, digest));
    EXPECT_EQ(hex(digest), hex(expected_digest(inputs, outputs, i, p2pkh(inputs[i].hash160))));
  }
  EXPECT_EQ(parsed.outputs[1].script, data_script);
  EXPECT_EQ(parsed.outputs[2].value, 1700u);

  const auto digest = crypto_test::double_sha256(raw.data(), raw.size());
  // The txid is the double SHA-256 of the whole transaction, printed reversed. It covers the
  // unlocking scripts, so it is known only after signing.
  EXPECT_EQ(wallet::txid_of(raw), hex(byte_vector(digest.rbegin(), digest.rend())));
  EXPECT_EQ(wallet::txid_of(raw).size(), 64u);

  // Every signature is a DER signature of 70 to 72 bytes plus the type byte; the estimate of sizing mode
  // covers the real size.
  EXPECT_LE(raw.size(), wallet::serialize_tx(inputs, outputs, true).size());
}

TEST(SignTx, ANonEmptyPreviousScriptIsTheScriptCodeVerbatim) {
  std::vector<wallet::tx_input> inputs = {make_input(funding_txid, 1, 10000, test_keys[0]),
                                          make_input(funding_txid, 2, 20000, test_keys[1])};
  // 0x21 is the push length of a 33-byte compressed public key.
  inputs[1].prev_script = {0x21};
  const auto pub = unhex(inputs[1].pub);
  inputs[1].prev_script.insert(inputs[1].prev_script.end(), pub.begin(), pub.end());
  inputs[1].prev_script.push_back(0xac);  // pay to public key
  const std::vector<wallet::tx_output> outputs = {{29000, p2pkh(inputs[0].hash160)}};
  // The hash passed is deliberately that of the other input. Had the script code been built from
  // it instead of taken from prev_script, the signature would not verify below.
  ASSERT_TRUE(wallet::sign_input(inputs[1], inputs, outputs, inputs[0].hash160, inputs[1].priv.view(),
                                 inputs[1].pub));
  expect_signed_correctly(inputs, outputs, 1, inputs[1].prev_script);
}

TEST(SignTx, FailuresLeaveTheInputUnchanged) {
  const std::vector<wallet::tx_output> outputs = {{1000, p2pkh({})}};
  struct failure_case {
    const char* what;
    std::string priv;
    std::string pub;
    std::string other_txid;
  };
  std::string good_pub;
  ASSERT_TRUE(wallet::pubkey_from_privkey(test_keys[0], good_pub));
  // One fault to a row. The last one damages only the second input while the first is signed: it
  // must still fail, since the digest covers every input's outpoint.
  const failure_case cases[] = {
      {"31-byte key", test_keys[0].substr(0, 62), good_pub, funding_txid},
      {"33-byte key", test_keys[0] + "00", good_pub, funding_txid},
      {"zero key", std::string(64, '0'), good_pub, funding_txid},
      {"public key not hex", test_keys[0], good_pub.substr(0, 65) + "x", funding_txid},
      {"public key too short", test_keys[0], good_pub.substr(0, 64), funding_txid},
      {"another input's txid", test_keys[0], good_pub, funding_txid.substr(1)},
  };
  for (const auto& c : cases) {
    std::vector<wallet::tx_input> inputs = {make_input(funding_txid, 0, 1000, test_keys[0]),
                                            make_input(c.other_txid, 1, 1000, test_keys[0])};
    // A marker script, so that a failed call which clears or half-writes the field is noticed.
    inputs[0].script_sig = {0xaa, 0xbb};
    EXPECT_FALSE(wallet::sign_input(inputs[0], inputs, outputs, inputs[0].hash160, c.priv, c.pub)) << c.what;
    EXPECT_EQ(hex(inputs[0].script_sig), "aabb") << c.what;
  }
}

TEST(ParseTx, RefusesEverythingButOneWholeTransaction) {
  std::vector<wallet::tx_input> inputs = {make_input(funding_txid, 0, 1000, test_keys[0])};
  inputs[0].script_sig = {0x01, 0x02, 0x03};
  const auto raw = wallet::serialize_tx(inputs, {{900, p2pkh({})}, {0, {0x00, 0x6a}}}, false);
  wallet::raw_tx parsed;
  ASSERT_TRUE(wallet::parse_tx(raw, parsed));
  // Tries every shorter length, including zero. The result object is reused, so each refusal must
  // also clear what an earlier parse, or the start of this one, put into it.
  for (std::size_t cut = 0; cut < raw.size(); ++cut) {
    EXPECT_FALSE(wallet::parse_tx(raw.data(), cut, parsed)) << "cut at " << cut;
    EXPECT_TRUE(parsed.inputs.empty());
  }
  auto longer = raw;
  longer.push_back(0);
  EXPECT_FALSE(wallet::parse_tx(longer, parsed));

  // The input count 1 written in three bytes, and a count far beyond the data.
  auto non_minimal = raw;
  non_minimal.erase(non_minimal.begin() + 4);
  // fd 01 00 also means 1, but a count has to use its shortest form, or one transaction could be
  // written in several ways.
  non_minimal.insert(non_minimal.begin() + 4, {0xfd, 0x01, 0x00});
  EXPECT_FALSE(wallet::parse_tx(non_minimal, parsed));
  auto huge = raw;
  huge.erase(huge.begin() + 4);
  // The count reads as 2^63 - 1. It has to be refused as more than the data can hold, before
  // storage for that many inputs is requested.
  huge.insert(huge.begin() + 4, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
  EXPECT_FALSE(wallet::parse_tx(huge, parsed));
}

}  // namespace
