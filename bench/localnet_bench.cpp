// localnet at call rate: payments chained between two parties, each submitted to the service host on a kept
// connection and then found by the receiver's address query, as a call pays one transaction a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "instance.hpp"
#include "platform/curl_transfer.hpp"
#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/http_client.hpp"
#include "wallet/transaction.hpp"

namespace {

// The parts follow one from another: the private key signs, the public key goes into the input,
// the address is what the payee's inbox is asked about, and the hash is what an output's script
// pays to.
struct party {
  std::string priv;
  std::string pub;
  std::string address;
  wallet::hash160_bytes hash{};
};

// Each step feeds the next, so the order is fixed: private key to public key, public key to
// address, address back to the hash it encodes.
party make_party(const char* priv_hex) {
  party p;
  p.priv = priv_hex;
  wallet::pubkey_from_privkey(p.priv, p.pub);
  p.address = wallet::address_from_pubkey(p.pub);
  wallet::decode_address(p.address, p.hash);
  return p;
}

// One kept HTTPS connection to the service host, trusting the network's own authority.
struct kept_client {
  // The struct owns the handle and both lists. libcurl keeps only pointers to the lists, so they
  // must live as long as the handle uses them.
  CURL* handle = nullptr;
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  std::string base;

  kept_client(const localnet::instance& in) {
    handle = curl_easy_init();
    const std::string host = in.options.service_host;
    // Sends this host and port to loopback without DNS, while the URL and the certificate check
    // keep the host's name. The port here must match the one in base, or the entry does not apply.
    resolve = curl_slist_append(nullptr, (host + ":" + std::to_string(in.host_port) + ":127.0.0.1").c_str());
    headers = curl_slist_append(nullptr, "Content-Type: application/json");
    base = "https://" + host + ":" + std::to_string(in.host_port);
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(handle, CURLOPT_CAINFO, in.tls.ca_cert.c_str());
    // The star turns off proxies for every host, including one set in the environment.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, wallet::curl_write_to_string);
  }
  ~kept_client() {
    // The handle goes first, since it still points at the lists freed after it.
    curl_easy_cleanup(handle);
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
  }
  // Succeeds only on status 200. The handle is shared with post, so the method and the headers are
  // set back on every request.
  bool get(const std::string& path, std::string& body) {
    body.clear();
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_URL, (base + path).c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    long status = 0;
    return curl_easy_perform(handle) == CURLE_OK &&
           curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  bool post(const std::string& path, const std::string& json_body, std::string& body) {
    body.clear();
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_URL, (base + path).c_str());
    // libcurl does not copy this text, so json_body has to stay alive until the transfer below has
    // finished.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    long status = 0;
    return curl_easy_perform(handle) == CURLE_OK &&
           curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
};

std::string temporary_folder() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quorvane-localnet-bench-XXXXXX";
  const char* folder = ::mkdtemp(pattern);
  return folder != nullptr ? folder : "";
}

// 200 payments chained between two parties: each spends the coin the previous one paid, is submitted by the payer
// and then looked for by the payee in the inbox of its address. range(0): 1 when the network persists its state.
void BM_ChainedPayments200(benchmark::State& state) {
  constexpr int payments = 200;
  constexpr std::int64_t fee = 500;
  platform::start_curl();
  auto in = std::make_unique<localnet::instance>();
  in->options.state_folder = temporary_folder();
  in->options.persist = state.range(0) != 0;
  std::string error;
  if (!localnet::start_instance(*in, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const party parties[2] = {make_party("1111111111111111111111111111111111111111111111111111111111111111"),
                            make_party("2222222222222222222222222222222222222222222222222222222222222222")};
  {
    // Two clients give payer and payee a connection each, and the inner block closes both before
    // the instance is stopped.
    kept_client payer(*in), payee(*in);
    std::int64_t total = 0;
    for (auto _ : state) {
      // Funding is kept out of the timing: each iteration starts its chain from a fresh faucet
      // coin.
      state.PauseTiming();
      std::string txid;
      std::int64_t satoshis = 10'000'000;
      {
        std::lock_guard lock(in->mutex);
        txid = localnet::faucet(in->chain, parties[0].address, static_cast<std::uint64_t>(satoshis),
                                localnet::unix_now(), error);
        localnet::mine_block(in->chain, localnet::unix_now());
      }
      state.ResumeTiming();
      for (int k = 0; k < payments; ++k) {
        // The parties swap roles each time: at k = 0 the first pays the second, at k = 1 the
        // second pays the first with the coin just received.
        const party& from = parties[k % 2];
        const party& to = parties[(k + 1) % 2];
        std::vector<wallet::tx_input> inputs(1);
        inputs[0].txid = txid;
        // Every payment below has a single output, so the next coin in the chain is at index 0.
        inputs[0].vout = 0;
        inputs[0].satoshis = satoshis;
        inputs[0].priv = platform::secret_string(std::string_view(from.priv));
        inputs[0].pub = from.pub;
        inputs[0].hash160 = from.hash;
        // Lowered only after the input has recorded the coin's full value; the difference is the
        // fee. The first payment spends 10,000,000 and pays 9,999,500; after 200 payments
        // 9,900,000 remain.
        satoshis -= fee;
        const std::vector<wallet::tx_output> outputs = {{satoshis, wallet::p2pkh_script(to.hash)}};
        if (!wallet::sign_input(inputs[0], inputs, outputs, from.hash, from.priv, from.pub)) {
          state.SkipWithError("signing failed");
          break;
        }
        const wallet::bytes raw = wallet::serialize_tx(inputs, outputs, false);
        // Becomes the coin the next round spends, and is also what the payee's query must return.
        txid = wallet::txid_of(raw);
        std::string reply;
        if (!payer.post("/oi/submit", nlohmann::json{{"txhex", wallet::to_hex(raw)}}.dump(), reply) ||
            reply.find("\"ok\":true") == std::string::npos) {
          state.SkipWithError(("submit refused: " + reply).c_str());
          break;
        }
        // Asked once with no retry, so a payment has to be visible as soon as its submit has been
        // answered.
        if (!payee.get("/oi/oracle/vphone/txids?address=" + to.address + "&limit=1", reply) ||
            reply.find(txid) == std::string::npos) {
          state.SkipWithError(("payment not found: " + reply).c_str());
          break;
        }
      }
      total += payments;
    }
    // Reported as payments a second: three iterations make 600 items.
    state.SetItemsProcessed(total);
  }
  // The instance is stopped before its folder is deleted beneath it.
  localnet::stop_instance(*in);
  std::string remove = "rm -rf '" + in->state_folder + "'";
  if (std::system(remove.c_str()) != 0) state.SkipWithError("state folder left behind");
}
// Wall time is used because much of the cost is waiting on the service, which this thread's CPU
// time would not show.
BENCHMARK(BM_ChainedPayments200)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
