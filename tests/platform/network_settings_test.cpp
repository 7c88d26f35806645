/*
 * Checks how network settings are read from the JSON file that QUORVANE_NETWORK names, and what
 * stays in force when that file is refused. The usual path is to write a file in a temporary home,
 * point the variable at it, load, and compare the whole settings value with the defaults plus the
 * one expected change. The variable and the settings in force are shared by the whole process, so
 * the fixture clears the variable before each test and restores it and drops the settings
 * afterwards. A test of reading on first use must reset the settings itself.
 */
#include "platform/network_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/temp_home.hpp"

namespace {

using platform::network_settings;

// Points QUORVANE_NETWORK where a test wants it and puts everything back afterwards.
struct NetworkSettings : ::testing::Test {
  // Declared before file, whose initialiser reads the path of this home; members are initialised
  // in the order they are declared.
  test_support::temp_home home;
  std::string file = home.root.path + "/network.json";
  std::string saved;
  // Kept apart from the saved text because a variable set to "" and one that is unset must be
  // restored differently.
  bool was_set = false;

  void SetUp() override {
    // The value is copied before the variable is cleared, since the pointer from getenv may not
    // outlive a change to the environment.
    if (const char* v = std::getenv("QUORVANE_NETWORK")) {
      was_set = true;
      saved = v;
    }
    ::unsetenv("QUORVANE_NETWORK");
  }
  void TearDown() override {
    if (was_set) ::setenv("QUORVANE_NETWORK", saved.c_str(), 1);
    else ::unsetenv("QUORVANE_NETWORK");
    // Comes after the variable is restored, so a later first use reads the environment as it was
    // outside the test.
    platform::reset_network_for_tests();
  }
  // Only prepares the file and the variable. Nothing is read until load_network_settings is called
  // or current_network is used for the first time after a reset.
  void use_file(const std::string& text) {
    test_support::write_text(file, text);
    ::setenv("QUORVANE_NETWORK", file.c_str(), 1);
  }
};

TEST_F(NetworkSettings, DefaultsAreTheCompiledInValues) {
  network_settings d = platform::default_network();
  EXPECT_FALSE(d.service_host.empty());
  EXPECT_FALSE(d.service_host_ipv4.empty());
  EXPECT_GE(d.service_host_port, 1);
  EXPECT_LE(d.service_host_port, 65535);
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means the
  // URL has this prefix.
  EXPECT_EQ(d.woc_base_url.rfind("https://", 0), 0u);
  EXPECT_EQ(d.ca_file, "");
  EXPECT_EQ(d.service_fee_cap, 100'000);  // a penny while one coin is worth ten pounds or more

  std::string error;
  ASSERT_TRUE(platform::load_network_settings(error)) << error;  // unset: defaults only
  EXPECT_EQ(platform::current_network(), d);

  ::setenv("QUORVANE_NETWORK", "", 1);  // empty counts as unset
  ASSERT_TRUE(platform::load_network_settings(error)) << error;
  EXPECT_EQ(platform::current_network(), d);
}

// Each case sets one member and compares the whole settings value, which shows both that the
// member arrives and that its neighbours keep their defaults.
TEST_F(NetworkSettings, FileMembersOverrideTheDefaults) {
  struct member_case {
    std::string json_member;
    std::function<void(network_settings&)> expected_change;
  };
  // The accepted ends of the ranges are here: 1 and 65535 for a port, 0 and 100000000 for the fee
  // cap. The values one step outside, such as 65536 and 100000001, are in the list of refused
  // files.
  const member_case cases[] = {
      {R"("service_host": "veltrio.test")", [](network_settings& s) { s.service_host = "veltrio.test"; }},
      {R"("service_host_ipv4": "127.0.0.1")", [](network_settings& s) { s.service_host_ipv4 = "127.0.0.1"; }},
      {R"("service_host_port": 40123)", [](network_settings& s) { s.service_host_port = 40123; }},
      {R"("woc_base_url": "https://127.0.0.1:40124/v1/bsv/main")",
       [](network_settings& s) { s.woc_base_url = "https://127.0.0.1:40124/v1/bsv/main"; }},
      {R"("ordinals_base_url": "https://127.0.0.1:1")", [](network_settings& s) { s.ordinals_base_url = "https://127.0.0.1:1"; }},
      {R"("arc_base_url": "https://127.0.0.1:2")", [](network_settings& s) { s.arc_base_url = "https://127.0.0.1:2"; }},
      {R"("maker_base_url": "https://127.0.0.1:3")", [](network_settings& s) { s.maker_base_url = "https://127.0.0.1:3"; }},
      {R"("explorer_base_url": "https://127.0.0.1:4")", [](network_settings& s) { s.explorer_base_url = "https://127.0.0.1:4"; }},
      {R"("resolver_host": "localhost")", [](network_settings& s) { s.resolver_host = "localhost"; }},
      {R"("resolver_port": 1)", [](network_settings& s) { s.resolver_port = 1; }},
      {R"("resolver_port": 65535)", [](network_settings& s) { s.resolver_port = 65535; }},
      {R"("phone_service_address": "1Phone")", [](network_settings& s) { s.phone_service_address = "1Phone"; }},
      {R"("service_fee_address": "1Fee")", [](network_settings& s) { s.service_fee_address = "1Fee"; }},
      {R"("service_fee_cap": 0)", [](network_settings& s) { s.service_fee_cap = 0; }},
      {R"("service_fee_cap": 100000000)", [](network_settings& s) { s.service_fee_cap = 100'000'000; }},
      {R"("maker_name": "Test Maker")", [](network_settings& s) { s.maker_name = "Test Maker"; }},
      {R"("ca_file": "/tmp/localnet/ca.pem")", [](network_settings& s) { s.ca_file = "/tmp/localnet/ca.pem"; }},
      {R"("house_oracle_table": [["1A","1B","1C"],["2A","2B","2C"],["3A","3B","3C"]])",
       [](network_settings& s) {
         s.house_oracle_table = {{{"1A", "1B", "1C"}, {"2A", "2B", "2C"}, {"3A", "3B", "3C"}}};
       }},
      {R"("not_a_setting": [1, {"x": null}])", [](network_settings&) {}},  // unknown members are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json_member);
    // The member is wrapped in CR LF lines, so carriage returns have to pass as white space
    // before, after and behind the object.
    use_file("{\r\n  " + c.json_member + "\r\n}\r\n");
    // Expected values start from the defaults each time: a load must not build on what the
    // previous case left in force.
    network_settings expected = platform::default_network();
    c.expected_change(expected);
    std::string error;
    ASSERT_TRUE(platform::load_network_settings(error)) << error;
    EXPECT_EQ(platform::current_network(), expected);
  }
}

TEST_F(NetworkSettings, FirstUseReadsTheFileAndKeepsDefaultsWhenItIsBad) {
  use_file(R"({"service_host": "veltrio.test", "service_host_port": 8443})");
  // Forgets settings that are already in force, so that the next current_network call has to read
  // the file by itself.
  platform::reset_network_for_tests();
  EXPECT_EQ(platform::current_network().service_host, "veltrio.test");
  EXPECT_EQ(platform::service_host_url("/oi/submit"), "https://veltrio.test:8443/oi/submit");

  use_file(R"({"service_host": 5})");
  platform::reset_network_for_tests();
  // The caller of current_network gets no error, only the defaults. The host from the first file
  // must not survive the reset either.
  EXPECT_EQ(platform::current_network(), platform::default_network());
}

TEST_F(NetworkSettings, BadFilesAreRefusedNamingTheFile) {
  // Values are neither converted nor rounded: "443" is not a port, 25443.5 is not cut to 25443,
  // and null does not count as an absent member.
  const char* bad_files[] = {
      "{\"service_host\": \"veltrio.test\"",        // cut short
      "not json",
      "",
      "[\"service_host\", \"veltrio.test\"]",       // not an object
      R"({"service_host": 5})",
      R"({"service_host": null})",
      R"({"ca_file": ["/x"]})",
      R"({"service_host_port": "443"})",
      R"({"service_host_port": 0})",
      R"({"service_host_port": 65536})",
      R"({"service_host_port": -443})",
      R"({"resolver_port": 25443.5})",
      R"({"resolver_port": 4294992739})",          // 25443 + 2^32 must not wrap into range
      R"({"service_fee_cap": -1})",
      R"({"service_fee_cap": 100000001})",
      R"({"service_fee_cap": 2500.5})",
      R"({"service_fee_cap": "25000"})",
      R"({"service_host_ipv4": "veltrio.test"})",
      R"({"service_host_ipv4": "127.0.0.1:443"})",
      R"({"house_oracle_table": [["1A","1B","1C"],["2A","2B","2C"]]})",
      R"({"house_oracle_table": [["1A","1B","1C"],["2A","2B","2C"],["3A","3B",3]]})",
      R"({"house_oracle_table": "1A"})",
  };
  network_settings in_force = platform::default_network();
  // One member differs from the defaults, so a failed load that fell back to the defaults would be
  // noticed.
  in_force.service_host = "kept.test";
  for (const char* text : bad_files) {
    SCOPED_TRACE(text);
    // Put in force again for each text, so a case that wrongly changed the settings cannot spoil
    // the ones after it.
    platform::set_network_for_tests(in_force);
    use_file(text);
    std::string error;
    EXPECT_FALSE(platform::load_network_settings(error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(platform::current_network(), in_force);
  }

  ::setenv("QUORVANE_NETWORK", (home.root.path + "/missing.json").c_str(), 1);
  // A named file that does not exist is an error, unlike an unset or empty variable, which means
  // defaults only.
  std::string error;
  EXPECT_FALSE(platform::load_network_settings(error));
  EXPECT_NE(error.find(home.root.path + "/missing.json"), std::string::npos) << error;
}

TEST_F(NetworkSettings, ApplyingLeavesTheBaseWholeOnError) {
  network_settings s = platform::default_network();
  // The call works on s itself, so the comparison needs a copy taken beforehand.
  const network_settings before = s;
  std::string error;
  // The good member comes first: it must not survive the bad one that follows.
  EXPECT_FALSE(platform::apply_network_settings_json(
      R"({"arc_base_url": "https://changed", "service_host_port": "x"})", s, error));
  EXPECT_NE(error.find("service_host_port"), std::string::npos) << error;
  EXPECT_EQ(s, before);

  // The first value of the text counts; whatever follows it does not.
  EXPECT_TRUE(platform::apply_network_settings_json("{\"maker_name\": \"A\"}\r\n{\"maker_name\": 5}", s, error))
      << error;
  // Had the second object been read, its number would have been refused as a maker name and the
  // call would have failed.
  EXPECT_EQ(s.maker_name, "A");
}

TEST_F(NetworkSettings, ServiceHostUrlShowsOnlyAPortOtherThan443) {
  network_settings s = platform::default_network();
  s.service_host = "veltrio.test";
  // 443 is the standard port of https, so the URL leaves it out; 40123 further down has to appear
  // after the host.
  s.service_host_port = 443;
  platform::set_network_for_tests(s);
  EXPECT_EQ(platform::service_host_url("/api/bsvalias/id/alice"), "https://veltrio.test/api/bsvalias/id/alice");
  s.service_host_port = 40123;
  platform::set_network_for_tests(s);
  EXPECT_EQ(platform::service_host_url("/oi/submit"), "https://veltrio.test:40123/oi/submit");
}

}  // namespace
