#pragma once
// The TLS side of one program: its own key and certificate, TLS 1.3 only, and both ends
// present a certificate. Certificates are self-signed, so the handshake accepts any one
// whose key the peer proves it holds; who the peer is is decided above, by the fingerprint
// of that key (TcpSocket::PeerKey). A context is immutable once made and may be shared by
// any number of sockets and threads.
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace stow::platform {

class TlsContext {
 public:
  // From a PEM private key and the PEM certificate of that key; null when either does not
  // read or they do not match.
  static std::shared_ptr<TlsContext> Make(const std::string& key_pem, const std::string& cert_pem);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The fingerprint of this side's key, as PeerKey shows it on the other end.
  const std::string& OwnKey() const { return own_key_; }
  ssl_ctx_st* native() const { return ctx_; }

 private:
  TlsContext() = default;
  ssl_ctx_st* ctx_ = nullptr;
  std::string own_key_;
};

// Lower-case hex SHA-256 of the DER public key in |cert_pem|; empty when it does not read.
std::string KeyFingerprintOfCert(const std::string& cert_pem);

}  // namespace stow::platform
