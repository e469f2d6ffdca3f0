#pragma once
// A text field that several threads assign and read without any other lock: each
// assignment replaces the whole value, each read takes a copy. Reads and writes of a plain
// std::string at the same moment would be undefined.
#include <mutex>
#include <string>

namespace stow::core {

class TSharedText {
 public:
  TSharedText() = default;
  TSharedText(std::string value) : value_(std::move(value)) {}  // NOLINT: assigned like a string
  TSharedText(const char* value) : value_(value) {}             // NOLINT
  TSharedText(const TSharedText& other) : value_(other.get()) {}
  TSharedText& operator=(const TSharedText& other) {
    if (this != &other) set(other.get());
    return *this;
  }
  TSharedText& operator=(std::string value) {
    set(std::move(value));
    return *this;
  }
  TSharedText& operator=(const char* value) {
    set(value);
    return *this;
  }

  std::string get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_.swap(value);
  }
  operator std::string() const { return get(); }  // NOLINT: read like a string
  bool empty() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_.empty();
  }
  void clear() { set({}); }

  friend bool operator==(const TSharedText& a, const std::string& b) { return a.get() == b; }
  friend bool operator==(const TSharedText& a, const char* b) { return a.get() == b; }

 private:
  mutable std::mutex mu_;
  std::string value_;
};

}  // namespace stow::core
