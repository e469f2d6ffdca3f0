#pragma once
// The sources whose contacts with this computer end without a login: refused, dropped to
// make room, timed out, or with a wrong proof or password. Keys cost nothing and an address
// does, so the record is kept per address: after a few such ends, a new contact of a key this
// computer does not know is told busy for a time that doubles with every further end, so that
// a source's redials take no place a newcomer needs; and where places are scarce, a newcomer
// with the cleaner record takes the place of a contact whose address has the worse one.
// Failed proofs of the servers' link secret are counted apart, per address and per key: each
// one makes the next proof from that source wait a doubling time, and a proof that comes
// within it is answered as failed without being checked, so online guessing gets nowhere.
// A record is forgotten some time after its last end. Any thread; never fails its caller.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace stow::network {

class TSourcePenalties {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends a source may have before its contacts wait, the first wait and the longest, and how
  // long after its last wait ended a record is forgotten.
  static constexpr int kFreeEnds = 3;
  static constexpr std::chrono::seconds kFirstWait{2};
  static constexpr std::chrono::seconds kMaxWait{600};
  static constexpr std::chrono::seconds kForget{600};
  // The link secret: no free guess, and a longer memory.
  static constexpr std::chrono::seconds kFirstSecretWait{1};
  static constexpr std::chrono::seconds kMaxSecretWait{600};
  static constexpr std::chrono::seconds kSecretForget{3600};
  // Records kept of each kind; past that, the one forgotten soonest makes room.
  static constexpr size_t kMaxRecords = 4096;

  explicit TSourcePenalties(std::function<Clock::time_point()> now = Clock::now);

  // A contact from |Ip| ended without a login; |Why| ("timed out", "wrong security id", ...)
  // goes to the daily log once its source waits.
  void Failed(const std::string& Ip, const std::string& Why);
  // A contact of an unknown key from |Ip| was told busy because every place was taken. A
  // genuine computer pauses before it asks again (a tenth of a second at least): contacts of
  // one address told busy within kBusyRedial of each other count as contacts that ended
  // without a login.
  void ToldBusy(const std::string& Ip);
  static constexpr std::chrono::milliseconds kBusyRedial{50};
  // Whether a new contact of an unknown key from |Ip| is told busy now.
  bool IsWaiting(const std::string& Ip);
  // The ends on |Ip|'s record; 0 without one.
  int ReadScore(const std::string& Ip);

  // A failed proof of the link secret, by |Key| from |Ip| (either may be empty).
  void SecretFailed(const std::string& Ip, const std::string& Key);
  // The link secret proven by |Key| from |Ip|: both records are cleared.
  void SecretProven(const std::string& Ip, const std::string& Key);
  // Whether a proof of the link secret from |Ip| or by |Key| is to be answered as failed,
  // unchecked, now.
  bool IsSecretWaiting(const std::string& Ip, const std::string& Key);
  // Failed proofs of the link secret on |Ip|'s record.
  int ReadSecretFailures(const std::string& Ip);

  // Forgets every record (tests).
  void Clear();

 private:
  struct TRecord {
    int Ends = 0;
    Clock::time_point Until;  // waits until then
  };
  using TTable = std::map<std::string, TRecord>;

  // mu_ held: |name|'s record after one more end, waiting |first| doubled per end past
  // |free|, at most |max|. Returns the record.
  TRecord& AddEnd(TTable& table, const std::string& name, int free, std::chrono::seconds first,
                  std::chrono::seconds max, std::chrono::seconds forget);
  // mu_ held: |name|'s record while it is not forgotten; null otherwise.
  TRecord* Find(TTable& table, const std::string& name, std::chrono::seconds forget);

  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  TTable contacts_;
  TTable secret_by_ip_;
  TTable secret_by_key_;
  std::map<std::string, Clock::time_point> busy_;  // when each address was last told busy
};

// This program's record.
TSourcePenalties& SourcePenalties();

}  // namespace stow::network
