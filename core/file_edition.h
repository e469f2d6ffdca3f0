#pragma once
// The editions of files chosen for a restore, and their one-line text form that is sent to
// the storage computer: entries joined by "<f>", each "<path><i><edition number>".
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace stow::core {

struct TFileEditionInfo {
  TFileEditionInfo(std::string file_path, int32_t edition_num)
      : FilePath(std::move(file_path)), EditionNum(edition_num) {}
  std::string FilePath;
  int32_t EditionNum;
};

// A dictionary keyed by text (exact, case-sensitive) that owns its values: a value is
// freed when replaced, removed, or with the dictionary.
template <class T>
class TStringDictionary {
 public:
  using Map = std::map<std::string, std::unique_ptr<T>>;

  void AddOrSetValue(const std::string& key, std::unique_ptr<T> value) { items_[key] = std::move(value); }
  void Remove(const std::string& key) { items_.erase(key); }
  void Clear() { items_.clear(); }
  bool ContainsKey(const std::string& key) const { return items_.count(key) != 0; }
  // The value for |key|, or null; owned by the dictionary.
  T* TryGetValue(const std::string& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second.get();
  }
  size_t Count() const { return items_.size(); }
  typename Map::const_iterator begin() const { return items_.begin(); }
  typename Map::const_iterator end() const { return items_.end(); }

 private:
  Map items_;
};

// Keyed by FilePath.
using TFileEditionHash = TStringDictionary<TFileEditionInfo>;

namespace FileEditionUtil {
// The edition text of every entry; "" when |hash| is empty or null. An entry whose path
// holds "<f>" or "<i>" cannot be carried and is left out.
std::string getStr(const TFileEditionHash* hash);
// Adds the entries of an edition text (replacing same paths). Pieces that do not give
// exactly a path and a number are skipped; a number that does not convert gives 0.
void SetStr(const std::string& text, TFileEditionHash& hash);
}  // namespace FileEditionUtil

}  // namespace stow::core
