/*
 * Converts JSON numbers to fixed-width integers by clamping instead of wrapping. store_int64
 * handles the library's signed, unsigned and floating-point forms separately, and store_int32
 * narrows its result.
 */
#include "phone/store_numbers.hpp"

#include <cmath>
#include <limits>

namespace phone {

std::optional<std::int64_t> store_int64(const nlohmann::json& value) {
  // The library's is_number_integer is also true for unsigned values, which need the clamp below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double d = std::trunc(value.get<double>());
  // NaN fails both range comparisons below, so without this line it would reach the cast.
  if (std::isnan(d)) return 0;
  // 2^63 is the first double past the largest int64.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// 5000000000 fits the wide type and comes out as 2147483647.
std::optional<std::int32_t> store_int32(const nlohmann::json& value) {
  const auto wide = store_int64(value);
  if (!wide) return std::nullopt;
  if (*wide > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (*wide < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(*wide);
}

}  // namespace phone
