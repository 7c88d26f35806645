// The store's serializer: the same text as the JSON library's dump with an indent of 2 (keys in byte order, no
// final line break), written in one pass with long strings copied in bulk, so that a per-handle file with tens of
// megabytes of Base64 audio is written in milliseconds rather than seconds. Invalid UTF-8 in a text (a handle or an
// id that came from outside) is written as U+FFFD instead of failing the save.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace phone {

std::string store_dump(const nlohmann::json& value);

}  // namespace phone
