#pragma once
// The local network's own certificate authority and the server certificate it signs. The authority is kept in
// the state folder so that a restarted network is still trusted by clients that read its settings before; the
// server certificate is made anew at every start for the names served now.
#include <string>
#include <vector>

namespace localnet {

struct tls_files {
  std::string ca_cert;      // PEM, handed to clients as their extra authority
  std::string ca_key;       // PEM, 0600
  std::string server_cert;  // PEM
  std::string server_key;   // PEM, 0600
};

// Creates (or reuses) the authority in folder and issues a server certificate for the DNS names and 127.0.0.1.
bool prepare_tls(const std::string& folder, const std::vector<std::string>& dns_names, tls_files& files,
                 std::string& error);

}  // namespace localnet
