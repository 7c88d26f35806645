// The network's published signature-hash vectors (bsv-sighash.json, from bitcoin-sv's sighash tests).
#include <gtest/gtest.h>

#include <string>

#include "wallet/transaction.hpp"
#include "crypto_test_helpers.hpp"

namespace {

using crypto_test::byte_vector;
using crypto_test::hex;
using crypto_test::unhex;

constexpr std::uint32_t forkid_bit = 0x40;
constexpr std::uint32_t anyone_can_pay_bit = 0x80;
constexpr std::uint32_t bit_0x20 = 0x20;
constexpr std::uint32_t none_type = 2;
constexpr std::uint32_t single_type = 3;

// Rows: raw transaction, script code, input index, hash type (signed 32-bit), the FORKID hash and the legacy hash,
// both printed byte-reversed. The hash type is written as given, but only types that hash every input and output
// (as SIGHASH_ALL does) are ours to compare.
bool hashes_like_all_with_forkid(std::uint32_t type) {
  const std::uint32_t base = type & 0x1f;
  return (type & forkid_bit) != 0 && (type & bit_0x20) == 0 && (type & anyone_can_pay_bit) == 0 &&
         base != none_type && base != single_type;
}

TEST(SighashVectors, ForkIdHashesOfEveryAllLikeRow) {
  const auto rows = crypto_test::load_test_data("bsv-sighash.json");
  ASSERT_GT(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u) << "the first row is the header";
  int compared = 0;
  int parsed_rows = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    ASSERT_EQ(row.size(), 6u) << "row " << r;
    const auto raw = unhex(row[0].get<std::string>());
    wallet::raw_tx tx;
    ASSERT_TRUE(wallet::parse_tx(raw, tx)) << "row " << r;
    // Every vector transaction reads back to the same bytes.
    EXPECT_EQ(wallet::write_tx(tx), raw) << "row " << r;
    ++parsed_rows;

    const auto type = static_cast<std::uint32_t>(row[3].get<std::int64_t>());
    if (!hashes_like_all_with_forkid(type)) continue;
    const auto script_code = unhex(row[1].get<std::string>());
    const auto index = row[2].get<std::size_t>();
    std::array<std::uint8_t, 32> digest{};
    ASSERT_TRUE(wallet::forkid_signature_hash(tx, index, script_code, 0, type, digest)) << "row " << r;
    EXPECT_EQ(hex(byte_vector(digest.rbegin(), digest.rend())), row[4].get<std::string>()) << "row " << r;
    ++compared;
  }
  EXPECT_EQ(parsed_rows, 1000);
  EXPECT_EQ(compared, 121);
}

TEST(SighashVectors, AnInputIndexOutsideTheTransactionIsRefused) {
  wallet::raw_tx tx;
  tx.inputs.resize(2);
  std::array<std::uint8_t, 32> digest{};
  digest.fill(1);
  EXPECT_TRUE(wallet::forkid_signature_hash(tx, 1, {}, 0, 0x41, digest));
  EXPECT_FALSE(wallet::forkid_signature_hash(tx, 2, {}, 0, 0x41, digest));
  EXPECT_EQ(hex(digest), std::string(64, '0'));
}

}  // namespace
