#pragma once
// Inside the platform layer only: the key fingerprint of a certificate OpenSSL holds.
#include <openssl/x509.h>

#include <string>

namespace stow::platform {
std::string KeyFingerprint(X509* cert);
}  // namespace stow::platform
