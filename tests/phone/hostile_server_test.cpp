// The HTTPS clients of the phone and the wallet engine against a server that misbehaves: reply shapes the local
// network never makes, answers that never end or trickle in, answers nobody asked for, a reset inside a body,
// connections closed while idle, certificates that must be refused, and proxies named in the environment. The
// server is a small TLS server in the test, with a throwaway self-signed certificate, one thread per connection.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <pthread.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "phone/web_client.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/network_settings.hpp"
#include "support/temp_home.hpp"
#include "wallet/http_client.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string host_name = "veltrio.test";

// A self-signed certificate for one name (and 127.0.0.1), its own authority; the PEM file is what a client trusts.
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
    const std::string names = "DNS:" + name + ",IP:127.0.0.1";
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

// What the test server does with the next request: writes `reply`, then
// - `endless` again and again (with `pause` between writes) until the client leaves, 40 s pass or 1 GiB is written;
// - or resets the TCP connection (`reset`);
// - or closes the connection with a TLS close (`close_after`);
// - or waits for the test's send_late, writes what that gives, and closes (`hold`);
// - or keeps the connection for the next request.
// `drop` closes the connection without a word instead of answering.
struct scripted {
  std::string reply;
  bool close_after = false;
  bool drop = false;
  bool hold = false;
  bool reset = false;
  std::string endless;
  milliseconds pause{0};
};

scripted keep(std::string reply) {
  scripted step;
  step.reply = std::move(reply);
  return step;
}
scripted then_close(std::string reply) {
  scripted step = keep(std::move(reply));
  step.close_after = true;
  return step;
}
scripted then_hold(std::string reply) {
  scripted step = keep(std::move(reply));
  step.hold = true;
  return step;
}
scripted then_reset(std::string reply) {
  scripted step = keep(std::move(reply));
  step.reset = true;
  return step;
}
scripted then_endless(std::string reply, std::string again, milliseconds pause = milliseconds(0)) {
  scripted step = keep(std::move(reply));
  step.endless = std::move(again);
  step.pause = pause;
  return step;
}
scripted dropped() {
  scripted step;
  step.drop = true;
  return step;
}

// A TLS server on loopback that answers requests from a script, each connection on a thread of its own, counting
// connections and keeping each request's text.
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
    ::listen(listener, 16);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_all(); });
  }
  ~tls_test_server() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      changed.notify_all();
      for (int socket : open_sockets) ::shutdown(socket, SHUT_RDWR);
    }
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    for (std::thread& worker : workers) worker.join();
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

  // Settings that send the service host, the maker's web host and the chain explorer here, trusting ca_file.
  platform::network_settings settings(const std::string& ca_file) const {
    platform::network_settings net = platform::default_network();
    net.service_host = host_name;
    net.service_host_ipv4 = "127.0.0.1";
    net.service_host_port = port;
    net.maker_base_url = "https://127.0.0.1:" + std::to_string(port);
    net.ca_file = ca_file;
    return net;
  }
  std::string other_host() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;

 private:
  void accept_all() {
    // A client may close while the script still writes: that write fails here rather than raising SIGPIPE,
    // which is sent to the writing thread alone and stays blocked (the mask is inherited by every worker).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(connection);
        return;
      }
      open_sockets.push_back(connection);
      ++connections;
      workers.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, connection);
    bool reset = false;
    if (SSL_accept(tls) == 1) reset = answer(tls);
    if (reset) {
      // The reset must come after the answer's bytes: a reset discards whatever is still unsent.
      wait_until_taken(connection);
      linger hard{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      SSL_shutdown(tls);
    }
    SSL_free(tls);
    std::lock_guard lock(mutex);
    open_sockets.erase(std::find(open_sockets.begin(), open_sockets.end(), connection));
    ::close(connection);
  }

  // Waits (bounded) until the peer has acknowledged every byte written to `connection`.
  static void wait_until_taken(int connection) {
    const auto until = clock_type::now() + std::chrono::seconds(60);
    for (int unsent = 1; ::ioctl(connection, SIOCOUTQ, &unsent) == 0 && unsent > 0 && clock_type::now() < until;)
      std::this_thread::sleep_for(milliseconds(1));
  }

  static bool write_all(SSL* tls, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      int n = SSL_write(tls, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void write_endlessly(SSL* tls, const scripted& step) {
    const auto until = clock_type::now() + std::chrono::seconds(40);
    // Without a pause, large writes: the client is never left waiting for more.
    std::string block = step.endless;
    while (step.pause.count() == 0 && block.size() < 65536) block += step.endless;
    std::size_t written = 0;
    while (written < (std::size_t{1} << 30) && clock_type::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      if (!write_all(tls, block)) return;
      written += block.size();
      if (step.pause.count() > 0) std::this_thread::sleep_for(step.pause);
    }
  }

  // Reads request after request until the client closes or the script ends the connection; true when it ends
  // with a reset.
  bool answer(SSL* tls) {
    std::string in;
    char buffer[16384];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(tls, buffer, sizeof buffer);
        if (n <= 0) return false;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      if (std::size_t at = in.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(in.substr(at + 16));
      while (in.size() < end + 4 + length) {
        int n = SSL_read(tls, buffer, sizeof buffer);
        if (n <= 0) return false;
        in.append(buffer, static_cast<std::size_t>(n));
      }
      scripted step = then_close("HTTP/1.1 500 No Script\r\nContent-Length: 0\r\n\r\n");
      {
        std::lock_guard lock(mutex);
        requests.push_back(in.substr(0, end + 4 + length));
        if (!script.empty()) {
          step = std::move(script.front());
          script.pop_front();
        }
      }
      in.erase(0, end + 4 + length);
      if (step.drop) return false;
      if (!write_all(tls, step.reply)) return false;
      if (!step.endless.empty()) {
        write_endlessly(tls, step);
        return false;
      }
      if (step.reset) return true;
      if (step.hold) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return late_ready || stopping; });
        std::string bytes = late;
        lock.unlock();
        write_all(tls, bytes);
        // Written is not yet received: the client can only see the bytes once its side has taken them, which is
        // when nothing is left unacknowledged here.
        wait_until_taken(SSL_get_fd(tls));
        lock.lock();
        late_done = true;
        changed.notify_all();
        return false;
      }
      if (step.close_after) return false;
    }
  }

  SSL_CTX* context = nullptr;
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::vector<int> open_sockets;
  std::mutex mutex;
  std::condition_variable changed;
  std::string late;
  bool late_ready = false, late_done = false;
  bool stopping = false;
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

long elapsed_ms(clock_type::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(clock_type::now() - start).count());
}

struct hostile_server : ::testing::Test {
  test_support::temp_folder folder;
  test_certificate certificate{folder.path + "/host.pem", host_name};
  tls_test_server server{certificate};
  std::string submit_url = "https://" + host_name + ":" + std::to_string(server.port) + "/oi/submit";

  void SetUp() override {
    platform::set_network_for_tests(server.settings(certificate.file));
    phone::close_host_session();
    platform::close_kept_handles();
  }
  void TearDown() override {
    phone::close_host_session();
    platform::close_kept_handles();
    wallet::close_http_session(wallet::submit_session);
    platform::reset_network_for_tests();
  }

  // The inbox poll's request on slot 0.
  std::string inbox(std::uint32_t timeout_ms = 10000) {
    return phone::host_session_get("/inbox?a=1", timeout_ms, nullptr, 2000, 0);
  }
  bool submit(std::string& reply, std::string& error, int timeout_seconds, bool* timed_out = nullptr) {
    std::lock_guard lock(wallet::submit_session_mutex);
    return wallet::http_post_json_keepalive(wallet::submit_session, submit_url, R"({"txhex":"00"})", reply, error,
                                            timeout_seconds, timed_out);
  }
};

TEST_F(hostile_server, ReplyShapesOfTheServiceHost) {
  const std::string big(40000, 'x');
  struct shape {
    std::string what;
    std::string reply;
    std::string body;  // what the inbox poll gives
    bool kept;         // the connection carries the next request
  } shapes[] = {
      {"content length", http("HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"), "hello", true},
      {"chunked with extensions and trailers", chunked({"he", "llo", big}, "X-Check: 1\r\n"), "hello" + big, true},
      {"to the close", http("HTTP/1.1 200 OK", "to the end"), "to the end", false},
      {"interim answers skipped", http("HTTP/1.1 100 Continue") + http("HTTP/1.1 201 Created\r\nContent-Length: 2", "ok"),
       "ok", true},
      {"connection close", http("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 2", "ok"), "ok",
       false},
      {"HTTP/1.0", http("HTTP/1.0 200 OK\r\nContent-Length: 2", "ok"), "ok", false},
      {"no content", http("HTTP/1.1 204 No Content"), "", true},
      {"an error page", http("HTTP/1.1 404 Gone\r\ncontent-length: 4", "gone"), "gone", true},
      {"back-off", http("HTTP/1.1 503 Busy\r\ncontent-length: 4", "busy"), "", true},
      // Broken answers give nothing, or what was read before the fault.
      {"not HTTP", "SSH-2.0-hello\r\n\r\n", "", false},
      {"head past libcurl's limit", http("HTTP/1.1 200 OK\r\nX-Long: " + std::string(200000, 'h')), "", false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n", "abc", false},
  };
  for (const shape& c : shapes) {
    server.push(c.kept ? keep(c.reply) : then_close(c.reply));
    const int before = server.connection_count();
    EXPECT_EQ(inbox(), c.body) << c.what;
    server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 4", "next")));
    EXPECT_EQ(inbox(), "next") << c.what;
    EXPECT_EQ(server.connection_count(), before + (before == 0 ? 1 : 0) + (c.kept ? 0 : 1)) << c.what;
  }
}

TEST_F(hostile_server, ConnectionsClosedWhileIdleAreReplacedOnce) {
  // The server closes each connection after its answer, without saying so: the client finds out on the next
  // request, and sends it on a new connection.
  for (int i = 0; i < 3; ++i) {
    server.push(then_close(http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")));
    EXPECT_EQ(inbox(), "ok") << i;
  }
  EXPECT_EQ(server.connection_count(), 3);
  EXPECT_EQ(server.received().size(), 3u);

  // Closed before the answer on a new connection: that is the server's answer, and it is not sent again.
  server.push(dropped());
  EXPECT_EQ(inbox(), "");
  EXPECT_EQ(server.connection_count(), 4);
  EXPECT_EQ(server.received().size(), 4u);

  // A part of an answer and then the close: no retry, the part read.
  server.push(then_close(http("HTTP/1.1 200 OK\r\nContent-Length: 10", "part")));
  EXPECT_EQ(inbox(), "part");
  EXPECT_EQ(server.received().size(), 5u);
}

TEST_F(hostile_server, AnAnswerNobodyAskedForIsNeverTheNextOnesAnswer) {
  // Glued to the answer, in the same write.
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 3", "one") + http("HTTP/1.1 200 OK\r\nContent-Length: 5", "extra")));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 3", "two")));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 5", "three")));
  EXPECT_EQ(inbox(), "one");
  EXPECT_EQ(inbox(), "two");
  EXPECT_EQ(inbox(), "three");

  // Written later to the idle connection (a server's "408" before its idle close), looked at straight away.
  server.push(then_hold(http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")));
  EXPECT_EQ(inbox(), "ok");
  ASSERT_TRUE(server.send_late(http("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0")));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 4", "next")));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 5", "after")));
  EXPECT_EQ(inbox(), "next");
  EXPECT_EQ(inbox(), "after");
  EXPECT_EQ(server.received().size(), 6u);

  // The same for the wallet engine's kept post.
  std::string reply, error;
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 2", "{}") + http("HTTP/1.1 409 Conflict\r\nContent-Length: 2", "no")));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 11", R"({"ok":true})")));
  EXPECT_TRUE(submit(reply, error, 10)) << error;
  EXPECT_TRUE(submit(reply, error, 10)) << error;
  EXPECT_EQ(reply, R"({"ok":true})");
}

TEST_F(hostile_server, AResetInsideABodyThatRunsToTheCloseIsAFailure) {
  std::string reply, error;
  bool timed_out = true;
  server.push(then_reset(http("HTTP/1.1 200 OK", R"({"ok":tr)")));
  EXPECT_FALSE(submit(reply, error, 10, &timed_out)) << reply;
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(error.empty());
  // Its clean close is a whole answer.
  server.push(then_close(http("HTTP/1.1 200 OK", R"({"ok":true})")));
  EXPECT_TRUE(submit(reply, error, 10)) << error;
  EXPECT_EQ(reply, R"({"ok":true})");
}

TEST_F(hostile_server, AnswersThatNeverEndStopAtTheTimeOut) {
  std::string extension_chunk = "1;" + std::string(60000, 'e') + "\r\nx\r\n";
  struct endless_case {
    std::string what;
    std::string start, again;
  } cases[] = {
      {"interim heads", "", http("HTTP/1.1 100 Continue")},
      {"1-byte chunks behind long extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", extension_chunk},
      {"header lines", "HTTP/1.1 200 OK\r\n", "X-More: " + std::string(1000, 'm') + "\r\n"},
  };
  for (const auto& c : cases) {
    server.push(then_endless(c.start, c.again));
    auto start = clock_type::now();
    inbox(1000);
    EXPECT_LT(elapsed_ms(start), 3000) << c.what << ": the inbox poll";

    std::string reply, error;
    bool timed_out = false;
    server.push(then_endless(c.start, c.again));
    start = clock_type::now();
    EXPECT_FALSE(submit(reply, error, 1, &timed_out)) << c.what;
    EXPECT_LT(elapsed_ms(start), 3000) << c.what << ": the kept post";
  }
}

// Every request kind ends within the longest of its time-outs when the answer comes a byte at a time; they run at
// once, each on its own connection.
TEST_F(hostile_server, EveryRequestKindEndsWithinItsTimeOutWhenTheAnswerTrickles) {
  struct kind {
    std::string what;
    long limit_ms;
    std::function<void()> request;
  };
  const std::string other = server.other_host();
  std::vector<kind> kinds = {
      {"inbox poll", 2500, [] { phone::host_session_get("/inbox", 2500, nullptr, 2000, 0); }},
      {"in-call look-up", 8000, [] { phone::host_session_get("/oi/tx/ab", 8000, nullptr, 2000, 1); }},
      {"avatar", 8000, [other] { phone::https_get(other, "/avatar.png", 8000, nullptr, 8000); }},
      {"greeting search", 4000, [] { phone::https_get_apart(host_name, "/tx", 4000, nullptr, 8000, 1 << 20); }},
      {"phone record publication", 8000, [other] { phone::https_post_json(other, "/api/paymail/phone", "{}"); }},
      {"update page", 15000, [] { phone::fetch_update_page(); }},
      {"wallet GET", 3000,
       [other] {
         std::string body, error;
         wallet::http_get("https://" + other + "/x", body, error, 3);
       }},
      {"wallet post", 3000,
       [other] {
         std::string body, error;
         wallet::http_post_json("https://" + other + "/x", "{}", body, error, 3, 1);
       }},
      {"wallet kept post", 3000,
       [this] {
         std::string body, error;
         submit(body, error, 3);
       }},
  };
  for (std::size_t i = 0; i < kinds.size(); ++i)
    server.push(then_endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", milliseconds(200)));
  std::vector<long> took(kinds.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    threads.emplace_back([&, i] {
      const auto start = clock_type::now();
      kinds[i].request();
      took[i] = elapsed_ms(start);
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_GE(took[i], kinds[i].limit_ms - 100) << kinds[i].what;
    EXPECT_LT(took[i], kinds[i].limit_ms + std::max(3000L, kinds[i].limit_ms / 2)) << kinds[i].what;
  }
}

TEST_F(hostile_server, CertificatesForAnotherNameOrFromAnotherAuthorityAreRefused) {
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
    EXPECT_EQ(inbox(), "") << c.what;
    std::string reply, error;
    submit_url = "https://" + host_name + ":" + std::to_string(c.settings.service_host_port) + "/oi/submit";
    EXPECT_FALSE(submit(reply, error, 5)) << c.what;
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(impostor.received().empty());

  // Back under the right settings the slot connects.
  platform::set_network_for_tests(server.settings(certificate.file));
  server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")));
  EXPECT_EQ(inbox(), "ok");
}

// A plain TCP listener that counts the connections a proxy would take, and closes each at once.
struct counting_listener {
  counting_listener() {
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket, 8);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    worker = std::thread([this] {
      for (int c; (c = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++accepted;
        ::close(c);
      }
    });
  }
  ~counting_listener() {
    ::shutdown(socket, SHUT_RDWR);
    worker.join();
    ::close(socket);
  }
  int socket = -1;
  int port = 0;
  std::atomic<int> accepted{0};
  std::thread worker;
};

TEST_F(hostile_server, ProxiesFromTheEnvironmentUnlessExempted) {
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names)
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
  counting_listener proxy;
  const std::string http_proxy = "http://127.0.0.1:" + std::to_string(proxy.port);
  const std::string socks_proxy = "socks5://127.0.0.1:" + std::to_string(proxy.port);
  struct proxy_case {
    std::string variable, value, no_proxy;
    bool proxied;
  } cases[] = {
      {"", "", "", false},
      {"https_proxy", http_proxy, "", true},
      {"HTTPS_PROXY", http_proxy, "", true},
      {"all_proxy", socks_proxy, "", true},
      {"ALL_PROXY", socks_proxy, "", true},
      {"https_proxy", http_proxy, "*", false},
      {"https_proxy", http_proxy, "example.org, .test", false},
      {"https_proxy", http_proxy, "VELTRIO.TEST", false},
      {"https_proxy", http_proxy, "trio.test", true},
      {"https_proxy", http_proxy, "www.veltrio.test", true},
  };
  for (const auto& c : cases) {
    for (const char* name : names) ::unsetenv(name);
    if (!c.variable.empty()) ::setenv(c.variable.c_str(), c.value.c_str(), 1);
    if (!c.no_proxy.empty()) ::setenv("no_proxy", c.no_proxy.c_str(), 1);
    phone::close_host_session();
    const int proxied_before = proxy.accepted;
    if (!c.proxied) server.push(keep(http("HTTP/1.1 200 OK\r\nContent-Length: 2", "ok")));
    const std::string body = inbox();
    EXPECT_EQ(proxy.accepted - proxied_before, c.proxied ? 1 : 0) << c.variable << " " << c.no_proxy;
    EXPECT_EQ(body, c.proxied ? "" : "ok") << c.variable << " " << c.no_proxy;
  }
  for (const char* name : names) ::unsetenv(name);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
