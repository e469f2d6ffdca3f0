#pragma once
// This computer's key: an Ed25519 key pair with a self-signed certificate, made from the
// secure random source at first use and kept owner-only in the data folder
// ("ComputerKey.pem", key then certificate). Other computers know this computer by the
// key's fingerprint, so restoring the data folder restores the identity. Any thread may
// call these.
#include <memory>
#include <optional>
#include <string>

namespace stow::platform {
class TlsContext;
}

namespace stow::core {

namespace ComputerKey {
inline constexpr char kFileName[] = "ComputerKey.pem";

struct TKeyPair {
  std::string KeyPem;
  std::string CertPem;
};

// A new pair; empty when the random source or OpenSSL fails.
std::optional<TKeyPair> Generate();
// The pair stored in |path|, or a new one stored there (owner-only, replaced atomically).
// A file that does not read as a matching pair is kept as "<path>.bad" and replaced, and
// the daily log says so. Empty only when no pair can be made or stored.
std::optional<TKeyPair> LoadOrCreate(const std::string& path);
// The TLS side of this program: the pair of the data folder in use, loaded once per data
// folder. Null when no key can be made.
std::shared_ptr<platform::TlsContext> OwnTls();
// The fingerprint of OwnTls's key, as other computers see it; empty without a key.
std::string OwnKey();
// Replaces what OwnTls gives (null: back to the data folder's key). Tests that play several
// computers in one process give each its own.
void SetOwnTlsForTest(std::shared_ptr<platform::TlsContext> context);
// A context with a fresh key that is stored nowhere.
std::shared_ptr<platform::TlsContext> EphemeralTls();
}  // namespace ComputerKey

}  // namespace stow::core
