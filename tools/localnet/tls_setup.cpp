/*
 * Gives the local network its TLS identity as four PEM files in one folder: an authority with its
 * key, and a server certificate with its own key. prepare_tls first tries to load the stored
 * authority and, when that fails, makes and self-signs another; it then issues a server
 * certificate signed by whichever authority it holds. Both certificates start from the same
 * unsigned template and differ in issuer, extensions and lifetime. PEM text is built in memory and
 * put in place through a temporary file and a rename.
 */
#include "tls_setup.hpp"

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace localnet {

namespace {

// These deleters let unique_ptr release OpenSSL objects, so the many early returns below need no
// cleanup for the three types.
struct pkey_free { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct x509_free { void operator()(X509* p) const { X509_free(p); } };
struct bio_free { void operator()(BIO* p) const { BIO_free(p); } };
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;
using bio_ptr = std::unique_ptr<BIO, bio_free>;

// The pointer is null when key generation fails, which prepare_tls tests before it builds a
// certificate on the key.
pkey_ptr new_key() { return pkey_ptr(EVP_EC_gen("P-256")); }

// The context carries both certificates because the key identifiers are computed from them: "hash"
// digests the public key of cert, and "keyid:always" copies the identifier of issuer. So cert
// needs its public key, and issuer its own subject key identifier, before those extensions are
// added.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, at the end for position -1, so ext is freed here whether or not
  // the call worked.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Fills in serial, version, validity, key and subject. The caller still has to set the issuer, add
// the extensions and sign last, since the signature covers all of them.
x509_ptr new_cert(EVP_PKEY* subject_key, const std::string& common_name, long days) {
  x509_ptr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit keeps the serial within 16 bytes: a first byte of 0xff becomes 0x7f, and
  // the DER integer needs no extra leading zero to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr) return nullptr;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  if (!ok || X509_set_version(cert.get(), X509_VERSION_3) != 1) return nullptr;
  // A day of slack before now keeps a client with a slightly different clock happy.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400) == nullptr)
    return nullptr;
  // The certificate takes its own reference to the key, so the caller goes on owning subject_key.
  if (X509_set_pubkey(cert.get(), subject_key) != 1) return nullptr;
  // The name returned belongs to the certificate: adding entries changes the subject in place, and
  // it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localnet"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1)
    return nullptr;
  return cert;
}

// Writes a sibling file first and renames it over path, so a reader finds the previous file or the
// finished one, not a half-written one. On failure error is set and the temporary file is removed.
bool write_pem(const std::string& path, bool secret, const std::string& text, std::string& error) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
  if (fd < 0) {
    error = "cannot write " + tmp;
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than offered, so done advances by what was accepted and the rest is
  // offered again.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      error = "cannot write " + tmp;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    error = "cannot replace " + path;
    return false;
  }
  return true;
}

// The data pointer leads into the BIO's own buffer, so the text is copied out before the caller's
// bio_ptr frees it.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string cert_pem(X509* cert) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return bio_text(bio.get());
}

// No cipher is given, so the key is stored unencrypted and needs no passphrase when load_authority
// reads it.
std::string key_pem(EVP_PKEY* key) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return bio_text(bio.get());
}

// On false, cert and key may hold one half of a pair; prepare_tls replaces both in that case.
bool load_authority(const tls_files& files, x509_ptr& cert, pkey_ptr& key) {
  bio_ptr cb(BIO_new_file(files.ca_cert.c_str(), "r"));
  bio_ptr kb(BIO_new_file(files.ca_key.c_str(), "r"));
  if (!cb || !kb) return false;
  cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  // An authority that no longer matches its key or has run out is made anew.
  return cert && key && X509_check_private_key(cert.get(), key.get()) == 1 &&
         X509_cmp_timeframe(nullptr, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())) == 0;
}

}  // namespace

bool prepare_tls(const std::string& folder, const std::vector<std::string>& dns_names, tls_files& files,
                 std::string& error) {
  files.ca_cert = folder + "/ca.pem";
  files.ca_key = folder + "/ca-key.pem";
  files.server_cert = folder + "/server.pem";
  files.server_key = folder + "/server-key.pem";

  x509_ptr ca;
  pkey_ptr ca_key;
  if (!load_authority(files, ca, ca_key)) {
    ca_key = new_key();
    ca = ca_key ? new_cert(ca_key.get(), "localnet test authority", 3650) : nullptr;
    // The issuer is the certificate's own subject, which makes it self-signed. pathlen:0 lets it
    // sign server certificates but no further authority below it.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
      error = "cannot create the certificate authority";
      return false;
    }
    // If the run ends between the two writes, a new key can sit beside an old certificate;
    // load_authority finds the mismatch at the next start and the pair is made again.
    if (!write_pem(files.ca_key, true, key_pem(ca_key.get()), error) ||
        !write_pem(files.ca_cert, false, cert_pem(ca.get()), error))
      return false;
  }

  pkey_ptr key = new_key();
  x509_ptr cert = key ? new_cert(key.get(), dns_names.empty() ? "127.0.0.1" : dns_names.front(), 825) : nullptr;
  std::string alt;
  for (const auto& n : dns_names) alt += "DNS:" + n + ",";
  alt += "IP:127.0.0.1";
  if (!cert || X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(cert.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      !add_extension(cert.get(), ca.get(), NID_subject_alt_name, alt) ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    error = "cannot issue the server certificate";
    return false;
  }
  return write_pem(files.server_key, true, key_pem(key.get()), error) &&
         write_pem(files.server_cert, false, cert_pem(cert.get()), error);
}

}  // namespace localnet
