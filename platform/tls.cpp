#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/tls_key.h"

namespace stow::platform {
namespace {

// Identity is the key, checked above the handshake: a self-signed certificate is the norm.
// The handshake itself still makes the peer prove it holds the key it shows.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

std::string KeyFingerprint(X509* cert) {
  if (!cert) return {};
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return {};
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(len), md, &md_len, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  return LowerHex(md, md_len);
}

std::string LowerHex(const unsigned char* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::string KeyFingerprintOfCert(const std::string& cert_pem) {
  BioPtr bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  if (!bio) return {};
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  return KeyFingerprint(cert.get());
}

std::shared_ptr<TlsContext> TlsContext::Make(const std::string& key_pem, const std::string& cert_pem) {
  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  if (!key_bio || !cert_bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key || !cert) return nullptr;

  std::shared_ptr<TlsContext> out(new TlsContext);
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (!ctx) return nullptr;
  out->ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // AES-GCM first: the bulk of what travels is file data, and it has hardware help.
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
  // Dialogues close right after their last line: a ticket nobody reads would turn that
  // close into a reset that can cut the peer's last data. Nothing resumes anyway.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // Every dialogue frames its own data, so a close without close_notify is an ordinary end.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Whole runs of records per read instead of a header and a body each: bulk transfers
  // would otherwise pay two system calls per 16 KiB. Reads always ask OpenSSL first, so
  // nothing it holds is left waiting for the descriptor.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Room for several records, so that one system call takes a run of them; fixed, whatever
  // the peer sends.
  SSL_CTX_set_default_read_buffer_len(ctx, 128 * 1024);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, AcceptAnyCertificate);
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  out->own_key_ = KeyFingerprint(cert.get());
  if (out->own_key_.empty()) return nullptr;
  return out;
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

}  // namespace stow::platform
