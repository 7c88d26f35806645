#pragma once
// A transaction in the decoded JSON form the chain explorer API and the service host answer with.
#include <nlohmann/json.hpp>

#include "ledger.hpp"

namespace localnet {

// Scripts longer than truncate_over bytes are shown cut to that length and flagged "isTruncated", as the
// explorer API does for large data outputs; the raw hex endpoint always has the whole transaction.
nlohmann::json tx_document(const ledger& l, const tx_entry& t, std::size_t truncate_over);

// Satoshis as the API's "value" in whole coins.
double coins_of(std::uint64_t satoshis);

}  // namespace localnet
