/*
 * Runs two helpers over tables of json values: one looks for a scriptPubKey key, the other reads a
 * boolean under ok. The first answers false for anything but an object holding the key. The second
 * uses its fallback when an object lacks ok, but lets the library's type_error out when ok is not
 * a boolean or the value is not an object.
 */
#include "platform/json_checks.hpp"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

TEST(JsonChecks, ContainsScriptPubKeyOnlyForObjectsWithTheKey) {
  struct contains_case {
    json value;
    bool expected;
  };
  const contains_case cases[] = {
      {json{{"scriptPubKey", "76a9"}}, true},
      {json{{"scriptPubKey", nullptr}}, true},     // whatever its value
      {json{{"scriptPubKey", json::object()}, {"value", 1}}, true},
      {json{{"scriptpubkey", "76a9"}}, false},     // the key is case-sensitive
      {json::object(), false},
      {json::array({"scriptPubKey"}), false},
      {json::array({json{{"scriptPubKey", 1}}}), false},
      {json("scriptPubKey"), false},
      {json(nullptr), false},
      {json(3), false},
      {json(true), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::json_contains_scriptPubKey(c.value), c.expected) << c.value.dump();
}

TEST(JsonChecks, ValueOkReadsTheBooleanOrTheDefault) {
  struct ok_case {
    json value;
    bool fallback;
    bool expected;
  };
  // Where ok is present the fallback is its opposite, so returning the fallback by mistake would
  // fail.
  const ok_case cases[] = {
      {json{{"ok", true}}, false, true},
      {json{{"ok", false}}, true, false},
      {json{{"other", false}}, true, true},
      {json::object(), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::json_value_ok(c.value, c.fallback), c.expected) << c.value.dump();
}

TEST(JsonChecks, ValueOkRaisesTheLibrarysTypeErrors) {
  struct error_case {
    json value;
    int id;
    const char* what;
  };
  // Error 302 means that ok was found with the wrong type; 306 means that the value was no object,
  // so no lookup took place.
  const error_case cases[] = {
      {json{{"ok", 1}}, 302, "[json.exception.type_error.302] type must be boolean, but is number"},
      {json{{"ok", "true"}}, 302, "[json.exception.type_error.302] type must be boolean, but is string"},
      {json{{"ok", nullptr}}, 302, "[json.exception.type_error.302] type must be boolean, but is null"},
      {json::array({true}), 306, "[json.exception.type_error.306] cannot use value() with array"},
      {json("ok"), 306, "[json.exception.type_error.306] cannot use value() with string"},
      {json(nullptr), 306, "[json.exception.type_error.306] cannot use value() with null"},
      {json(true), 306, "[json.exception.type_error.306] cannot use value() with boolean"},
  };
  for (const auto& c : cases) {
    try {
      (void)platform::json_value_ok(c.value, true);
      // Reached only if the call returned normally; the failure is recorded and the loop goes on
      // to the next case.
      ADD_FAILURE() << "no exception for " << c.value.dump();
    } catch (const json::type_error& e) {
      // The message is compared whole, so a library release that words it differently fails here
      // even if the id is unchanged.
      EXPECT_EQ(e.id, c.id) << c.value.dump();
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

}  // namespace
