#pragma once
// For the code that handles keys with OpenSSL: owners of its objects, and the key
// fingerprint of a certificate as the socket layer shows it.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace stow::platform {

template <class T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;

std::string KeyFingerprint(X509* cert);
// |size| bytes as lower-case hex, the form every fingerprint and keying material takes.
std::string LowerHex(const unsigned char* data, size_t size);

}  // namespace stow::platform
