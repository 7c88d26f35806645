/*
 * Checks how handle pictures are fetched, kept, painted and refused, against a local network that
 * counts the requests it gets. A test stores a picture under a handle, asks the cache for it,
 * waits until the handle has settled and then looks the picture up, where null stands for no
 * picture. The cache, its byte bound and the back-off deadlines are shared by the whole process,
 * so each fixture test starts from a reset cache and waits at its end for running and queued
 * fetches to finish.
 */
#include "ui/avatar_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "phone/web_client.hpp"
#include "platform/gui/snapshot.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "ui/card_rows.hpp"
#include "ui/list_row_paint.hpp"
#include "ui/ui_state.hpp"
#include "ui_fixture.hpp"
#include "wallet/text.hpp"

namespace {

namespace gui = platform::gui;

// The generator point's key and its address: any valid pair registers a handle.
constexpr const char* some_key = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* some_address = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
constexpr gui::argb picture_colour = 0xFF20C040;

std::string picture_file(const std::string& name) {
  return test_support::read_text(std::string(QUORVANE_TESTDATA_DIR) + "/../ui/data/" + name);
}

// A 40 x 40 PNG of one colour.
std::string solid_png(const test_support::temp_folder& folder) {
  // The picture goes through a file because save_png writes to a path; a second call overwrites
  // the same file. The checks are EXPECT ones since ASSERT cannot be used in a function that
  // returns a value.
  gui::image picture;
  EXPECT_TRUE(gui::paint_image(40, 40, [](gui::canvas& c) { gui::fill_rect(c, 0, 0, 40, 40, picture_colour); }, picture));
  std::string error;
  const std::string path = folder.path + "/solid.png";
  EXPECT_TRUE(gui::save_png(picture, path, error)) << error;
  return test_support::read_text(path);
}

TEST(Avatars, OnlyHttpsAddressesWithAHostAndAPathAreUsed) {
  struct url_case {
    const char* url;
    bool usable;
    const char* host;
    const char* path;
  };
  // A port stays part of the host and a query part of the path. The scheme is compared case by
  // case, so capitals are refused, and an address that ends right after the host is refused for
  // want of a path.
  for (const url_case& c : {url_case{"https://pics.example/a/b.png?size=40", true, "pics.example", "/a/b.png?size=40"},
                            {"https://pics.example:8443/", true, "pics.example:8443", "/"},
                            {"http://pics.example/a.png", false, "", ""},
                            {"HTTPS://pics.example/a.png", false, "", ""},
                            {"https://pics.example", false, "", ""},
                            {"https:///a.png", false, "", ""},
                            {"https://", false, "", ""},
                            {"", false, "", ""}}) {
    // The starting text shows whether a refusal leaves both outputs alone: a refused address must
    // not leave a half-filled host or path behind.
    std::string host = "unchanged", path = "unchanged";
    EXPECT_EQ(ui::split_https_url(c.url, host, path), c.usable) << c.url;
    EXPECT_EQ(host, c.usable ? c.host : "unchanged") << c.url;
    EXPECT_EQ(path, c.usable ? c.path : "unchanged") << c.url;
  }
}

class AvatarsOnTheNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::reset_avatar_cache();
    // Later checks expect the phone's own deadline to be 0 after picture failures, which means
    // something only if it starts at 0.
    phone::backoff_deadline.store(0);
  }
  void TearDown() override {
    // Nothing may still be fetching when the next test resets the cache.
    test_support::wait_until([] { return ui::avatar_fetches_running() == 0 && ui::avatar_fetches_waiting() == 0; });
    ui::set_avatar_cache_bound(0);
    ui::reset_avatar_cache();
    ui::list_rows.clear();
    phone::close_host_session();
  }

  // With no url given, the picture is still to be had from the network's own avatar route, which
  // the request counts rely on.
  void add_handle(const std::string& handle, const std::string& picture, const std::string& url = "") {
    net.register_handle(handle, some_key, some_address);
    net.admin_post("avatar", {{"handle", handle}, {"data_hex", wallet::to_hex(picture)}, {"url", url}});
  }

  // Waits, with a bound, until every handle's fetch has ended.
  static bool settled(const std::vector<std::string>& handles,
                      std::chrono::milliseconds bound = test_support::wait_bound) {
    // Settled means that the fetch has ended, not that it brought a picture: refused and missing
    // pictures settle too, so tests look the picture up afterwards.
    return test_support::wait_until(
        [&] {
          return std::all_of(handles.begin(), handles.end(), [](const std::string& h) { return ui::avatar_settled(h); });
        },
        bound);
  }

  // Declared before the network, so the home folder is removed after the network has stopped.
  test_support::temp_home home;
  test_support::localnet_fixture net;
};

TEST_F(AvatarsOnTheNetwork, APictureIsFetchedOnceAndPaintedInTheCircle) {
  add_handle("alice", solid_png(home.root));
  ui::request_avatar("alice");
  ui::request_avatar("alice");
  ui::request_avatar("");
  ASSERT_TRUE(settled({"alice"}));
  ui::request_avatar("alice");  // a second page listing the same handle
  const gui::ready_picture_ref picture = ui::find_avatar("alice");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(gui::ready_picture_width(*picture), 40);
  // Three requests for alice and one for an empty handle come to one profile and one picture:
  // neither a fetch under way nor a finished one is repeated, and the empty handle asks nothing.
  EXPECT_EQ(net.requests("public_profile"), 1u);
  EXPECT_EQ(net.requests("avatar"), 1u);

  // The row shows the picture inside the circle; the one without a picture shows its initial on the circle colour.
  ui::current_dpi.store(96);
  ui::list_rows.clear();
  ui::list_row row;
  row.kind = ui::row_handle;
  row.height = 68;
  row.key = "alice";
  row.title = "alice";
  ui::list_rows.push_back(row);
  // The title stays "alice" while the key changes, so the second row also shows that the picture
  // is looked up by key and not by title.
  row.key = "nobody";
  ui::list_rows.push_back(row);
  for (int index : {0, 1}) {
    gui::image painted;
    ASSERT_TRUE(gui::paint_image(300, 68, [&](gui::canvas& c) {
      ui::draw_list_row(c, &ui::list_rows.at(static_cast<std::size_t>(index)), index, false, 300, 68,
                        ui::current_palette(), 96);
    }, painted));
    // The circle: x 16 to 56, y 14 to 54; its centre at (36, 34), a point inside near its rim at (22, 34).
    if (index == 0) {
      // This point is 14 pixels left of the centre, inside the radius of 20 but away from the
      // middle where an initial would be drawn.
      EXPECT_TRUE(ui_test::near_colour(painted.at(22, 34), picture_colour, 6)) << std::hex << painted.at(22, 34);
      EXPECT_TRUE(ui_test::near_colour(painted.at(36, 34), picture_colour, 6));
    } else {
      EXPECT_FALSE(ui_test::near_colour(painted.at(22, 34), picture_colour, 40));
    }
    // The point lies 19 across and 19 down from the centre, about 27 pixels away: inside the
    // circle's box but outside its radius of 20.
    EXPECT_FALSE(ui_test::near_colour(painted.at(17, 15), picture_colour, 40)) << "clipped to the circle";
    std::string error;
    gui::save_png(painted, ui_test::artefact_path("avatar-row-" + std::to_string(index) + ".png"), error);
  }
}

// Past the memory bound the picture drawn longest ago goes, and a page listing its handle again fetches it again.
TEST_F(AvatarsOnTheNetwork, TheKeptPicturesStayWithinTheirBound) {
  ui::current_dpi.store(96);
  // Four bytes a pixel make 6'400 bytes a picture, so the bound of 12'800 holds two and a third
  // has to push one out.
  const std::size_t one = 40u * 40u * 4u;
  ui::set_avatar_cache_bound(2 * one);
  for (const char* h : {"ann", "ben", "cat"}) add_handle(h, solid_png(home.root));
  ui::request_avatar("ann");
  ASSERT_TRUE(settled({"ann"}));
  ui::request_avatar("ben");
  ASSERT_TRUE(settled({"ben"}));
  const gui::ready_picture_ref held = ui::find_avatar("ben");
  ui::find_avatar("ann");  // drawn after ben: ben is the one drawn longest ago
  ui::request_avatar("cat");
  ASSERT_TRUE(settled({"cat"}));
  EXPECT_EQ(ui::avatar_cache_bytes(), 2 * one);
  EXPECT_EQ(ui::find_avatar("ben"), nullptr);
  // The evicted handle must also count as not requested, or the later request for ben would be
  // skipped as a repeat.
  EXPECT_FALSE(ui::avatar_requested("ben"));
  EXPECT_NE(ui::find_avatar("ann"), nullptr);
  EXPECT_NE(ui::find_avatar("cat"), nullptr);
  EXPECT_EQ(gui::ready_picture_width(*held), 40) << "a picture a painter still holds outlives its entry";
  ui::request_avatar("ben");
  ASSERT_TRUE(settled({"ben"}));
  EXPECT_NE(ui::find_avatar("ben"), nullptr);
  // One fetch each for ann, ben and cat, and a second one for ben after its eviction.
  EXPECT_EQ(net.requests("avatar"), 4u);
  ui::set_avatar_cache_bound(0);
}

TEST_F(AvatarsOnTheNetwork, HostileProfilesAndPicturesLeaveTheInitial) {
  const int port = net.host_port;
  const std::string png = picture_file("picture-16x8.png");
  std::string gigapixel = png;  // the header announces 65536 x 65536 pixels
  // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian. The length of
  // 4 is passed because the bytes contain zeros, which would end a plain C string at once.
  for (int i : {16, 20}) gigapixel.replace(i, 4, std::string("\x00\x01\x00\x00", 4));
  struct hostile {
    const char* handle;
    std::string picture;
    std::string url;
  };
  const std::vector<hostile> cases = {
      {"plain", png, "http://veltrio.test:" + std::to_string(port) + "/avatars/plain"},
      {"capitals", png, "HTTPS://veltrio.test:" + std::to_string(port) + "/avatars/capitals"},
      {"nopath", png, "https://veltrio.test:" + std::to_string(port)},
      {"closedport", png, "https://127.0.0.1:1/avatars/closedport"},
      {"portless", std::string(20, 'x'), "https://veltrio.test/avatars/portless"},
      {"giga", gigapixel, ""},
      {"garbage", std::string(4096, '\x5a'), ""},
      {"short", png.substr(0, 15), ""},
      {"notjson", png, ""},
  };
  std::vector<std::string> handles;
  for (const hostile& h : cases) {
    add_handle(h.handle, h.picture, h.url);
    handles.push_back(h.handle);
  }
  // The fault answers profile requests for whichever handle asks, so notjson is fetched alone and
  // the faults are cleared before the other handles are requested.
  net.fault("public_profile", {{"status", 200}, {"body", "not json at all"}, {"count", 0}});
  ui::request_avatar("notjson");
  ASSERT_TRUE(settled({"notjson"}));
  net.clear_faults();
  // Three mebibytes from the picture host: refused while it downloads.
  net.register_handle("huge", some_key, some_address);
  net.admin_post("avatar", {{"handle", "huge"}, {"data_hex", wallet::to_hex(png)}});
  net.fault("avatar", {{"status", 200}, {"body", "A"}, {"repeat", 3 * 1024 * 1024}, {"content_type", "image/png"}});
  ui::request_avatar("huge");
  ASSERT_TRUE(settled({"huge"}));
  handles.push_back("huge");
  for (const std::string& h : handles) ui::request_avatar(h);
  ASSERT_TRUE(settled(handles));
  for (const std::string& h : handles) EXPECT_EQ(ui::find_avatar(h), nullptr) << h;
  // The five are portless, giga, garbage, short and huge. notjson and huge are requested a second
  // time in the loop above, and the count shows that a failed handle is not fetched again.
  EXPECT_EQ(net.requests("avatar"), 5u) << "the plain, capitals, nopath, closedport and notjson cases ask no picture";
  EXPECT_EQ(phone::backoff_deadline.load(), 0u);
}

TEST_F(AvatarsOnTheNetwork, TwoThousandSendersNeverRunMoreThanFourFetches) {
  std::vector<std::string> handles;
  for (int i = 0; i < 2000; ++i) handles.push_back("sender" + std::to_string(i));
  for (const std::string& h : handles) ui::request_avatar(h);
  // A first look while the queue is still full; the high-water mark checked below covers the
  // moments between such looks.
  EXPECT_LE(ui::avatar_fetches_running(), ui::avatar_fetches_at_once);
  ASSERT_TRUE(settled(handles, std::chrono::minutes(5)));
  // A mark of 0 would meet the upper limit without a single fetch having run.
  EXPECT_GE(ui::avatar_fetches_most_at_once(), 1);
  EXPECT_LE(ui::avatar_fetches_most_at_once(), ui::avatar_fetches_at_once);
  EXPECT_EQ(net.requests("public_profile"), 2000u);
  EXPECT_EQ(ui::avatar_fetches_waiting(), 0u);
}

TEST_F(AvatarsOnTheNetwork, ASlowOrRefusingPictureHostHoldsUpOnlyPictures) {
  add_handle("slow", picture_file("picture-16x8.png"));
  add_handle("busy", picture_file("picture-16x8.png"));
  net.fault("avatar", {{"status", 429}});
  ui::request_avatar("busy");
  ASSERT_TRUE(settled({"busy"}));
  EXPECT_EQ(ui::find_avatar("busy"), nullptr);
  EXPECT_GT(ui::avatar_backoff_deadline.load(), 0u) << "the pictures back off";
  EXPECT_EQ(phone::backoff_deadline.load(), 0u) << "the phone's own requests do not";

  // The refusal of busy's picture has set this deadline; it is cleared by hand so that slow's
  // picture is asked for now and not after the wait.
  ui::avatar_backoff_deadline.store(0);
  net.fault("avatar", {{"delay_ms", 5000}});
  ui::request_avatar("slow");
  ASSERT_TRUE(ui::avatar_requested("slow"));
  test_support::wait_until([&] { return net.requests("avatar") >= 2; });
  // busy made the first request and slow the second, which the network now holds back for five
  // seconds.
  ASSERT_EQ(net.requests("avatar"), 2u) << "the picture request is under way";
  // Meanwhile the service host answers the phone's kept connection.
  const std::string record = phone::https_get(net.settings.service_host, "/api/bsvalias/id/slow@veltrio.test", 8000, nullptr, 8000);
  EXPECT_NE(record.find("slow"), std::string::npos) << record;
  EXPECT_FALSE(ui::avatar_settled("slow")) << "the picture is still on its way";
  ASSERT_TRUE(settled({"slow"}));
  EXPECT_NE(ui::find_avatar("slow"), nullptr) << "a slow picture still arrives";
}

}  // namespace
