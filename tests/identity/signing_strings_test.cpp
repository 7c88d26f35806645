/*
 * Checks the text that identity::signing_string builds from a JSON record, and the field readers
 * that turn loosely typed JSON into strings, integers and fee text. The signing tests start from a
 * small base record, derive variants with with(), and hand rows of record and expected text to
 * check_cases. The expected text is put together from literals and from digests made by sha(), so
 * a change in field order, case folding or number conversion shows up as a plain string
 * difference. The later tests probe the readers directly at their limits. The tests share
 * constants but no mutable state, so they can run in any order.
 */
#include "identity/signing_strings.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "identity/record_fields.hpp"

namespace {

using nlohmann::json;

// Digests are computed here with OpenSSL directly, not through the engine's helper.
std::string sha(const std::string& text) {
  // A SHA-256 digest is 32 bytes. The loop below runs over the whole array, so the result is
  // always 64 hex digits whatever length holds.
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: byte 0xe3 gives digits[14] and digits[3], so "e3". The bytes must be
    // unsigned, since a negative value would index before the table.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// SHA-256 of zero bytes, which stands in the text where audio, blob or message text is absent. As
// a literal it does not depend on sha() either.
const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The record is taken by value, so the shared base records stay as they are. A key in changes
// replaces the whole old value, nested objects included, or is added. Keys can't be removed this
// way, which is why the case without ts erases it by hand.
json with(json record, const json& changes) {
  for (const auto& [key, value] : changes.items()) record[key] = value;
  return record;
}

// Has no channel, so the third header part comes from location until a case adds one.
const json invite = json::parse(
    R"({"protocol":"VL-Phone","type":"vp","kind":"invite","id":"abc","handle":"Alice","actor":"alice",
        "location":"vphone","ts":900})");
// Header order is version, type, channel or location, handle, actor, ts. It ends in a bar so that
// a body can follow directly.
const std::string invite_header = "VL1|vp|vphone|alice|alice|900|";
// Phone body order is kind, id, n, codec, mark, secs, audio digest. Absent text leaves an empty
// part and an absent number becomes 0, so the number of bars stays the same.
const std::string invite_body = "invite|abc|0|||0|" + empty_digest;

struct signing_case {
  const char* name;
  json record;
  std::string expected;
};

void check_cases(const std::vector<signing_case>& cases) {
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The name and the
    // dumped record tell which row failed.
    EXPECT_EQ(identity::signing_string(c.record), c.expected) << c.name << ": " << c.record.dump();
  }
}

// Handle and actor are trimmed, lose one leading at or dollar sign, and are then lower-cased: "
// @Alice  " becomes "@Alice", "Alice", "alice", while "$$Bob" ends as "$bob". A channel counts
// when it is a non-empty string, and this is judged before trimming, so " " hides the location and
// leaves an empty part. The audio text is hashed as it stands, without decoding it.
TEST(SigningString, PhoneRecordHeaderAndFields) {
  check_cases({
      {"invite without channel", invite, invite_header + invite_body},
      {"channel wins over location", with(invite, {{"channel", "Room"}}), "VL1|vp|room|alice|alice|900|" + invite_body},
      {"blank channel is not empty and trims to nothing", with(invite, {{"channel", " "}}),
       "VL1|vp||alice|alice|900|" + invite_body},
      {"channel of another type is absent", with(invite, {{"channel", 5}}), invite_header + invite_body},
      {"empty channel falls back to location", with(invite, {{"channel", ""}}), invite_header + invite_body},
      {"handle with at sign and spaces", with(invite, {{"handle", " @Alice  "}}), invite_header + invite_body},
      {"only one dollar sign is dropped", with(invite, {{"handle", "$$Bob"}}),
       "VL1|vp|vphone|$bob|alice|900|" + invite_body},
      {"only one at sign is dropped", with(invite, {{"actor", "\t@@Carol\n"}}),
       "VL1|vp|vphone|alice|@carol|900|" + invite_body},
      {"lower-casing is ASCII only", with(invite, {{"handle", "\xc3\x84LICE"}}),
       "VL1|vp|vphone|\xc3\x84lice|alice|900|" + invite_body},
      {"a bar inside a value stands as it is", with(invite, {{"kind", "in|vite"}}),
       invite_header + "in|vite|abc|0|||0|" + empty_digest},
      {"wrong JSON types read as empty", with(invite, {{"kind", 5}, {"id", true}, {"codec", json::array()}}),
       invite_header + "||0|||0|" + empty_digest},
      {"every phone field", with(invite, {{"kind", "audio"}, {"id", "c1"}, {"n", 3}, {"codec", "gsm"}, {"mark", "M"},
                                          {"secs", "7"}, {"audio", "QUJD"}}),
       invite_header + "audio|c1|3|gsm|M|7|" + sha("QUJD")},
      {"audio digest covers the text, line breaks included", with(invite, {{"audio", "QU\nJD"}}),
       invite_header + "invite|abc|0|||0|" + sha("QU\nJD")},
      {"ts as text with exponent", with(invite, {{"ts", "17e8"}}), "VL1|vp|vphone|alice|alice|17|" + invite_body},
      {"ts fractional", with(invite, {{"ts", 12.9}}), "VL1|vp|vphone|alice|alice|12|" + invite_body},
      {"ts negative fractional", with(invite, {{"ts", -12.9}}), "VL1|vp|vphone|alice|alice|-12|" + invite_body},
      {"ts boolean", with(invite, {{"ts", true}}), "VL1|vp|vphone|alice|alice|0|" + invite_body},
      {"ts absent", [] { json r = invite; r.erase("ts"); return r; }(), "VL1|vp|vphone|alice|alice|0|" + invite_body},
  });
}

// For a phone record these fields stay out of the text, so adding a signature or key to the record
// leaves the text to be verified unchanged. The protocol is ignored here but is part of a custom
// app's body.
TEST(SigningString, UncoveredFieldsDoNotChangeIt) {
  // Taken from the function itself, so this test proves only that nothing changes; the literal
  // text for the same record is checked in the test above.
  const std::string base = identity::signing_string(invite);
  for (const json& changes :
       {json{{"protocol", "Other"}}, json{{"paymail", "x@y"}}, json{{"pay", {{"txid", "00"}}}},
        json{{"pubkey", "02ab"}}, json{{"sig", "c2ln"}}, json{{"unknown", 1}}}) {
    EXPECT_EQ(identity::signing_string(with(invite, changes)), base) << changes.dump();
  }
}

// The body is chosen by the type exactly as written, case and spaces included, while the header
// shows it trimmed. So " vp" prints as vp yet gets the default body, the lower-cased enc_pub.
// Trade records are matched by the prefix "vt_" instead.
TEST(SigningString, TypeSelectsTheBody) {
  const json base = json::parse(R"({"handle":"A","actor":"a","channel":"C","ts":9})");
  // Starts with a bar because the type goes in front of it. With no type, "VL1|" + head gives
  // "VL1||c|a|a|9|".
  const std::string head = "|c|a|a|9|";
  // Case folding differs by field: pic, cert and spot are lower-cased, but addresses, prices and
  // scopes keep their case. The art_ bodies repeat ts at the end. Message text joins the string
  // parts pmessage1 to pmessage8, so "a", "e", "h" hash as "aeh"; plain pmessage counts only when
  // no numbered part is found. An empty tape_hash adds no part and no bar, unlike other empty
  // fields.
  check_cases({
      {"type with leading space: trimmed header, default body", with(invite, {{"type", " vp"}, {"enc_pub", "02ABC"}}),
       invite_header + "02abc"},
      {"capital VP is no phone record", with(invite, {{"type", "VP"}}), "VL1|VP|vphone|alice|alice|900|"},
      {"unknown type", with(base, {{"type", "whisper"}, {"enc_pub", "02AbC"}}), "VL1|whisper" + head + "02abc"},
      {"empty type", with(base, {{"enc_pub", "X"}}), "VL1|" + head + "x"},
      {"vt_ alone takes the trade body", with(base, {{"type", "vt_"}}),
       "VL1|vt_" + head + "||0|0|||||0|||0|" + empty_digest},
      {"vt_offer",
       with(base, {{"type", "vt_offer"}, {"id", "o1"}, {"trade", "T"}, {"sats", 1000}, {"fiat", 25.7}, {"ccy", "EUR"},
                   {"rail", "SEPA"}, {"pay_addr", "1Pay"}, {"to_addr", "1To"}, {"score", -3}, {"side", "Buy"},
                   {"role", "Maker"}, {"expires", "99"}, {"blob", "B"}}),
       "VL1|vt_offer" + head + "o1|T|1000|25|EUR|SEPA|1Pay|1To|-3|Buy|Maker|99|" + sha("B")},
      {"vtx_ is not the trade prefix", with(base, {{"type", "vtx_offer"}, {"enc_pub", "02AB"}, {"id", "o1"}}),
       "VL1|vtx_offer" + head + "02ab"},
      {"admin_claim", with(base, {{"type", "admin_claim"}, {"join_fee", 0.5}}), "VL1|admin_claim" + head + "0.50000000"},
      {"admin_claim with boolean fee", with(base, {{"type", "admin_claim"}, {"join_fee", true}}),
       "VL1|admin_claim" + head},
      {"channel_lock", with(base, {{"type", "channel_lock"}, {"token", "ABC"}}), "VL1|channel_lock" + head + "abc"},
      {"message with only pmessage2", with(base, {{"type", "message"}, {"pmessage2", "two"}}),
       "VL1|message" + head + sha("two")},
      {"thread_reply prefers numbered parts", with(base, {{"type", "thread_reply"}, {"pmessage1", "one"},
                                                          {"pmessage", "whole"}}),
       "VL1|thread_reply" + head + sha("one")},
      {"message with only pmessage", with(base, {{"type", "message"}, {"pmessage", "whole"}}),
       "VL1|message" + head + sha("whole")},
      {"message parts skip gaps and non-strings, stop at 8",
       with(base, {{"type", "message"}, {"pmessage1", "a"}, {"pmessage3", 5}, {"pmessage5", "e"}, {"pmessage8", "h"},
                   {"pmessage9", "i"}, {"pmessage10", "j"}}),
       "VL1|message" + head + sha("aeh")},
      {"message without text", with(base, {{"type", "message"}}), "VL1|message" + head + empty_digest},
      {"react", with(base, {{"type", "react"}, {"root", "ROOT"}, {"emoji", "\xf0\x9f\x98\x80"}}),
       "VL1|react" + head + "root|\xf0\x9f\x98\x80"},
      {"arcade_score without tape",
       with(base, {{"type", "arcade_score"}, {"game", "Pong"}, {"score", "12"}, {"week", 3.7}, {"entry", "E"},
                   {"pay_addr", "1Ab"}, {"tape_hash", ""}}),
       "VL1|arcade_score" + head + "pong|12|3|e|1Ab"},
      {"arcade_score with tape", with(base, {{"type", "arcade_score"}, {"game", "Pong"}, {"tape_hash", "FF"}}),
       "VL1|arcade_score" + head + "pong|0|0|||ff"},
      {"art_pair", with(base, {{"type", "art_pair"}, {"pic", "P"}, {"cert", "C"}, {"sha256", "S"}, {"owner", "O"}}),
       "VL1|art_pair" + head + "p|c|s|o|9"},
      {"art_owner", with(base, {{"type", "art_owner"}, {"pic", "P"}, {"cert", "C"}, {"owner", "O"}, {"prev", "R"}}),
       "VL1|art_owner" + head + "p|c|o|r|9"},
      {"art_show",
       with(base, {{"type", "art_show"}, {"spot", "SP"}, {"pic", "P"}, {"cert", "C"}, {"sha256", "S"},
                   {"price", "1.5K"}, {"exp", "100"}, {"pic_utxo", "PU"}, {"cert_utxo", "CU"}, {"pay_addr", "1Xy"}}),
       "VL1|art_show" + head + "sp|p|c|s|1.5K|100|pu|cu|1Xy|9"},
      {"art_hide", with(base, {{"type", "art_hide"}, {"spot", "SP"}, {"pic", "P"}, {"cert", "C"}}),
       "VL1|art_hide" + head + "sp|p|c|9"},
      {"art_gclear", with(base, {{"type", "art_gclear"}, {"spot", "SP"}, {"pic", "P"}}),
       "VL1|art_gclear" + head + "sp|p|9"},
      {"art_gentry", with(base, {{"type", "art_gentry"}}), "VL1|art_gentry" + head + "visit|9"},
      {"art_gask",
       with(base, {{"type", "art_gask"}, {"spot", "SP"}, {"pic", "P"}, {"cert", "C"}, {"price_sats", 500},
                   {"buyer_ord", "BO"}, {"buyer", "BU"}}),
       "VL1|art_gask" + head + "sp|p|c|500|BO|bu|9"},
      {"art_gaccept",
       with(base, {{"type", "art_gaccept"}, {"spot", "SP"}, {"pic", "P"}, {"cert", "C"}, {"buyer", "BU"},
                   {"prev", "R"}, {"price_sats", "500"}, {"title_sha", "TS"}}),
       "VL1|art_gaccept" + head + "sp|p|c|bu|r|500|ts|9"},
      {"art_gfunded", with(base, {{"type", "art_gfunded"}, {"spot", "SP"}, {"offer_sha", "OS"}}),
       "VL1|art_gfunded" + head + "sp|os|9"},
      {"keldra_manifest",
       with(base, {{"type", "keldra_manifest"}, {"kind", "K"}, {"app", "App"}, {"sha256", "S"},
                   {"origin", "https://X"}, {"scopes", "A,B"}}),
       "VL1|keldra_manifest" + head + "k|App|s|https://X|A,B"},
      {"id_issue",
       with(base, {{"type", "id_issue"}, {"kind", "K"}, {"subject", "S"}, {"subject_handle", "SH"}, {"house", "H"},
                   {"issuer_name", "IN"}, {"seal", "SE"}}),
       "VL1|id_issue" + head + "k|s|sh|h|in|se"},
      {"id_revoke", with(base, {{"type", "id_revoke"}, {"origin", "O"}, {"kind", "K"}, {"subject", "S"}}),
       "VL1|id_revoke" + head + "o|k|s"},
  });
}

// A location of exactly "app" selects this form ahead of any type. The header then shows the
// location even though a channel is set, the reverse of the phone case. The body is protocol,
// type, one name=value part for each entry in fields, then to and sats.
TEST(SigningString, CustomAppRecords) {
  const json app = json::parse(
      R"({"protocol":"my-app","type":"Score","location":"app","channel":"Lobby","handle":"@Ann","actor":"ann",
          "ts":"42","fields":{"b":"2","a":"x|y","n":5,"z":null,"B":"up"},"to":"bob","sats":"7"})");
  // Byte order puts "B" (0x42) before "a" (0x61). A non-string entry keeps its name with nothing
  // after the equals sign, whereas an empty or non-object fields value adds no part at all.
  check_cases({
      {"fields in byte order, non-strings as bare names", app, "VL1|Score|app|ann|ann|42|my-app|Score|B=up|a=x|y|b=2|n=|z=|bob|7"},
      {"fields that are no object add nothing", with(app, {{"fields", json::array({1})}}),
       "VL1|Score|app|ann|ann|42|my-app|Score|bob|7"},
      {"empty fields object", with(app, {{"fields", json::object()}, {"to", 3}}),
       "VL1|Score|app|ann|ann|42|my-app|Score||7"},
      {"location App is no custom app", with(invite, {{"location", "App"}}), "VL1|vp|app|alice|alice|900|" + invite_body},
      {"custom app wins over the web sign-in form", with(app, {{"type", "web_gate"}}),
       "VL1|web_gate|app|ann|ann|42|my-app|web_gate|B=up|a=x|y|b=2|n=|z=|bob|7"},
  });
}

// The types web_gate, xbsv and v_button use a shorter text: version, type, handle, origin, path,
// message, nonce. Actor, channel and ts are left out although the record has them.
TEST(SigningString, WebSignInForm) {
  const json gate = json::parse(
      R"({"type":"web_gate","handle":" @Bob","origin":"https://Site","path":"/Login","message":"Hi | there",
          "nonce":"N1","actor":"x","ts":5,"channel":"c"})");
  // These four parts keep their case, and the bar inside the message is not escaped.
  const std::string tail = "|https://Site|/Login|Hi | there|N1";
  // The handle is replaced by one without the leading space, so here the at sign is the first
  // character and is dropped.
  const json button = with(gate, {{"type", "v_button"}, {"handle", "@Bob"}});
  const std::string button_text = "VL1|v_button|bob" + tail;
  // The handle is lower-cased but not trimmed, so in " @Bob" the space comes first and the at sign
  // survives. For v_button a non-empty user-info is appended as a last part. More than 50 bytes, a
  // bar or a tab makes the whole result empty instead of shortening the value, so callers must
  // treat an empty string as no signable text.
  check_cases({
      {"nothing trimmed, leading space keeps the at sign", gate, "VL1|web_gate| @bob" + tail},
      {"dollar sign stays", with(gate, {{"handle", "$Bob"}}), "VL1|web_gate|$bob" + tail},
      {"one at sign dropped", with(gate, {{"handle", "@@Bob"}}), "VL1|web_gate|@bob" + tail},
      {"xbsv with nothing", json{{"type", "xbsv"}}, "VL1|xbsv|||||"},
      {"v_button without user-info", button, button_text},
      {"v_button with empty user-info", with(button, {{"user-info", ""}}), button_text},
      {"user-info of 50 bytes", with(button, {{"user-info", std::string(50, 'u')}}),
       button_text + "|" + std::string(50, 'u')},
      {"user-info of 51 bytes", with(button, {{"user-info", std::string(51, 'u')}}), ""},
      {"user-info with a bar", with(button, {{"user-info", "a|b"}}), ""},
      {"user-info with a tab", with(button, {{"user-info", "a\tb"}}), ""},
      {"user-info with UTF-8 and DEL", with(button, {{"user-info", "caf\xc3\xa9\x7f"}}),
       button_text + "|caf\xc3\xa9\x7f"},
      {"user-info of another type is absent", with(button, {{"user-info", 5}}), button_text},
      {"user-info only counts for v_button", with(gate, {{"user-info", std::string(60, 'u')}}),
       "VL1|web_gate| @bob" + tail},
  });
}

// Each field reads as absent, which leaves four empty header parts, ts 0 and an empty default
// body.
TEST(SigningString, RecordsThatAreNoObjects) {
  for (const json& value : {json(), json::array({1, 2}), json("text"), json(5)}) {
    EXPECT_EQ(identity::signing_string(value), "VL1|||||0|") << value.dump();
  }
}

TEST(RecordFields, IntegerField) {
  struct row {
    json value;
    std::int64_t expected;
  };
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Doubles are cut toward zero, and those outside the 64-bit range give 0. The upper limit needs
  // care: the largest int64 has no exact double and rounds up to 2^63, which must be refused,
  // while -2^63 is exact and accepted. The largest uint64 wraps to -1 instead. Text is read as
  // white space, one optional sign and digits up to the first other character, so "17e8" is 17;
  // overflow gives 0, not the nearest limit.
  const std::vector<row> rows = {
      {json(42), 42},
      {json(-42), -42},
      {json(std::numeric_limits<std::uint64_t>::max()), -1},
      {json(12.9), 12},
      {json(-12.9), -12},
      {json(1e19), 0},
      {json(-9223372036854775808.0), min},
      {json(9223372036854775808.0), 0},
      {json("17e8"), 17},
      {json("12abc"), 12},
      {json(" \t-5x"), -5},
      {json("+7"), 7},
      {json("+-3"), 0},
      {json("- 3"), 0},
      {json("abc"), 0},
      {json(""), 0},
      {json("9223372036854775807"), max},
      {json("9223372036854775808"), 0},
      {json("-9223372036854775808"), min},
      {json("-9223372036854775809"), 0},
      {json("99999999999999999999"), 0},
      {json(true), 0},
      {json(nullptr), 0},
      {json::array({5}), 0},
      {json::object({{"a", 5}}), 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(identity::integer_field(json{{"k", r.value}}, "k"), r.expected) << r.value.dump();
  }
  // A missing key and a record that is no object both read as 0, the same as a real zero.
  EXPECT_EQ(identity::integer_field(json{{"k", 1}}, "other"), 0);
  EXPECT_EQ(identity::integer_field(json::array({1}), "k"), 0);
}

// string_field tries its names in order and takes the first that holds a string, or returns an
// empty string if none does.
TEST(RecordFields, StringFieldAndTextOperations) {
  const json r = json::parse(R"({"pubkey":5,"publicKey":"02ab","sig":"","signature":"s","n":null})");
  EXPECT_EQ(identity::string_field(r, "pubkey", "publicKey"), "02ab");  // wrong type counts as absent
  EXPECT_EQ(identity::string_field(r, "sig", "signature"), "");          // an empty string is present
  EXPECT_EQ(identity::string_field(r, "pubkey"), "");
  EXPECT_EQ(identity::string_field(r, "n", "missing"), "");
  EXPECT_EQ(identity::string_field(json("x"), "x"), "");

  EXPECT_EQ(identity::trim_copy(" \t\n\v\f\rA B\r\n"), "A B");
  EXPECT_EQ(identity::trim_copy("\xc2\xa0x"), "\xc2\xa0x");  // no-break space is no white space here
  // The characters @, [ and the backquote sit right beside the letter ranges in ASCII, so a range
  // check that is off by one would change them.
  EXPECT_EQ(identity::lower_copy("AbZ@[`\xc3\x84"), "abz@[`\xc3\x84");
  // Trimming happens on both sides of dropping the sign: "@ Bob", then " Bob", then "Bob". Case is
  // kept here; the lower case in the signing text comes from a separate step.
  EXPECT_EQ(identity::normalize_handle_field("  @ Bob "), "Bob");
  EXPECT_EQ(identity::normalize_handle_field("$$x"), "$x");
  EXPECT_EQ(identity::normalize_handle_field("@"), "");
  EXPECT_EQ(identity::normalize_handle_field("a@b"), "a@b");
}

TEST(RecordFields, JoinFeeText) {
  struct row {
    json value;
    std::string expected;
  };
  // The fee is held between 0.00001 and 1 and printed with eight decimals, rounded, so 3 gives
  // 1.00000000 and 0.123456789 gives 0.12345679. Text is read as a leading floating-point number,
  // hexadecimal included: "0x1p-2" is 0.25. Infinity is a value and is clamped, but "1e400" is out
  // of range and gives an empty string. NaN passes through and prints as nan.
  const std::vector<row> rows = {
      {json(0.5), "0.50000000"},
      {json(3), "1.00000000"},
      {json(0), "0.00001000"},
      {json(-2), "0.00001000"},
      {json(0.000001), "0.00001000"},
      {json(0.00001), "0.00001000"},
      {json(0.123456789), "0.12345679"},
      {json(std::numeric_limits<std::uint64_t>::max()), "1.00000000"},
      {json("2"), "1.00000000"},
      {json(" 0.25abc"), "0.25000000"},
      {json("5e-1"), "0.50000000"},
      {json("0x1p-2"), "0.25000000"},
      {json("inf"), "1.00000000"},
      {json("-Infinity"), "0.00001000"},
      {json("nan"), "nan"},
      {json("abc"), ""},
      {json(""), ""},
      {json("1e400"), ""},
      {json("-1e400"), ""},
      {json(true), ""},
      {json(nullptr), ""},
      {json::array({0.5}), ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(identity::join_fee_text(json{{"join_fee", r.value}}), r.expected) << r.value.dump();
  }
  // No fee gives an empty string, which differs from a fee of 0, printed as the minimum.
  EXPECT_EQ(identity::join_fee_text(json::object()), "");
  EXPECT_EQ(identity::join_fee_text(json("x")), "");
}

}  // namespace
