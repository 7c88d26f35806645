// The whole sending path of call voice with the real wallet engine on the local network: captured speech cut into
// chunks (400 ms, the normal size, and 800 ms, the size when sends are slow), each encoded to GSM 6.10 and sent as
// the in-call voice sender sends it (phone::send_audio_chunk on a thread of its own: record, signing with the
// identity key and the directory self-check, sealing to the peer's key, and a fast phone payment from call coins
// that prepare_call_coins split off a faucet coin, broadcast to the local network).
//
// The figures are CPU time of the threads that do the work (CLOCK_THREAD_CPUTIME_ID) per second of voice, split
// into: encode (on the service thread), sign (sign_record: key derivation, signature, directory self-check), seal
// (record and envelope serialisation and sealing: the rest of send_call_message outside the two engine calls), pay
// (the payment up to its broadcast: wallet checks, selection, building and signing the transaction), broadcast (the
// HTTPS submission on the engine's kept connection) and record (the bookkeeping after it: the spent and change
// files, the balance face file), plus the wall time per chunk. Before the first chunk the call's invite is signed
// and the call rings for a few seconds, as a call does before its voice flows (voice_world::ring). The local network is another process and is not
// counted, nor is the end of each sender thread. `perf record -g` of this benchmark and `perf report --comm
// voice-send` show where the senders' CPU goes.
//
// Every figure stands beside the anchor (libgsm encoding one second, bench/anchor.hpp) measured in the same run,
// and as a multiple of it. The long run is ten minutes of a call: it compares what a chunk costs in the tenth minute
// with what it cost in the first. Call coins are topped up between chunks with a block first, as in the short runs;
// nothing during the run reconciles the change list with the chain, so every chunk's change stays listed as it
// would on the real chain between blocks, and the list grows by one coin per chunk (change_coins_after). Every chunk's send must succeed, every payment's txid must
// be on the local network's ledger when the run ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <nlohmann/json.hpp>

#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/services.hpp"
#include "phone/voice_sender.hpp"
#include "anchor.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/files.hpp"
#include "support/keldra_fixture.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"
#include "wallet/broadcast.hpp"
#include "wallet/call_coins.hpp"
#include "wallet/coin_state.hpp"
#include "wallet/phone_payments.hpp"
#include "wallet/wallet_document.hpp"
#include "wallet/wallet_state.hpp"

namespace {

// The peer: a real key pair (the identity key and first receive address of the well-known test mnemonic
// "abandon ... about"), so the record is sealed to a point that some wallet can open.
constexpr const char* peer_identity_pub = "02ded4e1e697bc768d79dd3f5c95cd56f332fdcf483c2a36933ba6c81d29bcf8b4";
constexpr const char* peer_address = "18pBoqRpHUYf9udsab5G9LT3vQUPxEyMFf";
constexpr int speech_seconds = 40;
constexpr int chunks_per_run = 40;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Voiced speech-like sound: a gliding pitch with ten harmonics and a syllable-rate loudness swell.
std::string speech(int seconds) {
  std::string pcm;
  double phase = 0;
  for (int n = 0; n < 8000 * seconds; ++n) {
    const double t = n / 8000.0;
    const double pitch = 150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * pitch / 8000.0;
    double value = 0;
    for (int h = 1; h <= 10; ++h) value += std::sin(h * phase) / h;
    const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
    phone::audio::append_pcm_sample(pcm, static_cast<std::int16_t>(std::clamp(6000 * swell * value, -32768.0, 32767.0)));
  }
  return pcm;
}

// CPU of the engine calls made on the current sending thread, filled by the timed service table below.
struct send_split {
  double sign = 0, pay = 0, broadcast = 0, record = 0;
  double pay_started = 0, broadcast_started = 0, broadcast_ended = 0;
};
thread_local send_split this_send;

bool timed_sign_record(nlohmann::json& record, std::string& error) {
  const double start = thread_cpu_ms();
  const bool ok = phone::engine_services().sign_record(record, error);
  this_send.sign += thread_cpu_ms() - start;
  return ok;
}

void mark_broadcast_start() {
  this_send.broadcast_started = thread_cpu_ms();
  this_send.pay += this_send.broadcast_started - this_send.pay_started;
}

void mark_broadcast_end() {
  this_send.broadcast_ended = thread_cpu_ms();
  this_send.broadcast += this_send.broadcast_ended - this_send.broadcast_started;
}

std::string timed_send_phone_payload(const std::string& destination, const std::string& payload, bool careful,
                                     const std::string& second_address) {
  this_send.pay_started = thread_cpu_ms();
  this_send.broadcast_started = 0;
  this_send.broadcast_ended = 0;
  std::string reply = phone::engine_services().send_phone_payload(destination, payload, careful, second_address);
  const double end = thread_cpu_ms();
  if (this_send.broadcast_ended > 0) {
    this_send.record += end - this_send.broadcast_ended;
  } else {
    this_send.pay += end - this_send.pay_started;
  }
  return reply;
}

// The wallet's clock runs at the pace of a call: the chunks go back to back here, and each moves the clock on by
// its own length, so that what the wallet does at most once a second or once in ten seconds of a call (the balance
// count, the face file) comes as often per chunk as in a call.
std::atomic<std::int64_t> call_clock_ahead_ns{0};

std::int64_t call_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         call_clock_ahead_ns.load();
}

struct voice_world {
  test_support::temp_home home;
  test_support::localnet_fixture net;
  phone::service_table table = phone::engine_services();
  std::string pcm = speech(speech_seconds);
  std::string main_address;
  std::string error;

  voice_world() {
    platform::start_curl();
    // Set once for the whole run and never taken back, so that the clock never runs backwards.
    wallet::test_hooks::coin_clock = &call_clock_ns;
    const nlohmann::json document = {{"version", 2},
                                     {"mnemonic", "legal winner thank year wave sausage worth useful legal winner "
                                                  "thank yellow"},
                                     {"backup", true},
                                     {"recv", {0, 0, 0, 0, 0, 0}},
                                     {"paymail", "bob"}};
    const std::string id = test_support::keldra::new_wallet_id();
    if (!test_support::keldra::write_wallet(id, document.dump(), test_support::keldra::wallet_form::plain)) {
      error = "no wallet";
      return;
    }
    std::string identity;
    {
      auto lock = wallet::lock_wallet();
      wallet::bound_wallet_id = id;
      if (!wallet::load_wallet()) {
        error = "the wallet does not load";
        return;
      }
      main_address = wallet::main_address;
      identity = wallet::identity_pub;
    }
    net.register_handle("bob", identity, main_address);
    net.register_handle("alice", peer_identity_pub, peer_address);
    for (int i = 0; i < 16; ++i) net.fund(main_address, 300'000);
    net.mine();
    phone::audio::gsm_codec_open();
    table.sign_record = &timed_sign_record;
    table.send_phone_payload = &timed_send_phone_payload;
    {
      std::lock_guard lock(phone::state_mutex);
      phone::reset_call_variables_locked();
      phone::call_state = phone::call_connected;
      phone::call_id = "4f1c2a9e0b7d3c61";
      phone::peer_handle = "alice";
      phone::peer_pubkey = peer_identity_pub;
      phone::peer_pay_address = peer_address;
      phone::own_handle = "bob";
      phone::own_pay_address = main_address;
    }
    ring();
  }

  // What comes before a call's first chunk: its invite is signed (which looks up the phone's own directory key and
  // claims its name in the local registry, as every signature does), then it rings until answered. The timed
  // chunks thus meet the files as a call meets them: written, if at all, seconds before, not while the benchmark
  // sets up; a file stamp younger than that is not trusted to stand for the content (platform/files.hpp).
  void ring() {
    nlohmann::json invite = {{"kind", "invite"},       {"id", "4f1c2a9e0b7d3c61"}, {"handle", "bob"},
                             {"pay", main_address},     {"protocol", phone::call_protocol},
                             {"type", phone::call_record_type}, {"location", phone::call_location}};
    std::string sign_error;
    if (!phone::engine_services().sign_record(invite, sign_error)) {
      error = "the invite does not sign: " + sign_error;
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(platform::settled_stamp_seconds + 1));
  }

  // Splits call coins off the faucet's coins until at least `wanted` are ready. A block comes first unless told
  // otherwise: the sends after a split take the large confirmed coins before the split's outputs (those are listed
  // after them) and leave them as unconfirmed change, which a split does not use.
  bool coins_ready(int wanted, bool mine = true) {
    if (mine) net.mine();
    for (int round = 0; round < 4 && wallet::count_ready_coins() < wanted; ++round) {
      const std::string reply = wallet::prepare_call_coins();
      if (reply.rfind("success", 0) != 0 && reply != wallet::call_coins_ready_text) {
        error = "call coins: " + reply;
        return false;
      }
    }
    if (wallet::count_ready_coins() < wanted) {
      error = "too few call coins: " + std::to_string(wallet::count_ready_coins()) + " ready";
      return false;
    }
    return true;
  }
};

voice_world& world() {
  static auto* instance = new voice_world();
  return *instance;
}

// What one chunk's send cost on its own thread.
struct send_cost {
  double total = 0;
  send_split split;
  bool ok = false;
  bool held = false;
};

// The mean of values [from, to) of a list, 0 when that range is empty.
double mean_of(const std::vector<double>& values, std::size_t from, std::size_t to) {
  to = std::min(to, values.size());
  if (from >= to) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return sum / static_cast<double>(to - from);
}

// Arguments: the chunk length in ms, and 1 when call coins are topped up without a block first.
void BM_SendVoiceThroughLocalnet(benchmark::State& state) {
  voice_world& w = world();
  const bool no_blocks = state.range(1) != 0;
  if (!w.error.empty() || !w.coins_ready(104)) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const double anchor_before = bench_anchor::libgsm_second_ms();
  const std::size_t chunk_ms = static_cast<std::size_t>(state.range(0));
  const std::size_t chunk_bytes = chunk_ms * 16;  // 8 kHz 16-bit PCM
  phone::install_services(&w.table);
  // The broadcast's start is marked through the engine's hook that runs just before a fast payment's broadcast.
  wallet::phone_payment_test_hooks::before_fast_broadcast = &mark_broadcast_start;
  wallet::phone_payment_test_hooks::after_fast_broadcast = &mark_broadcast_end;
  std::int32_t n = 0;
  std::size_t offset = 0;
  double encode = 0, sign = 0, seal = 0, pay = 0, broadcast = 0, record = 0, wall = 0;
  std::vector<double> chunk_cpu;  // encode and send of each chunk, ms
  std::int64_t chunks = 0;
  std::string last_txid;
  for (auto _ : state) {
    if (chunks > 0 && chunks % 100 == 0) {
      // The phone tops its call coins up between sends; that is not part of a chunk's cost.
      state.PauseTiming();
      const bool topped_up = w.coins_ready(104, !no_blocks);
      state.ResumeTiming();
      if (!topped_up) {
        state.SkipWithError(w.error.c_str());
        break;
      }
    }
    if (offset + chunk_bytes > w.pcm.size()) offset = 0;
    const auto wall_start = std::chrono::steady_clock::now();
    const double encode_start = thread_cpu_ms();
    std::string chunk = phone::audio::gsm_encode(std::string_view(w.pcm).substr(offset, chunk_bytes));
    const double encoded = thread_cpu_ms() - encode_start;
    encode += encoded;
    offset += chunk_bytes;

    phone::audio_send_status status;
    auto job = std::make_unique<phone::audio_send_job>();
    job->status = &status;
    job->chunk = std::move(chunk);
    job->pay_address = peer_address;
    job->peer_key = peer_identity_pub;
    job->call_id = "4f1c2a9e0b7d3c61";
    job->n = ++n;
    send_cost cost;
    // The voice sender sends each chunk on a thread of its own.
    std::thread sender([&cost, job = std::move(job)]() mutable {
      pthread_setname_np(pthread_self(), "voice-send");  // perf report --comm voice-send
      this_send = {};
      const double start = thread_cpu_ms();
      phone::send_audio_chunk(std::move(job));
      cost.total = thread_cpu_ms() - start;
      cost.split = this_send;
      cost.held = phone::send_held;
    });
    sender.join();
    wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    call_clock_ahead_ns += static_cast<std::int64_t>(chunk_ms) * 1'000'000;
    if (!status.ok) {
      state.SkipWithError(cost.held ? "held for a coin" : "send failed");
      break;
    }
    sign += cost.split.sign;
    pay += cost.split.pay;
    broadcast += cost.split.broadcast;
    record += cost.split.record;
    seal += cost.total - cost.split.sign - cost.split.pay - cost.split.broadcast - cost.split.record;
    chunk_cpu.push_back(encoded + cost.total);
    ++chunks;
  }
  wallet::phone_payment_test_hooks::before_fast_broadcast = nullptr;
  wallet::phone_payment_test_hooks::after_fast_broadcast = nullptr;
  phone::install_services(nullptr);
  if (chunks == 0) return;
  {
    auto lock = wallet::lock_wallet();
    last_txid = wallet::last_sent_txid;
    state.counters["change_coins_after"] = static_cast<double>(wallet::change_coins.size());
  }
  // The last payment is on the ledger, so the chunks were paid for and not merely handed over.
  if (last_txid.size() != 64 || w.net.get(w.net.chain_url("/v1/bsv/main/tx/hash/" + last_txid)).status != 200) {
    state.SkipWithError("the last payment is not on the ledger");
    return;
  }
  const double anchor = (anchor_before + bench_anchor::libgsm_second_ms()) / 2;
  const double voice_seconds = static_cast<double>(chunks * static_cast<std::int64_t>(chunk_ms)) / 1000.0;
  const double total = encode + sign + seal + pay + broadcast + record;
  state.counters["cpu_ms_per_voice_s"] = total / voice_seconds;
  state.counters["encode_ms_per_s"] = encode / voice_seconds;
  state.counters["sign_ms_per_s"] = sign / voice_seconds;
  state.counters["seal_ms_per_s"] = seal / voice_seconds;
  state.counters["pay_ms_per_s"] = pay / voice_seconds;
  state.counters["broadcast_ms_per_s"] = broadcast / voice_seconds;
  state.counters["record_ms_per_s"] = record / voice_seconds;
  state.counters["wall_ms_per_chunk"] = wall / static_cast<double>(chunks);
  bench_anchor::report(state, anchor,
                       {"cpu_ms_per_voice_s", "pay_ms_per_s", "broadcast_ms_per_s", "record_ms_per_s"});
  // A minute of voice in chunks; the first minute against the last one of the run.
  const std::size_t per_minute = 60'000 / chunk_ms;
  if (chunk_cpu.size() >= 2 * per_minute) {
    const double first = mean_of(chunk_cpu, 0, per_minute);
    const double last = mean_of(chunk_cpu, chunk_cpu.size() - per_minute, chunk_cpu.size());
    state.counters["first_minute_chunk_ms"] = first;
    state.counters["last_minute_chunk_ms"] = last;
    state.counters["last_over_first_minute"] = first > 0 ? last / first : 0;
  }
  std::lock_guard lock(phone::state_mutex);
  phone::forget_all_ids(phone::seen_txids);
}
BENCHMARK(BM_SendVoiceThroughLocalnet)->Args({400, 0})->Iterations(chunks_per_run)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SendVoiceThroughLocalnet)->Args({800, 0})->Iterations(chunks_per_run)->Unit(benchmark::kMillisecond)->UseRealTime();
// Ten minutes of a call: the change of every chunk's payment stays listed, so the tenth minute finds a far longer
// change list than the first.
BENCHMARK(BM_SendVoiceThroughLocalnet)->Args({400, 0})->Iterations(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
