// Peer messages: envelopes, the JSON form of every field kind (nested objects included),
// message lists, the dispatch through factories and the handshake message.
#include <cstdint>
#include <string>

#include "core/msg_base.h"
#include "network/tcp_conn.h"

using namespace stow;

namespace {

class TInner : public core::TPublished {
 public:
  std::string Name;
  int64_t Size = 0;
  void DescribeProperties(core::PropertyList& p) override {
    p.Text("Name", Name);
    p.Int64("Size", Size);
  }
};

class TAllKindsMsg : public core::TMsgBase {
 public:
  std::string Text;
  int32_t Count = 0;
  int64_t Size = 0;
  bool Flag = false;
  core::TDateTime Time = 0;
  TInner* Inner = nullptr;
  TInner* Missing = nullptr;  // stays null: written as {}, skipped when read
  void CreateSubObjects() override { Inner = NewSubObject<TInner>(); }
  void DescribeProperties(core::PropertyList& p) override {
    TMsgBase::DescribeProperties(p);
    p.Text("Text", Text);
    p.Int32("Count", Count);
    p.Int64("Size", Size);
    p.Bool("Flag", Flag);
    p.DateTime("Time", Time);
    p.Object("Inner", Inner);
    p.Object("Missing", Missing);
  }
  std::string getMsgType() const override { return "AllKinds"; }
  void Update() override { getMsg(); }
};

class TAllKindsFactory : public core::TMsgFactory {
 public:
  TAllKindsFactory() : TMsgFactory("AllKinds") {}
  std::unique_ptr<core::TMsgBase> get() override { return std::make_unique<TAllKindsMsg>(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  core::TMsgInfo info;
  info.SetMsg(text);
  core::MsgUtil::getMsgStr(text);

  TAllKindsMsg msg;
  msg.SetMsgStr(text);
  msg.SetMsg(text);
  // What was read must write again (bad UTF-8 included).
  msg.getMsg();

  network::TTcpConnInfo conn;
  conn.SetMsg(text);
  conn.getMsg();

  for (const std::string& item : core::MsgUtil::getMsgList(text)) {
    core::MsgUtil::getLevelTwoMsgList(item);
  }

  core::TMsgFactoryList factories;
  factories.Add(std::make_unique<TAllKindsFactory>());
  factories.DispatchMsg(text);
  return 0;
}
