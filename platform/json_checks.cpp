#include "platform/json_checks.hpp"

namespace platform {

bool json_contains_scriptPubKey(const nlohmann::json& value) {
  return value.is_object() && value.contains("scriptPubKey");
}

bool json_value_ok(const nlohmann::json& value, bool fallback) {
  // value() raises 306 for a non-object and 302 for an "ok" that is not a boolean.
  return value.value("ok", fallback);
}

}  // namespace platform
