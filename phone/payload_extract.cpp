/*
 * Finds the data payload of a transaction, either in a parsed JSON document or in raw transaction
 * hex, and keeps the longest candidate. Both routes end in the same push reader and the same
 * longest-wins rule; the JSON route also weighs the ready text and joined parts a document may
 * carry. The raw route walks the serialized fields in order through a byte reader whose failure
 * flag stays set, so every field must be consumed exactly for the next to be read correctly. Two
 * further checks tell from the JSON whether a script is marked truncated or present at all.
 */
#include "phone/payload_extract.hpp"

#include "platform/json_checks.hpp"

namespace phone {

namespace {

using nlohmann::json;

// The -1 for a non-digit lets each caller choose: stop decoding, drop the character or fail.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const json* script_of(const json& output) {
  if (!platform::json_contains_scriptPubKey(output)) return nullptr;
  const json& script = output["scriptPubKey"];
  return script.is_object() ? &script : nullptr;
}

// The outputs of a document, or null when "vout" is missing or no array.
const json* outputs_of(const json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("vout");
  return it != document.end() && it->is_array() ? &*it : nullptr;
}

const std::string* string_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Only a strictly longer candidate wins, so among equal lengths the first offered stays and an
// empty one changes nothing.
void offer(std::string& best, std::string candidate) {
  if (candidate.size() > best.size()) best = std::move(candidate);
}

// Hex pairs decoded from the start, stopping at the first pair that does not decode.
std::string leading_hex_bytes(std::string_view hex) {
  std::string out;
  // An odd last digit is left out: "6a0" gives the single byte 0x6A.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

}  // namespace

bool read_data_push(std::string_view script, std::size_t offset, std::string& out) {
  if (offset >= script.size()) return false;
  const auto u = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(script[i])); };
  std::uint64_t length = u(offset);
  std::size_t start = offset + 1;
  std::size_t width = 0;
  if (length == 0x4C) width = 1;
  else if (length == 0x4D) width = 2;
  else if (length == 0x4E) width = 4;
  if (width != 0) {
    // Comparing with what is left, rather than adding to start, cannot wrap: offset was below the
    // size, so start is at most the size.
    if (script.size() - start < width) return false;
    length = 0;
    // The length is little-endian: 4D 00 01 gives 0x00 + (0x01 << 8) = 256 data bytes, beginning
    // three bytes after offset.
    for (std::size_t i = 0; i < width; ++i) length |= u(start + i) << (8 * i);
    start += width;
  }
  if (script.size() - start < length) return false;
  out.assign(script.substr(start, static_cast<std::size_t>(length)));
  return true;
}

std::string op_return_from_tx_json(const json& document) {
  std::string best;
  const json* outputs = outputs_of(document);
  if (outputs == nullptr) return best;
  for (const json& output : *outputs) {
    const json* script = script_of(output);
    if (script == nullptr) continue;
    if (auto it = script->find("opReturn"); it != script->end() && it->is_object()) {
      if (const std::string* text = string_member(*it, "text")) offer(best, *text);
      if (auto parts = it->find("parts"); parts != it->end() && parts->is_array()) {
        std::string joined;
        for (const json& part : *parts)
          if (part.is_string()) joined += part.get_ref<const std::string&>();
        offer(best, std::move(joined));
      }
    }
    if (const std::string* hex = string_member(*script, "hex")) {
      std::string_view view = *hex;
      // Both script forms reach the same push: "006a026162" is cut to "026162" and read from
      // offset 0, "6a026162" is read from offset 1, and each yields "ab".
      if (view.substr(0, 4) == "006a") view.remove_prefix(4);
      std::string bytes = leading_hex_bytes(view);
      if (bytes.size() >= 2) {
        std::size_t offset = static_cast<unsigned char>(bytes[0]) == 0x6A ? 1 : 0;
        std::string push;
        if (read_data_push(bytes, offset, push)) offer(best, std::move(push));
      }
    }
  }
  return best;
}

bool tx_json_truncated(const json& document) {
  const json* outputs = outputs_of(document);
  if (outputs == nullptr) return false;
  for (const json& output : *outputs) {
    const json* script = script_of(output);
    if (script == nullptr) continue;
    auto it = script->find("isTruncated");
    if (it != script->end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

bool tx_json_has_script(const json& document) {
  const json* outputs = outputs_of(document);
  if (outputs == nullptr || outputs->empty()) return false;
  for (const json& output : *outputs) {
    const json* script = script_of(output);
    if (script == nullptr) continue;
    const std::string* hex = string_member(*script, "hex");
    const std::string* assembly = string_member(*script, "asm");
    // One output with at least four hex digits or two characters of asm is enough.
    if ((hex != nullptr && hex->size() > 3) || (assembly != nullptr && assembly->size() > 1)) return true;
  }
  return false;
}

std::uint8_t hex_byte_reader::byte() {
  // A failure is sticky: later reads return 0 and the position stays put, so callers may read
  // several fields and test ok once.
  if (!ok || text.size() - position < 2) {
    ok = false;
    return 0;
  }
  int high = hex_value(text[position]), low = hex_value(text[position + 1]);
  if (high < 0 || low < 0) {
    ok = false;
    return 0;
  }
  position += 2;
  return static_cast<std::uint8_t>(high * 16 + low);
}

bool hex_byte_reader::require(std::uint64_t count) {
  if (ok && remaining() < count) ok = false;
  return ok;
}

void hex_byte_reader::skip(std::uint64_t count) {
  // The check comes before the doubling, so a huge count read from the input fails here instead of
  // moving the position.
  if (!require(count)) return;
  position += static_cast<std::size_t>(count) * 2;
}

std::uint64_t hex_byte_reader::compact_size() {
  std::uint64_t first = byte();
  std::size_t width = first == 253 ? 2 : first == 254 ? 4 : first == 255 ? 8 : 0;
  if (width == 0) return first;
  std::uint64_t value = 0;
  // For example FD 2C 01 has width 2 and gives 0x2C + (0x01 << 8) = 300.
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(byte()) << (8 * i);
  return ok ? value : 0;
}

std::string op_return_from_raw_tx(std::string_view raw_hex) {
  std::string digits;
  digits.reserve(raw_hex.size());
  // Characters that are no hex digits are dropped, not refused, so the length test below counts
  // digits alone.
  for (char c : raw_hex)
    if (hex_value(c) >= 0) digits.push_back(c);
  if (digits.size() < 20 || digits.size() % 2 != 0) return {};

  hex_byte_reader reader{true, 0, digits};
  reader.skip(4);
  std::uint64_t inputs = reader.compact_size();
  if (!reader.ok || inputs > raw_tx_count_limit) return {};
  for (std::uint64_t i = 0; i < inputs && reader.ok; ++i) {
    // An input is a 36-byte outpoint, a script preceded by its length, and a 4-byte sequence; it
    // is passed over just to reach the outputs.
    reader.skip(36);
    std::uint64_t script_length = reader.compact_size();
    reader.skip(script_length);
    reader.skip(4);
  }
  if (!reader.ok) return {};
  std::uint64_t outputs = reader.compact_size();
  if (!reader.ok || outputs > raw_tx_count_limit) return {};

  std::string best;
  for (std::uint64_t i = 0; i < outputs; ++i) {
    reader.skip(8);
    std::uint64_t script_length = reader.compact_size();
    // Checked before the reserve, so a false length cannot ask for a huge allocation. The break
    // keeps the best payload of the outputs already read.
    if (!reader.require(script_length)) break;
    std::string script;
    script.reserve(static_cast<std::size_t>(script_length));
    for (std::uint64_t b = 0; b < script_length; ++b) script.push_back(static_cast<char>(reader.byte()));
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(script[k]); };
    std::size_t offset = 0;
    // The push begins after 00 6A or after a bare 6A; an output starting otherwise carries no
    // payload and is passed over.
    if (script.size() >= 2 && at(0) == 0x00 && at(1) == 0x6A) offset = 2;
    else if (!script.empty() && at(0) == 0x6A) offset = 1;
    else continue;
    std::string push;
    if (read_data_push(script, offset, push)) offer(best, std::move(push));
  }
  return best;
}

}  // namespace phone
