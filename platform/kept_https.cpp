/*
 * Sends HTTP/1.1 requests to the configured service host over a TLS connection kept open between
 * calls, streaming the answer's body into a sink. kept_https_request sets the deadlines, prepares
 * the TLS context and connection, and calls exchange, which writes the request and lets a reader
 * take the answer apart. The link carries the state between calls: context, socket, TLS object, a
 * session to resume and the time of last use. The socket is non-blocking, so waiting happens in
 * poll against a deadline. A connection is kept only after an answer read whole with nothing left
 * over.
 */
#include "platform/kept_https.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/network_settings.hpp"

namespace platform {
namespace {

using clock_type = std::chrono::steady_clock;

// Also bounds a chunk-size line and the sum of a chunked body's trailer lines, so a peer that
// never sends the line end cannot grow the buffer without limit.
constexpr std::size_t head_limit = 64 * 1024;  // status line and headers of one answer
constexpr std::size_t read_size = 16 * 1024;    // one read, and the most handed to a sink at once
constexpr int keepalive_seconds = 60;           // as libcurl sets them on its kept handles

// The socket's own BIO, sending with MSG_NOSIGNAL: a write to a connection the server closed must give an error
// here, not a SIGPIPE that ends the process.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// The retry flag is how OpenSSL tells a full socket buffer from a real failure: with it set,
// SSL_get_error gives WANT_WRITE and wait_tls polls; without it the call has failed. Flags left
// from an earlier call would blur the two, so they are cleared first.
int bio_write(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::send(socket_of(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

// A result of 0 is the peer's end of stream and goes up without a retry flag, so that it is not
// taken for "no data yet".
int bio_read(BIO* bio, char* out, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::recv(socket_of(bio), out, static_cast<std::size_t>(length), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// The handshake flushes its BIO and does not go on unless that succeeds, so flush must answer 1
// although nothing is buffered here. Other commands get 0, meaning unsupported.
long bio_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socket_method() {
  // Built once for the process, since each call of BIO_get_new_index uses up a type number. If the
  // allocation fails the null stays, and open_connection then reports setup.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kept socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_control);
    }
    return m;
  }();
  return method;
}

// Milliseconds left to a deadline for poll(), at least 1 while any time is left; -1 when none is.
int left_ms(clock_type::time_point deadline) {
  // Rounding up keeps a remainder such as 0.3 ms from becoming 0, which would make poll return at
  // once and the caller spin. The cap keeps the value inside an int; wait_for simply polls again
  // when a capped wait runs out.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
  if (left <= 0) return -1;
  return static_cast<int>(std::min<long long>(left, 1'000'000));
}

enum class wait_result { ready, timeout, error };

wait_result wait_for(int socket, short events, clock_type::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so interrupted or capped polls do not stretch the total wait
    // beyond the deadline.
    int ms = left_ms(deadline);
    if (ms < 0) return wait_result::timeout;
    pollfd p{socket, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return wait_result::ready;  // errors and hang-ups show on the next read or write
    if (n == 0) continue;                  // the loop sees whether time is left
    if (errno != EINTR) return wait_result::error;
  }
}

// Drops the connection but leaves the context and the resumable session, so the next one can use
// both. The BIO has no destroy hook and does not close the descriptor, hence the separate close.
// Resetting both fields makes a second call harmless and marks the link as unconnected for
// kept_https_request.
void close_connection(kept_https& link) {
  if (link.tls != nullptr) SSL_free(link.tls);  // frees its BIO too
  if (link.socket >= 0) ::close(link.socket);
  link.tls = nullptr;
  link.socket = -1;
}

ssl_ctx_st* make_context() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1;
  const std::string& ca_file = current_network().ca_file;
  // Like libcurl's CAINFO: a configured authority replaces the system store rather than joining it.
  if (ok) ok = ca_file.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                               : SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr) == 1;
  if (!ok) {
    SSL_CTX_free(context);
    // OpenSSL's error queue belongs to the thread; entries left here could make a later
    // SSL_get_error on another connection report a failure that is not its own.
    ERR_clear_error();
    return nullptr;
  }
  // A client context does not enforce verification by default. With this, a chain that does not
  // lead to a loaded authority fails the handshake; the host name is set for each connection in
  // open_connection.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A whole TLS record per read rather than its header and then its body; a close without close_notify is an
  // ordinary end (the body's length says whether anything is missing).
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY);
  // OpenSSL's own store is not used: the one session worth resuming is held in link.resume by
  // exchange.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
  return context;
}

// Connects to the configured IPv4 literal, without a name lookup. The descriptor goes into the
// link as soon as it exists, so on the later failures it is open_connection that closes it; this
// function only reports.
https_failure tcp_connect(kept_https& link, clock_type::time_point deadline) {
  const network_settings& net = current_network();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(net.service_host_port));
  if (net.service_host_ipv4.empty() || inet_pton(AF_INET, net.service_host_ipv4.c_str(), &address.sin_addr) != 1)
    return https_failure::connect;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return https_failure::connect;
  link.socket = s;
  int on = 1, idle = keepalive_seconds;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return https_failure::none;
  if (errno != EINPROGRESS) return https_failure::connect;
  // A non-blocking connect becomes writable when it finishes, whether it succeeded or not, so
  // SO_ERROR must be read to learn which.
  wait_result w = wait_for(s, POLLOUT, deadline);
  if (w == wait_result::timeout) return https_failure::timeout;
  int error = 0;
  socklen_t length = sizeof error;
  if (w == wait_result::error || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return https_failure::connect;
  return https_failure::none;
}

// Waits for what the last TLS call asked for; the failure when it cannot.
https_failure wait_tls(kept_https& link, int code, clock_type::time_point deadline, https_failure otherwise) {
  // Any code but the two WANT ones is final and gives the caller's own failure. A result of none
  // means only that the socket is ready: the caller must repeat the same TLS call.
  short events = code == SSL_ERROR_WANT_READ ? POLLIN : code == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
  if (events == 0) return otherwise;
  wait_result w = wait_for(link.socket, events, deadline);
  if (w == wait_result::timeout) return https_failure::timeout;
  if (w == wait_result::error) return otherwise;
  return https_failure::none;
}

// Ends either with link.tls holding a finished handshake or with the link unconnected; each
// failure path after the first line closes what was opened. The TCP connect and the handshake
// share one deadline.
https_failure open_connection(kept_https& link, clock_type::time_point deadline) {
  close_connection(link);
  if (https_failure f = tcp_connect(link, deadline); f != https_failure::none) {
    close_connection(link);
    return f;
  }
  const std::string& name = current_network().service_host;
  BIO_METHOD* method = socket_method();
  SSL* tls = method != nullptr ? SSL_new(link.context) : nullptr;
  BIO* bio = tls != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    if (tls != nullptr) SSL_free(tls);
    close_connection(link);
    return https_failure::setup;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(link.socket)));
  BIO_set_init(bio, 1);
  // From here the TLS object owns the BIO, used for both reading and writing, and SSL_free
  // releases it. Before this call the two are separate.
  SSL_set_bio(tls, bio, bio);
  link.tls = tls;
  // The first call makes verification compare the certificate with the host name, without which a
  // valid certificate for some other name would do. The second sends the name in the handshake so
  // that the server can pick the right certificate.
  if (SSL_set1_host(tls, name.c_str()) != 1 || SSL_set_tlsext_host_name(tls, name.c_str()) != 1) {
    close_connection(link);
    return https_failure::setup;
  }
  // SSL_set_session takes its own reference, so the link still owns resume. The result is not
  // needed: if the session is not accepted, a full handshake follows.
  if (link.resume != nullptr) SSL_set_session(tls, link.resume);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(tls);
    if (r == 1) return https_failure::none;
    int code = SSL_get_error(tls, r);
    // Worked out on each pass but used only if wait_tls cannot go on. While no certificate problem
    // has been recorded the verify result is X509_V_OK, so other handshake failures come out as
    // tls.
    https_failure refused =
        SSL_get_verify_result(tls) != X509_V_OK ? https_failure::certificate : https_failure::tls;
    https_failure f = wait_tls(link, code, deadline, refused);
    if (f != https_failure::none) {
      ERR_clear_error();
      close_connection(link);
      return f;
    }
  }
}

// Writes all of text; false with the failure set.
bool send_all(kept_https& link, const std::string& text, clock_type::time_point deadline, https_failure& failure) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // SSL_get_error looks at the thread's error queue as well as the result, so an old entry would
    // turn a plain WANT_READ or WANT_WRITE into a fatal error. The queue is emptied before each
    // TLS call for this reason.
    ERR_clear_error();
    std::size_t written = 0;
    int r = SSL_write_ex(link.tls, text.data() + sent, text.size() - sent, &written);
    if (r == 1) {
      sent += written;
      continue;
    }
    failure = wait_tls(link, SSL_get_error(link.tls, r), deadline, https_failure::send);
    if (failure != https_failure::none) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

enum class read_result { data, closed, failed, timeout };

// Appends one read's worth of the answer to buffer. The first read of an answer polls first, since the answer
// cannot have come yet; later ones read first, since the rest of a reply usually has.
read_result read_some(kept_https& link, std::string& buffer, clock_type::time_point deadline, bool poll_first) {
  // With read-ahead on, bytes of the answer may already sit inside the TLS object; polling the
  // socket then would wait for data that has already come.
  if (poll_first && SSL_has_pending(link.tls) == 0) {
    wait_result w = wait_for(link.socket, POLLIN, deadline);
    if (w == wait_result::timeout) return read_result::timeout;
    if (w == wait_result::error) return read_result::failed;
  }
  char chunk[read_size];
  for (;;) {
    ERR_clear_error();
    std::size_t got = 0;
    int r = SSL_read_ex(link.tls, chunk, sizeof chunk, &got);
    if (r == 1) {
      buffer.append(chunk, got);
      return read_result::data;
    }
    int code = SSL_get_error(link.tls, r);
    // A TLS close, an end of stream without one, and a reset or broken pipe all count as closed.
    // What that means is up to the reader: nothing, partial, or the proper end of a body without a
    // length.
    if (code == SSL_ERROR_ZERO_RETURN ||
        (code == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET || errno == EPIPE))) {
      ERR_clear_error();
      return read_result::closed;
    }
    // WANT_READ is also the result when a record is incomplete or carried no application data, so
    // the loop waits and reads again until body bytes, a close or the deadline.
    https_failure f = wait_tls(link, code, deadline, https_failure::receive);
    if (f != https_failure::none) {
      ERR_clear_error();
      return f == https_failure::timeout ? read_result::timeout : read_result::failed;
    }
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// True when the comma-separated list holds the token (any case).
bool has_token(std::string_view list, std::string_view token) {
  // Compares whole tokens, so "keep-alive, Close" holds "close" but "closed" does not.
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (equals_ignoring_case(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool parse_decimal(std::string_view text, std::uint64_t& value) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow.
  // Signs, inner spaces and an empty value are refused.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// What exchange needs to find the end of the body and to decide whether the connection may stay.
// length has a meaning only when has_length is set.
struct reply_head {
  long status = 0;
  bool http11 = false;
  bool close = false;
  bool chunked = false;
  bool has_length = false;
  std::uint64_t length = 0;
  std::string location;
};

bool parse_head(std::string_view head, reply_head& out) {
  std::size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  // The shortest line accepted is "HTTP/1.1 200", 12 characters: the minor version at index 7, a
  // space at 8 and the status at 9 to 11. The size test comes first because the fixed indexes
  // depend on it.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return false;
  out.http11 = line[7] == '1';
  for (int i = 9; i < 12; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  out.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (out.status < 100) return false;
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    line = head.substr(0, end);
    std::size_t colon = line.find(':');
    // Also passes over the empty piece after the last CRLF, which read_head leaves on the head.
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      std::uint64_t length = 0;
      // A repeated length is accepted only if it is the same; two different ones leave the end of
      // the body undecided, so the head is refused.
      if (!parse_decimal(value, length) || (out.has_length && length != out.length)) return false;
      out.has_length = true;
      out.length = length;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      // Only the last coding decides the framing: "gzip, chunked" is chunked, "chunked, gzip" is
      // not.
      std::size_t comma = value.rfind(',');
      out.chunked = equals_ignoring_case(trim(comma == std::string_view::npos ? value : value.substr(comma + 1)),
                                         "chunked");
    } else if (equals_ignoring_case(name, "connection")) {
      if (has_token(value, "close")) out.close = true;
    } else if (equals_ignoring_case(name, "location")) {
      out.location = std::string(value);
    }
  }
  return true;
}

// Reads one answer after the request went out. `fresh` tells a connection made for this request, on which an
// early close is the server's answer rather than an idle connection gone stale.
struct reader {
  kept_https& link;
  body_sink& sink;
  clock_type::time_point deadline;
  std::string buffer;
  // Everything before it has been handed out. Bytes from here on may belong to the next part of
  // the answer, so each read method moves it just past what it used.
  std::size_t at = 0;    // the first byte not used yet
  // Spans interim answers too, as exchange uses one reader for all heads of a request: a close
  // after a 100 is partial, not nothing, and does not lead to a resend.
  bool any_byte = false;  // some byte of the answer arrived
  https_failure failure = https_failure::none;

  std::size_t available() const { return buffer.size() - at; }

  // One more read into the buffer; false (failure set) when none came. `closed` reports an orderly end.
  bool more(bool& closed) {
    // The buffer is emptied only when fully used, which keeps a long body near one read in memory
    // while unread bytes keep their place.
    if (at > 0 && at == buffer.size()) {
      buffer.clear();
      at = 0;
    }
    closed = false;
    switch (read_some(link, buffer, deadline, !any_byte)) {
      case read_result::data:
        any_byte = true;
        return true;
      case read_result::closed:
        closed = true;
        return false;
      case read_result::timeout:
        failure = https_failure::timeout;
        return false;
      case read_result::failed:
        failure = https_failure::receive;
        return false;
    }
    return false;
  }

  // For places where the answer cannot end yet: a close becomes the given failure, while a timeout
  // or receive error keeps the one set by more.
  bool more_or_fail(https_failure on_close) {
    bool closed = false;
    if (more(closed)) return true;
    if (closed) failure = on_close;
    return false;
  }

  // Hands n bytes from the buffer to the sink, in pieces no larger than one read.
  bool deliver(std::size_t n) {
    // Needs n to be at most available(). For 40000 bytes the sink gets 16384, 16384 and 7232. Any
    // count other than the piece's size means that the sink stopped, and its rule decides which
    // failure is reported.
    while (n > 0) {
      std::size_t piece = std::min(n, read_size);
      if (write_to_sink(buffer.data() + at, 1, piece, &sink) != piece) {
        failure = sink.rule == cap_rule::refuse_past_cap ? https_failure::too_large : https_failure::cap_reached;
        return false;
      }
      at += piece;
      n -= piece;
    }
    return true;
  }

  // The head of the answer (up to its blank line) into head; false at a failure.
  bool read_head(std::string& head) {
    for (;;) {
      // The search starts again at the first unused byte, so a blank line split across two reads
      // is still found. The head is copied with the CRLF of its last line but without the blank
      // line.
      std::size_t end = buffer.find("\r\n\r\n", at);
      if (end != std::string::npos) {
        if (end - at + 4 > head_limit) break;
        head.assign(buffer, at, end - at + 2);
        at = end + 4;
        return true;
      }
      if (available() > head_limit) break;
      if (!more_or_fail(any_byte ? https_failure::partial : https_failure::nothing)) return false;
    }
    failure = https_failure::bad_reply;
    return false;
  }

  bool read_line(std::string& line) {
    for (;;) {
      std::size_t end = buffer.find("\r\n", at);
      if (end != std::string::npos) {
        line.assign(buffer, at, end - at);
        at = end + 2;
        return true;
      }
      if (available() > head_limit) {
        failure = https_failure::bad_reply;
        return false;
      }
      if (!more_or_fail(https_failure::partial)) return false;
    }
  }

  bool read_counted(std::uint64_t length) {
    while (length > 0) {
      if (available() == 0 && !more_or_fail(https_failure::partial)) return false;
      // Never takes more than the counted length, so bytes after the body stay in the buffer, for
      // the next chunk line or for exchange to notice.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, available()));
      if (!deliver(n)) return false;
      length -= n;
    }
    return true;
  }

  bool read_chunked() {
    std::string line;
    for (;;) {
      if (!read_line(line)) return false;
      std::string_view size_text = trim(std::string_view(line).substr(0, line.find(';')));
      // Fifteen hex digits are 60 bits, so size cannot overflow. Anything after a semicolon was
      // cut off: "1a;x=1" gives 1 * 16 + 10 = 26.
      if (size_text.empty() || size_text.size() > 15) {
        failure = https_failure::bad_reply;
        return false;
      }
      std::uint64_t size = 0;
      for (char c : size_text) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
          failure = https_failure::bad_reply;
          return false;
        }
        size = size * 16 + static_cast<std::uint64_t>(digit);
      }
      if (size == 0) break;
      // The data of a chunk is followed by its own CRLF, so the line read here must be empty;
      // anything else means that the count and the data do not agree.
      if (!read_counted(size) || !read_line(line)) return false;
      if (!line.empty()) {
        failure = https_failure::bad_reply;
        return false;
      }
    }
    // Trailers, up to the blank line that ends them.
    for (std::size_t total = 0;;) {
      if (!read_line(line)) return false;
      if (line.empty()) return true;
      total += line.size();
      if (total > head_limit) {
        failure = https_failure::bad_reply;
        return false;
      }
    }
  }

  // For an answer with neither chunks nor a length, where the close is the only end mark. Buffered
  // bytes go out before the next read, and closed separates that end from a timeout or error.
  bool read_to_close() {
    for (;;) {
      if (available() > 0 && !deliver(available())) return false;
      bool closed = false;
      if (!more(closed)) return closed;
    }
  }
};

// Each line in extra_headers must end with CRLF, since the next header or the closing blank line
// is appended directly. A null body sends no Content-Length, an empty one sends 0.
std::string request_text(const https_request& request) {
  std::string text;
  text.reserve(160 + request.extra_headers.size() + (request.body != nullptr ? request.body->size() : 0));
  text.append(request.method).append(" ").append(request.path).append(" HTTP/1.1\r\nHost: ");
  text.append(service_host_authority()).append("\r\nUser-Agent: ").append(request.user_agent).append("\r\n");
  text.append(request.extra_headers);
  if (request.body != nullptr) text.append("Content-Length: ").append(std::to_string(request.body->size())).append("\r\n");
  text.append("\r\n");
  if (request.body != nullptr) text.append(*request.body);
  return text;
}

// True when nothing came on the connection since its last answer: neither bytes nor the server's close.
bool quiet_while_idle(kept_https& link) {
  // Looks inside the TLS object first, as poll sees only the socket. A zero timeout makes poll a
  // mere glance; a readable socket, a hang-up and a failed poll all count as not quiet.
  if (SSL_has_pending(link.tls) != 0) return false;
  pollfd p{link.socket, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

bool no_body(long status) { return status == 204 || status == 304; }

// One request on the open connection. `fresh` as in reader; `stale` is set when the connection turned out closed
// before any byte of the answer, so that the caller may send the request again on a new one.
https_answer exchange(kept_https& link, const std::string& text, body_sink& sink, clock_type::time_point deadline,
                      bool fresh, bool& stale) {
  https_answer answer;
  stale = false;
  if (!send_all(link, text, deadline, answer.failure)) {
    // Only a failed send on a kept connection counts as stale. A timeout does not, because the
    // time for a second try is gone as well.
    stale = !fresh && answer.failure == https_failure::send;
    return answer;
  }
  reader in{link, sink, deadline, {}, 0, false, https_failure::none};
  std::string head;
  reply_head parsed;
  for (;;) {
    if (!in.read_head(head)) {
      stale = !fresh && !in.any_byte && (in.failure == https_failure::nothing || in.failure == https_failure::receive);
      answer.failure = in.failure;
      return answer;
    }
    parsed = reply_head{};
    if (!parse_head(head, parsed)) {
      answer.failure = https_failure::bad_reply;
      return answer;
    }
    if (parsed.status >= 200) break;  // interim answers are skipped
  }
  // Set before the body is read, so an answer that fails partway still carries its status and
  // location.
  answer.status = parsed.status;
  answer.location = std::move(parsed.location);
  bool whole = false;
  // The order matters: these statuses have no body whatever their headers say, and chunked framing
  // overrides a Content-Length.
  if (no_body(parsed.status)) {
    whole = true;
  } else if (parsed.chunked) {
    whole = in.read_chunked();
  } else if (parsed.has_length) {
    // Refuses by the announced length before any body byte reaches the sink; a length equal to the
    // cap still passes. write_to_sink has not run, so stopped is set here.
    if (sink.rule == cap_rule::refuse_past_cap && parsed.length > sink.cap) {
      sink.stopped = true;
      in.failure = https_failure::too_large;
    } else {
      whole = in.read_counted(parsed.length);
    }
  } else {
    parsed.close = true;
    whole = in.read_to_close();
  }
  answer.failure = in.failure;
  // Bytes past the answer mean the two sides disagree about where it ended: the connection is not used again.
  const bool keep = whole && parsed.http11 && !parsed.close && in.available() == 0;
  // Taken after the answer rather than after the handshake, because TLS 1.3 sends its session
  // tickets later, and they are processed while reading. SSL_get1_session adds a reference, which
  // the link then owns until close_kept_https; a session that cannot be resumed is released at
  // once.
  if (keep && link.resume == nullptr) {
    SSL_SESSION* session = SSL_get1_session(link.tls);
    if (session != nullptr && SSL_SESSION_is_resumable(session) == 1) link.resume = session;
    else SSL_SESSION_free(session);
  }
  if (keep) link.last_used = clock_type::now();
  else close_connection(link);
  return answer;
}

}  // namespace

// Accepts only paths that can stand in the request line as they are: visible ASCII from a leading
// slash, without a fragment mark. Any segment starting with a dot is refused, so "/a/../b" fails,
// and so does "/.x". Bytes above 0x7F fail whether char is signed or not.
bool sent_as_given(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find("/.") == std::string_view::npos &&
         std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7F && c != '#'; });
}

https_answer kept_https_request(kept_https& link, const https_request& request, body_sink& sink) {
  const clock_type::time_point start = clock_type::now();
  // A limit of zero or less becomes 1 ms, so the deadlines lie after start. The connect limit can
  // shorten the connection phase but not extend the whole request.
  const clock_type::time_point deadline = start + std::chrono::milliseconds(std::max(1L, request.total_ms));
  const clock_type::time_point connect_deadline =
      std::min(deadline, start + std::chrono::milliseconds(std::max(1L, request.connect_ms)));
  std::string network = connection_settings_key();
  // The context carries the authority file and the session belongs to the old settings, so a
  // changed key discards everything. The new key is stored only after make_context succeeds, since
  // close_kept_https clears it.
  if (link.context == nullptr || link.network != network) {
    close_kept_https(link);
    link.context = make_context();
    if (link.context == nullptr) return {0, https_failure::setup, {}};
    link.network = std::move(network);
  }
  // A connection used within idle_check skips the probe; if the server has closed it after all,
  // exchange reports it as stale.
  if (link.tls != nullptr && start - link.last_used >= link.idle_check && !quiet_while_idle(link))
    close_connection(link);
  const std::string text = request_text(request);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool fresh = link.tls == nullptr;
    if (fresh) {
      // The second attempt's connection gets the same phase time as the first, within the whole request's.
      auto phase_end = attempt == 0 ? connect_deadline
                                    : std::min(deadline, clock_type::now() + (connect_deadline - start));
      if (https_failure f = open_connection(link, phase_end); f != https_failure::none) return {0, f, {}};
    }
    bool stale = false;
    https_answer answer = exchange(link, text, sink, deadline, fresh, stale);
    // Closing here makes the next attempt fresh, and a fresh connection is never stale, so the
    // request goes out at most twice.
    if (answer.failure != https_failure::none && link.tls != nullptr) close_connection(link);
    if (!stale) return answer;
    // A kept connection the server closed while it was idle: once more on a new one.
  }
  return {0, https_failure::nothing, {}};
}

// Leaves the link empty but usable: the next request finds no context and builds everything anew.
// Each pointer is cleared after its release, so repeated calls do nothing more.
void close_kept_https(kept_https& link) {
  close_connection(link);
  if (link.resume != nullptr) SSL_SESSION_free(link.resume);
  if (link.context != nullptr) SSL_CTX_free(link.context);
  link.resume = nullptr;
  link.context = nullptr;
  link.network.clear();
}

bool service_host_proxied() {
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as no proxy.
    return v != nullptr && *v != '\0';
  };
  if (!value("https_proxy") && !value("HTTPS_PROXY") && !value("all_proxy") && !value("ALL_PROXY")) return false;
  // The lowercase name wins whenever it is set, even if empty; an empty list exempts nothing.
  const char* exempt = std::getenv("no_proxy");
  if (exempt == nullptr) exempt = std::getenv("NO_PROXY");
  if (exempt == nullptr) return true;
  const network_settings& net = current_network();
  std::string_view list = exempt;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma));
    if (entry == "*") return false;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    std::string_view host = net.service_host;
    if (!entry.empty()) {
      if (equals_ignoring_case(host, entry)) return false;
      // An entry covers the host's subdomains only at a dot: for host "a.b.c" and entry "b.c" the
      // character at 5 - 3 - 1 = 1 is a dot, so it matches, while "ab.c" is not covered by "b.c".
      if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
          equals_ignoring_case(host.substr(host.size() - entry.size()), entry))
        return false;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace platform
