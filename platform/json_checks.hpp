#pragma once
// Two small JSON accessors for replies of services (the wallet engine, identity, the phone), each with its key fixed.
#include <nlohmann/json.hpp>

namespace platform {

// True only for an object holding the key "scriptPubKey" (whatever its value). Never throws.
bool json_contains_scriptPubKey(const nlohmann::json& value);

// The boolean under "ok" of an object, or fallback when absent. Throws the JSON library's type_error 302 when "ok"
// is not a boolean and 306 when value is not an object; callers treat either as a failed reply.
bool json_value_ok(const nlohmann::json& value, bool fallback);

}  // namespace platform
