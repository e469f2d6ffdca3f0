#pragma once
// Peer messages and their JSON form.
//
// A record that travels as JSON derives from TPublished and lists its fields in
// DescribeProperties: first the base class's call, then one line per own field in
// declaration order. That order is the member order on the wire.
//
//   class TPcOnlineMsg : public TMsgBase {
//    public:
//     std::string PcID;
//     int64_t FreeSpace = 0;
//     void DescribeProperties(PropertyList& p) override {
//       TMsgBase::DescribeProperties(p);
//       p.Text("PcID", PcID);
//       p.Int64("FreeSpace", FreeSpace);
//     }
//     std::string getMsgType() const override { return "PcOnline"; }
//   };
//
// Every member is a JSON string: integers in decimal, booleans "True"/"False", date-times
// as a day serial with "." as decimal separator (up to 15 significant digits).
//
// A text is bytes (a file name from an old disk need not be UTF-8), and JSON carries only
// UTF-8: a text that is not valid UTF-8 goes with its invalid bytes replaced (as a peer
// that knows no more reads it), and beside it, as member <name> + "Bytes", its exact bytes
// in ListNameUtil::ToUtf8Form, which a reader takes in its place. Valid text goes as it is.
// A reader takes a "Bytes" member only in that form: beside its plain member, holding bytes
// that are not UTF-8, and agreeing with the plain one (its bad bytes replaced). A text in any
// other form is refused whole, so that every reader of a line, the relay's rules included,
// reads it the same way. So no field's own name ends in "Bytes".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/change_info.h"
#include "core/date_time.h"

namespace stow::core {

class TPublished;

// The fields of one object, as DescribeProperties lists them. The entries refer to the
// object's own members: use the list only while the object lives.
class PropertyList {
 public:
  enum class Kind { kText, kInt32, kInt64, kBool, kDateTime, kObject };

  struct Property {
    std::string name;
    Kind kind;
    void* field;  // std::string*, int32_t*, int64_t*, bool*, TDateTime*; unused for objects
    std::function<TPublished*()> object;  // the referenced object (may be null)
  };

  void Text(const char* name, std::string& field) { Add(name, Kind::kText, &field); }
  void Int32(const char* name, int32_t& field) { Add(name, Kind::kInt32, &field); }
  void Int64(const char* name, int64_t& field) { Add(name, Kind::kInt64, &field); }
  void Bool(const char* name, bool& field) { Add(name, Kind::kBool, &field); }
  void DateTime(const char* name, TDateTime& field) { Add(name, Kind::kDateTime, &field); }
  // A nested object held by pointer. When reading, the object must already exist (a
  // message creates it in CreateSubObjects); a null pointer is written as {} and skipped
  // when reading.
  template <class T>
  void Object(const char* name, T*& field) {
    items_.push_back({name, Kind::kObject, nullptr, [&field]() -> TPublished* { return field; }});
  }

  const std::vector<Property>& Items() const { return items_; }

 private:
  void Add(const char* name, Kind kind, void* field) { items_.push_back({name, kind, field, {}}); }
  std::vector<Property> items_;
};

// Anything with a JSON form.
class TPublished {
 public:
  virtual ~TPublished() = default;
  // Appends this object's fields: the base class's first, then its own in order.
  virtual void DescribeProperties(PropertyList& props) {}
};

// Base of every peer message. A message runs at most once (Update) on the receiving side
// and is freed by whoever ran it.
class TMsgBase : public TChangeInfo, public TPublished {
 public:
  // Sub-objects created for object-typed fields while reading; freed with the message.
  std::vector<std::unique_ptr<TPublished>> DestoryObjList;

  TMsgBase() = default;

  // Runs the message on receipt; the base does nothing.
  void Update() override {}
  // Creates the objects behind object-typed fields before a JSON text is read; use
  // NewSubObject so they are freed with the message.
  virtual void CreateSubObjects() {}
  // The message's type text; each concrete message returns its own.
  virtual std::string getMsgType() const { return {}; }

  // This message's JSON text.
  std::string getMsgStr() const;
  // The envelope text: {"MsgType": getMsgType(), "MsgStr": getMsgStr()}.
  std::string getMsg() const;
  // Fills the fields from JSON text (sub-objects are created first). Malformed or refused
  // text leaves the fields unchanged: false.
  bool SetMsgStr(const std::string& MsgStr);
  // Fills the fields from an envelope text; its MsgType is not compared. False as above.
  bool SetMsg(const std::string& Msg);

 protected:
  template <class T>
  T* NewSubObject() {
    auto obj = std::make_unique<T>();
    T* raw = obj.get();
    DestoryObjList.push_back(std::move(obj));
    return raw;
  }
};

// The envelope of a message: its type beside its JSON text.
class TMsgInfo : public TPublished {
 public:
  std::string MsgType;
  std::string MsgStr;

  void SetMsgInfo(const std::string& type, const std::string& str) {
    MsgType = type;
    MsgStr = str;
  }
  std::string getMsg() const;
  // False, with nothing changed, when |Msg| is malformed or refused.
  bool SetMsg(const std::string& Msg);
  void DescribeProperties(PropertyList& props) override;
};

// Turns a received envelope into a message object for the types it serves: those whose
// type text contains FactoryType. Holds the type being dispatched, so one thread at a time.
class TMsgFactory {
 public:
  explicit TMsgFactory(std::string factory_type) : FactoryType(std::move(factory_type)) {}
  TMsgFactory(const TMsgFactory&) = delete;
  TMsgFactory& operator=(const TMsgFactory&) = delete;
  virtual ~TMsgFactory() = default;

  std::string FactoryType;
  std::string MsgType;

  void SetMsg(const std::string& type) { MsgType = type; }
  // True when FactoryType occurs in MsgType (case-sensitive); an empty FactoryType never
  // matches.
  bool CheckType() const;
  // A new empty message for MsgType, or null when this factory has no class for it.
  virtual std::unique_ptr<TMsgBase> get() = 0;
};

// The factories of one receiving thread, in registration order, which is the order of
// matching. Not thread-safe: each receiving thread keeps its own list.
class TMsgFactoryList {
 public:
  void Add(std::unique_ptr<TMsgFactory> factory) { items_.push_back(std::move(factory)); }
  const std::vector<std::unique_ptr<TMsgFactory>>& Items() const { return items_; }

  // Reads the envelope text and hands it to the first factory whose type matches: its
  // message is filled, run and freed (a message whose text is refused is not run). False
  // when no factory matched (the envelope is ignored). Exceptions from the message's Update
  // reach the caller.
  bool DispatchMsg(const std::string& Msg);

 private:
  std::vector<std::unique_ptr<TMsgFactory>> items_;
};

// JSON form of TPublished objects. Never throws.
namespace JsonUtil {
std::string getJsonStr(const TPublished& obj);
// Fills |obj| from |text|; text that is not a JSON object, longer than 16 MiB, or holding a
// text member in a refused form leaves it unchanged (false). Members that name no field are
// ignored; missing ones give the defaults.
bool SetJsobStr(TPublished& obj, const std::string& text);
nlohmann::ordered_json getJsonObj(const TPublished& obj);
bool SetJsonObj(TPublished& obj, const nlohmann::ordered_json& json);
// |text| as the JSON object every reader above reads, or nullopt where they refuse it: for
// a rule that asks which members a line holds.
std::optional<nlohmann::ordered_json> ReadObject(const std::string& text);
// The text that stands for a missing or empty member: "0" for numbers and date-times,
// "" for the rest.
std::string getDefaultValue(PropertyList::Kind kind);
}  // namespace JsonUtil

// Envelope texts and lists of messages.
namespace MsgUtil {
std::string getMsg(const std::string& MsgType, const std::string& MsgStr);
// The MsgStr of an envelope text ("" when it does not parse).
std::string getMsgStr(const std::string& Msg);
// MsgListStr + "<Split>" + Msg, or Msg alone when the list is empty.
std::string AddMsg(const std::string& MsgListStr, const std::string& Msg);
// The same with "<Split_Two>", for the inner lists of a list of lists.
std::string AddLevelTwoMsg(const std::string& MsgListStr, const std::string& Msg);
// The non-empty pieces between "<Split>" separators, in order.
std::vector<std::string> getMsgList(const std::string& MsgListStr);
// The non-empty pieces between "<Split_Two>" separators, in order.
std::vector<std::string> getLevelTwoMsgList(const std::string& MsgListStr);
}  // namespace MsgUtil

}  // namespace stow::core
