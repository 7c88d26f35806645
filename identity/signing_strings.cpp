/*
 * Builds the text that an identity signature covers, by reading record members and joining them
 * with bars in a fixed order. signing_string picks the shape: custom-app records take
 * generic_body, web sign-in types take web_signin_string, and the rest take a body from
 * body_for_type; vl1_string puts the common head before the app and typed bodies. Most typed
 * bodies are lists of parts that join_parts writes out one by one. Signer and verifier must arrive
 * at the same bytes, so a change to an order, a letter case or a number format makes existing
 * signatures fail.
 */
#include "identity/signing_strings.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <locale.h>

#include "identity/record_fields.hpp"
#include "wallet/address.hpp"
#include "wallet/text.hpp"

namespace identity {
namespace {

constexpr char separator = '|';
constexpr std::size_t max_user_info = 50;

// How a part is written: as it stands, lower-cased, as a decimal integer, as the SHA-256 of its
// text, or as a fixed word that reads nothing from the record.
enum class part_kind { text, lower, number, hash, word };

struct part {
  part_kind kind;
  std::string_view key;  // the field read, or the fixed word itself
};

// Hashing an empty text still gives 64 hex digits, so a hashed part is never blank.
std::string sha256_hex(std::string_view text) {
  const auto digest = wallet::sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return wallet::to_hex(digest.data(), digest.size());
}

std::string part_text(const nlohmann::json& record, const part& p) {
  switch (p.kind) {
    case part_kind::text:
      return string_field(record, p.key);
    case part_kind::lower:
      return lower_copy(string_field(record, p.key));
    case part_kind::number:
      return std::to_string(integer_field(record, p.key));
    case part_kind::hash:
      return sha256_hex(string_field(record, p.key));
    case part_kind::word:
      return std::string(p.key);
  }
  return {};
}

// Each part keeps its place even when it is empty, so a reader can tell the fields apart by
// position.
std::string join_parts(const nlohmann::json& record, std::initializer_list<part> parts) {
  std::string out;
  bool first = true;
  for (const part& p : parts) {
    // A flag rather than a test for empty output: when the first part is empty, the second still
    // needs its bar, as in "|x" for an empty part followed by "x".
    if (!first) out += separator;
    out += part_text(record, p);
    first = false;
  }
  return out;
}

// These makers let the body lists below read as field orders. A part holds a view, so its key must
// outlive the join; the literals used here do.
constexpr part text(std::string_view key) { return {part_kind::text, key}; }
constexpr part lower(std::string_view key) { return {part_kind::lower, key}; }
constexpr part number(std::string_view key) { return {part_kind::number, key}; }
constexpr part hash(std::string_view key) { return {part_kind::hash, key}; }
constexpr part word(std::string_view value) { return {part_kind::word, value}; }

bool is_web_signin_type(std::string_view type) { return type == "web_gate" || type == "v_button" || type == "xbsv"; }

std::string arcade_score_body(const nlohmann::json& r) {
  std::string out = join_parts(r, {lower("game"), number("score"), number("week"), lower("entry"), text("pay_addr")});
  // Optional sixth part: without a tape the body ends at pay_addr with no trailing bar. Game "G",
  // score 5, week 2, entry "E", address "A" give "g|5|2|e|A", and a tape "FF" makes it
  // "g|5|2|e|A|ff".
  const std::string tape = lower_copy(string_field(r, "tape_hash"));
  if (!tape.empty()) out += separator + tape;
  return out;
}

// Body by type: named types first, then the trading prefix, then the default.
std::string body_for_type(const nlohmann::json& r, std::string_view type) {
  if (type == "admin_claim") return join_fee_text(r);
  if (type == "channel_lock") return join_parts(r, {lower("token")});
  if (type == "message" || type == "thread_reply") return pmessage_hash(r);
  // The emoji is signed byte for byte, while the root is lower-cased so that its letter case does
  // not matter.
  if (type == "react") return join_parts(r, {lower("root"), text("emoji")});
  if (type == "arcade_score") return arcade_score_body(r);
  if (type == "art_pair") {
    // The time stands in this body and also in the head that vl1_string writes, so it appears
    // twice in the signed text.
    return join_parts(r, {lower("pic"), lower("cert"), lower("sha256"), lower("owner"), number("ts")});
  }
  if (type == "art_owner") {
    return join_parts(r, {lower("pic"), lower("cert"), lower("owner"), lower("prev"), number("ts")});
  }
  if (type == "art_show") {
    return join_parts(r, {lower("spot"), lower("pic"), lower("cert"), lower("sha256"), text("price"), number("exp"),
                          lower("pic_utxo"), lower("cert_utxo"), text("pay_addr"), number("ts")});
  }
  if (type == "art_hide") return join_parts(r, {lower("spot"), lower("pic"), lower("cert"), number("ts")});
  if (type == "art_gclear") return join_parts(r, {lower("spot"), lower("pic"), number("ts")});
  // The body is the fixed word and the time, for instance "visit|5" for ts 5.
  if (type == "art_gentry") return join_parts(r, {word("visit"), number("ts")});
  if (type == "art_gask") {
    return join_parts(r, {lower("spot"), lower("pic"), lower("cert"), number("price_sats"), text("buyer_ord"),
                          lower("buyer"), number("ts")});
  }
  if (type == "art_gaccept") {
    return join_parts(r, {lower("spot"), lower("pic"), lower("cert"), lower("buyer"), lower("prev"),
                          number("price_sats"), lower("title_sha"), number("ts")});
  }
  if (type == "art_gfunded") return join_parts(r, {lower("spot"), lower("offer_sha"), number("ts")});
  if (type == "keldra_manifest") {
    return join_parts(r, {lower("kind"), text("app"), lower("sha256"), text("origin"), text("scopes")});
  }
  if (type == "id_issue") {
    return join_parts(r, {lower("kind"), lower("subject"), lower("subject_handle"), lower("house"),
                          lower("issuer_name"), lower("seal")});
  }
  if (type == "id_revoke") return join_parts(r, {lower("origin"), lower("kind"), lower("subject")});
  // Every field a message kind does not carry still takes its place (empty, 0 or the digest of nothing).
  if (type == "vp") {
    // The audio enters as its digest, which keeps the signed text short however long the recording
    // is.
    return join_parts(r, {text("kind"), text("id"), number("n"), text("codec"), text("mark"), number("secs"),
                          hash("audio")});
  }
  // A prefix test, so new trading types share this body without an entry here. A type shorter than
  // three characters gives a shorter piece and does not match.
  if (type.substr(0, 3) == "vt_") {
    return join_parts(r, {text("id"), text("trade"), number("sats"), number("fiat"), text("ccy"), text("rail"),
                          text("pay_addr"), text("to_addr"), number("score"), text("side"), text("role"),
                          number("expires"), hash("blob")});
  }
  // Any type not named above ends here, "whisper" included. Without "enc_pub" the body is empty
  // and the signing string ends with a bar.
  return join_parts(r, {lower("enc_pub")});
}

// The "user-info" of a "v_button" record is appended when it is short and free of bars and control bytes; false
// when it is neither empty nor such a text, and the whole signing string is refused.
bool user_info_suffix(const nlohmann::json& r, std::string& suffix) {
  suffix.clear();
  const std::string info = string_field(r, "user-info");
  if (info.empty()) return true;
  // Counted in bytes, not characters: 50 pass and 51 are refused.
  if (info.size() > max_user_info) return false;
  for (char c : info) {
    // A bar would read as one more field. The cast matters where char is signed: without it, the
    // bytes of non-ASCII text would be negative and count as control bytes.
    if (c == separator || static_cast<unsigned char>(c) < 0x20) return false;
  }
  suffix = separator + info;
  return true;
}

// strtod in the "C" locale, whatever locale the desktop set for the process.
locale_t c_numeric_locale() {
  // Made once on first use and kept for the life of the process. A null result means it could not
  // be made, which leading_double treats as no number.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The longest leading floating-point number of the text; false when there is none or it is out of range.
bool leading_double(const std::string& text, double& out) {
  const locale_t locale = c_numeric_locale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod_l sets errno on a range error but does not clear it on success, so an older value would
  // make a good number look out of range.
  errno = 0;
  const double value = strtod_l(begin, &end, locale);
  // Trailing text is allowed: "0.5 coins" reads as 0.5. "coins" moves end nowhere and fails, and
  // "1e999" fails by its range rather than being clamped later.
  if (end == begin || errno == ERANGE) return false;
  out = value;
  return true;
}

}  // namespace

// Handles and channel are normalised here, so callers pass them raw: type "message", channel "
// Lobby ", handle "@Bob", actor "bob", ts 5 and body "x" give "VL1|message|lobby|bob|bob|5|x".
std::string vl1_string(std::string_view type, std::string_view channel, std::string_view handle,
                       std::string_view actor, std::int64_t ts, std::string_view body) {
  std::string out = "VL1";
  out += separator;
  out += trim_copy(type);
  out += separator;
  out += lower_copy(trim_copy(channel));
  out += separator;
  out += lower_copy(normalize_handle_field(handle));
  out += separator;
  out += lower_copy(normalize_handle_field(actor));
  out += separator;
  out += std::to_string(ts);
  out += separator;
  out += body;
  return out;
}

std::string web_signin_string(std::string_view type, std::string_view handle, std::string_view origin,
                              std::string_view path, std::string_view message, std::string_view nonce) {
  if (!handle.empty() && handle.front() == '@') handle.remove_prefix(1);
  // Needs a name of its own because the list below holds views; a temporary's text would be gone
  // before the loop reads it.
  const std::string lowered_handle = lower_copy(handle);
  std::string out = "VL1";
  for (std::string_view field : {type, std::string_view(lowered_handle), origin, path, message, nonce}) {
    out += separator;
    out += field;
  }
  return out;
}

// A member of "fields" that is not a string keeps its name with nothing after the equals sign.
// Protocol "my-app", type "post", fields b "2" and a 1, to "bob" and sats 5 give
// "my-app|post|a=|b=2|bob|5".
std::string generic_body(const nlohmann::json& record) {
  std::string out = string_field(record, "protocol");
  out += separator;
  out += string_field(record, "type");
  if (record.is_object()) {
    auto fields = record.find("fields");
    if (fields != record.end() && fields->is_object()) {
      // The library keeps object members in byte order of their names.
      for (const auto& [name, value] : fields->items()) {
        out += separator;
        out += name;
        out += '=';
        if (value.is_string()) out += value.get_ref<const std::string&>();
      }
    }
  }
  out += separator;
  out += string_field(record, "to");
  out += separator;
  out += std::to_string(integer_field(record, "sats"));
  return out;
}

std::string pmessage_hash(const nlohmann::json& record) {
  std::string joined;
  std::string key = "pmessage0";
  for (char digit = '1'; digit <= '8'; ++digit) {
    // Overwrites the last character, so the key runs from "pmessage1" to "pmessage8". Missing
    // pieces add nothing and do not stop the loop.
    key.back() = digit;
    joined += string_field(record, key);
  }
  // The single field counts when the numbered ones are all empty; one non-empty piece is enough to
  // have it ignored.
  if (joined.empty()) joined = string_field(record, "pmessage");
  return sha256_hex(joined);
}

std::string join_fee_text(const nlohmann::json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("join_fee");
  if (it == record.end()) return {};
  double fee = 0;
  if (it->is_number()) {
    fee = it->get<double>();
  } else if (it->is_string()) {
    // Read without regard to the process locale, since a decimal comma on one machine would change
    // the signed text.
    if (!leading_double(it->get_ref<const std::string&>(), fee)) return {};
  } else {
    return {};
  }
  // Not-a-number survives the clamp; it is written as "nan" whatever its sign bit.
  if (std::isnan(fee)) return "nan";
  // Both bounds survive eight decimals: 0 becomes "0.00001000" and 2 becomes "1.00000000". The
  // result is thus ten characters, which fits the buffer, so the conversion's error code need not
  // be looked at.
  fee = std::clamp(fee, 0.00001, 1.0);
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, fee, std::chars_format::fixed, 8);
  return std::string(buffer, result.ptr);
}

// The location is tested before the type, so a record in "app" takes the general shape with the
// channel "app", whatever its type or its own channel says.
std::string signing_string(const nlohmann::json& record) {
  const std::string handle = string_field(record, "handle");
  if (string_field(record, "location") == "app") {
    return vl1_string(string_field(record, "type"), "app", handle, string_field(record, "actor"),
                      integer_field(record, "ts"), generic_body(record));
  }
  const std::string type = string_field(record, "type");
  if (is_web_signin_type(type)) {
    std::string suffix;
    // "user-info" is looked at for "v_button" alone; the other web types are signed without it.
    if (type == "v_button" && !user_info_suffix(record, suffix)) return {};
    return web_signin_string(type, handle, string_field(record, "origin"), string_field(record, "path"),
                             string_field(record, "message"), string_field(record, "nonce")) +
           suffix;
  }
  std::string channel = string_field(record, "channel");
  // A record without a channel is signed under its location, so one with location "Lobby" has
  // "lobby" in the channel's place.
  if (channel.empty()) channel = string_field(record, "location");
  return vl1_string(type, channel, handle, string_field(record, "actor"), integer_field(record, "ts"),
                    body_for_type(record, type));
}

}  // namespace identity
