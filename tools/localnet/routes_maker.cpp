// The maker's web host (rate file and update page) and the block explorer's transaction pages.
#include <cstdio>

#include "instance.hpp"

namespace localnet {

// These routes are registered in the "chain" group. The rate and page are read from in.maker on
// each request, so a change shows at once.
void add_maker_routes(instance& in, httplib::Server& s) {
  add_route(in, s, "chain", "GET", "/maker/v-rate.json", "maker_rate", [&in](const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    answer_json(res, 200, {{"ok", true}, {"gbp", in.maker.gbp}, {"source", "localnet"}});
  });
  // The trailing "/?" accepts the path with or without a final slash.
  add_route(in, s, "chain", "GET", "/maker/vphone/?", "maker_update", [&in](const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    res.status = 200;
    // A configured page replaces the built-in one entirely, including its version line.
    if (!in.maker.update_page.empty()) return res.set_content(in.maker.update_page, "text/html");
    res.set_content("<!DOCTYPE html>\n<html><head><title>Quorvane</title></head><body>\n"
                    "<h1>Quorvane</h1>\n<p>Current build: <b>Version " + in.maker.version +
                        "</b></p>\n</body></html>\n",
                    "text/html");
  });
  // Does not consult the chain, so an unknown txid also gets a page. The pattern admits only hex
  // digits, so the txid needs no HTML escaping.
  add_route(in, s, "chain", "GET", "/explorer/tx/([0-9a-fA-F]{64})", "explorer_tx", [](const auto& req, auto& res) {
    std::string txid = req.matches[1];
    res.status = 200;
    res.set_content("<!DOCTYPE html>\n<html><body><p>Transaction " + txid + " on the local network.</p></body></html>\n",
                    "text/html");
  });
}

}  // namespace localnet
