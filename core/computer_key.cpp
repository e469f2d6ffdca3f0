/*
 * Makes, stores and loads the key pair that identifies this computer in TLS connections. OwnTls is
 * the usual way in: it reads the pair through LoadOrCreate, which falls back on Generate, and
 * caches the finished context for the current data folder. One mutex guards the cache and the test
 * override, and is held while the pair is loaded, so racing first callers share one key.
 */
#include "core/computer_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <mutex>

#include "core/app_data.h"
#include "core/daily_log.h"
#include "core/settings.h"
#include "platform/env.h"
#include "platform/tls.h"
#include "platform/tls_key.h"

namespace stow::core::ComputerKey {
namespace {

using platform::BioPtr;
using platform::PkeyPtr;
using platform::X509Ptr;

// Copies the text out, because the memory belongs to the BIO and goes when it is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::mutex g_mu;
std::string g_loaded_dir;
std::shared_ptr<platform::TlsContext> g_own, g_test;

}  // namespace

std::optional<TKeyPair> Generate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  X509Ptr cert(X509_new());
  if (!key || !cert) return std::nullopt;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return std::nullopt;
  serial[0] &= 0x7f;  // a positive number
  std::unique_ptr<BIGNUM, platform::OpenSslDeleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  // The name belongs to the certificate and must not be freed here. Using it as issuer too makes
  // the certificate self-signed. Version value 2 means X.509 v3. Signing comes last since the
  // signature covers the other fields, and takes no digest because Ed25519 does its own hashing.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The certificate only carries the key: nothing in it is checked, so it never expires.
  const bool ok = bn && X509_set_version(cert.get(), 2) == 1 &&
                  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) &&
                  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) &&
                  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 100L * 365 * 86400) &&
                  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                             reinterpret_cast<const unsigned char*>("Stowhaven Cloud computer"), -1, -1,
                                             0) == 1 &&
                  X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
                  X509_sign(cert.get(), key.get(), nullptr) > 0;
  if (!ok) {
    // Errors left in the thread's OpenSSL queue could be mistaken for the failure of a later TLS
    // call.
    ERR_clear_error();
    return std::nullopt;
  }
  BioPtr key_bio(BIO_new(BIO_s_mem())), cert_bio(BIO_new(BIO_s_mem()));
  if (!key_bio || !cert_bio || PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return TKeyPair{BioText(key_bio.get()), BioText(cert_bio.get())};
}

std::optional<TKeyPair> LoadOrCreate(const std::string& path) {
  std::string text;
  const bool had_file = platform::CurrentEnv()->ReadFileToString(path, &text);
  if (had_file) {
    // The key stands before this marker and the certificate starts at it, in the order the file is
    // written below.
    const size_t cert_at = text.find("-----BEGIN CERTIFICATE-----");
    if (cert_at != std::string::npos) {
      TKeyPair pair{text.substr(0, cert_at), text.substr(cert_at)};
      // Building a context serves only as the test that both halves are usable; it is dropped at
      // once.
      if (platform::TlsContext::Make(pair.KeyPem, pair.CertPem)) return pair;
    }
    // Kept for whoever wants to look; a computer without a usable key cannot talk at all.
    ::rename(path.c_str(), (path + ".bad").c_str());
    WriteLog("The computer key " + path + " did not read; a new one was made and the old file kept as " +
                    path + ".bad. Other computers refuse this computer until they are told its new key.");
  }
  auto pair = Generate();
  if (!pair) return std::nullopt;
  if (!platform::WriteFileAtomically(path, pair->KeyPem + pair->CertPem, false)) return std::nullopt;
  ::chmod(path.c_str(), 0600);
  return pair;
}

std::shared_ptr<platform::TlsContext> OwnTls() {
  std::lock_guard<std::mutex> lock(g_mu);
  // The override wins before the data folder is touched, so no key file is made while it is set.
  if (g_test) return g_test;
  // Every connection asks: the folder is made and read only when the setting changed.
  if (g_own && g_loaded_dir == Settings().data_dir) return g_own;
  const std::string dir = MyAppDataUtil::getPath();
  auto pair = LoadOrCreate(dir + kFileName);
  // The cache is left as it was, so the next call for this folder tries again.
  if (!pair) return nullptr;
  g_own = platform::TlsContext::Make(pair->KeyPem, pair->CertPem);
  g_loaded_dir = Settings().data_dir;
  return g_own;
}

std::string OwnKey() {
  // The lock is taken inside OwnTls and is not re-entrant, so it must not be held here.
  auto tls = OwnTls();
  return tls ? tls->OwnKey() : std::string();
}

void SetOwnTlsForTest(std::shared_ptr<platform::TlsContext> context) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Contexts already handed out stay alive through their shared pointers; only later OwnTls calls
  // see the change.
  g_test = std::move(context);
}

std::shared_ptr<platform::TlsContext> EphemeralTls() {
  auto pair = Generate();
  return pair ? platform::TlsContext::Make(pair->KeyPem, pair->CertPem) : nullptr;
}

}  // namespace stow::core::ComputerKey
