// The network's service host (submission, handle directory, inbox queries, transaction documents, phone records,
// profiles and pictures) and the loopback resolver, which answers the handle look-up for the handles it holds.
#include <algorithm>

#include "instance.hpp"
#include "signature_check.hpp"
#include "tx_document.hpp"

namespace localnet {

namespace {

using nlohmann::json;

// Returns nothing, which lets handlers of type void leave early with "return not_found(res)".
void not_found(httplib::Response& res) { answer_json(res, 404, {{"error", "not found"}}); }

// The handle named by "handle@domain" in the path when this host serves the domain; null otherwise.
handle_entry* paymail_target(instance& in, const httplib::Request& req) {
  // Callers must already hold in.mutex and keep it while they use the result, since the pointer
  // refers to an entry of in.names.
  std::string handle = handle_in_domain(req.matches[1], in.options.service_host);
  return handle.empty() ? nullptr : find_handle(in.names, handle);
}

// Serves both the host and the resolver, which differ only in the flag they test. A handle with
// on_host set and on_resolver clear gets its address from the host and a 404 from the resolver.
void address_answer(instance& in, const httplib::Request& req, httplib::Response& res, bool resolver) {
  std::lock_guard lock(in.mutex);
  handle_entry* h = paymail_target(in, req);
  if (h == nullptr || !(resolver ? h->on_resolver : h->on_host)) return not_found(res);
  answer_json(res, 200, {{"address", h->address}, {"handle", h->handle}});
}

}  // namespace

// Registers the service host's handlers under the "host" group. They refer to in, which must
// outlive the server.
void add_host_routes(instance& in, httplib::Server& s) {
  auto route = [&](const std::string& method, const std::string& pattern, const std::string& name, route_handler h) {
    add_route(in, s, "host", method, pattern, name, std::move(h));
  };

  // HTTP 400 means only that the body could not be read. A refused transaction is still answered
  // 200, with ok false and the reason and code of the refusal.
  route("POST", "/oi/submit", "submit", [&in](const auto& req, auto& res) {
    json body;
    bytes raw;
    if (!body_json(req, body) || !body.is_object() || !body.contains("txhex") || !body["txhex"].is_string() ||
        !from_hex(body["txhex"].get<std::string>(), raw)) {
      answer_json(res, 400, {{"ok", false}, {"error", "expected {\"txhex\": hex}"}});
      return;
    }
    submit_result r = broadcast(in, raw);
    if (is_accepted(r)) answer_json(res, 200, {{"ok", true}, {"txid", r.txid}});
    else answer_json(res, 200, {{"ok", false}, {"txid", r.txid}, {"error", r.reason}, {"code", r.code}});
  });

  route("GET", "/oi/tx/([^/]+)", "oi_tx", [&in](const auto& req, auto& res) {
    std::string txid = req.matches[1];
    std::lock_guard lock(in.mutex);
    // A malformed txid skips the look-up and is answered 404 like an unknown one, where the
    // explorer routes give 400.
    const tx_entry* t = is_txid_text(txid) ? find_tx(in.chain, txid) : nullptr;
    if (t == nullptr) return not_found(res);
    answer_json(res, 200, tx_document(in.chain, *t, in.truncate_over));
  });

  route("GET", "/oi/oracle/vphone/txids", "oi_txids", [&in](const auto& req, auto& res) {
    std::string address = req.get_param_value("address");
    hash160 h;
    // Only the success of the parse matters; txids_paying is given the address text, not the hash.
    if (!address_to_hash160(address, h)) {
      answer_json(res, 400, {{"error", "invalid address"}});
      return;
    }
    // The default also stands when the parameter is unusable, so a bad limit is no error.
    std::size_t limit = 20;
    std::string l = req.get_param_value("limit");
    // Fewer than five digits keeps stoul within 9999. "0" becomes 1 and "250" becomes 100, while
    // "10000" and "abc" leave the default of 20.
    if (!l.empty() && l.size() < 5 && std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }))
      limit = std::clamp<std::size_t>(std::stoul(l), 1, 100);
    std::lock_guard lock(in.mutex);
    answer_json(res, 200, {{"address", address}, {"txids", txids_paying(in.chain, address, limit)}});
  });

  // The paymail part is matched as ".+" rather than one segment: a name sent with an encoded slash arrives decoded,
  // and must still reach its route (to be counted and not found) rather than vanish into the server's own 404.
  route("GET", "/api/bsvalias/id/(.+)", "bsvalias_id", [&in](const auto& req, auto& res) {
    std::lock_guard lock(in.mutex);
    handle_entry* h = paymail_target(in, req);
    if (h == nullptr || !h->on_host) return not_found(res);
    json body = {{"handle", h->handle}, {"paymail", h->handle + "@" + in.options.service_host}, {"pubkey", h->identity_pubkey}};
    // The two phone fields are left out, not sent empty, when the handle has no phone record.
    if (h->has_phone_record) {
      body["phoneFee"] = h->phone_fee;
      body["greetAddress"] = h->greet_address;
    }
    answer_json(res, 200, body);
  });

  route("GET", "/api/bsvalias/address/(.+)", "bsvalias_address",
        [&in](const auto& req, auto& res) { address_answer(in, req, res, false); });

  // Gives the handle as the display name too. The avatar field is present only when a picture is
  // known.
  route("GET", "/api/bsvalias/public-profile/([^/]+)", "public_profile", [&in](const auto& req, auto& res) {
    std::lock_guard lock(in.mutex);
    handle_entry* h = paymail_target(in, req);
    if (h == nullptr || !h->on_host) return not_found(res);
    json body = {{"handle", h->handle}, {"name", h->handle}};
    // An explicit URL wins over a stored picture, which is served by the "/avatars/" route of this
    // host.
    if (!h->avatar_url.empty()) {
      body["avatar"] = h->avatar_url;
    } else if (!h->avatar.empty()) {
      // The default HTTPS port is left out of the URL; a port of 8443 adds ":8443" after the host
      // name.
      std::string port = in.host_port == 443 ? "" : ":" + std::to_string(in.host_port);
      body["avatar"] = "https://" + in.options.service_host + port + "/avatars/" + h->handle;
    }
    answer_json(res, 200, body);
  });

  // Takes the bare handle without a domain, as the profile's avatar URL writes it. The picture is
  // handed to the response while the lock is held.
  route("GET", "/avatars/([^/]+)", "avatar", [&in](const auto& req, auto& res) {
    std::lock_guard lock(in.mutex);
    handle_entry* h = find_handle(in.names, req.matches[1]);
    if (h == nullptr || h->avatar.empty()) return not_found(res);
    res.status = 200;
    res.set_content(h->avatar, h->avatar_type);
  });

  route("GET", "/api/paymail/quota/([^/]+)", "quota", [&in](const auto& req, auto& res) {
    // Keys are compared as text, so the requested one is put in lower case first to match the
    // stored form.
    std::string key = lower_ascii(req.matches[1]);
    std::lock_guard lock(in.mutex);
    // The handles are not indexed by public key, so this walks them all and takes the first match.
    auto it = std::find_if(in.names.handles.begin(), in.names.handles.end(),
                           [&](const auto& e) { return e.second.identity_pubkey == key; });
    if (it == in.names.handles.end()) return not_found(res);
    json body = {{"pubkey", key}, {"handle", it->second.handle}};
    if (!it->second.role.empty()) body["role"] = it->second.role;
    answer_json(res, 200, body);
  });

  // The body is parsed before locking, so a request that is not JSON never takes the mutex.
  // Checking the record's contents is left to publish_phone_record, whose reason is passed on to
  // the client.
  route("POST", "/api/paymail/phone", "phone_publish", [&in](const auto& req, auto& res) {
    json body;
    if (!body_json(req, body)) {
      answer_json(res, 400, {{"ok", false}, {"error", "not JSON"}});
      return;
    }
    std::lock_guard lock(in.mutex);
    std::string reason;
    if (!publish_phone_record(in.names, body, unix_now(), reason)) {
      answer_json(res, 400, {{"ok", false}, {"error", reason}});
      return;
    }
    // Reached only after a successful publish and with the lock still held; a refused record does
    // not signal a change.
    state_changed(in);
    answer_json(res, 200, {{"ok", true}});
  });
}

// The resolver has this single route. Its path equals the host's address route, but passing true
// makes it answer for on_resolver handles.
void add_resolver_routes(instance& in, httplib::Server& s) {
  add_route(in, s, "resolver", "GET", "/api/bsvalias/address/(.+)", "resolver_address",
            [&in](const auto& req, auto& res) { address_answer(in, req, res, true); });
}

}  // namespace localnet
