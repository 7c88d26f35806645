// localnet: the chain services, the network's service host, the maker's web host and the loopback resolver,
// served over HTTPS on 127.0.0.1 for tests and demos.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "instance.hpp"

namespace {

// Turns the command line into in.options, starts the instance, then waits until a signal or a stop
// request ends the run. Bad arguments end it with status 2 before anything is started, and a
// failed start ends it with status 1. Once the instance is up, the server threads share it with
// this thread, so the final save takes in.mutex. Signals have to be blocked before the start and
// output flushed before the exit.
const char* const usage_text =
    "Usage: localnet --state DIR [options]\n"
    "\n"
    "Serves, over HTTPS on 127.0.0.1 only, stand-ins for the chain services (explorer API, ARC broadcaster,\n"
    "ordinals API), the network's service host, the maker's web host and the loopback handle resolver, backed by\n"
    "an in-memory chain that checks every transaction offered to it.\n"
    "\n"
    "Options:\n"
    "  --state DIR           state folder (created; holds the certificate authority and the files below)\n"
    "  --service-host NAME   the service host's name, also the paymail domain (default veltrio.test)\n"
    "  --host-port N         service host port (default 0: a free port)\n"
    "  --chain-port N        chain services, maker's host, explorer and /admin (default 0: a free port)\n"
    "  --resolver-port N     loopback resolver port (default 0: a free port)\n"
    "  --fee-rate N          minimum fee in satoshis per 1000 bytes, rounded up (default 1)\n"
    "  --page-size N         coins per page of the paged unspent list (default 100)\n"
    "  --persist             restore DIR/state.json at start and save it within 0.1 s of every change\n"
    "  --help                this text\n"
    "\n"
    "Once listening it writes:\n"
    "  DIR/network.json      network settings; point QUORVANE_NETWORK at it\n"
    "  DIR/localnet.json     its ports, pid and admin URL\n"
    "  DIR/ca.pem            the certificate authority clients must trust (named in network.json)\n"
    "\n"
    "Admin interface (JSON over HTTPS, https://127.0.0.1:<chain port>/admin/...):\n"
    "  GET  status, counters, routes, refusals (every refused transaction)\n"
    "  POST register {handle, identity_pubkey, address, role?, on_host?, on_resolver?}\n"
    "  POST fund {address, satoshis}        a confirmed coin from the faucet\n"
    "  POST junk {address, count?}          count (1 to 10000) unconfirmed 1-satoshi payments to address\n"
    "  POST mine {blocks?}                  mine the mempool\n"
    "  POST fault {route, status?, body?, repeat?, content_type?, location?, delay_ms?, drop?, count?}\n"
    "                                       count 0 = until cleared; repeat N = body N times\n"
    "  POST faults/clear {route?}, counters/reset, config {fee_rate?, page_size?, truncate_over?, gbp?, version?,\n"
    "                                       update_page?}\n"
    "  POST avatar {handle, data_hex, content_type?, url?}, ordinal {txid, vout, data}, save, shutdown\n"
    "\n"
    "SIGINT or SIGTERM stops it (saving first with --persist).\n";

// Takes the whole text or nothing: "80x" fails because end stops at the x, and an empty text fails
// because end never moves. strtol reports overflow only through errno, hence the reset before the
// call. On failure out keeps its old value.
bool parse_int(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  localnet::instance in;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Reads the number after the current option and steps i past it. A missing, malformed or
    // out-of-range number ends the program here, so the branches below can cast n without checking
    // again.
    auto value = [&](long lo, long hi, long& out) {
      if (i + 1 >= argc || !parse_int(argv[i + 1], lo, hi, out)) {
        std::fprintf(stderr, "localnet: %s needs a number from %ld to %ld\n", arg.c_str(), lo, hi);
        std::exit(2);
      }
      ++i;
    };
    long n = 0;
    // Checked before the branches, since both of these read argv[++i] directly.
    if ((arg == "--state" || arg == "--service-host") && i + 1 >= argc) {
      std::fprintf(stderr, "localnet: %s needs a value\n", arg.c_str());
      return 2;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      return 0;
    } else if (arg == "--state") {
      in.options.state_folder = argv[++i];
    } else if (arg == "--service-host") {
      in.options.service_host = argv[++i];
    } else if (arg == "--host-port") {
      value(0, 65535, n);
      in.options.host_port = static_cast<int>(n);
    } else if (arg == "--chain-port") {
      value(0, 65535, n);
      in.options.chain_port = static_cast<int>(n);
    } else if (arg == "--resolver-port") {
      value(0, 65535, n);
      in.options.resolver_port = static_cast<int>(n);
    } else if (arg == "--fee-rate") {
      value(0, 1000000, n);
      in.options.fee_rate = n;
    } else if (arg == "--page-size") {
      value(1, 100000, n);
      in.options.page_size = static_cast<std::size_t>(n);
    } else if (arg == "--persist") {
      in.options.persist = true;
    } else {
      std::fprintf(stderr, "localnet: unknown argument %s\n\n%s", arg.c_str(), usage_text);
      return 2;
    }
  }
  if (in.options.state_folder.empty()) {
    std::fprintf(stderr, "localnet: --state DIR is required\n\n%s", usage_text);
    return 2;
  }
  const std::string& host = in.options.service_host;
  // Capitals are refused, not folded: "Veltrio.test" fails on its V. The name can only be empty
  // here if an empty argument was passed.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos) {
    std::fprintf(stderr, "localnet: --service-host must be a lower-case host name\n");
    return 2;
  }

  // Signals are taken by one thread with sigtimedwait; a peer that hangs up mid-answer must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // The mask must be set before start_instance, because new threads inherit it. Otherwise a server
  // thread could take SIGTERM with its default action and end the process before the save below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  if (!localnet::start_instance(in, error)) {
    std::fprintf(stderr, "localnet: %s\n", error.c_str());
    return 1;
  }
  std::printf("localnet: serving %s on https://127.0.0.1:%d, chain services on https://127.0.0.1:%d, resolver on "
              "https://127.0.0.1:%d\nlocalnet: settings file %s\n",
              host.c_str(), in.host_port, in.chain_port, in.resolver_port, in.settings_file.c_str());
  // Stdout is fully buffered when it goes to a pipe or file, so without this a script waiting for
  // the ports would see nothing while the loop runs.
  std::fflush(stdout);

  timespec tick{0, 200'000'000};
  // Two things can end the loop: a stop request, looked at on each turn, and a signal, waited for
  // up to 0.2 s. On a timeout sigtimedwait returns -1, which matches neither signal, so the loop
  // goes round and looks at the stop request again.
  while (!localnet::wait_for_stop(in, 0)) {
    int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
  }
  {
    // The servers may still be answering requests, and the admin handlers change the chain under
    // this same mutex, so the save must hold it to write one consistent state.
    std::lock_guard lock(in.mutex);
    if (in.options.persist && !localnet::save_state(in, error)) std::fprintf(stderr, "localnet: %s\n", error.c_str());
  }
  std::printf("localnet: stopped\n");
  // _exit does not flush stdio buffers, so the last message would be lost without this.
  std::fflush(stdout);
  // Kept-alive connections hold server threads for a while; nothing is left to save, so leave without joining.
  _exit(0);
}
