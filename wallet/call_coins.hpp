#pragma once
// Call coin preparation: counting the phone coin pool's ready coins and splitting one large coin into call coins
// of at most 2000 satoshis, which fast phone payments may spend before they are confirmed.
#include <cstdint>
#include <string>

namespace wallet {

inline constexpr const char* call_coins_ready_text = "ready";
inline constexpr std::int64_t call_coin_satoshis = 2000;
inline constexpr int ready_enough = 114;
inline constexpr int split_outputs_max = 120;
inline constexpr std::int64_t split_fee_rate = 100;
inline constexpr std::int64_t split_min_gain = 8000;
inline constexpr int split_parts_min = 4;
inline constexpr int split_build_attempts = 3;

int count_ready_coins();
std::string prepare_call_coins();

}  // namespace wallet
