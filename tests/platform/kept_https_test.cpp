// The lean kept HTTPS connection to the service host: the reply shapes it reads (and the caps it keeps), when it
// keeps the connection, what it sends, the time-outs that bound it, the certificates it refuses, and the proxy
// rule that sends requests to libcurl instead. Shapes the local network never makes come from a small TLS server
// in the test, with a throwaway self-signed certificate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/kept_https.hpp"
#include "platform/network_settings.hpp"
#include "support/localnet_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

using platform::cap_rule;
using platform::https_failure;

const std::string host_name = "veltrio.test";

// A self-signed certificate for one name, its own authority; the PEM file is what a client trusts.
struct test_certificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string file;

  test_certificate(const std::string& pem_file, const std::string& name) : file(pem_file) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const std::string names = "DNS:" + name;
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, names.c_str()}, {NID_basic_constraints, "CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen(file.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
  }
  ~test_certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// What the test server does with the next request: writes `reply` (whole, or only a part of an answer, which
// then stalls), then closes the connection when `close_after` says so. `drop` closes it without a word. `hold`
// waits after the reply for the test's send_late, writes what that gives, and closes.
struct scripted {
  std::string reply;
  bool close_after = false;
  bool drop = false;
  bool hold = false;
};

// A TLS server on loopback that answers requests from a script, one connection at a time, counting connections
// and keeping each request's text.
struct tls_test_server {
  explicit tls_test_server(const test_certificate& certificate) {
    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context, certificate.cert);
    SSL_CTX_use_PrivateKey(context, certificate.key);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 8);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    worker = std::thread([this] { serve(); });
  }
  ~tls_test_server() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
      if (current >= 0) ::shutdown(current, SHUT_RDWR);
    }
    ::shutdown(listener, SHUT_RDWR);
    worker.join();
    ::close(listener);
    SSL_CTX_free(context);
  }

  void push(scripted step) {
    std::lock_guard lock(mutex);
    script.push_back(std::move(step));
  }
  int connection_count() {
    std::lock_guard lock(mutex);
    return connections;
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return requests;
  }
  // Gives a held connection bytes to write unasked, and waits (bounded) until they are written and it is closed.
  bool send_late(const std::string& bytes) {
    std::unique_lock lock(mutex);
    late = bytes;
    late_ready = true;
    changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return late_done; });
  }

  // Settings that send the service host here, trusting ca_file.
  platform::network_settings settings(const std::string& ca_file) const {
    platform::network_settings net = platform::default_network();
    net.service_host = host_name;
    net.service_host_ipv4 = "127.0.0.1";
    net.service_host_port = port;
    net.ca_file = ca_file;
    return net;
  }

  int port = 0;

 private:
  void serve() {
    // A client may close while the script still writes: that write fails here rather than raising SIGPIPE,
    // which is sent to this thread alone and stays blocked.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          ::close(connection);
          return;
        }
        current = connection;
        ++connections;
      }
      SSL* tls = SSL_new(context);
      SSL_set_fd(tls, connection);
      if (SSL_accept(tls) == 1) answer(tls);
      SSL_free(tls);
      std::lock_guard lock(mutex);
      ::close(connection);
      current = -1;
    }
  }

  // Reads request after request until the client closes or the script closes.
  void answer(SSL* tls) {
    std::string in;
    char buffer[16384];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(tls, buffer, sizeof buffer);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      if (std::size_t at = in.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(in.substr(at + 16));
      while (in.size() < end + 4 + length) {
        int n = SSL_read(tls, buffer, sizeof buffer);
        if (n <= 0) return;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      scripted step{"HTTP/1.1 500 No Script\r\nContent-Length: 0\r\n\r\n", true, false};
      {
        std::lock_guard lock(mutex);
        requests.push_back(in.substr(0, end + 4 + length));
        if (!script.empty()) {
          step = std::move(script.front());
          script.pop_front();
        }
      }
      in.erase(0, end + 4 + length);
      if (step.drop) return;
      for (std::size_t sent = 0; sent < step.reply.size();) {
        int n = SSL_write(tls, step.reply.data() + sent, static_cast<int>(step.reply.size() - sent));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      if (step.hold) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return late_ready || stopping; });
        std::string bytes = late;
        lock.unlock();
        SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()));
        lock.lock();
        late_done = true;
        changed.notify_all();
        return;
      }
      if (step.close_after) return;
    }
  }

  SSL_CTX* context = nullptr;
  int listener = -1;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable changed;
  std::string late;
  bool late_ready = false, late_done = false;
  bool stopping = false;
  int current = -1;
  int connections = 0;
  std::deque<scripted> script;
  std::vector<std::string> requests;
};

std::string http(const std::string& head, const std::string& body = "") { return head + "\r\n\r\n" + body; }

std::string chunked(const std::vector<std::string>& pieces, const std::string& trailers = "") {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const std::string& piece : pieces) {
    std::snprintf(size, sizeof size, "%zx;ext=1\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n" + trailers + "\r\n";
}

struct kept_https_test : ::testing::Test {
  test_support::temp_folder folder;
  test_certificate certificate{folder.path + "/host.pem", host_name};
  tls_test_server server{certificate};
  platform::kept_https link;
  std::string body;

  void SetUp() override { platform::set_network_for_tests(server.settings(certificate.file)); }
  void TearDown() override {
    platform::close_kept_https(link);
    platform::reset_network_for_tests();
  }

  platform::https_answer get(std::size_t cap = 1 << 20, cap_rule rule = cap_rule::stop_after_crossing,
                             long total_ms = 10000, long connect_ms = 10000) {
    body.clear();
    platform::body_sink sink{&body, cap, rule};
    return platform::kept_https_request(link, {"GET", "/inbox?a=1", "", nullptr, "Agent/1", connect_ms, total_ms},
                                        sink);
  }
};

TEST_F(kept_https_test, ReplyShapesAndCaps) {
  const std::string big(40000, 'x');
  struct shape {
    std::string what;
    std::string reply;
    std::size_t cap;
    cap_rule rule;
    long status;
    https_failure failure;
    std::string expected;      // the body, when the case checks it whole
    std::size_t least, most;   // else the body's size lies in [least, most]
    bool kept;
  } shapes[] = {
      {"content length", http("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"), 100, cap_rule::refuse_past_cap, 200,
       https_failure::none, "hello", 0, 0, true},
      {"chunked with extensions and trailers", chunked({"he", "llo", big}, "X-Check: 1\r\n"), 1 << 20,
       cap_rule::refuse_past_cap, 200, https_failure::none, "hello" + big, 0, 0, true},
      {"to the close", http("HTTP/1.1 200 OK", "to the end"), 100, cap_rule::stop_after_crossing, 200,
       https_failure::none, "to the end", 0, 0, false},
      {"interim answers skipped", http("HTTP/1.1 100 Continue") + http("HTTP/1.1 201 Created\r\nContent-Length: 2", "ok"),
       100, cap_rule::refuse_past_cap, 201, https_failure::none, "ok", 0, 0, true},
      {"connection close", http("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 2", "ok"), 100,
       cap_rule::refuse_past_cap, 200, https_failure::none, "ok", 0, 0, false},
      {"HTTP/1.0", http("HTTP/1.0 200 OK\r\nContent-Length: 2", "ok"), 100, cap_rule::refuse_past_cap, 200,
       https_failure::none, "ok", 0, 0, false},
      {"no content", http("HTTP/1.1 204 No Content"), 100, cap_rule::refuse_past_cap, 204, https_failure::none, "", 0,
       0, true},
      {"status of an error page", http("HTTP/1.1 503 Busy\r\ncontent-length: 4", "busy"), 100,
       cap_rule::refuse_past_cap, 503, https_failure::none, "busy", 0, 0, true},
      // Over the cap under each rule, in each framing.
      {"length past a refusing cap", http("HTTP/1.1 200 OK\r\nContent-Length: 40000", big), 39999,
       cap_rule::refuse_past_cap, 200, https_failure::too_large, "", 0, 0, false},
      // Whatever was taken before the refusal is not a body: the caller drops it on the failure.
      {"chunks past a refusing cap", chunked({big}), 39999, cap_rule::refuse_past_cap, 200, https_failure::too_large,
       "", 0, 39999, false},
      {"exactly at a refusing cap", http("HTTP/1.1 200 OK\r\nContent-Length: 40000", big), 40000,
       cap_rule::refuse_past_cap, 200, https_failure::none, big, 0, 0, true},
      {"close-delimited past a stopping cap", http("HTTP/1.1 200 OK", big), 20000, cap_rule::stop_after_crossing, 200,
       https_failure::cap_reached, "", 20001, 20000 + 16384, false},
      {"chunks reaching a cap", chunked({big}), 20000, cap_rule::stop_on_reaching, 200, https_failure::cap_reached, "",
       20000, 20000 + 16383, false},
      {"length reaching a cap exactly", http("HTTP/1.1 200 OK\r\nContent-Length: 40000", big), 40000,
       cap_rule::stop_on_reaching, 200, https_failure::cap_reached, big, 0, 0, false},
      // Broken answers.
      {"not HTTP", "SSH-2.0-hello\r\n\r\n", 100, cap_rule::refuse_past_cap, 0, https_failure::bad_reply, "", 0, 0,
       false},
      {"head past 64 KiB", http("HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'h')), 100,
       cap_rule::refuse_past_cap, 0, https_failure::bad_reply, "", 0, 0, false},
      {"conflicting lengths", http("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3", "abc"), 100,
       cap_rule::refuse_past_cap, 0, https_failure::bad_reply, "", 0, 0, false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 100,
       cap_rule::refuse_past_cap, 200, https_failure::bad_reply, "", 0, 0, false},
  };
  for (const shape& c : shapes) {
    server.push({c.reply, !c.kept, false});
    const int before = server.connection_count();
    platform::https_answer answer = get(c.cap, c.rule);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.failure, c.failure) << c.what;
    if (c.most == 0) EXPECT_TRUE(body == c.expected) << c.what << ": " << body.size() << " bytes";
    else EXPECT_TRUE(body.size() >= c.least && body.size() <= c.most) << c.what << ": " << body.size();
    EXPECT_EQ(link.tls != nullptr, c.kept) << c.what;
    // A kept connection carries the next request; a closed one is replaced.
    server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 4", "next")});
    EXPECT_EQ(get().status, 200) << c.what;
    EXPECT_EQ(body, "next") << c.what;
    EXPECT_EQ(server.connection_count(), before + (before == 0 ? 1 : 0) + (c.kept ? 0 : 1)) << c.what;
  }
}

TEST_F(kept_https_test, SendsWhatLibcurlSends) {
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 0")});
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 0")});
  get();
  const std::string json = R"({"txhex":"00"})";
  std::string reply;
  platform::body_sink sink{&reply, 100, cap_rule::refuse_past_cap};
  platform::https_answer answer = platform::kept_https_request(
      link, {"POST", "/oi/submit", "Accept: */*\r\nContent-Type: application/json\r\n", &json, "Agent/2", 5000, 5000},
      sink);
  EXPECT_EQ(answer.status, 200);
  const std::string authority = host_name + ":" + std::to_string(server.port);
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.received()[0], "GET /inbox?a=1 HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: Agent/1\r\n\r\n");
  EXPECT_EQ(server.received()[1], "POST /oi/submit HTTP/1.1\r\nHost: " + authority +
                                      "\r\nUser-Agent: Agent/2\r\nAccept: */*\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 14\r\n\r\n" + json);
  EXPECT_EQ(server.connection_count(), 1);

  struct path_case {
    std::string path;
    bool as_given;
  } paths[] = {{"/oi/tx/ab?x=1&y=%20", true}, {"/a#b", false}, {"/a/../b", false}, {"/a b", false},
               {"/caf\xC3\xA9", false},       {"a", false},   {"", false}};
  for (const auto& c : paths) EXPECT_EQ(platform::sent_as_given(c.path), c.as_given) << c.path;
}

TEST_F(kept_https_test, AConnectionClosedWhileIdleIsReplacedOnce) {
  // The server closes each connection after its answer, without saying so: the client finds out on the next
  // request, and sends it again on a new connection.
  for (int i = 0; i < 3; ++i) {
    server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok"), true});
    EXPECT_EQ(get().failure, https_failure::none) << i;
    EXPECT_EQ(body, "ok");
  }
  EXPECT_EQ(server.connection_count(), 3);

  // Closed before the answer on the new connection too: that is the server's answer, and it is not retried again.
  server.push({"", false, true});
  platform::https_answer answer = get();
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.failure, https_failure::nothing);
  EXPECT_EQ(server.connection_count(), 4);
  EXPECT_EQ(server.received().size(), 4u);

  // A part of an answer and then the close: no retry, a partial body.
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 10", "part"), true});
  answer = get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.failure, https_failure::partial);
  EXPECT_EQ(body, "part");
  EXPECT_EQ(server.received().size(), 5u);
}

TEST_F(kept_https_test, AnIdleConnectionTheServerWroteToIsNotUsed) {
  // The server's idle close, announced with an answer nobody asked for: the next request must not take that answer
  // for its own. (Looked at after any idle time here; the program looks after a second.)
  link.idle_check = std::chrono::milliseconds(0);
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok"), false, false, true});
  EXPECT_EQ(get().status, 200);
  ASSERT_NE(link.tls, nullptr);
  ASSERT_TRUE(server.send_late(http("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0")));
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 4", "next")});
  platform::https_answer answer = get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body, "next");
  EXPECT_EQ(server.connection_count(), 2);
  EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(kept_https_test, EveryWaitEndsWithItsTimeOut) {
  using clock = std::chrono::steady_clock;
  struct stall_case {
    std::string what;
    std::string reply;  // what arrives before the stall
    long status;
  } stalls[] = {
      {"no answer", "", 0},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-", 0},
      {"half a body", http("HTTP/1.1 200 OK\r\nContent-Length: 10", "half"), 200},
      {"half a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhalf", 200},
  };
  for (const auto& c : stalls) {
    server.push({c.reply});
    const auto start = clock::now();
    platform::https_answer answer = get(100, cap_rule::stop_after_crossing, 1000);
    EXPECT_EQ(answer.failure, https_failure::timeout) << c.what;
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_LT(clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(link.tls, nullptr) << c.what << ": a connection in an unknown state is not used again";
  }

  // A server that takes the TCP connection but never begins TLS: the connect phase's time-out ends it, well before
  // the whole request's.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  platform::network_settings quiet = server.settings(certificate.file);
  quiet.service_host_port = ntohs(address.sin_port);
  platform::set_network_for_tests(quiet);
  const auto start = clock::now();
  platform::https_answer answer = get(100, cap_rule::stop_after_crossing, 60000, 300);
  EXPECT_EQ(answer.failure, https_failure::timeout);
  EXPECT_LT(clock::now() - start, std::chrono::seconds(30));
  ::close(silent);

  // Nothing listening at all.
  quiet.service_host_port = ntohs(address.sin_port);
  platform::set_network_for_tests(quiet);
  EXPECT_EQ(get().failure, https_failure::connect);
}

TEST_F(kept_https_test, CertificatesForAnotherNameOrFromAnotherAuthorityAreRefused) {
  test_certificate other_name(folder.path + "/other.pem", "other.test");
  test_certificate stranger(folder.path + "/stranger.pem", host_name);  // same name, another key: another authority
  tls_test_server impostor(other_name);
  struct cert_case {
    std::string what;
    platform::network_settings settings;
  } cases[] = {
      {"certificate for another name", impostor.settings(other_name.file)},
      {"untrusted authority", server.settings(stranger.file)},
      {"system store", server.settings("")},
  };
  for (const auto& c : cases) {
    platform::set_network_for_tests(c.settings);
    platform::https_answer answer = get();
    EXPECT_EQ(answer.failure, https_failure::certificate) << c.what;
    EXPECT_EQ(answer.status, 0) << c.what;
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(impostor.received().empty());

  // Back under the right settings the record makes a new set-up and connects.
  platform::set_network_for_tests(server.settings(certificate.file));
  server.push({http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")});
  EXPECT_EQ(get().status, 200);
}

// Against the local network: one connection for many requests, and a connection the server drops as a request
// arrives is replaced without the caller noticing.
TEST(kept_https_localnet, KeptAcrossRequestsAndReplacedWhenDropped) {
  test_support::localnet_fixture net;
  platform::kept_https link;
  std::string body;
  auto inbox = [&] {
    body.clear();
    platform::body_sink sink{&body, 1 << 20, cap_rule::stop_after_crossing};
    return platform::kept_https_request(
        link, {"GET", "/oi/oracle/vphone/txids?address=1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH&kind=all&limit=20", "",
               nullptr, "Agent/1", 5000, 5000},
        sink);
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(inbox().status, 200);
    EXPECT_NE(body.find("\"txids\""), std::string::npos) << body;
  }
  EXPECT_EQ(net.connections("oi_txids"), 1u);
  net.fault("oi_txids", {{"drop", true}});
  EXPECT_EQ(inbox().status, 200);
  EXPECT_EQ(net.connections("oi_txids"), 2u);
  EXPECT_EQ(net.requests("oi_txids"), 5u);
  auto headers = net.counters()["routes"]["oi_txids"]["last_headers"];
  EXPECT_EQ(headers["host"], platform::service_host_authority());
  EXPECT_EQ(headers["user-agent"], "Agent/1");
  platform::close_kept_https(link);
}

TEST(kept_https_proxy, ProxiesFromTheEnvironmentUnlessExempted) {
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names)
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
  platform::network_settings net = platform::default_network();
  net.service_host = "veltrio.test";
  platform::set_network_for_tests(net);
  struct proxy_case {
    std::string variable, value, no_proxy;
    bool proxied;
  } cases[] = {
      {"", "", "", false},
      {"https_proxy", "http://127.0.0.1:3128", "", true},
      {"HTTPS_PROXY", "http://127.0.0.1:3128", "", true},
      {"all_proxy", "socks5://127.0.0.1:1080", "", true},
      {"ALL_PROXY", "socks5://127.0.0.1:1080", "", true},
      {"https_proxy", "http://p:1", "*", false},
      {"https_proxy", "http://p:1", "example.org, .test", false},
      {"https_proxy", "http://p:1", "VELTRIO.TEST", false},
      {"https_proxy", "http://p:1", "trio.test", true},
      {"https_proxy", "http://p:1", "www.veltrio.test", true},
  };
  for (const auto& c : cases) {
    for (const char* name : names) ::unsetenv(name);
    if (!c.variable.empty()) ::setenv(c.variable.c_str(), c.value.c_str(), 1);
    if (!c.no_proxy.empty()) ::setenv("no_proxy", c.no_proxy.c_str(), 1);
    EXPECT_EQ(platform::service_host_proxied(), c.proxied) << c.variable << " " << c.no_proxy;
  }
  for (const char* name : names) ::unsetenv(name);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  platform::reset_network_for_tests();
}

}  // namespace
