// Writes the seed inputs of the fuzz targets into the folder given (tests/fuzz/seeds):
// valid inputs made by the program's own writers, dialogues recorded from a real storage
// service, and a few hostile ones. Run by hand after a change of a format:
//   build/tests/fuzz/fuzz_make_seeds tests/fuzz/seeds
// Files it does not make (inputs that once failed) are left alone.
#include <sys/socket.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/msg_base.h"
#include "core/string_cipher.h"
#include "fuzz/fuzz_support.h"
#include "network/contact_dialogues.h"
#include "network/lan_search.h"
#include "network/pc_info.h"
#include "network/peer_model.h"
#include "network/relay_msgs.h"
#include "network/socket_util.h"
#include "network/tcp_conn.h"
#include "storage/cloud_file_handler.h"
#include "storage/cloud_registry.h"
#include "support/office_fixtures.h"
#include "support/preview_fixtures.h"
#include "transfer/data_cipher.h"
#include "transfer/file_pack.h"
#include "transfer/net_transfer.h"
#include "transfer/remote_find.h"

using namespace stow;
namespace fs = std::filesystem;
namespace Sock = network::MySocketUtil;

namespace {

// The seed folder from the command line. main sets it before the first Seed call, which builds its
// paths from it.
std::string g_out;

// |target| names the subfolder and |name| the file in it; a file of the same name is replaced.
// Binary mode keeps NUL bytes and line ends as given.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_out + "/" + target);
  std::ofstream(g_out + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// One envelope as a line of the connection. The line end is part of the result, so several can be
// joined into a dialogue.
std::string Env(const std::string& type, const std::string& body) { return core::MsgUtil::getMsg(type, body) + "\r\n"; }

// A socket that keeps a copy of everything it sends.
class RecordingSocket : public platform::TcpSocket {
 public:
  using TcpSocket::TcpSocket;
  // Shared, because the service takes over its socket and may destroy it before the log is read.
  std::shared_ptr<std::string> log = std::make_shared<std::string>();

 protected:
  // Copies the bytes before passing them on, so the log also holds what the other end no longer
  // took.
  bool RawSend(const void* data, size_t size) override {
    log->append(static_cast<const char*>(data), size);
    return TcpSocket::RawSend(data, size);
  }
};

// Drops the first |n| lines of |text|.
std::string SkipLines(const std::string& text, int n) {
  // With "a\nb\nc" and n = 2, pos goes 0, 2, 4 and "c" is left. A text with fewer than n line
  // breaks gives an empty string, not the whole text.
  size_t pos = 0;
  for (int i = 0; i < n && pos != std::string::npos; ++i) {
    pos = text.find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

// The search goes on behind the inserted text, so a |to| that contains |from| is not replaced
// again. |from| must not be empty, or the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Goes through the program's pack writer. If closing the pack yields nothing, the result is an
// empty string.
std::string Pack(const std::vector<std::pair<std::string, std::string>>& entries) {
  transfer::TFilePackWriter w;
  w.Open();
  for (const auto& [name, data] : entries) w.AddData(name, data, 45000.5);
  return w.Close().value_or("");
}

// A zip archive with names the pack writer refuses.
std::string RawZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Talks to libzip directly, with an archive built in a memory source instead of a file.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  // zip_close drops the archive's own reference to the source. This extra one keeps the buffer
  // alive so the finished bytes can be read from it; the last zip_source_free gives it back.
  zip_source_keep(buf);
  for (const auto& [name, data] : entries) {
    // The last argument of zip_source_buffer hands the copy to libzip, which releases it with
    // free, so it has to come from malloc. The added byte keeps the request above zero for empty
    // data.
    void* copy = std::malloc(data.size() + 1);
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* s = zip_source_buffer(za, copy, data.size(), 1);
    // A name ending in a slash becomes a folder entry, which has no data, so its source is freed
    // here. Names must not be empty, as back() needs a character.
    if (name.back() == '/') {
      zip_source_free(s);
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_RAW);
    }
  }
  // The archive is written into the buffer only here, so size and bytes are taken afterwards.
  zip_close(za);
  std::string out;
  zip_source_open(buf);
  zip_stat_t st;
  zip_source_stat(buf, &st);
  out.resize(st.size);
  zip_source_read(buf, out.data(), st.size);
  zip_source_close(buf);
  zip_source_free(buf);
  return out;
}

// ---- A recorded storage dialogue -----------------------------------------------------------

struct Recording {
  // What each side sent in one session. The client's bytes feed a target that plays the asking
  // side, the service's bytes one that plays the answering side.
  std::string client, server;
};

// A client, scripted by the caller, that talks to a real storage handler over a socket pair with
// both ends recorded. Call Header first, then send requests and take their replies through s(),
// and call Finish once at the end; it closes the connection and returns the logs.
class Session {
 public:
  explicit Session(const std::string& store) : store_(store) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    auto server = std::make_unique<RecordingSocket>(fds[0]);
    // Taken before the move below, after which the socket belongs to the handler.
    server_log_ = server->log;
    client_ = std::make_unique<RecordingSocket>(fds[1]);
    handler_ = std::make_unique<storage::TMyCloudFileHandler>();
    handler_->ReceiveConn(std::move(server));
    Sock::RevJsonStr(s());  // "IsCloudBusy"
  }
  platform::TcpSocket* s() { return client_.get(); }
  // Sends three lines and takes one reply. Finish relies on these counts: it drops these three
  // client lines, and from the service this reply and the line read in the constructor. A change
  // here needs the same change there.
  void Header(const std::string& cloud) {
    Sock::SendJsonStr(s(), "CloudPath", cloud);
    Sock::SendJsonStr(s(), "PcID_Cloud", "OWNERAAA");
    Sock::SendJsonStr(s(), "SourcePath", "/home/a");
    Sock::RevJsonStr(s());
  }
  // The older form of a request: code, path and the deleted mark as three bare lines with no
  // names.
  void Plain(const std::string& code, const std::string& path, bool deleted = false) {
    Sock::SendData(s(), code);
    Sock::SendData(s(), path);
    Sock::SendData(s(), deleted);
  }
  // The same three values as named envelopes, after a line that announces this form.
  void Json(const std::string& code, const std::string& path, bool deleted = false) {
    Sock::SendJsonStr(s(), "CloudReqType", "Json");
    Sock::SendJsonStr(s(), "FileReq", code);
    Sock::SendJsonStr(s(), "FilePath", path);
    Sock::SendJsonStr(s(), "IsDeleted", deleted);
  }
  std::string Line() { return Sock::RevData(s(), 5); }
  // The client's bytes after the first header (which the target sends itself), with the
  // storage folder written as "{store}"; the service's bytes after its first two lines.
  Recording Finish() {
    // Closing the client ends the service's loop for this connection. The logs are plain strings
    // filled from the service's side, so they may be read only when no connection is left and the
    // handler is gone.
    client_->Close();
    while (handler_->getConnCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handler_.reset();
    Recording r;
    // The store path belongs to this run's scratch folder, so a seed that kept it would match no
    // later run.
    r.client = ReplaceAll(SkipLines(*client_->log, 3), store_, "{store}");
    r.server = SkipLines(*server_log_, 2);
    return r;
  }

 private:
  std::string store_;
  std::unique_ptr<RecordingSocket> client_;
  std::shared_ptr<std::string> server_log_;
  std::unique_ptr<storage::TMyCloudFileHandler> handler_;
};

// Records four sessions against one store and adds one dialogue written by hand. The sessions run
// one after another on the same files, so what an earlier one changes is what a later one finds;
// the one with the most changes comes last.
void StorageSeeds() {
  const std::string store = fuzz::ScratchDir() + "/seedstore";
  // A computer's files lie below its ID and "_Driver", so the client's /home/a/f.txt is this
  // folder's f.txt.
  fuzz::ResetDir(store + "/OWNERAAA/_Driver/home/a/sub");
  fuzz::WriteFile(store + "/OWNERAAA/_Driver/home/a/f.txt", "hello world");
  fuzz::WriteFile(store + "/OWNERAAA/_Driver/home/a/sub/g.txt", "g");
  // The registry, the store's entry in it and this computer's own data have to exist before the
  // first Session starts a handler.
  storage::CreateMyCloudInfo();
  storage::TCloudPathAddInfo(store).Update();
  network::CreatePcInfo();
  // Lets every request through, so no dialogue ends early at the access check.
  storage::CloudAccessUtil::SetAccessRule([](const std::string&, const std::string&, bool) { return true; });
  const std::string local = fuzz::ScratchDir() + "/seedlocal.txt";
  fuzz::WriteFile(local, "a file sent to the storage computer");

  {  // The questions, in the order the find target asks them: "0", "1", "20", "21".
    Session p(store);
    p.Header(store);
    p.Plain("0", "/home/a/f.txt");
    for (int i = 0; i < 3; ++i) Sock::RevJsonStr(p.s());
    p.Plain("1", "/home/a");
    // Request "1" is followed by two named values after its three bare lines.
    Sock::SendJsonStr(p.s(), "IsDeep", true);
    Sock::SendJsonStr(p.s(), "IsFilter", false);
    p.Line();
    p.Plain("20", "/home/a/f.txt", true);
    p.Line();
    p.Plain("21", "/home/a");
    Sock::SendData(p.s(), "*.txt");
    Sock::SendData(p.s(), false);
    Sock::SendData(p.s(), "");
    // Each batch is answered with false until "-1" or an empty line comes. The bound of five keeps
    // the tool from looping should the end line not arrive.
    for (int i = 0; i < 5; ++i) {
      std::string line = p.Line();
      if (line == "-1" || line.empty()) break;
      Sock::SendData(p.s(), false);
    }
    Sock::SendData(p.s(), "-1");
    Recording r = p.Finish();
    Seed("storage_dialogue", "questions", r.client);
    // The leading byte is the find target's choice of first question. 0 makes it ask "0", "1",
    // "20", "21", since it takes (0 + i) % 4 on pass i. std::string(1, '\0') is needed because the
    // literal "\0" would count as empty.
    Seed("find_results", "answers", std::string(1, '\0') + r.server);
  }
  {  // Files both ways.
    Session p(store);
    p.Header(store);
    // The request only announces the file; the send handle then runs the transfer on the same
    // socket.
    p.Json("2", "/home/a/up.txt");
    transfer::TSendFileOperator sop;
    transfer::TNetworkSendFileHandle send;
    send.SetTcpSocket(p.s());
    send.SetSendFileOperator(&sop);
    send.SetSendFilePath(local);
    send.Update();
    p.Json("8", "/home/a/f.txt");
    // Request "8" needs these two values before the service starts to send.
    Sock::SendJsonStr(p.s(), "FilePosition", int64_t{0});
    Sock::SendJsonStr(p.s(), "IsZipFile", true);
    transfer::TReceiveFileOperator rop;
    transfer::TNetworkReceiveFileHandle receive;
    receive.SetTcpSocket(p.s());
    receive.SetRecieveFileOperator(&rop);
    receive.SetReceiveFilePath(fuzz::ScratchDir() + "/seedback.txt");
    receive.Update();
    Sock::SendData(p.s(), "-1");
    // Only the client's half is kept. The file was received all the same, because the service's
    // part must run through for the client's replies to be the real ones.
    Seed("storage_dialogue", "files", p.Finish().client);
  }
  {  // A pack in, a restore pack out.
    Session p(store);
    p.Header(store);
    const std::string pack = Pack({{"p1.txt", "one"}, {"d/p2.txt", "two"}});
    // Sent without path or deleted mark: the pack that follows names its own files.
    Sock::SendData(p.s(), "27");
    transfer::TSendFileOperator sop;
    transfer::TNetworkSendStreamHandle send;
    send.SetTcpSocket(p.s());
    send.SetSendFileOperator(&sop);
    // Passed by address, so |pack| has to live until Update has returned.
    send.SetSendStream(&pack);
    send.Update();
    p.Line();
    p.Plain("28", "/home/a/f.txt");
    // This file is not in the store, so the seed also holds a request for something absent.
    p.Plain("28", "/home/a/missing.txt");
    // The pack for the files asked for with "28" comes back as one stream, received into memory.
    Sock::SendData(p.s(), "29");
    std::string back;
    transfer::TReceiveFileOperator rop;
    transfer::TNetworkReceiveStreamHandle receive;
    receive.SetTcpSocket(p.s());
    receive.SetRecieveFileOperator(&rop);
    receive.SetRevStream(&back);
    receive.Update();
    Sock::SendData(p.s(), "24");
    Sock::SendData(p.s(), "30");
    p.Line();
    Sock::SendData(p.s(), "-1");
    Seed("storage_dialogue", "packs", p.Finish().client);
  }
  {  // Changes, editions, previews, and a second item dialogue.
    Session p(store);
    p.Header(store);
    p.Plain("3", "/home/a/newdir");
    p.Plain("6", "/home/a/f.txt");
    // Requests "6" and "7" carry one more number after their three lines.
    Sock::SendData(p.s(), int32_t{2});
    p.Line();
    p.Plain("7", "/home/a/sub");
    Sock::SendData(p.s(), int32_t{0});
    p.Line();
    p.Plain("4", "/home/a/sub/g.txt");
    p.Line();
    p.Plain("5", "/home/a/newdir");
    p.Line();
    Sock::SendData(p.s(), "32");
    // One row of an edition table: path, the <fe> mark and the number.
    Sock::SendData(p.s(), "/home/a/f.txt<fe>2");
    // Eight codes with the same named fields, sent back to back. No reply is taken in between, as
    // this seed keeps the client's bytes alone.
    for (const char* code : {"33", "34", "35", "36", "37", "38", "39", "40"}) {
      p.Json(code, "/home/a/f.txt");
    }
    // A keep-alive line stands once before the closing "-1" and once after it, so a reader meets
    // it both inside an item's dialogue and between two.
    Sock::SendData(p.s(), transfer::kHeartBeatLine);
    Sock::SendData(p.s(), "-1");
    Sock::SendData(p.s(), transfer::kHeartBeatLine);
    Sock::SendData(p.s(), "24");
    p.Line();
    // Opens a second item on the same connection. Finish drops only the first three lines, so this
    // header stays in the seed, with the store written as "{store}".
    p.Header(store);
    // Two folders down and three up: the path climbs past its own root.
    p.Plain("0", "/home/a/../../../etc/passwd");
    Sock::SendData(p.s(), "-1");
    Sock::SendData(p.s(), "-1");
    Seed("storage_dialogue", "changes", p.Finish().client);
  }
  // Written by hand in the form of the recorded ones: requests of three lines whose paths climb
  // with "..", then "-1", "24" and a second header. That header names the store's parent folder
  // and an ID containing a path.
  Seed("storage_dialogue", "escapes",
       "0\r\n../../x\r\n0\r\n3\r\n/home/a/../../../../x\r\n0\r\n2\r\n/../y\r\n0\r\n" +
           Env("IsCreateReadSuccess", "-1") + "-1\r\n24\r\n" + Env("CloudPath", "{store}/..") +
           Env("PcID_Cloud", "../AAAAAA") + Env("SourcePath", "/") + "-1\r\n");
  // Freed after the last session, as the handlers work with both while a connection lives, and in
  // the reverse order of their creation.
  network::FreePcInfo();
  storage::FreeMyCloudInfo();
}

// ---- Texts ---------------------------------------------------------------------------------

std::string Listing() {
  // A tree with each case the listing text has to tell apart: a file at the top, a folder that was
  // read and holds a file and a further folder, and one that was not read.
  transfer::TScanFileHash files;
  transfer::TScanFolderHash folders;
  auto file = std::make_unique<transfer::TScanFileInfo>("f.txt");
  file->SetFileInfo(11, 45000.5);
  files.AddOrSetValue("f.txt", std::move(file));
  auto sub = std::make_unique<transfer::TScanFolderInfo>("sub");
  // Marks the contents as known. "deep" and "unread" are left as constructed, so both kinds of
  // folder appear.
  sub->IsReaded = true;
  auto g = std::make_unique<transfer::TScanFileInfo>("g.txt");
  g->SetFileInfo(1, 45001);
  sub->ScanFileHash->AddOrSetValue("g.txt", std::move(g));
  auto deep = std::make_unique<transfer::TScanFolderInfo>("deep");
  sub->ScanFolderHash->AddOrSetValue("deep", std::move(deep));
  folders.AddOrSetValue("sub", std::move(sub));
  folders.AddOrSetValue("unread", std::make_unique<transfer::TScanFolderInfo>("unread"));
  transfer::TGetNetworkFullFolderResultStrHandle text;
  // The writer gets addresses only, so both tables must outlive get().
  text.SetFileHash(&files);
  text.SetFolderHash(&folders);
  return text.get();
}

// Many of these targets take their first byte as a choice, so the same text behind another byte
// goes to another reader. Where that byte is 0 it is built with std::string(1, '\0'), as a literal
// would end there.
void TextSeeds() {
  // 0 starts with the plain line reader; the target then goes round its three readers in turn.
  Seed("line_framing", "values", std::string(1, '\0') + "hello\r\n42\r\n-1\r\nTrue\r\n" + Env("A", "B") + "\r\n");
  // 1 starts with the typed envelope readers, so the first value meets the 64-bit one. 5000000000
  // does not fit in 32 bits.
  Seed("line_framing", "envelopes", "\x01" + Env("FileSize", "5000000000") + Env("IsZip", "-1") + Env("X", "y"));
  // 2 starts with the fixed buffer and the string reader. The text between the two marks has a
  // line break inside, and a further line follows the stop mark.
  Seed("line_framing", "long_text", std::string("\x02") + "raw" + network::kBigStrStart + "\r\nab\r\ncd\r\n" +
                                        network::kBigStrStop + "\r\nafter\r\n");
  network::TTcpConnInfo conn;
  conn.ConnEdiiton = 1;
  // The one type for which the handshake target sets a handler, so the dispatch reaches it and the
  // "-1" line is left for it to read.
  conn.ConnType = network::ConnType::kCloudFileRequest;
  Seed("line_framing", "handshake", "\x03" + conn.getMsg() + "\r\n-1\r\n");
  std::string marks;
  // Fifty start marks and no stop mark.
  for (int i = 0; i < 50; ++i) marks += std::string(network::kBigStrStart) + "\r\n";
  Seed("line_framing", "nested_marks", std::string(1, '\0') + marks);
  // The length is given because the text holds NUL bytes; the first of them is the reader choice
  // 0. A bare LF, a doubled CR and a NUL within a line come before an end without a line break.
  Seed("line_framing", "bare_lf_no_end", std::string("\0a\nb\r\r\n\0c\r\nunended", 19));

  Seed("msg_json", "all_kinds",
       core::MsgUtil::getMsg("AllKinds", R"({"Text":"t","Count":"7","Size":"5000000000","Flag":"True",)"
                                         R"("Time":"45000.5","Inner":{"Name":"n","Size":"3"},"Missing":{}})"));
  // Well-formed JSON with values of the wrong kind or size: a count past 32 bits, -1e400 past the
  // range of a double, an array for a flag and a string where an object belongs.
  Seed("msg_json", "numbers_and_junk",
       R"({"MsgType":"AllKinds","MsgStr":"{\"Count\":99999999999,\"Size\":-1e400,\"Flag\":[1],\"Time\":\"nan\",\"Inner\":\"x\"}"})");
  // The second item contains split marks of its own, as a list inside a list would.
  Seed("msg_json", "list", core::MsgUtil::AddMsg(core::MsgUtil::AddMsg("", Env("A", "1")), "b<Split_Two>c<Split>"));
  // Two thousand arrays inside each other, for a parser that goes one call deeper per level.
  Seed("msg_json", "deep", std::string(2000, '[') + std::string(2000, ']'));
  // The bytes FF and FE occur in no valid UTF-8 text; the next seed's E9 is a lead byte with
  // nothing valid after it.
  Seed("msg_json", "bad_utf8", "{\"MsgType\":\"AllKinds\",\"MsgStr\":\"{\\\"Text\\\":\\\"\xff\xfe\\\"}\"}");
  Seed("msg_json", "exact_bytes", core::MsgUtil::getMsg("AllKinds", "{\"Text\":\"caf\xe9\"}"));
  conn.ConnType = "TcpConnect";
  Seed("msg_json", "handshake", conn.getMsg());

  const std::string listing = Listing();
  Seed("listing_text", "listing", listing);
  // The folders stand before <t> and the files after it; both parts are empty here.
  Seed("listing_text", "empty", "<Empty><t><Empty>");
  Seed("listing_text", "editions", "/home/a/f.txt<fe>2<f>/home/a/g.txt<fe>x");
  std::string deep = "a<foi1>-1<foi1><Empty><foi1>";
  // The mark carries the level's number, so fields of a nested folder are not taken for those of
  // its parent. Level 1 stands above and the loop adds 2 to 39, each folder being the last field
  // of the one before, which makes 39 levels.
  for (int level = 2; level < 40; ++level)
    deep += "a<foi" + std::to_string(level) + ">-1<foi" + std::to_string(level) + "><Empty><foi" + std::to_string(level) + ">";
  Seed("listing_text", "deep", deep + "<t>x<fi>1<fi>nan");
  // A negative size, an infinite time, rows with empty or missing fields, and a size of twenty
  // digits, more than 64 bits hold.
  Seed("listing_text", "odd_values", "d<foi1>True<foi1>x<fi>-5<fi>inf<f><fi><fi><foi1>e<foi2>0<foi2><foi2><t>f<fi>99999999999999999999<fi>1e308");

  // 1 starts with the folder question, then come "20" and "21". The lines lie in that order: two
  // keep-alives and the folder answer, one row for the deleted list, one search batch and its end.
  Seed("find_results", "keepalive_then_listing",
       std::string(1, '\1') + "<23>\r\n<23>\r\n" + Env("FolderResponse", listing) + "x<fi>1<fi>2\r\n" + listing +
           "\r\n-1\r\n");
  // 3 starts with the search, which the target then stops after 3 % 3 + 1 = 1 batch, so the other
  // listings arrive after the stop.
  Seed("find_results", "search_stop", std::string("\x03") + listing + "\r\n" + listing + "\r\n" + listing + "\r\n-1\r\n");
  // 2 starts with the deleted list, yet the lines are envelopes that do not belong to it.
  Seed("find_results", "junk", std::string("\x02") + Env("IsExistFile", "True") + Env("FileSize", "-7") + "garbage\r\n");

  std::string frame;
  transfer::SendFileUtil::CompressStream("hello hello hello", frame);
  // The leading byte is the length of a password that follows: 0 for none, 2 for "pw" in the next
  // seed.
  Seed("data_frame", "frame", std::string(1, '\0') + frame);
  Seed("data_frame", "frame_pw", "\x02pw" + frame);
  std::string more = frame;
  // The frame begins with the unpacked size in four bytes, lowest first. "hello hello hello" has
  // 17 bytes and the frame now says 3.
  more[0] = 3;  // declares less than it inflates to
  Seed("data_frame", "frame_short_size", std::string(1, '\0') + more);
  // The four size bytes read 0x7FFFFFFF, about 2 GB, in front of the same small data.
  Seed("data_frame", "frame_huge_size", std::string(1, '\0') + std::string("\xff\xff\xff\x7f", 4) + frame.substr(4));
  // Five password bytes, among them a two-byte UTF-8 letter and an FF that is not valid there,
  // then 13 bytes of data.
  Seed("data_frame", "cipher_tail", "\x05" "p\xc3\xa4\xff" "w" "0123456789abc");
  Seed("data_frame", "no_password_tail", std::string(1, '\0') + "0123456789abc");

  // The unpack target makes "d" beforehand but not "new", so one entry fits into a folder that
  // exists and one needs a new folder.
  const std::string pack = Pack({{"a.txt", "one"}, {"d/b.txt", "two"}, {"new/c.txt", "three"}});
  // Names that lead upwards, start at the root, use backslashes or mean the folder itself, with
  // plain ones among them.
  const std::string hostile = RawZip({{"../up.txt", "x"}, {"/abs.txt", "x"}, {"d\\..\\..\\bs.txt", "x"},
                                      {"d/", ""}, {"d/ok.txt", "x"}, {"d/ok.txt", "y"}, {".", "x"}});
  for (const char* target : {"file_pack", "cloud_pack"}) {
    Seed(target, "pack", pack);
    Seed(target, "hostile_names", hostile);
    // A zip archive keeps its directory at the end, so the first half has entries but no table of
    // them.
    Seed(target, "truncated", pack.substr(0, pack.size() / 2));
    // One repeated letter packs down to very little, but its 200000 bytes are more than any figure
    // the unpack target gives to SetLimits.
    Seed(target, "big_entry", RawZip({{"big.bin", std::string(200000, 'z')}}));
  }

  // Two places, one local with nearly every field filled and one on another computer with few. The
  // text is used both inside a whole state file and alone as the backup part.
  const std::string mbif =
      "<mbif><dil>"
      "<lc><did>/media/disk</did><dit>Local</dit><dmr>/media</dmr><bil>"
      "<lc><bp>/home/a/docs</bp><if>0</if><ic>-1</ic><ibn>-1</ibn><ias>-1</ias><stt>1</stt><stv>3</stv>"
      "<lst>45000.5</lst><ikd>-1</ikd><kec>2</kec><ie>-1</ie><ph>hint</ph><pw>abc</pw><fc>3</fc><is>100</is>"
      "<cs>50</cs><smr>/</smr><ifl><lc><ft>1</ft><fv>*.txt</fv></lc></ifl><efl/>"
      "<bcl><lc><fp>/home/a/docs/x</fp><fs>5</fs><ft>45000</ft></lc></bcl><fel><lc><fe>.txt</fe></lc></fel>"
      "<bcdll><lc><bd>45000</bd><bcfll><lc><fp>/home/a/docs/x</fp><ft>45000.5</ft><bt>45000.6</bt></lc></bcfll></lc></bcdll>"
      "<bicll><lc><fp>/home/a/docs/y</fp></lc></bicll></lc>"
      "</bil></lc>"
      "<lc><did>PEER0001:/store</did><dit>Network</dit><bil><lc><bp>/home/b</bp><stt>9</stt></lc></bil></lc>"
      "</dil><bs><il>-1</il><lt>1</lt><lv>20</lv></bs></mbif>";
  // Ordinary entries next to ones with a climbing path, a short owner ID and a relative store
  // path, so even the "full" seeds carry values a loader has to judge.
  const std::string mcif =
      "<mcif><cpl><cn k=\"/srv/store\"><cp>/srv/store</cp><cbl>"
      "<lc><bp>/home/a</bp><oi>OWNERAAA</oi><if>0</if><fc>2</fc><is>5000000000</is><lbt>45000.5</lbt>"
      "<isd>-1</isd><ie>0</ie><pd></pd><pdh></pdh></lc>"
      "<lc><bp>../x</bp><oi>bad</oi></lc></cbl></cn><cn k=\"relative\"><cp>relative</cp></cn></cpl></mcif>";
  const std::string mpi = "<mpi><pi>MYPC0001</pi><pn>me</pn><li>127.0.0.1</li><lp>9393</lp><ip>8484</ip>"
                          "<ac>acc</ac><as>10.0.0.1</as><is>-1</is></mpi><mnci><st>Remote</st><sv1>x</sv1></mnci>";
  Seed("state_file", "full", "<?xml version=\"1.0\"?><qx>" + mpi + mbif + mcif +
                                        "<mui><mbpl><lc><fp>/home/a/docs</fp><mbcl><lc><tn>.txt</tn><fc>3</fc></lc></mbcl>"
                                        "<mbsl><lc><tn>.jpg</tn><fs>99</fs></lc></mbsl></lc></mbpl></mui></qx>");
  Seed("state_file", "wrong_root", "<other><mpi/></other>");
  Seed("state_file", "broken", "<qx><mpi><pi>AB");
  // One value per trap of text conversion: blanks around a number, a decimal comma, mixed case,
  // too many digits, minus zero, nan, and 1e999, which is past the range of a double.
  Seed("state_file", "typed_values", "<qx><a>  12 </a><b>1,5</b><c>tRuE</c><d>99999999999999999999</d>"
                                     "<cn k=\"x\"><e>-0</e></cn><f>nan</f><g>1e999</g></qx>");
  Seed("backup_xml", "full", "<qx>" + mbif + "</qx>");
  // The XML is well formed; the values are off: a relative place, negative counts and sizes, a
  // time of 1e300 and a path that climbs out of its item.
  Seed("backup_xml", "damaged",
       "<qx><mbif><dil><lc><did>relative</did><dit>Local</dit></lc><lc><did>bad:id</did></lc>"
       "<lc><did>/d</did><dit>Local</dit><bil><lc><bp>/x</bp><kec>-1</kec></lc><lc><bp>/y</bp><lst>1e300</lst></lc>"
       "<lc><bp>/z</bp><bcl><lc><fp>/z/../../etc</fp><fs>-5</fs></lc></bcl></lc></bil></lc></dil>"
       "<bs><lv>-3</lv><lt>99</lt></bs></mbif></qx>");
  Seed("backup_xml", "no_backup_part", "<qx/>");
  Seed("cloud_registry", "full", "<qx>" + mcif + "</qx>");
  // The same key twice, a path that is /c once ".." is resolved, and two items whose owner IDs
  // differ in case alone.
  Seed("cloud_registry", "duplicates", "<qx><mcif><cpl><cn k=\"/a\"><cp>/a</cp></cn><cn k=\"/a\"><cp>/a</cp></cn>"
                                       "<lc><cp>/b/../c</cp><cbl><lc><bp>/p</bp><oi>OWNERAAA</oi></lc>"
                                       "<lc><bp>/p</bp><oi>ownerAAA</oi></lc></cbl></lc></cpl></mcif></qx>");

  // Holds edtCloudIDNum, the key the target deletes, so that the deletion finds something.
  Seed("ini_file", "settings", "[Setting]\nchkIsCloudID=1\nedtCloudIDNum=abc\nseHintTime=0x10\n"
                               "[Stowhaven]\nComputerID=xyz\n");
  // The last section is the one the target writes as "Fuzz" and "Key", here in lower case, so the
  // write meets an existing entry. n is one below the smallest 32-bit number.
  Seed("ini_file", "odd_lines", "x=before any section\n[a\n=novalue\n k = v \n;c=comment\n[A]\nK=second\r\n[]\n=\n"
                                "[b]]\nn=-2147483649\nm=$7fffffff\n[fuzz]\nkey=old\n");
}

// ---- The peer network ----------------------------------------------------------------------

// One seed per notice a relay link carries, as the program writes them; the link they are
// read from is "LINKPC01", this computer "OWNPC001" with account "acc".
void RelaySeeds() {
  using namespace network;
  // Stores the envelope without a line end, unlike the dialogue seeds.
  auto seed = [](const std::string& name, const core::TMsgBase& msg) { Seed("relay_line", name, msg.getMsg()); };
  TPcOnlineMsg online;
  online.SetPcID("LINKPC01");
  online.SetPcName("link");
  online.SetLanSocket("127.0.0.3", "9393");
  online.SetInternetSocket("127.0.0.4", "9494");
  online.SetAccount("acc");
  seed("pst_ol", online);
  TPcBackOnlineMsg back;
  back.SetPcID("PEERPC02");
  back.SetLanSocket("127.0.0.5", "9393");
  seed("pst_bol", back);
  TPcOfflineMsg offline;
  offline.SetPcID("PEERPC02");
  seed("pst_Ofl", offline);
  TPcHeartBeatMsg heartbeat;
  heartbeat.SetPcID("LINKPC01");
  seed("pst_hb", heartbeat);
  TAdvancePcConnMsg advance;
  advance.SetPcID("LINKPC01");
  advance.SetConnPcInfo("PEERPC03", "far");
  advance.SetLanSocket("127.0.0.6", "9393");
  seed("ap_", advance);
  TCloudPathAddMsg add_path;
  add_path.SetPcID("LINKPC01");
  add_path.SetCloudPath("/srv/store");
  add_path.SetAvailableSpace(5000000000);
  seed("nb_aci", add_path);
  TCloudPathSetAvailableSpaceMsg space;
  space.SetPcID("LINKPC01");
  space.SetCloudPath("/srv/store");
  // A negative number in place of a free space.
  space.SetAvailableSpace(-1);
  seed("nb_sas", space);
  TCloudPathRemoveMsg remove_path;
  remove_path.SetPcID("LINKPC01");
  remove_path.SetCloudPath("/srv/store");
  seed("nb_rci", remove_path);
  TNetworkBackupAddCloudMsg add_item;
  add_item.SetPcID("LINKPC01");
  add_item.SetCloudPath("/srv/store");
  // Resolves to /etc, outside the /home/a it starts with.
  add_item.SetBackupPath("/home/a/../../etc");
  add_item.SetSpaceInfo(3, 100);
  add_item.SetLastBackupTime(45000.5);
  add_item.SetEncryptInfo(true, "pw", "hint");
  seed("nb_abi", add_item);
  TNetworkBackupRemoveCloudMsg remove_item;
  remove_item.SetPcID("LINKPC01");
  remove_item.SetCloudPath("/srv/store");
  remove_item.SetBackupPath("/home/a");
  seed("nb_rbi", remove_item);
  TCloudBackupAddRestoreMsg restore;
  restore.SetPcID("LINKPC01");
  restore.SetCloudPath("/srv/store");
  restore.SetBackupPath("/home/a");
  restore.SetAccount("acc");
  restore.SetOwnerInfo("OWNPC001", "own");
  restore.ItemVersion = 1700000000000;
  seed("nb_ari", restore);
  TCloudBackupRemoveRestoreMsg unrestore;
  unrestore.SetPcID("LINKPC01");
  unrestore.SetCloudPath("/srv/store");
  unrestore.SetOwnerID("OWNPC001");
  seed("nb_rri", unrestore);
  TBackupItemBackConnMsg back_conn;
  back_conn.SetPcID("LINKPC01");
  seed("nb_bbc", back_conn);
  TRestoreItemBackConnErrorMsg back_error;
  back_error.SetPcID("LINKPC01");
  seed("nb_rbce", back_error);
  TAccountInfoMsg copies;
  copies.SetCopyCount(3);
  seed("acs_ai", copies);
  TAccountSetCopyAccountMsg set_copies;
  set_copies.SetAccount("acc");
  set_copies.SetCopyCount(2);
  seed("acs_scc", set_copies);
  TServerInfoMsg server;
  server.SetServerPcID("LINKPC01");
  seed("server_info", server);
  // The wrappers: the link's own notice, another computer's (dropped), one with a line break
  // inside, and one that carries no envelope.
  TSendClientMsg to_pc;
  to_pc.SetTargetPcID("OWNPC001");
  // |online| still holds the link's own ID from above, whereas |offline|, wrapped further down,
  // speaks for PEERPC02.
  to_pc.SetSendMsgBase(online);
  seed("send_pc_own", to_pc);
  TSendClientAllMsg to_all;
  to_all.SetSendMsgBase(offline);
  seed("send_all_other", to_all);
  // These are real CR and LF bytes inside the inner text, not escapes, so the wrapper has to
  // escape them to stay one line.
  to_all.SetSendMsgStr(core::MsgUtil::getMsg("nb_rbi", "{\"PcID\":\"LINKPC01\",\"BackupPath\":\"a\r\n{}\"}"));
  seed("send_all_break", to_all);
  to_all.SetSendMsgStr("{\"PcID\":5}");
  seed("send_all_bare", to_all);
}

std::string Datagram(const std::string& source, const std::string& edition, const std::string& type,
                     const std::string& pc_id, const std::string& lan_ip) {
  // |source| is the address the datagram seems to come from and |lan_ip| the one it claims in its
  // text; they are separate so that a seed can make them differ, as "claims_other" does. The
  // envelope's type carries the edition number.
  network::TLanBroadcastMsg msg;
  msg.PcID = pc_id;
  msg.PcName = "peer";
  msg.LanIp = lan_ip;
  msg.LanPort = "9393";
  msg.BroadcastType = type;
  return source + " 9542\n" + core::MsgUtil::getMsg(edition, msg.getMsgStr());
}

void BroadcastSeeds() {
  namespace Type = network::BroadcastType;
  const std::string edition = std::to_string(network::kConnEdition);
  Seed("broadcast", "start_lan", Datagram("127.0.0.9", edition, Type::kStartLan, "PEERPC01", "127.0.0.9"));
  Seed("broadcast", "search_pc", Datagram("127.0.0.9", edition, Type::kSearchPc, "PEERPC01", "127.0.0.9"));
  Seed("broadcast", "search_pc_own", Datagram("127.0.0.1", edition, Type::kSearchPc, "OWNPC001", "127.0.0.1"));
  Seed("broadcast", "mobile_search", Datagram("127.0.0.9", edition, Type::kMobileSearch, "PEERPC01", "127.0.0.9"));
  Seed("broadcast", "claims_other", Datagram("127.0.0.9", edition, Type::kStartLan, "PEERPC01", "127.0.0.1"));
  // This seed and the next use fixed numbers instead of kConnEdition, to reach the handling of
  // peers with another edition.
  Seed("broadcast", "old_edition", Datagram("127.0.0.9", "27", Type::kStartLan, "PEERPC01", "127.0.0.9"));
  Seed("broadcast", "new_edition", Datagram("127.0.0.9", "999999999", Type::kStartLan, "PEERPC01", "127.0.0.9"));
  // Written by hand, as Datagram always adds a port. The ID is one letter of two UTF-8 bytes.
  Seed("broadcast", "no_port_high_bytes", "127.0.0.9\n{\"MsgType\":\"28\",\"MsgStr\":\"{\\\"PcID\\\":\\\"\xc3\xa4\\\"}\"}");
}

// Plan bytes (name, form, wrapping; see the target), then prefix, members beside, suffix.
std::string LogPlan(uint8_t name, uint8_t form, uint8_t wrap, const std::string& prefix, const std::string& beside,
                    const std::string& suffix) {
  // NUL bytes part the three texts, so |prefix| and |beside| must not contain one. The casts are
  // needed because braces refuse the narrowing from uint8_t to char.
  return std::string{static_cast<char>(name), static_cast<char>(form), static_cast<char>(wrap)} + prefix +
         std::string(1, '\0') + beside + std::string(1, '\0') + suffix;
}

void ReceiveLogSeeds() {
  Seed("receive_log", "member", LogPlan(0, 0, 0, "Receive From LINKPC01: ", "\"PcID\":\"LINKPC01\"", ""));
  Seed("receive_log", "relayed", LogPlan(6, 0, 0x10, "Receive From LINKPC01: ", "\"PasswordHint\":\"my password\"", ""));
  Seed("receive_log", "value_line", LogPlan(4, 1, 0, "", "", "\r\n"));
  Seed("receive_log", "value_line_reversed", LogPlan(2, 2, 0x20, "x: ", "\"a\":[1,{}]", ""));
  Seed("receive_log", "escaped_name", LogPlan(0x81, 0, 0x30, "", "", ""));
  Seed("receive_log", "deep", LogPlan(3, 0, 0x7c, "", "", ""));
  Seed("receive_log", "unparsed", LogPlan(1, 0, 0, "Receive From [x]: ", "", " trailing"));
  network::TNetworkBackupAddCloudMsg item;
  item.SetPcID("LINKPC01");
  item.SetEncryptInfo(true, "pw", "pw hint");
  network::TSendClientAllMsg all;
  all.SetSendMsgBase(item);
  // Three plan bytes and then a whole log line without the parting NULs. The line is a notice
  // inside a wrapper, so the password fields sit in text that is escaped once more.
  Seed("receive_log", "wrapper_text", "\x01\x01\x01Receive From LINKPC01: " + all.getMsg());
}

// The first byte picks the dialogue. With 0 the seed starts one step earlier, with the ID
// confirmation and the line naming the dialogue; 1, 2 and 3 go straight to the ping, the
// confirmation and the connect request.
void ContactSeeds() {
  using namespace network;
  const std::string confirm = Env("PcIDConfirm", "-1");
  TPingMsg ping;
  ping.PcID = "PEERPC02";
  ping.PcName = "peer";
  ping.CloudName = "cloud";
  ping.Ip = "127.0.0.8";
  ping.Port = "9393";
  ping.IsLanConn = true;
  ping.ClientCount = 1;
  ping.StartTime = 45000.5;
  ping.RanNum = 77;
  const std::string ping_line = ping.getMsgStr() + "\r\n";
  // ping_line was built as text before this, so it keeps the first ID.
  ping.PcID = "PEERPC01";  // known, at another address
  const std::string known_ping_line = ping.getMsgStr() + "\r\n";
  // Five bare lines in fixed order: ID, name, address, port and a yes.
  const std::string confirm_lines = "PEERPC01\r\npeer\r\n127.0.0.8\r\n9393\r\n-1\r\n";
  const std::string security = Env("SecurityID", core::MyEncrypt::EncodeStr("123<Split><Empty><Split>45000.5"));
  Seed("contact_dialogue", "conn_ping", std::string(1, '\0') + confirm + Env("SearchServerType", "Ping") + ping_line);
  Seed("contact_dialogue", "conn_confirm",
       std::string(1, '\0') + confirm + Env("SearchServerType", "ConfirmConnect") + confirm_lines);
  Seed("contact_dialogue", "conn_connect_to_pc",
       std::string(1, '\0') + confirm + Env("SearchServerType", "ConnectToPc") + security);
  // The ID is not confirmed and nothing follows, so the dialogue has to end after this line.
  Seed("contact_dialogue", "conn_refused", std::string(1, '\0') + Env("PcIDConfirm", "0"));
  Seed("contact_dialogue", "ping", "\x01" + ping_line);
  Seed("contact_dialogue", "ping_known_elsewhere", "\x01" + known_ping_line);
  Seed("contact_dialogue", "ping_no_start_time", "\x01{\"PcID\":\"PEERPC02\",\"StartTime\":\"\",\"RanNum\":\"x\"}\r\n");
  Seed("contact_dialogue", "confirm", "\x02" + confirm_lines);
  // The stream ends after the first of the five lines.
  Seed("contact_dialogue", "confirm_short", std::string("\x02") + "PEERPC03\r\n");
  Seed("contact_dialogue", "connect_to_pc", "\x03" + security);
  Seed("contact_dialogue", "connect_to_pc_junk", "\x03" + Env("SecurityID", "%%%<Split>") + "tail\r\n");
}

void NetworkSeeds() {
  RelaySeeds();
  BroadcastSeeds();
  ReceiveLogSeeds();
  ContactSeeds();
}

}  // namespace

// ---- Preview readers ------------------------------------------------------------------------

// Executables and music files made by the test fixture writers, whole and with the sizes
// that matter damaged; office packages as the preview tests write them, and a few that
// lead the readers astray.
void PreviewSeeds() {
  using namespace stow::test;
  Seed("exe_resources", "exe", TestExe());
  Seed("exe_resources", "no_resources", TestExeWithoutResources());
  // The numbers are resource types of the PE format: 16 version, 14 icon group, 3 icon. The group
  // lists sizes 48 and 32 with the IDs 1 and 2, which are the two icons that follow.
  Seed("exe_resources", "exe64", MakePe({{16, 1, 0x409, VersionResource({})},
                                         {14, 1, 0x409, IconGroup({{48, 1}, {32, 2}})},
                                         {3, 1, 0x409, IconImage(48)},
                                         {3, 2, 0x409, IconImage(32)}},
                                        true));
  VersionBlock root = VersionRoot({});
  // Makes one string block claim 28672 bytes, far more than its table holds.
  root.Children[0].Children[0].Children[1].Length = 0x7000;
  Seed("exe_resources", "string_past_table", MakePe({{16, 1, 0x409, WriteVersionBlock(root)}}));
  // The group points at icons 7 and 8, and the file has neither.
  Seed("exe_resources", "group_without_images", MakePe({{14, 1, 0x409, IconGroup({{32, 7}, {16, 8}})}}));

  // 7 with the lowest byte first, so its first 2, 4 or 8 bytes all read as 7. That fits the ASF
  // value types used below: 5 is a 16-bit number, 3 a 32-bit one and 4 a 64-bit one.
  std::string le7 = std::string("\x07\0\0\0\0\0\0\0", 8);
  Seed("wma_tag", "wma", TestWma());
  Seed("wma_tag", "track_types",
       AsfFile({AsfExtendedContentDescription({{"WM/TrackNumber", 5, le7.substr(0, 2)},
                                               {"WM/Track", 4, le7},
                                               {"WM/Year", 3, le7.substr(0, 4)},
                                               {"WM/Genre", 1, Utf16("Jazz")},
                                               {"WM/Lyrics", 0, ""}})}));
  // An object that declares size 0; a reader stepping by that size would stay where it is.
  Seed("wma_tag", "object_size_zero",
       AsfFile({AsfContentDescription({"a", "b", "c", "d", "e"}), AsfObject(kAsfFilePropertiesGuid, "", 0)}));
  std::string long_title = AsfContentDescription({"t"});
  // An ASF object starts with a 16-byte GUID and an 8-byte size, so bytes 24 and 25 are the length
  // of the title. They now say 0x7FFF = 32767 for a title of one letter.
  long_title[24] = '\xFF';
  long_title[25] = '\x7F';
  Seed("wma_tag", "string_past_object", AsfFile({long_title}));
  Seed("wma_tag", "mp3", TestMp3());

  namespace px = test::preview;
  Seed("ooxml", "two_pages.docx", px::TwoPageDocx());
  // Section ends inside a paragraph and at the end of the body, a table, and a page break left by
  // the last rendering.
  Seed("ooxml", "sections.docx",
       px::DocxBytes(px::DocumentXml(
           px::Para("A") + "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>B</w:t><w:tab/><w:br/></w:r></w:p>" +
           "<w:tbl><w:tr><w:tc>" + px::Para("cell") + "</w:tc></w:tr></w:tbl>" +
           "<w:p><w:r><w:lastRenderedPageBreak/><w:t>C</w:t></w:r></w:p>" +
           "<w:sectPr><w:type w:val=\"continuous\"/></w:sectPr>")));
  Seed("ooxml", "eight_by_fifty.xlsx", px::EightByFiftyXlsx());
  // A1 asks for shared string 7 while the table has just "zero" at 0. A cell and a row come
  // without their position, and the declared range C3:J52 leaves out the cells in row 1.
  Seed("ooxml", "kinds.xlsx",
       px::XlsxBytes({{"worksheets/sheet2.xml",
                       px::SheetXml("C3:J52", "<row r=\"1\">" + px::Cell("A1", "s", "<v>7</v>") +
                                                  px::Cell("B1", "b", "<v>1</v>") + px::Cell("C1", "", "<v>1E3</v>") +
                                                  "<c><is><t>x</t></is></c></row><row>" +
                                                  px::Cell("E2", "inlineStr", "<is><r><t>r</t></r></is>") + "</row>")}},
                     {"zero"}));
  // The links between the parts climb above the package root, and the sheet they name is not in
  // the package.
  Seed("ooxml", "escaping_rels.xlsx",
       px::ZipBytes({{"_rels/.rels", px::Rels({{"rId1", "officeDocument", "../../xl/workbook.xml"}})},
                     {"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"rId9\"/></sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels", px::Rels({{"rId9", "worksheet", "/../x.xml"}})}}));
  // A plain archive with a folder entry and no office parts.
  Seed("ooxml", "listing.zip", px::ZipBytes({{"a.txt", "hello"}, {"docs/", ""}, {"docs/b.txt", "inner"}}));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    // A wrong call ends with 2 before anything is written.
    return 2;
  }
  g_out = argv[1];
  TextSeeds();
  NetworkSeeds();
  StorageSeeds();
  PreviewSeeds();
  std::printf("seeds written to %s\n", g_out.c_str());
  return 0;
}
