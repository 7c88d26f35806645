// The chain services: the explorer API under "/v1/bsv/main", the ARC broadcaster under "/arc/v1/tx" and the
// ordinals API under "/ordinals/api". Answers follow the shapes those services give and the wallet reads.
#include <algorithm>

#include "instance.hpp"
#include "tx_document.hpp"

namespace localnet {

namespace {

using nlohmann::json;
// Prefix of the explorer routes. It is joined into httplib route patterns, which are regular
// expressions, so characters special to a regex would need escaping here.
const std::string woc = "/v1/bsv/main";

// Gives an empty string for an address that does not parse. The handlers call it inside
// with_address, so by then the address has already passed the same check.
std::string script_hex_of(const std::string& address) {
  hash160 h;
  if (!address_to_hash160(address, h)) return {};
  return to_hex(p2pkh_script(h));
}

// The status is derived from the height alone: a coin at height 120 is "confirmed", one at height
// 0 is "unconfirmed".
json coin_json(const coin_view& c) {
  return {{"height", c.height},
          {"tx_pos", c.vout},
          {"tx_hash", c.txid},
          {"value", c.value},
          {"isSpentInMempoolTx", c.spent_in_mempool},
          {"status", c.height > 0 ? "confirmed" : "unconfirmed"}};
}

json coin_list(const std::vector<coin_view>& coins) {
  // Starts as an explicit array so that an address without coins answers [] and not null.
  json list = json::array();
  for (const auto& c : coins) list.push_back(coin_json(c));
  return list;
}

// Runs the handler with the address of the path when it is a valid one, else answers 400.
template <typename F>
void with_address(const httplib::Request& req, httplib::Response& res, F f) {
  // Takes the first capture group, so a pattern used with this helper must capture the address
  // before anything else.
  std::string address = req.matches[1];
  hash160 h;
  if (!address_to_hash160(address, h)) {
    answer_text(res, 400, "Invalid address");
    return;
  }
  // Runs before this function returns, so f may capture req and res by reference. The mutex is not
  // held here; each callback takes it, and a bad address is answered without locking.
  f(address);
}

// The explorer's refusal texts carry the node's code and reason behind the relay's own words.
std::string woc_refusal(const submit_result& r) {
  // With code 258 and reason "x" the text is "unexpected response code 500: 258: x". A code of
  // zero or below is left out, giving "unexpected response code 500: x".
  std::string text = "unexpected response code 500: ";
  if (r.code > 0) text += std::to_string(r.code) + ": ";
  return text + r.reason;
}

// Answers from the chain first and from the recorded conflicts second, so a transaction the chain
// holds is never reported as a double spend. The lock covers the whole reply because t points into
// shared state.
void arc_tx_status(instance& in, const std::string& txid, httplib::Response& res) {
  std::lock_guard lock(in.mutex);
  const tx_entry* t = find_tx(in.chain, txid);
  // The look-up in conflicts is by exact key, so it uses the lower-case form, and the conflict
  // reply echoes that form too.
  std::string id = lower_ascii(txid);
  if (t != nullptr) {
    json body = {{"txid", t->txid},
                 {"txStatus", t->height > 0 ? "MINED" : "SEEN_ON_NETWORK"},
                 {"blockHeight", t->height},
                 {"blockHash", ""},
                 {"extraInfo", ""},
                 {"timestamp", unix_now()}};
    // The entry holds only its height, so the hash is found by scanning the blocks for that
    // height. It stays empty when no block matches.
    for (const auto& b : in.chain.blocks)
      if (b.height == t->height) body["blockHash"] = b.hash;
    answer_json(res, 200, body);
  } else if (in.chain.conflicts.count(id) != 0) {
    answer_json(res, 200, {{"txid", id}, {"txStatus", "DOUBLE_SPEND_ATTEMPTED"}, {"extraInfo", "double spend attempted"},
                           {"timestamp", unix_now()}});
  } else {
    answer_json(res, 404, {{"status", 404}, {"title", "Not found"}, {"detail", "The requested resource could not be found"}});
  }
}

// Translates the verdict of broadcast into ARC's reply. Malformed and low-fee transactions get
// their own HTTP status; the other refusals answer 200, and the client has to read txStatus to see
// them.
void arc_submit(instance& in, const httplib::Request& req, httplib::Response& res) {
  json body;
  bytes raw;
  // The order of these tests matters: contains needs an object, operator[] on a missing key would
  // insert a null, and get<std::string> throws on any other type. raw is filled by the last test.
  if (!body_json(req, body) || !body.is_object() || !body.contains("rawTx") || !body["rawTx"].is_string() ||
      !from_hex(body["rawTx"].get<std::string>(), raw)) {
    answer_json(res, 400, {{"status", 400}, {"title", "Bad request"}, {"detail", "expected {\"rawTx\": hex}"}});
    return;
  }
  // Called without holding in.mutex, as in the other two submission handlers.
  submit_result r = broadcast(in, raw);
  // Common fields of the replies sent with HTTP 200. The 463 and 465 answers build their own
  // bodies and do not use it.
  json reply = {{"txid", r.txid}, {"timestamp", unix_now()}, {"extraInfo", ""}, {"blockHash", ""}, {"blockHeight", 0}};
  switch (r.kind) {
    // Sending a transaction again while it waits in the pool gives the same answer as the first
    // time, so a client may retry.
    case verdict::accepted:
    case verdict::known_in_mempool:
      reply["txStatus"] = "SEEN_ON_NETWORK";
      reply["status"] = 200;
      reply["title"] = "OK";
      answer_json(res, 200, reply);
      return;
    case verdict::known_confirmed:
      reply["txStatus"] = "MINED";
      reply["status"] = 200;
      reply["title"] = "OK";
      answer_json(res, 200, reply);
      return;
    case verdict::malformed:
      answer_json(res, 463, {{"status", 463}, {"title", "Malformed transaction"}, {"detail", r.reason}});
      return;
    case verdict::low_fee:
      answer_json(res, 465, {{"status", 465}, {"title", "Fee too low"}, {"detail", r.reason}, {"txid", r.txid}});
      return;
    // The transaction was refused, yet the HTTP status is 200; competingTxs names the transactions
    // it collides with.
    case verdict::conflict:
      reply["txStatus"] = "DOUBLE_SPEND_ATTEMPTED";
      reply["extraInfo"] = "double spend attempted";
      reply["competingTxs"] = r.competing;
      reply["status"] = 200;
      answer_json(res, 200, reply);
      return;
    case verdict::missing_inputs:
      reply["txStatus"] = "REJECTED";
      reply["extraInfo"] = "missing inputs";
      reply["status"] = 200;
      answer_json(res, 200, reply);
      return;
    // Any verdict without a case of its own lands here. Code 16 with reason "x" becomes "arc error
    // 16: x".
    default:
      reply["txStatus"] = "REJECTED";
      reply["extraInfo"] = "arc error " + std::to_string(r.code) + ": " + r.reason;
      reply["status"] = 200;
      answer_json(res, 200, reply);
      return;
  }
}

}  // namespace

// Registers the chain handlers on s. They keep a reference to in, so the instance must outlive the
// server. Handlers that read the chain hold in.mutex from the first read until the answer is
// built, so one reply describes one state.
void add_chain_routes(instance& in, httplib::Server& s) {
  // The address is limited to one path segment, so the group cannot swallow a suffix such as
  // "/unspent".
  const std::string a = woc + "/address/([^/]+)";
  auto route = [&](const std::string& method, const std::string& pattern, const std::string& name, route_handler h) {
    add_route(in, s, "chain", method, pattern, name, std::move(h));
  };

  // The plain form: a bare list without paging, confirmed coins first and pool coins after them.
  route("GET", a + "/unspent", "woc_unspent", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      // One lock spans both look-ups. Without it a block arriving in between could make a coin
      // appear twice or not at all.
      std::lock_guard lock(in.mutex);
      auto coins = confirmed_unspent(in.chain, address);
      auto pool = unconfirmed_unspent(in.chain, address);
      coins.insert(coins.end(), pool.begin(), pool.end());
      answer_json(res, 200, coin_list(coins));
    });
  });

  // The paged form of the same list, wrapped in an object. A page carries nextPageToken only while
  // more coins follow.
  route("GET", a + "/unspent/all", "woc_unspent_all", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      auto coins = confirmed_unspent(in.chain, address);
      auto pool = unconfirmed_unspent(in.chain, address);
      coins.insert(coins.end(), pool.begin(), pool.end());
      // Page tokens are opaque to clients; "offset:N" keeps a character that must be escaped in a query.
      std::size_t offset = 0;
      // A missing parameter reads as an empty string, which means the first page.
      std::string token = req.get_param_value("token");
      if (!token.empty()) {
        // The prefix is tested first so that begin() + 7 is within the string. The cap of 20
        // characters leaves at most 13 digits, which stoull can hold, and "offset:" without digits
        // is refused by the last test.
        if (token.rfind("offset:", 0) != 0 || token.size() > 20 ||
            !std::all_of(token.begin() + 7, token.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            token.size() == 7) {
          answer_text(res, 400, "bad token");
          return;
        }
        offset = std::stoull(token.substr(7));
      }
      // A configured size of 0 is raised to 1; otherwise the next token would repeat the same
      // offset and a client would never reach the end.
      std::size_t size = std::max<std::size_t>(1, in.chain.config.page_size);
      json result = json::array();
      // With 5 coins and a size of 2 the pages start at 0, 2 and 4. The last holds one coin and no
      // token, since 4 + 2 is not below 5. An offset past the end gives an empty result.
      for (std::size_t i = offset; i < coins.size() && i < offset + size; ++i) result.push_back(coin_json(coins[i]));
      json body = {{"address", address}, {"script", script_hex_of(address)}, {"result", result}, {"error", ""}};
      if (offset + size < coins.size()) body["nextPageToken"] = "offset:" + std::to_string(offset + size);
      answer_json(res, 200, body);
    });
  });

  // Unlike "/unspent", this answers an object with the list under "result", and the script beside
  // it.
  route("GET", a + "/confirmed/unspent", "woc_confirmed_unspent", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      answer_json(res, 200, {{"address", address}, {"script", script_hex_of(address)},
                             {"result", coin_list(confirmed_unspent(in.chain, address))}, {"error", ""}});
    });
  });

  route("GET", a + "/unconfirmed/unspent", "woc_unconfirmed_unspent", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      answer_json(res, 200, {{"address", address}, {"script", script_hex_of(address)},
                             {"result", coin_list(unconfirmed_unspent(in.chain, address))}, {"error", ""}});
    });
  });

  route("GET", a + "/unconfirmed/history", "woc_unconfirmed_history", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      json result = json::array();
      // Pool entries are listed without a height, unlike those of the confirmed history.
      for (const auto& h : unconfirmed_history(in.chain, address)) result.push_back({{"tx_hash", h.txid}});
      answer_json(res, 200, {{"address", address}, {"script", script_hex_of(address)}, {"result", result}, {"error", ""}});
    });
  });

  route("GET", a + "/confirmed/history", "woc_confirmed_history", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      json result = json::array();
      for (const auto& h : confirmed_history(in.chain, address)) result.push_back({{"tx_hash", h.txid}, {"height", h.height}});
      answer_json(res, 200, {{"address", address}, {"script", script_hex_of(address)}, {"result", result}, {"error", ""}});
    });
  });

  // Joins both histories into a bare list, confirmed entries first. Height 0 is written for the
  // pool entries so that a client can tell them apart.
  route("GET", a + "/history", "woc_history", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      json list = json::array();
      for (const auto& h : confirmed_history(in.chain, address)) list.push_back({{"tx_hash", h.txid}, {"height", h.height}});
      for (const auto& h : unconfirmed_history(in.chain, address)) list.push_back({{"tx_hash", h.txid}, {"height", 0}});
      answer_json(res, 200, list);
    });
  });

  route("GET", a + "/balance", "woc_balance", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      balance_view b = address_balance(in.chain, address);
      answer_json(res, 200, {{"confirmed", b.confirmed}, {"unconfirmed", b.unconfirmed}});
    });
  });

  // Shared by three routes. The last of them admits only 64 hex digits by its pattern, but the
  // other two take any segment, so the text is checked here before the look-up.
  auto tx_doc = [&in](const httplib::Request& req, httplib::Response& res) {
    std::string txid = req.matches[1];
    if (!is_txid_text(txid)) {
      answer_text(res, 400, "bad txid");
      return;
    }
    std::lock_guard lock(in.mutex);
    const tx_entry* t = find_tx(in.chain, txid);
    // An unknown but well-formed txid is a 404 with an empty body; a malformed one was already
    // answered 400.
    if (t == nullptr) answer_text(res, 404, "");
    else answer_json(res, 200, tx_document(in.chain, *t, in.truncate_over));
  };
  route("GET", woc + "/tx/hash/([^/]+)", "woc_tx", tx_doc);
  route("GET", woc + "/tx/([^/]+)/decoded", "woc_tx_decoded", tx_doc);
  // Same checks as tx_doc, but the answer is the stored raw transaction as plain hex text.
  route("GET", woc + "/tx/([^/]+)/hex", "woc_tx_hex", [&in](const auto& req, auto& res) {
    std::string txid = req.matches[1];
    if (!is_txid_text(txid)) {
      answer_text(res, 400, "bad txid");
      return;
    }
    std::lock_guard lock(in.mutex);
    const tx_entry* t = find_tx(in.chain, txid);
    if (t == nullptr) answer_text(res, 404, "");
    else answer_text(res, 200, to_hex(t->raw));
  });
  // Registered after the longer "/tx/..." paths; "raw" is never a txid, so the order only matters for clarity.
  route("GET", woc + "/tx/([0-9a-fA-F]{64})", "woc_tx", tx_doc);

  route("POST", woc + "/tx/raw", "woc_tx_raw", [&in](const auto& req, auto& res) {
    json body;
    bytes raw;
    if (!body_json(req, body) || !body.is_object() || !body.contains("txhex") || !body["txhex"].is_string() ||
        !from_hex(body["txhex"].get<std::string>(), raw)) {
      // Written out in full because woc_refusal prints only codes above zero and would drop the
      // -22.
      answer_text(res, 400, "unexpected response code 500: -22: TX decode failed");
      return;
    }
    submit_result r = broadcast(in, raw);
    // Only a newly accepted transaction succeeds here. One already in the pool or a block gets a
    // 400 with the refusal text, whereas ARC answers those with 200. The txid goes out as a JSON
    // string, quotes included.
    if (r.kind == verdict::accepted) answer_json(res, 200, r.txid);
    else answer_text(res, 400, woc_refusal(r));
  });

  route("POST", woc + "/txs", "woc_txs", [&in](const auto& req, auto& res) {
    json body;
    if (!body_json(req, body) || !body.is_object() || !body.contains("txids") || !body["txids"].is_array()) {
      answer_text(res, 400, "expected {\"txids\": [...]}");
      return;
    }
    // Checked before the lock is taken. Exactly 20 ids pass and 21 are refused as a whole.
    if (body["txids"].size() > 20) {
      answer_text(res, 400, "too many txids: at most 20 per request");
      return;
    }
    std::lock_guard lock(in.mutex);
    json list = json::array();
    // Yields one entry per requested id, in request order and with duplicates repeated, so a
    // client can match answers by position. Bad or unknown ids become error entries and do not
    // fail the request; an id that is not a string is echoed as an empty txid.
    for (const auto& id : body["txids"]) {
      std::string txid = id.is_string() ? id.get<std::string>() : std::string();
      const tx_entry* t = is_txid_text(txid) ? find_tx(in.chain, txid) : nullptr;
      if (t != nullptr) list.push_back(tx_document(in.chain, *t, in.truncate_over));
      else list.push_back({{"txid", txid}, {"error", "unknown"}});
    }
    answer_json(res, 200, list);
  });

  route("GET", woc + "/chain/info", "woc_chain_info", [&in](const auto&, auto& res) {
    std::lock_guard lock(in.mutex);
    // Headers and blocks both report the tip. An empty chain answers 64 zeros as its best hash,
    // since back() on an empty list is undefined.
    answer_json(res, 200, {{"chain", "main"}, {"blocks", in.chain.tip}, {"headers", in.chain.tip},
                           {"bestblockhash", in.chain.blocks.empty() ? std::string(64, '0') : in.chain.blocks.back().hash}});
  });

  route("POST", "/arc/v1/tx", "arc_tx_post", [&in](const auto& req, auto& res) { arc_submit(in, req, res); });
  route("GET", "/arc/v1/tx/([^/]+)", "arc_tx_get", [&in](const auto& req, auto& res) {
    std::string txid = req.matches[1];
    if (!is_txid_text(txid)) {
      answer_json(res, 400, {{"status", 400}, {"title", "Bad request"}, {"detail", "bad txid"}});
      return;
    }
    // Called without the lock, because arc_tx_status takes it itself.
    arc_tx_status(in, txid, res);
  });

  route("GET", "/ordinals/api/txos/address/([^/]+)/unspent", "ord_unspent", [&in](const auto& req, auto& res) {
    with_address(req, res, [&](const std::string& address) {
      std::lock_guard lock(in.mutex);
      json list = json::array();
      for (const auto& c : spendable_outputs(in.chain, address)) {
        // The outpoint shown to clients joins txid and index with an underscore, so output 1 ends
        // in "_1". Origin and data stay null unless an inscription is found below.
        json item = {{"txid", c.txid},   {"vout", c.vout},   {"outpoint", c.txid + "_" + std::to_string(c.vout)},
                     {"satoshis", c.value}, {"height", c.height}, {"owner", address},
                     {"origin", nullptr}, {"data", nullptr}};
        // Inscriptions are keyed by outpoint_key, not by the underscore text of the reply. A match
        // gives the coin's own outpoint as its origin.
        auto it = in.inscriptions.find(outpoint_key(c.txid, c.vout));
        if (it != in.inscriptions.end()) {
          item["origin"] = {{"outpoint", c.txid + "_" + std::to_string(c.vout)}, {"data", it->second}};
          item["data"] = it->second;
        }
        list.push_back(item);
      }
      answer_json(res, 200, list);
    });
  });
}

}  // namespace localnet
