#pragma once
// A storage computer that lies: it speaks the connection handshake, reads the request
// header and grants access like the storage service, then answers restore requests with
// whatever its script says (names that climb out of folders, packs whose entries do, a
// stream announcing 4 GiB, a line past the line bound, failure lists naming other folders).
// In-process, loopback only; every wait is bounded and Stop ends every connection.
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/date_time.h"
#include "network/socket_util.h"
#include "platform/socket.h"
#include "support/tls_peer.h"
#include "transfer/net_transfer.h"
#include "transfer/remote_find.h"
#include "transfer/scan_compare.h"

namespace stow::test {

class HostileStoragePeer {
 public:
  struct Script {
    // The files of every listing, with their sizes.
    std::vector<std::pair<std::string, int64_t>> Listing;
    // The listing reply is a line one byte past the line bound.
    bool HugeListingLine = false;
    // When set, the listing text sent as it stands (in place of one built from Listing).
    std::string ListingText;
    // The "29" reply: the pack's entries (name, bytes), or a stream announcing 4 GiB.
    std::vector<std::pair<std::string, std::string>> PackEntries;
    bool HugePackStream = false;
    // The entries are compressed (as a zip from elsewhere might be); the first entry's bytes
    // are damaged after packing (its checksum no longer fits).
    bool DeflatePack = false;
    bool DamageFirstEntry = false;
    // Each pack holds the files asked for ("28") since the last one, 100 bytes of 'p'
    // each, named below PackRoot (in place of PackEntries).
    std::string PackRoot;
    // The connection is cut after the first piece of this pack (0 = the first "29").
    int CutPack = -1;
    // The "30" reply.
    std::string FailedEntries;
    // Connections after the first that are granted access (-1: all); the others are refused.
    int GrantedExtraConns = -1;
    // Connections after the first are closed as soon as access is granted.
    bool CutExtraConns = false;
    // The "8" reply, after this wait: this file sent as the storage service sends a stored
    // file when set, else a stream of 100 'h' (not what a file request expects).
    std::string FileSource;
    int FileReplyDelayMs = 0;
  };

  explicit HostileStoragePeer(Script script) : script_(std::move(script)) {}
  ~HostileStoragePeer() { Stop(); }

  bool Start() {
    if (!listener_.Listen("127.0.0.1", 0)) return false;
    accept_ = std::thread([this] {
      while (!stop_) {
        auto s = listener_.Accept(200);
        if (!s) continue;
        std::lock_guard<std::mutex> lock(mu_);
        platform::TcpSocket* raw = s.get();
        sockets_.push_back(std::move(s));
        const int index = static_cast<int>(threads_.size());
        threads_.emplace_back([this, raw, index] { Serve(raw, index); });
      }
    });
    return true;
  }

  void Stop() {
    if (stop_.exchange(true)) return;
    listener_.Close();
    if (accept_.joinable()) accept_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& s : sockets_) s->Close();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  int port() const { return listener_.port(); }
  int Headers() const { return headers_; }
  // Paths of the "8" requests.
  std::vector<std::string> FileRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    return file_requests_;
  }

 private:
  using Sock = platform::TcpSocket;

  static std::string Line(Sock* s) { return network::MySocketUtil::RevData(s, 20); }

  // |index|: the connection's place in the order of arrival (0 = the job's own).
  void Serve(Sock* s, int index) {
    using namespace network::MySocketUtil;
    if (!AcceptTls(s)) return;
    SendJsonStr(s, "ConnResult", "OK");
    if (Line(s).empty()) return;
    SendJsonStr(s, "ConnEdition", "OK");
    SendJsonStr(s, "IsCloudBusy", false);
    while (s->IsOpen() && !stop_) {
      // The header, then the item dialogue, then the idle probe that starts the next one.
      RevJsonStr(s);
      RevJsonStr(s);
      RevJsonStr(s);
      ++headers_;
      if (index > 0 && script_.GrantedExtraConns >= 0 && index > script_.GrantedExtraConns) {
        SendJsonStr(s, "CloudAccessResult", "NO");
        return;
      }
      SendJsonStr(s, "CloudAccessResult", "OK");
      if (index > 0 && script_.CutExtraConns) {
        s->Close();
        return;
      }
      if (!Dialogue(s)) return;
      std::string idle;
      do idle = Line(s);
      while (idle == transfer::kHeartBeatLine);
      if (idle != "24") return;
      SendData(s, "24");
    }
  }

  // False when the connection ended.
  bool Dialogue(Sock* s) {
    using namespace network::MySocketUtil;
    std::vector<std::string> asked;  // "28" paths of the open pack
    int packs = 0;
    for (int guard = 0; guard < 100000 && s->IsOpen() && !stop_; ++guard) {
      std::string code = Line(s);
      if (code.empty()) return false;
      if (code == "-1") return true;
      if (code == transfer::kHeartBeatLine) continue;
      std::string path;
      if (code.find("CloudReqType") != std::string::npos) {
        code = RevJsonStr(s);
        path = RevJsonStr(s);
        RevJsonBool(s);
      } else if (code == "0" || code == "1" || code == "28") {
        path = Line(s);
        RevBoolData(s);
      }
      if (code == "28") asked.push_back(path);
      if (code == "32") {
        Line(s);
      } else if (code == "0") {
        SendJsonStr(s, "IsExistFile", false);
      } else if (code == "1") {
        RevJsonBool(s);
        if (RevJsonBool(s)) {
          Line(s);
          Line(s);
          Line(s);
        }
        if (script_.HugeListingLine) {
          std::string line(network::kMaxLineBytes + 1, 'a');
          line += "\n";
          s->SendAll(line.data(), line.size());
          continue;
        }
        if (!script_.ListingText.empty()) {
          SendJsonStr(s, "FolderResponse", script_.ListingText);
          continue;
        }
        transfer::TScanFileHash files;
        for (const auto& [name, size] : script_.Listing) {
          auto f = std::make_unique<transfer::TScanFileInfo>(name);
          f->SetFileInfo(size, core::UnixToDateTime(1600000000, true));
          files.AddOrSetValue(name, std::move(f));
        }
        transfer::TScanFolderHash folders;
        transfer::TGetNetworkFullFolderResultStrHandle text;
        text.SetFileHash(&files);
        text.SetFolderHash(&folders);
        SendJsonStr(s, "FolderResponse", text.get());
      } else if (code == "8") {
        RevJsonInt64(s);
        RevJsonBool(s);
        {
          std::lock_guard<std::mutex> lock(mu_);
          file_requests_.push_back(path);
        }
        if (script_.FileReplyDelayMs > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(script_.FileReplyDelayMs));
        if (script_.FileSource.empty()) {
          SendStream(s, std::string(100, 'h'));
        } else {
          transfer::TSendFileOperator op;
          transfer::TNetworkSendFileHandle send;
          send.SetTcpSocket(s);
          send.SetSendFileOperator(&op);
          send.SetSendFilePath(script_.FileSource);
          send.Update();
        }
      } else if (code == "29") {
        if (script_.HugePackStream) {
          SendJsonStr(s, "IsCreateReadSuccess", true);
          SendJsonStr(s, "ReadFileSize", int64_t{4} << 30);
          SendJsonStr(s, "ReadFilePos", int64_t{0});
          Line(s);
          Line(s);
          return false;
        }
        if (packs++ == script_.CutPack) {
          SendStream(s, Pack(asked), true);
          return false;
        }
        SendStream(s, Pack(asked));
        asked.clear();
        std::string ack;
        do ack = Line(s);
        while (ack == transfer::kHeartBeatLine);
      } else if (code == "30") {
        SendData(s, script_.FailedEntries);
      }
    }
    return false;
  }

  // Closes the connection once the first piece went out.
  class TCutOperator : public transfer::TSendFileOperator {
   public:
    explicit TCutOperator(Sock* s) : s_(s) {}
    void AddSpeedSpace(int64_t) override { s_->Close(); }

   private:
    Sock* s_;
  };

  static void SendStream(Sock* s, const std::string& data, bool cut = false) {
    transfer::TSendFileOperator plain;
    TCutOperator cutter(s);
    transfer::TSendFileOperator& op = cut ? cutter : plain;
    transfer::TNetworkSendStreamHandle send;
    send.SetTcpSocket(s);
    send.SetSendFileOperator(&op);
    send.SetIsZip(false);
    send.SetSendStream(&data);
    send.Update();
  }

  // A zip holding the script's entries under exactly the names given (or the asked files).
  std::string Pack(const std::vector<std::string>& asked) const {
    std::vector<std::pair<std::string, std::string>> entries = script_.PackEntries;
    if (!script_.PackRoot.empty()) {
      entries.clear();
      for (const std::string& path : asked)
        if (path.rfind(script_.PackRoot, 0) == 0) entries.emplace_back(path.substr(script_.PackRoot.size()), std::string(100, 'p'));
    }
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
      zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
      const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
      if (i >= 0)
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), script_.DeflatePack ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 0);
    }
    zip_close(za);
    std::string bytes;
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
      bytes.resize(st.size);
      zip_source_read(out, bytes.data(), st.size);
      zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&err);
    if (script_.DamageFirstEntry && !entries.empty()) {
      const size_t at = bytes.find(entries.front().second);
      if (at != std::string::npos) bytes[at] ^= 1;
    }
    return bytes;
  }

  Script script_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> headers_{0};
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Sock>> sockets_;
  std::vector<std::thread> threads_;
  std::vector<std::string> file_requests_;
};

}  // namespace stow::test
