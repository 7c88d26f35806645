/*
 * Builds the service host's URLs from fixed paths and the caller's names, which are
 * percent-encoded first so that they cannot add path separators or a query.
 */
#include "wallet/service_host.hpp"

#include "platform/network_settings.hpp"

namespace wallet::service_host {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(const std::string& segment) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size() * 3);
  for (char ch : segment) {
    // Without this conversion a byte above 0x7F could be negative, and `c >> 4` would index
    // outside `digits`. Byte 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0F]);
    }
  }
  return out;
}

std::string paymail_domain() { return platform::current_network().service_host; }

std::string submit_url() { return platform::service_host_url(submit_path); }

std::string identity_url(const std::string& handle) {
  // The "@" is joined on after encoding and stays literal, while one inside `handle` becomes
  // "%40", so only one separator remains.
  return platform::service_host_url(std::string(identity_path) + encode_path_segment(handle) + "@" +
                                    paymail_domain());
}

std::string address_url(const std::string& name) {
  return platform::service_host_url(std::string(address_path) + encode_path_segment(name) + "@" + paymail_domain());
}

std::string quota_url(const std::string& identity_pubkey_hex) {
  return platform::service_host_url(std::string(quota_path) + encode_path_segment(identity_pubkey_hex));
}

}  // namespace wallet::service_host
