#include "core/xml_state.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/app_data.h"
#include "core/change_queue.h"
#include "core/daily_log.h"
#include "core/timer.h"
#include "platform/env.h"

namespace stow::core {

pugi::xml_document* MyXmlDoc = nullptr;

namespace {

std::unique_ptr<pugi::xml_document> g_doc;

// Values keep their blanks and line ends exactly: a value that is only blanks survives,
// and CR LF is not folded to LF. Blanks between elements (indentation) are dropped.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool IsKeyed(const pugi::xml_node& n, const std::string& key) {
  pugi::xml_attribute a = n.attribute(MyXmlUtil::kKeyAttr);
  return a && key == a.value();
}

void SetText(pugi::xml_node child, const std::string& value) {
  if (!child) return;
  // Any earlier content (text or stray nodes) is replaced by the one value.
  while (pugi::xml_node c = child.first_child()) child.remove_child(c);
  if (!value.empty()) child.append_child(pugi::node_pcdata).set_value(value.c_str());
}

std::string NowStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

// A parsed file whose root is "qx", or false.
bool ParseState(const std::string& text, pugi::xml_document* doc, std::string* why) {
  pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  if (!r) {
    *why = std::string(r.description()) + " at offset " + std::to_string(r.offset);
    return false;
  }
  pugi::xml_node root = doc->document_element();
  if (!root || std::string(root.name()) != MyXmlUtil::kRootName) {
    *why = "root element is not \"qx\"";
    return false;
  }
  return true;
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

class XmlLockGuard {
 public:
  XmlLockGuard() : q_(MyXmlChange) {
    if (q_) q_->EnterXml();
  }
  ~XmlLockGuard() {
    if (q_) q_->LeaveXml();
  }
  XmlLockGuard(const XmlLockGuard&) = delete;
  XmlLockGuard& operator=(const XmlLockGuard&) = delete;

 private:
  TMyXmlChange* q_;
};

// Which saves of the state file have begun and ended, for SaveAndWait. Saves are numbered
// in the order they take the XML lock, and hold it to the end, so a save holds every XML
// change run before its number was taken.
struct TSaveRecord {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t begun = 0;    // the number of the last save begun
  uint64_t ended = 0;    // the highest number of a save that ended
  uint64_t written = 0;  // the highest number of a save that wrote the file
  bool queued = false;   // a save for the waiters is queued and has not begun
};

TSaveRecord& Saves() {
  static TSaveRecord record;
  return record;
}

// Called with the XML lock held. The save for the waiters takes the place of the queued one
// in the same step: a waiter never sees neither.
uint64_t BeginSave(bool for_waiters) {
  TSaveRecord& r = Saves();
  std::lock_guard<std::mutex> lock(r.mu);
  if (for_waiters) r.queued = false;
  return ++r.begun;
}

void EndSave(uint64_t number, bool written) {
  TSaveRecord& r = Saves();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.ended = std::max(r.ended, number);
    if (written) r.written = std::max(r.written, number);
  }
  r.cv.notify_all();
}

// What a caller of SaveAndWait waits for: the first save begun after its mark ran. Under
// TSaveRecord::mu.
struct TSaveMark {
  uint64_t need = 0;
  bool ran = false;
  bool dropped = false;
};

bool SaveState(bool for_waiters);

// The save for the waiters, run by the XML writer once it has run every change queued:
// one save for all the changes of a burst.
class TSaveForWaitersXml : public TChangeInfo {
 public:
  ~TSaveForWaitersXml() override {
    if (ran_) return;
    // Freed unrun: a waiter may queue another.
    TSaveRecord& r = Saves();
    {
      std::lock_guard<std::mutex> lock(r.mu);
      r.queued = false;
    }
    r.cv.notify_all();
  }
  void Update() override {
    ran_ = true;
    SaveState(true);
  }

 private:
  bool ran_ = false;
};

// Queued behind the caller's changes: once it runs, they are in the document.
class TSaveMarkXml : public TXmlChangeInfo {
 public:
  explicit TSaveMarkXml(std::shared_ptr<TSaveMark> mark) : mark_(std::move(mark)) {}
  ~TSaveMarkXml() override {
    TSaveRecord& r = Saves();
    {
      // Freed unrun: the queue is gone, and the changes before it with it.
      std::lock_guard<std::mutex> lock(r.mu);
      if (!mark_->ran) mark_->dropped = true;
    }
    r.cv.notify_all();
  }
  void Update() override {
    TSaveRecord& r = Saves();
    {
      std::lock_guard<std::mutex> lock(r.mu);
      mark_->need = r.begun + 1;
      mark_->ran = true;
    }
    r.cv.notify_all();
  }

 private:
  std::shared_ptr<TSaveMark> mark_;
};

}  // namespace

namespace MyXmlUtil {

pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName) {
  if (!Parent) return {};
  pugi::xml_node c = Parent.child(ChildName.c_str());
  if (c) return c;
  return Parent.append_child(ChildName.c_str());
}

pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, const std::string& Value) {
  pugi::xml_node c = AddChild(Parent, ChildName);
  SetText(c, Value);
  return c;
}

pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, const char* Value) {
  return AddChild(Parent, ChildName, std::string(Value ? Value : ""));
}

pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, bool Value) {
  return AddChild(Parent, ChildName, BoolToXml(Value));
}

pugi::xml_node AddChild(pugi::xml_node Parent, const std::string& ChildName, double Value) {
  return AddChild(Parent, ChildName, FloatToXml(Value));
}

pugi::xml_node AddChildInt64(pugi::xml_node Parent, const std::string& ChildName, int64_t Value) {
  return AddChild(Parent, ChildName, std::to_string(Value));
}

pugi::xml_node AddListChild(pugi::xml_node Parent) {
  if (!Parent) return {};
  return Parent.append_child(kListItem);
}

pugi::xml_node AddListChild(pugi::xml_node Parent, const std::string& Key) {
  if (!Parent) return {};
  pugi::xml_node found = FindListChild(Parent, Key);
  if (found) return found;
  pugi::xml_node c = Parent.append_child(kKeyedItem);
  c.append_attribute(kKeyAttr).set_value(Key.c_str());
  return c;
}

pugi::xml_node FindListChild(pugi::xml_node Parent, const std::string& Key) {
  for (pugi::xml_node c = Parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && IsKeyed(c, Key)) return c;
  }
  return {};
}

void DeleteListChild(pugi::xml_node Parent, const std::string& Key) {
  pugi::xml_node c = FindListChild(Parent, Key);
  if (c) Parent.remove_child(c);
}

void DeleteListChild(pugi::xml_node Parent, int32_t NodeIndex) {
  if (NodeIndex < 0) return;
  int32_t i = 0;
  for (pugi::xml_node c = Parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (i++ == NodeIndex) {
      Parent.remove_child(c);
      return;
    }
  }
}

void DeleteChild(pugi::xml_node Parent, const std::string& ChildName) {
  pugi::xml_node c = Parent.child(ChildName.c_str());
  if (c) Parent.remove_child(c);
}

std::string GetChildValue(pugi::xml_node Parent, const std::string& ChildName) {
  if (!Parent) {
    // A reader was handed a node that is not there: leave a trace, as a broken node would.
    WriteLog("    0");
    return {};
  }
  pugi::xml_node c = Parent.child(ChildName.c_str());
  if (!c) return {};
  // Text of the child: all its character data, in order.
  std::string out;
  for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

int32_t GetChildIntValue(pugi::xml_node Parent, const std::string& ChildName) {
  int64_t v = 0;
  if (!TryXmlToInt64(GetChildValue(Parent, ChildName), &v)) return 0;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

int64_t GetChildInt64Value(pugi::xml_node Parent, const std::string& ChildName) {
  int64_t v = 0;
  return TryXmlToInt64(GetChildValue(Parent, ChildName), &v) ? v : 0;
}

bool GetChildBoolValue(pugi::xml_node Parent, const std::string& ChildName) {
  bool v = false;
  return TryXmlToBool(GetChildValue(Parent, ChildName), &v) && v;
}

double GetChildFloatValue(pugi::xml_node Parent, const std::string& ChildName) {
  double v = 0;
  return TryXmlToFloat(GetChildValue(Parent, ChildName), &v) ? v : DateTimeNow();
}

std::string BoolToXml(bool Value) { return Value ? "-1" : "0"; }

std::string FloatToXml(double Value) {
  if (!std::isfinite(Value)) return "0";
  // Shortest text that reads back to the same value; never locale-dependent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

bool TryXmlToInt64(const std::string& Text, int64_t* Out) {
  std::string t = Trim(Text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  *Out = v;
  return true;
}

bool TryXmlToFloat(const std::string& Text, double* Out) {
  std::string t = Trim(Text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  for (char& ch : t) {
    if (ch == ',') ch = '.';
  }
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
  *Out = v;
  return true;
}

bool TryXmlToBool(const std::string& Text, bool* Out) {
  std::string t = Trim(Text);
  std::string lower;
  for (char ch : t) lower += static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch + 32 : ch);
  if (lower == "true") {
    *Out = true;
    return true;
  }
  if (lower == "false") {
    *Out = false;
    return true;
  }
  double d = 0;
  if (!TryXmlToFloat(t, &d)) return false;
  *Out = d != 0;
  return true;
}

std::string getXmlPath() { return MyAppDataUtil::getPath() + kFileName; }

pugi::xml_node getRoot() {
  if (!MyXmlDoc) return {};
  pugi::xml_node root = MyXmlDoc->document_element();
  if (!root) root = MyXmlDoc->append_child(kRootName);
  return root;
}

void IniXml() {
  try {
    getRoot();
  } catch (...) {
  }
}

LoadResult LoadXml() {
  g_doc = std::make_unique<pugi::xml_document>();
  MyXmlDoc = g_doc.get();
  LoadResult result = LoadResult::kNew;
  try {
    platform::Env* env = platform::CurrentEnv();
    const std::string path = getXmlPath();
    const std::string bak = path + ".bak";
    if (env->FileExists(path)) {
      std::string text, why;
      if (env->ReadFileToString(path, &text) && ParseState(text, MyXmlDoc, &why)) {
        result = LoadResult::kLoaded;
      } else {
        MyXmlDoc->reset();
        if (why.empty()) why = "cannot be read";
        // Never over an earlier bad copy: each one may be needed to recover state by hand.
        std::string aside = path + ".bad-" + NowStamp();
        bool moved = env->RenameNoReplace(path, aside);
        for (int i = 1; !moved && i <= 100; ++i) {
          aside = path + ".bad-" + NowStamp() + "-" + std::to_string(i);
          moved = env->RenameNoReplace(path, aside);
        }
        WriteLog("State file " + path + " is unusable (" + why + "); " +
                 (moved ? "moved to " + aside : std::string("could not be moved aside")));
        std::string btext, bwhy;
        if (env->FileExists(bak) && env->ReadFileToString(bak, &btext) && ParseState(btext, MyXmlDoc, &bwhy)) {
          // Put the good copy back in place so that the start-up reload finds saved state.
          platform::WriteFileAtomically(path, btext, false);
          WriteLog("State loaded from the backup " + bak);
          result = LoadResult::kFromBackup;
        } else {
          MyXmlDoc->reset();
          WriteLog("No usable backup of the state file; starting with empty state");
          result = LoadResult::kCorrupt;
        }
      }
    }
  } catch (...) {
    MyXmlDoc->reset();
    result = LoadResult::kCorrupt;
  }
  IniXml();
  return result;
}

void FreeXml() {
  MyXmlDoc = nullptr;
  g_doc.reset();
}

bool LastSaveXml() {
  MyAppDataUtil::SetRepairRequested(true);
  return MyXmlSaveAutoApi::SaveNow();
}

}  // namespace MyXmlUtil

namespace {

// A save of the document; |for_waiters|: the one SaveAndWait's callers queued.
bool SaveState(bool for_waiters) {
  uint64_t number = 0;
  bool written = false;
  try {
    XmlLockGuard lock;
    number = BeginSave(for_waiters);
    if (MyXmlDoc) {
      const std::string path = MyXmlUtil::getXmlPath();
      if (MyAppDataUtil::ConfirmWriteFile(path)) {
        StringWriter w;
        MyXmlDoc->save(w, "  ", pugi::format_default, pugi::encoding_utf8);
        written = platform::WriteFileAtomically(path, w.out, true);
      }
    }
    EndSave(number, written);
  } catch (...) {
    if (number) EndSave(number, false);
    return false;
  }
  return written;
}

}  // namespace

namespace MyXmlSaveAutoApi {

bool SaveNow() { return SaveState(false); }

void SaveSoon() {
  if (MyTimerHandler) MyTimerHandler->NowCheck("SaveXml");
}

bool SaveAndWait() {
  auto mark = std::make_shared<TSaveMark>();
  // Without a writer queue the mark is freed at once, as the caller's changes were.
  (new TSaveMarkXml(mark))->AddChange();
  TSaveRecord& r = Saves();
  std::unique_lock<std::mutex> lock(r.mu);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSaveWaitSeconds);
  for (;;) {
    if (mark->dropped) return false;
    if (mark->ran && r.written >= mark->need) return true;
    if (mark->ran && r.ended >= mark->need) return false;
    // A save queued now runs after the mark; one already queued and not begun holds the
    // mark as well, whoever queued it; so does one begun after the mark ran.
    const bool save_holds_mark = mark->ran && r.begun >= mark->need;
    if (!save_holds_mark && !r.queued) {
      TMyXmlChange* queue = MyXmlChange;
      if (!queue) return false;
      r.queued = true;
      lock.unlock();
      queue->AddIdleChange(std::make_unique<TSaveForWaitersXml>());
      lock.lock();
      continue;
    }
    if (r.cv.wait_until(lock, deadline) == std::cv_status::timeout)
      return mark->ran && r.written >= mark->need;
  }
}

}  // namespace MyXmlSaveAutoApi

}  // namespace stow::core
