#include "phone/history_walk.hpp"

#include <array>

#include "platform/json_list_walk.hpp"

namespace phone {

bool walk_history_entries(std::string_view body, const std::function<bool(const std::string&)>& visit) {
  static constexpr std::array<std::string_view, 2> keys = {"tx_hash", "txid"};
  static const std::string none;
  return platform::walk_json_list(body, {keys}, [&](const nlohmann::json& entry) {
    // A "tx_hash" of any kind decides; only one that is text names a transaction.
    const auto named = entry.find(entry.contains("tx_hash") ? "tx_hash" : "txid");
    return visit(named != entry.end() && named->is_string() ? named->get_ref<const std::string&>() : none);
  });
}

}  // namespace phone
