#include "instance.hpp"

#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "crypto.hpp"
#include "task_pool.hpp"

namespace localnet {

namespace {

constexpr const char* loopback = "127.0.0.1";

bool write_file_replacing(const std::string& path, const std::string& text, std::string& error) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + tmp;
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// Fixed addresses of the network's own services: nobody holds their keys here, so payments to them only need to be
// valid outputs.
std::string label_address(const std::string& label) {
  return address_of(hash160_of(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
}

nlohmann::json network_settings_json(const instance& in) {
  std::string chain = "https://127.0.0.1:" + std::to_string(in.chain_port);
  nlohmann::json oracles = nlohmann::json::array();
  for (int row = 1; row <= 3; ++row) {
    nlohmann::json r = nlohmann::json::array();
    for (int col = 1; col <= 3; ++col)
      r.push_back(label_address("localnet house oracle " + std::to_string(row) + "." + std::to_string(col)));
    oracles.push_back(r);
  }
  return {{"service_host", in.options.service_host},
          {"service_host_ipv4", loopback},
          {"service_host_port", in.host_port},
          {"woc_base_url", chain + "/v1/bsv/main"},
          {"ordinals_base_url", chain + "/ordinals"},
          {"arc_base_url", chain + "/arc"},
          {"maker_base_url", chain + "/maker"},
          {"explorer_base_url", chain + "/explorer"},
          {"resolver_host", loopback},
          {"resolver_port", in.resolver_port},
          {"phone_service_address", label_address("localnet phone service")},
          {"service_fee_address", label_address("localnet service fee")},
          {"house_oracle_table", oracles},
          {"ca_file", in.tls.ca_cert}};
}

bool restore_state(instance& in, std::string& error) {
  std::ifstream f(in.state_file, std::ios::binary);
  if (!f) return true;  // nothing saved yet
  std::stringstream ss;
  ss << f.rdbuf();
  nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("ledger") || !j.contains("directory")) {
    error = in.state_file + ": not a saved state";
    return false;
  }
  if (!ledger_from_json(j["ledger"], in.chain, error) || !directory_from_json(j["directory"], in.names, error)) {
    error = in.state_file + ": " + error;
    return false;
  }
  if (j.contains("inscriptions") && j["inscriptions"].is_object())
    for (const auto& [k, v] : j["inscriptions"].items()) in.inscriptions[k] = v;
  return true;
}

std::unique_ptr<httplib::SSLServer> make_server(instance& in) {
  auto s = std::make_unique<httplib::SSLServer>(in.tls.server_cert.c_str(), in.tls.server_key.c_str());
  if (!s->is_valid()) return nullptr;
  // Kept connections matter here: the wallet's submissions reuse one, and tests count them.
  s->set_keep_alive_max_count(100000);
  s->set_keep_alive_timeout(10);
  s->set_read_timeout(30);
  s->set_write_timeout(30);
  s->set_payload_max_length(64u << 20);
  // Replies go out at once: without this a reply written in two pieces waits for the client's delayed ACK.
  s->set_tcp_nodelay(true);
  // Idle kept connections each hold a worker; a pool that grows keeps them from locking out the next client.
  s->new_task_queue = [] { return new growing_pool(); };
  s->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer_text(res, 500, "internal error");
  });
  return s;
}

// Room for the connections that arrive while the server is too busy to accept them. The library listens with a
// queue of 5; when a few clients connect at once on a loaded machine the kernel drops the rest of the handshakes,
// and each of those clients waits a second for its retry, longer than the shortest submission time-out.
constexpr int listen_backlog = 128;

bool bind_server(httplib::SSLServer& s, int wanted, int& port, const std::string& name, std::string& error) {
  // Address reuse only: the library's default also sets SO_REUSEPORT, under which a second program given the same
  // port would bind it too and silently take part of the connections.
  auto listening = std::make_shared<int>(-1);
  s.set_socket_options([listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit it from the listening socket.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    *listening = sock;
  });
  bool bound = false;
  if (wanted == 0) {
    port = s.bind_to_any_port(loopback);
    bound = port > 0;
  } else if (s.bind_to_port(loopback, wanted)) {
    port = wanted;
    bound = true;
  }
  // Listening again on the bound socket only enlarges its queue.
  if (bound && *listening >= 0 && ::listen(*listening, listen_backlog) == 0) return true;
  error = "cannot listen for the " + name + " on 127.0.0.1" + (wanted ? ":" + std::to_string(wanted) : "");
  return false;
}

// The whole state as it stands (caller holds in.mutex), numbered so that an older snapshot never overwrites a
// newer one in the file.
nlohmann::json state_snapshot(instance& in, std::uint64_t& number) {
  nlohmann::json inscriptions = nlohmann::json::object();
  for (const auto& [k, v] : in.inscriptions) inscriptions[k] = v;
  number = ++in.snapshot_count;
  return {{"ledger", ledger_to_json(in.chain)},
          {"directory", directory_to_json(in.names)},
          {"inscriptions", inscriptions}};
}

bool write_snapshot(instance& in, const nlohmann::json& snapshot, std::uint64_t number, std::string& error) {
  const std::string text = snapshot.dump(1);
  std::lock_guard lock(in.write_mutex);
  if (number <= in.written_snapshot) return true;  // a newer state is in the file already
  if (!write_file_replacing(in.state_file, text, error)) return false;
  in.written_snapshot = number;
  return true;
}

// The saver thread: after a change it waits save_interval_ms for more, then takes one snapshot under the state
// mutex and writes it outside, so that submissions wait only for the snapshot. On stop it saves what is pending.
void run_saver(instance& in) {
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lock(in.stop_mutex);
      in.stop_cv.wait(lock, [&] { return in.save_pending || in.stop_requested; });
      if (!in.stop_requested) {
        in.stop_cv.wait_for(lock, std::chrono::milliseconds(save_interval_ms), [&] { return in.stop_requested; });
      }
      stopping = in.stop_requested;
      if (!in.save_pending) return;
      in.save_pending = false;
    }
    nlohmann::json snapshot;
    std::uint64_t number = 0;
    {
      std::lock_guard lock(in.mutex);
      snapshot = state_snapshot(in, number);
    }
    std::string error;
    if (!write_snapshot(in, snapshot, number, error)) std::fprintf(stderr, "localnet: %s\n", error.c_str());
    if (stopping) {
      std::lock_guard lock(in.stop_mutex);
      if (!in.save_pending) return;
    }
  }
}

std::string connection_id(const httplib::Request& req) {
  std::ostringstream id;
  id << req.remote_port << '/' << static_cast<const void*>(req.ssl);
  return id.str();
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void answer_text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain");
}

bool body_json(const httplib::Request& req, nlohmann::json& out) {
  out = nlohmann::json::parse(req.body, nullptr, false);
  return !out.is_discarded();
}

bool save_state(instance& in, std::string& error) {
  std::uint64_t number = 0;
  const nlohmann::json snapshot = state_snapshot(in, number);
  return write_snapshot(in, snapshot, number, error);
}

void state_changed(instance& in) {
  if (!in.options.persist) return;
  {
    std::lock_guard lock(in.stop_mutex);
    in.save_pending = true;
  }
  in.stop_cv.notify_all();
}

submit_result broadcast(instance& in, const bytes& raw) {
  std::lock_guard lock(in.mutex);
  submit_result r = submit_transaction(in.chain, raw, unix_now());
  if (r.kind == verdict::accepted || r.kind == verdict::conflict) state_changed(in);
  return r;
}

void add_route(instance& in, httplib::Server& server, const std::string& listener, const std::string& method,
               const std::string& pattern, const std::string& name, route_handler handler) {
  register_route(in.net, name);
  auto wrapped = [&in, listener, name, handler](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& [k, v] : req.headers) headers[lower_ascii(k)] = v;
    count_request(in.net, listener, name, connection_id(req), headers, req.target);
    std::optional<fault> f = take_fault(in.net, name);
    if (f) {
      if (f->delay_ms > 0) {
        std::unique_lock lock(in.stop_mutex);
        in.stop_cv.wait_for(lock, std::chrono::milliseconds(f->delay_ms), [&] { return in.stop_requested; });
      }
      if (f->drop) {
        // Closing the socket under the server makes its answer fail, so the client sees the connection end.
        if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        answer_text(res, 500, "");
        return;
      }
      if (f->status != 0) {
        res.status = f->status;
        if (!f->location.empty()) res.set_header("Location", f->location);
        res.set_content(f->body, f->content_type);
        return;
      }
    }
    handler(req, res);
  };
  if (method == "GET") server.Get(pattern, wrapped);
  else server.Post(pattern, wrapped);
}

bool start_instance(instance& in, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (in.options.state_folder.empty()) {
    error = "no state folder";
    return false;
  }
  fs::create_directories(in.options.state_folder, ec);
  in.state_folder = fs::absolute(in.options.state_folder, ec).lexically_normal().string();
  if (in.state_folder.size() > 1 && in.state_folder.back() == '/') in.state_folder.pop_back();
  if (ec || !fs::is_directory(in.state_folder)) {
    error = "cannot create the state folder " + in.options.state_folder;
    return false;
  }
  ::chmod(in.state_folder.c_str(), 0700);
  in.settings_file = in.state_folder + "/network.json";
  in.index_file = in.state_folder + "/localnet.json";
  in.state_file = in.state_folder + "/state.json";
  in.chain.config.fee_rate = in.options.fee_rate;
  in.chain.config.page_size = in.options.page_size;
  // Files of an earlier run must not pass for this one's readiness.
  ::unlink(in.settings_file.c_str());
  ::unlink(in.index_file.c_str());

  const std::string& host = in.options.service_host;
  if (!prepare_tls(in.state_folder, {host, "www." + host, "localhost"}, in.tls, error)) return false;
  if (in.options.persist && !restore_state(in, error)) return false;

  in.host_server = make_server(in);
  in.chain_server = make_server(in);
  in.resolver_server = make_server(in);
  if (!in.host_server || !in.chain_server || !in.resolver_server) {
    error = "cannot load the server certificate";
    return false;
  }
  add_host_routes(in, *in.host_server);
  add_chain_routes(in, *in.chain_server);
  add_maker_routes(in, *in.chain_server);
  add_admin_routes(in, *in.chain_server);
  add_resolver_routes(in, *in.resolver_server);

  if (!bind_server(*in.host_server, in.options.host_port, in.host_port, "service host", error) ||
      !bind_server(*in.chain_server, in.options.chain_port, in.chain_port, "chain services", error) ||
      !bind_server(*in.resolver_server, in.options.resolver_port, in.resolver_port, "resolver", error)) {
    in.host_server.reset();
    in.chain_server.reset();
    in.resolver_server.reset();
    return false;
  }
  for (auto* s : {in.host_server.get(), in.chain_server.get(), in.resolver_server.get()})
    in.threads.emplace_back([s] { s->listen_after_bind(); });
  // A server stopped before its thread has begun listening does not notice the stop and would accept for ever: the
  // instance counts as started only once every listener runs.
  const auto listening_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (auto* s : {in.host_server.get(), in.chain_server.get(), in.resolver_server.get()}) {
    while (!s->is_running()) {
      if (std::chrono::steady_clock::now() > listening_deadline) {
        error = "a listener did not start";
        stop_instance(in);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (in.options.persist) in.saver = std::thread([&in] { run_saver(in); });

  nlohmann::json index = {{"pid", static_cast<long>(::getpid())},
                          {"service_host", host},
                          {"host_port", in.host_port},
                          {"chain_port", in.chain_port},
                          {"resolver_port", in.resolver_port},
                          {"admin_base_url", "https://127.0.0.1:" + std::to_string(in.chain_port) + "/admin"},
                          {"ca_file", in.tls.ca_cert},
                          {"settings_file", in.settings_file}};
  // The settings file comes last: whoever waits for it may start talking at once.
  if (!write_file_replacing(in.index_file, index.dump(2) + "\n", error) ||
      !write_file_replacing(in.settings_file, network_settings_json(in).dump(2) + "\n", error)) {
    stop_instance(in);
    return false;
  }
  return true;
}

void request_stop(instance& in) {
  {
    std::lock_guard lock(in.stop_mutex);
    in.stop_requested = true;
  }
  in.stop_cv.notify_all();
}

bool wait_for_stop(instance& in, int timeout_ms) {
  std::unique_lock lock(in.stop_mutex);
  if (timeout_ms < 0) {
    in.stop_cv.wait(lock, [&] { return in.stop_requested; });
    return true;
  }
  return in.stop_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return in.stop_requested; });
}

void stop_instance(instance& in) {
  request_stop(in);
  for (auto* s : {in.host_server.get(), in.chain_server.get(), in.resolver_server.get()})
    if (s) s->stop();
  for (auto& t : in.threads)
    if (t.joinable()) t.join();
  in.threads.clear();
  if (in.saver.joinable()) in.saver.join();
}

}  // namespace localnet
