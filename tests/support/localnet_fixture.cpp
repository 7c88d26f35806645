/*
 * Runs the localnet program as a child in its own process group and talks to it over HTTPS with
 * libcurl. The constructor forks, waits for the settings file, loads it and reads the ports from
 * localnet.json; the URL helpers and requests depend on those values. Admin calls go to the chain
 * port, and admin_result turns an unusable reply into an exception. Settings put in force for the
 * process are put back by the destructor once the program has stopped.
 */
#include "support/localnet_fixture.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

namespace test_support {

namespace {

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// libcurl hands over the body in pieces; returning less than it offered would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// A null post_body makes a GET. An HTTP error such as 404 still counts as a completed transfer,
// with its status set and error empty; a failed transfer leaves status 0.
http_reply transfer(const localnet_fixture& net, const std::string& url, const std::string* post_body) {
  http_reply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    reply.error = "curl init failed";
    return reply;
  }
  // Pins the name for this one port, in the form host:port:address, so no DNS lookup is needed and
  // the certificate is still checked against the name.
  curl_slist* resolve = curl_slist_append(
      nullptr, (net.settings.service_host + ":" + std::to_string(net.host_port) + ":127.0.0.1").c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, net.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (post_body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer, so the caller's string must live until curl_easy_perform
    // returns; the explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  else reply.error = curl_easy_strerror(code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  return reply;
}

nlohmann::json admin_result(const std::string& what, const http_reply& r) {
  if (r.status != 200) {
    throw std::runtime_error("localnet admin " + what + " failed: status " + std::to_string(r.status) + " " + r.error +
                             " " + r.body);
  }
  nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("localnet admin " + what + ": reply is not JSON: " + r.body);
  return j;
}

}  // namespace

localnet_fixture::localnet_fixture(const localnet_options& options) {
#ifndef QUORVANE_LOCALNET_PROGRAM
  (void)options;
  throw std::runtime_error("the localnet program was not built with the tests");
#else
  state_folder = folder_.path + "/localnet";
  std::string log_file = folder_.path + "/localnet.log";
  std::vector<std::string> args = {QUORVANE_LOCALNET_PROGRAM, "--state", state_folder, "--service-host",
                                   options.service_host};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  // The pointers lead into the strings of args, which must not change or grow from here to execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  pid_t parent = ::getpid();
  // Parent and child both call setpgid, so the group exists before either goes on, whichever runs
  // first; stop() signals that group.
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Should the test process die without running destructors, the network goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect triggers no death signal; the changed parent id
    // shows that case.
    if (::getppid() != parent) ::_exit(127);
    // The descriptor itself closes on exec, but the copies dup2 makes on 1 and 2 stay open in the
    // program.
    int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);

  // Ready once the settings file exists: the program writes it last, after its ports listen.
  settings_file = state_folder + "/network.json";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error("localnet exited at start: " + read_all(log_file));
    }
    struct stat st;
    if (::stat(settings_file.c_str(), &st) == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the program has to be stopped here.
      // The log is read afterwards and includes what it wrote while ending.
      stop();
      throw std::runtime_error("localnet did not become ready: " + read_all(log_file));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  nlohmann::json index = nlohmann::json::parse(read_all(state_folder + "/localnet.json"), nullptr, false);
  std::string text = read_all(settings_file), error;
  settings = platform::default_network();
  if (index.is_discarded() || !platform::apply_network_settings_json(text, settings, error)) {
    stop();
    throw std::runtime_error("localnet wrote settings that do not load: " + error + "\n" + text);
  }
  host_port = index.value("host_port", 0);
  chain_port = index.value("chain_port", 0);
  resolver_port = index.value("resolver_port", 0);
  ca_file = settings.ca_file;
  if (options.apply_settings) {
    // Saved before the change so that the destructor can restore it. Fixtures that overlap in one
    // process must end in reverse order, or a stopped network's settings come back into force.
    previous_ = platform::current_network();
    platform::set_network_for_tests(settings);
    applied_ = true;
  }
#endif
}

localnet_fixture::~localnet_fixture() {
  stop();
  if (applied_) platform::set_network_for_tests(previous_);
}

// Asks the whole group to end, gives the program 5 seconds, then kills it. pid becomes -1, so a
// second call returns at once.
void localnet_fixture::stop() {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the program runs; an error other than an interruption means there is
    // no child left to wait for.
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Anything the program left behind in its group goes too.
  ::kill(-pid, SIGKILL);
  pid = -1;
}

std::string localnet_fixture::chain_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(chain_port) + path;
}

std::string localnet_fixture::host_url(const std::string& path) const {
  return "https://" + settings.service_host + ":" + std::to_string(host_port) + path;
}

std::string localnet_fixture::resolver_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(resolver_port) + path;
}

http_reply localnet_fixture::get(const std::string& url) const { return transfer(*this, url, nullptr); }

http_reply localnet_fixture::post(const std::string& url, const std::string& body) const {
  return transfer(*this, url, &body);
}

nlohmann::json localnet_fixture::admin_get(const std::string& path) const {
  return admin_result(path, get(chain_url("/admin/" + path)));
}

nlohmann::json localnet_fixture::admin_post(const std::string& path, const nlohmann::json& body) const {
  return admin_result(path, post(chain_url("/admin/" + path), body.dump()));
}

// at() throws when the reply has no txid, so a caller does not get an empty id.
std::string localnet_fixture::fund(const std::string& address, std::uint64_t satoshis) const {
  return admin_post("fund", {{"address", address}, {"satoshis", satoshis}}).at("txid").get<std::string>();
}

int localnet_fixture::mine(int blocks) const { return admin_post("mine", {{"blocks", blocks}}).at("tip").get<int>(); }

void localnet_fixture::register_handle(const std::string& handle, const std::string& identity_pubkey,
                                       const std::string& address, const std::string& role, bool on_host,
                                       bool on_resolver) const {
  admin_post("register", {{"handle", handle},
                          {"identity_pubkey", identity_pubkey},
                          {"address", address},
                          {"role", role},
                          {"on_host", on_host},
                          {"on_resolver", on_resolver}});
}

// fields is a copy, so adding the route leaves the caller's object alone; a "route" already in it
// is overwritten.
void localnet_fixture::fault(const std::string& route, nlohmann::json fields) const {
  fields["route"] = route;
  admin_post("fault", fields);
}

void localnet_fixture::clear_faults(const std::string& route) const { admin_post("faults/clear", {{"route", route}}); }

nlohmann::json localnet_fixture::counters() const { return admin_get("counters"); }

std::uint64_t localnet_fixture::requests(const std::string& route) const {
  // One snapshot serves both lookups. A route the program does not list counts as 0, where reading
  // its number directly would throw.
  nlohmann::json c = counters();
  if (!c["routes"].contains(route)) return 0;
  return c["routes"][route]["requests"].get<std::uint64_t>();
}

std::uint64_t localnet_fixture::connections(const std::string& route) const {
  nlohmann::json c = counters();
  if (!c["routes"].contains(route)) return 0;
  return c["routes"][route]["connections"].get<std::uint64_t>();
}

void localnet_fixture::reset_counters() const { admin_post("counters/reset"); }

std::string localnet_fixture::log() const { return read_all(folder_.path + "/localnet.log"); }

}  // namespace test_support
