/*
 * Counts, per address or key, the contacts that ended without a login and the failed proofs of the
 * link secret, and turns each count into a wait that doubles up to a maximum. Ends come in through
 * Failed, ToldBusy and SecretFailed, which lead to AddEnd; the questions about waits and counts
 * read the same tables through Find, which also drops forgotten records. One mutex guards the
 * tables, and it is released before a log line is written.
 */
#include "network/source_penalty.h"

#include <algorithm>
#include <string>

#include "core/peer_log.h"

namespace stow::network {

namespace {

// The loop stops once the wait reaches |max|, so a large count of ends cannot overflow it. With 2
// s and a maximum of 600 s, 3 doublings give 16 s, while 9 reach 1024 s and are cut to 600 s.
std::chrono::seconds Doubled(std::chrono::seconds first, int times, std::chrono::seconds max) {
  std::chrono::seconds wait = first;
  for (int i = 0; i < times && wait < max; ++i) wait *= 2;
  return std::min(wait, max);
}

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

// The clock is called with mu_ held, so one passed in must not call back into this object.
TSourcePenalties::TSourcePenalties(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

TSourcePenalties::TRecord* TSourcePenalties::Find(TTable& table, const std::string& name,
                                                  std::chrono::seconds forget) {
  auto it = table.find(name);
  if (it == table.end()) return nullptr;
  // Forgetting happens on lookup, not by a timer. With kForget, a record whose wait ended at
  // second 100 is gone for a lookup at second 700 or later.
  if (now_() >= it->second.Until + forget) {
    table.erase(it);
    return nullptr;
  }
  return &it->second;
}

TSourcePenalties::TRecord& TSourcePenalties::AddEnd(TTable& table, const std::string& name, int free,
                                                    std::chrono::seconds first, std::chrono::seconds max,
                                                    std::chrono::seconds forget) {
  const Clock::time_point now = now_();
  TRecord* record = Find(table, name, forget);
  if (!record) {
    if (table.size() >= kMaxRecords) {
      // The record that would be forgotten first makes room: a flood from many addresses
      // pushes out its own oldest, and a source that waits long stays.
      auto soonest = std::min_element(table.begin(), table.end(),
                                      [](const auto& a, const auto& b) { return a.second.Until < b.second.Until; });
      table.erase(soonest);
    }
    record = &table[name];
    // A new record starts with its wait already over, so ends within the free count make nobody
    // wait.
    record->Until = now;
  }
  ++record->Ends;
  // The first end past |free| waits |first| undoubled, hence the minus one: with 3 free ends and 2
  // s, the 4th end waits 2 s and the 5th 4 s. A longer wait already running is not cut short.
  if (record->Ends > free) record->Until = std::max(record->Until, now + Doubled(first, record->Ends - free - 1, max));
  return *record;
}

void TSourcePenalties::ToldBusy(const std::string& Ip) {
  if (Ip.empty()) return;
  bool again;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Clock::time_point now = now_();
    // Entries of kBusyRedial or older can no longer make a contact count as a redial, so they go
    // first. If the table is still full, a new address is simply not noted.
    if (busy_.size() >= kMaxRecords)
      std::erase_if(busy_, [&](const auto& e) { return now - e.second >= kBusyRedial; });
    auto last = busy_.find(Ip);
    again = last != busy_.end() && now - last->second < kBusyRedial;
    if (last != busy_.end())
      last->second = now;
    else if (busy_.size() < kMaxRecords)
      busy_.emplace(Ip, now);
  }
  // Called after the lock's scope has ended, because Failed takes mu_ itself and the mutex is not
  // recursive.
  if (again) Failed(Ip, "dialled again at once after it was told busy");
}

void TSourcePenalties::Failed(const std::string& Ip, const std::string& Why) {
  if (Ip.empty()) return;
  int ends;
  std::chrono::seconds wait;
  {
    std::lock_guard<std::mutex> lock(mu_);
    TRecord& record = AddEnd(contacts_, Ip, kFreeEnds, kFirstWait, kMaxWait, kForget);
    ends = record.Ends;
    // Rounded up, so that a wait of 1.2 s is logged as 2 s and not as 1 s.
    wait = std::chrono::ceil<std::chrono::seconds>(record.Until - now_());
  }
  if (ends <= kFreeEnds) return;
  core::PeerLog::Write(Ip, "contacts without a login",
                       {"Contacts from " + Ip + " ended without a login " + std::to_string(ends) + " times (the last: " +
                        Why + "); its new contacts are told busy for " + Seconds(wait)});
}

bool TSourcePenalties::IsWaiting(const std::string& Ip) {
  std::lock_guard<std::mutex> lock(mu_);
  const TRecord* record = Find(contacts_, Ip, kForget);
  return record && now_() < record->Until;
}

int TSourcePenalties::ReadScore(const std::string& Ip) {
  std::lock_guard<std::mutex> lock(mu_);
  const TRecord* record = Find(contacts_, Ip, kForget);
  return record ? record->Ends : 0;
}

void TSourcePenalties::SecretFailed(const std::string& Ip, const std::string& Key) {
  int ends = 0;
  std::chrono::seconds wait{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Key.empty()) AddEnd(secret_by_key_, Key, 0, kFirstSecretWait, kMaxSecretWait, kSecretForget);
    if (!Ip.empty()) {
      TRecord& record = AddEnd(secret_by_ip_, Ip, 0, kFirstSecretWait, kMaxSecretWait, kSecretForget);
      ends = record.Ends;
      wait = std::chrono::ceil<std::chrono::seconds>(record.Until - now_());
    }
  }
  // Without an address there is nothing to log. A count of 0 must leave here, since it would pass
  // the power-of-two test below.
  if (ends == 0) return;
  // A line at each power of two: the log shows how far an address got, in few lines.
  if ((ends & (ends - 1)) != 0) return;
  core::PeerLog::Write(Ip, "link secret failures " + std::to_string(ends),
                       {"The computer at " + Ip + " failed the proof of the link secret " + std::to_string(ends) +
                        " times; its proofs are answered as failed, unchecked, for " + Seconds(wait) +
                        " after each"});
}

void TSourcePenalties::SecretProven(const std::string& Ip, const std::string& Key) {
  std::lock_guard<std::mutex> lock(mu_);
  secret_by_ip_.erase(Ip);
  secret_by_key_.erase(Key);
}

// One waiting record is enough: a new key does not escape the address's wait, nor a new address
// the key's. Asking adds no end.
bool TSourcePenalties::IsSecretWaiting(const std::string& Ip, const std::string& Key) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = now_();
  for (auto [table, name] : {std::pair{&secret_by_ip_, &Ip}, std::pair{&secret_by_key_, &Key}}) {
    if (name->empty()) continue;
    const TRecord* record = Find(*table, *name, kSecretForget);
    if (record && now < record->Until) return true;
  }
  return false;
}

int TSourcePenalties::ReadSecretFailures(const std::string& Ip) {
  std::lock_guard<std::mutex> lock(mu_);
  const TRecord* record = Find(secret_by_ip_, Ip, kSecretForget);
  return record ? record->Ends : 0;
}

void TSourcePenalties::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  busy_.clear();
  contacts_.clear();
  secret_by_ip_.clear();
  secret_by_key_.clear();
}

TSourcePenalties& SourcePenalties() {
  static TSourcePenalties* penalties = new TSourcePenalties();  // lives as long as the process
  return *penalties;
}

}  // namespace stow::network
