// The one conversion of numbers read from store files: a JSON number becomes an integer cut toward zero and held
// inside the target type (1e300 becomes the type's largest value), so no value in a file can cause undefined
// behaviour. Anything that is not a number gives nullopt.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace phone {

std::optional<std::int64_t> store_int64(const nlohmann::json& value);
std::optional<std::int32_t> store_int32(const nlohmann::json& value);

}  // namespace phone
