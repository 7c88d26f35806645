// CPU of one second of outgoing call voice on the sending side: the captured speech cut into chunks, each encoded
// to GSM 6.10, put into a call record, signed with a secp256k1 key, sealed to the peer's key and handed to the
// payment, which is the scripted one of the tests: no transaction is built, signed or broadcast, and the record is
// signed with a fixed key instead of the wallet's identity key (no key derivation, no directory self-check). It is
// the codec, record and sealing part of the path alone; the whole path, with the real wallet engine paying on the
// local network, is BM_SendVoiceThroughLocalnet (voice_send_localnet_bench.cpp). Chunks of 400 ms are the normal
// size; 800 ms is the size when sends are slow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

#include "identity/message_signatures.hpp"
#include "phone/audio/codec.hpp"
#include "phone/audio/pcm.hpp"
#include "phone/call_messages.hpp"
#include "phone/call_state.hpp"
#include "phone/services.hpp"
#include "phone/voice_sender.hpp"
#include "support/fake_services.hpp"
#include "wallet/address.hpp"
#include "wallet/hd_keys.hpp"
#include "wallet/text.hpp"

namespace {

const std::string signer_key_hex = "1f0e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f1";
// A peer identity key (the compressed generator point): sealing needs a point, not a particular one.
const std::string peer_key_hex = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

std::string speech_second() {
  std::string pcm;
  double phase = 0;
  for (int n = 0; n < 8000; ++n) {
    const double t = n / 8000.0;
    const double pitch = 150 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
    phase += 2 * std::numbers::pi * pitch / 8000.0;
    double value = 0;
    for (int h = 1; h <= 10; ++h) value += std::sin(h * phase) / h;
    phone::audio::append_pcm_sample(pcm, static_cast<std::int16_t>(std::clamp(6000 * value, -32768.0, 32767.0)));
  }
  return pcm;
}

// The record is signed as the wallet signs it: the signed-message digest of its signing string, ECDSA, Base64.
bool sign_record_for_bench(nlohmann::json& record, std::string& error) {
  record["actor"] = "bob";
  record["ts"] = 1'800'000'000;
  record["pubkey"] = peer_key_hex;
  const std::string text = phone::signing_string(record);
  const wallet::bytes preimage = identity::signed_message_preimage(text);
  const auto digest = wallet::sha256d(preimage.data(), preimage.size());
  wallet::bytes der;
  if (!wallet::ecdsa_sign_digest(signer_key_hex, digest, der)) {
    error = "sign failed";
    return false;
  }
  record["sig"] = wallet::base64_encode(der);
  return true;
}

void BM_SendOneSecondOfVoiceWithoutPayment(benchmark::State& state) {
  const std::size_t chunk_bytes = static_cast<std::size_t>(state.range(0)) * 16;  // ms of 8 kHz 16-bit PCM
  test_support::fake_services_scope scripted;
  phone::service_table table = phone::services();
  table.sign_record = &sign_record_for_bench;
  phone::install_services(&table);
  phone::audio::gsm_codec_open();
  {
    std::lock_guard lock(phone::state_mutex);
    phone::reset_call_variables_locked();
    phone::peer_pubkey = peer_key_hex;
    phone::call_id = "0123456789abcdef";
    phone::own_handle = "bob";
    phone::own_pay_address = "1BobPays";
  }
  const std::string second = speech_second();
  std::int32_t n = 0;
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < second.size(); offset += chunk_bytes) {
      phone::audio_send_status status;
      auto job = std::make_unique<phone::audio_send_job>();
      job->status = &status;
      job->chunk = phone::audio::gsm_encode(std::string_view(second).substr(offset, chunk_bytes));
      job->pay_address = "1AlicePays";
      job->peer_key = peer_key_hex;
      job->call_id = "0123456789abcdef";
      job->n = ++n;
      phone::send_audio_chunk(std::move(job));
      if (!status.ok) state.SkipWithError("send failed");
    }
    std::lock_guard fake_lock(test_support::fake_mutex());
    test_support::fake().payloads.clear();
    test_support::fake().calls.clear();
    std::lock_guard lock(phone::state_mutex);
    phone::forget_all_ids(phone::seen_txids);
  }
  phone::install_services(nullptr);
  state.counters["chunks_per_second"] = static_cast<double>((second.size() + chunk_bytes - 1) / chunk_bytes);
}
BENCHMARK(BM_SendOneSecondOfVoiceWithoutPayment)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace
