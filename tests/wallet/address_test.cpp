/*
 * Follows a public key through its digests to a Base58 address, decodes addresses back to the
 * hash, and then checks the writers that build scripts and serialized integers. The generator key,
 * hash and address above are one chain, so the digest, address and script tests all meet on the
 * same values. Decoding reports failure by its return value and must not touch the output then,
 * while making an address from a bad public key yields an empty string. The writer tests start
 * from a non-empty buffer, because those functions append to what is there.
 */
#include "wallet/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using wallet::bytes;
using wallet::hash160_bytes;

// The compressed public key of private key 1 and its well-known hash and address.
constexpr const char* generator_pub = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* generator_hash = "751e76e8199196d454941c45d1b3a323f1433bd6";
constexpr const char* generator_address = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";

// A text that does not come to exactly the length of a hash gives the all-zero hash and no error,
// so a mistyped constant shows up only as a failed comparison later.
hash160_bytes hash_from_hex(const std::string& hex) {
  const bytes b = wallet::from_hex(hex);
  hash160_bytes h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

std::string hex_of(const hash160_bytes& h) { return wallet::to_hex(h.data(), h.size()); }

TEST(Digests, KnownValues) {
  const std::string abc = "abc";
  const auto* abc_bytes = reinterpret_cast<const std::uint8_t*>(abc.data());
  auto d = wallet::sha256(abc_bytes, abc.size());
  EXPECT_EQ(wallet::to_hex(d.data(), d.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string hello = "hello";
  // The hash is applied twice here: the 32 bytes of the first SHA-256 are hashed again. The result
  // goes into the same variable, so both functions have to return compatible types.
  d = wallet::sha256d(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size());
  EXPECT_EQ(wallet::to_hex(d.data(), d.size()), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
  const bytes pub = wallet::from_hex(generator_pub);
  hash160_bytes h{};
  ASSERT_TRUE(wallet::hash160(pub.data(), pub.size(), h));
  EXPECT_EQ(hex_of(h), generator_hash);
}

// Each pair is checked in both directions. In the all-zero hash the version byte and the 20 hash
// bytes are 21 zero bytes, which Base58 writes as 21 ones in front of the checksum's characters.
TEST(Address, FromHash160KnownAddresses) {
  struct address_case {
    const char* hash;
    const char* address;
  };
  const address_case cases[] = {
      {generator_hash, generator_address},
      {"62e907b15cbf27d5425399ebf6f0fb50ebb88f18", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"},
      {"0000000000000000000000000000000000000000", "1111111111111111111114oLvT2"},
      {"ffffffffffffffffffffffffffffffffffffffff", "1QLbz7JHiBTspS962RLKV8GndWFwi5j6Qr"},
      {"000102030405060708090a0b0c0d0e0f10111213", "112D2adLM3UKy4Z4giRbReR6gjWuvHUqB"},
  };
  for (const auto& c : cases) {
    const hash160_bytes hash = hash_from_hex(c.hash);
    EXPECT_EQ(wallet::address_from_hash160(hash), c.address);
    hash160_bytes back{};
    ASSERT_TRUE(wallet::decode_address(c.address, back)) << c.address;
    EXPECT_EQ(hex_of(back), c.hash);
  }
}

TEST(Address, LeadingZeroByteOfTheHashGivesTwoLeadingOnes) {
  hash160_bytes hash{};
  // The largest value is 19 * 13 = 247, so no byte wraps. With hash[1] = 13, just the version byte
  // and hash[0] are leading zeros, which is why the third character must not be a one.
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i * 13);  // hash[0] == 0
  const std::string address = wallet::address_from_hash160(hash);
  EXPECT_EQ(address.substr(0, 2), "11");
  EXPECT_NE(address[2], '1');
  hash160_bytes back{};
  ASSERT_TRUE(wallet::decode_address(address, back));
  EXPECT_EQ(back, hash);
}

TEST(Address, DecodeRefusesAndLeavesTheOutputAlone) {
  std::string changed = generator_address;
  changed.back() = 'J';
  const std::string base = generator_address;
  const char* refused[] = {
      "1111111111111111111111111",                 // 25 characters
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMHaa",      // 36 characters
      "",
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0",        // 0, O, I and l are not Base58
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMO",
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMI",
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMl",
      "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM ",
      "3CNHUhP3uyB9EUtRLsmvFUmvGdjGdkTxJw",        // valid script-hash address (version 5)
      "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy",
      "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r",        // valid test-net address
      changed.c_str(),                              // one character changed: checksum fails
      "11BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH",       // extra leading 1: 26 bytes
      "11111111111111111111111111",                // only ones: 26 zero bytes
      "13RJa7YdZQz3JHotw6gx1sco2AAPDrMZM",         // valid checksum over 24 bytes
  };
  const hash160_bytes sentinel = hash_from_hex("abababababababababababababababababababab");
  for (const char* text : refused) {
    // The output starts from the 0xab pattern for every text, so a decoder that wrote its result
    // before finishing its checks would be caught even though it returned false.
    hash160_bytes out = sentinel;
    EXPECT_FALSE(wallet::decode_address(text, out)) << text;
    EXPECT_EQ(out, sentinel) << text;
  }
  hash160_bytes out{};
  // The unchanged address still decodes, which shows that the refusals of its variants come from
  // what was altered in them.
  EXPECT_TRUE(wallet::decode_address(base, out));
}

TEST(Address, FromPubkey) {
  EXPECT_EQ(wallet::address_from_pubkey(generator_pub), generator_address);
  std::string upper = generator_pub;
  // Hex digits of either case must give the same address. The cast to unsigned char is needed
  // because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(wallet::address_from_pubkey(upper), generator_address);

  const std::string uncompressed =
      "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
      "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
  // Only 33-byte keys pass. The "zz" text keeps the right length of 66 digits, so it is refused
  // for its characters, and the odd text has 65 digits, which cannot form whole bytes.
  const std::string refused[] = {
      uncompressed,                                    // 65 bytes
      std::string(generator_pub).substr(2),            // 32 bytes
      std::string(generator_pub) + "00",               // 34 bytes
      "zz" + std::string(generator_pub).substr(2),     // not hexadecimal
      std::string(generator_pub).substr(1),            // odd length
      "",
  };
  for (const auto& text : refused) EXPECT_EQ(wallet::address_from_pubkey(text), "") << text;
}

TEST(Script, P2pkhScript) {
  // The script is 25 bytes: three before the hash, the last of them 0x14 for a push of 20 bytes,
  // then the hash and two closing opcodes.
  const bytes script = wallet::p2pkh_script(hash_from_hex(generator_hash));
  EXPECT_EQ(wallet::to_hex(script), std::string("76a914") + generator_hash + "88ac");
}

TEST(Writers, LittleEndianIntegersAppend) {
  // The 0xaa in front must survive, which proves that the writers append and do not overwrite.
  bytes out{0xaa};
  wallet::push_u32_le(out, 0x01020304u);
  wallet::push_u64_le(out, 0x0102030405060708ULL);
  EXPECT_EQ(wallet::to_hex(out), "aa" "04030201" "0807060504030201");
}

TEST(Writers, CompactSize) {
  struct varint_case {
    std::uint64_t value;
    const char* hex;
  };
  // The values sit on both sides of each change of width. 252 is the last to fit one byte; 253
  // takes the marker fd and two bytes, low byte first; 65536 takes fe and four; 4294967296 takes
  // ff and eight.
  const varint_case cases[] = {
      {0, "00"},
      {252, "fc"},
      {253, "fdfd00"},
      {0xffff, "fdffff"},
      {65536, "fe00000100"},
      {4294967295ULL, "feffffffff"},
      {4294967296ULL, "ff0000000001000000"},
      {0xffffffffffffffffULL, "ffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    bytes out{0x01};
    wallet::push_varint(out, c.value);
    EXPECT_EQ(wallet::to_hex(out), std::string("01") + c.hex) << c.value;
  }
}

TEST(Writers, ScriptDataPushes) {
  struct push_case {
    std::size_t length;
    const char* prefix;
  };
  // Up to 75 the length byte is itself the opcode. 76 needs 4c with one length byte, which happens
  // to be 4c again, 256 needs 4d with two bytes (00 01), and 65536 needs 4e with four.
  const push_case cases[] = {
      {0, "00"},
      {1, "01"},  // a single byte is data, never a small-number opcode
      {20, "14"},
      {75, "4b"},
      {76, "4c4c"},
      {255, "4cff"},
      {256, "4d0001"},
      {65535, "4dffff"},
      {65536, "4e00000100"},
  };
  for (const auto& c : cases) {
    bytes data(c.length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    bytes out{0xee};
    wallet::push_script_data(out, data);
    const std::string prefix = c.prefix;
    // For 256 bytes this is 1 + 3 + 256 = 260. It has to be an ASSERT, since the comparisons below
    // read that far into the buffer.
    ASSERT_EQ(out.size(), 1 + prefix.size() / 2 + c.length) << c.length;
    EXPECT_EQ(wallet::to_hex(out.data(), 1 + prefix.size() / 2), "ee" + prefix) << c.length;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 1 + static_cast<std::ptrdiff_t>(prefix.size() / 2)));
  }
  bytes one;
  const std::uint8_t value = 5;
  // The overload taking a pointer and a length must follow the same rule: the value 5 is pushed as
  // one data byte behind its length, not as the opcode for the number 5.
  wallet::push_script_data(one, &value, 1);
  EXPECT_EQ(wallet::to_hex(one), "0105");
}

}  // namespace
