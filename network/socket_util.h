#pragma once
// Lines on the wire: every dialogue is a strict alternation of text lines (UTF-8, ended by
// CR LF) over one TCP connection. This is the one place that turns values into lines and
// back. Reads never throw: a time-out, a closed peer or an unreadable line gives the
// empty text or the default value, which every dialogue treats as a lost connection.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace stow::network {

using platform::TcpSocket;

// A line from a peer is at most this long; a longer one counts as a lost connection.
inline constexpr size_t kMaxLineBytes = 16u << 20;
// After its first byte a line must be complete within this many seconds.
inline constexpr int kLineCompleteSeconds = 60;

inline constexpr char kBigStrStart[] = "</Plinthcrafters_Big_Mark_RevStr_Start>";
inline constexpr char kBigStrStop[] = "</Plinthcrafters_Big_Mark_RevStr_Stop>";

// Set by the debug window's "Check Here to Mark Receive".
extern std::atomic<bool> IsMarkReceive;
// Called with every line read by the default 60-second read while IsMarkReceive is on
// (the user interface queues it to the debug window). Set once at start-up.
void SetReceiveLogHook(void (*hook)(const std::string& line));
// Hands |text| to that hook while IsMarkReceive is on, with the values of password and
// security-id members masked; nothing otherwise.
void ReceiveLog(const std::string& text);
// The relay server's texts for the same log.
void RelayReceiveLog(const std::string& text);

namespace MySocketUtil {

// Sends |text| and CR LF; bytes sent or -1.
int SendString(TcpSocket* socket, const std::string& text);
bool SendData(TcpSocket* socket, const std::string& text);
bool SendData(TcpSocket* socket, const char* text);
bool SendData(TcpSocket* socket, int32_t value);
bool SendData(TcpSocket* socket, int64_t value);
bool SendData(TcpSocket* socket, bool value);  // "-1" / "0"
// Sends each line with its CR LF in one write: a request of several lines leaves at once.
bool SendLines(TcpSocket* socket, std::initializer_list<std::string_view> lines);

// One envelope line {"MsgType": type, "MsgStr": body}.
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, const std::string& body);
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, const char* body);
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, int32_t value);
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, int64_t value);
bool SendJsonStr(TcpSocket* socket, const std::string& msg_type, bool value);

// Waits up to |seconds| for a line to begin (polling in 100 ms steps), then reads it.
std::string RevData(TcpSocket* socket, int seconds);
// RevData with 60 seconds; also logs the line while IsMarkReceive is on.
std::string RevData(TcpSocket* socket);
// Waits as RevData, then reads one line of at most |max_bytes| (the long-text markers are
// plain text here); a longer one is empty and closes the connection.
std::string RevLine(TcpSocket* socket, int seconds, size_t max_bytes);
// Reads one line (the long-text markers collect several lines into one value).
std::string RevString(TcpSocket* socket);

int32_t RevIntData(TcpSocket* socket);
int64_t RevInt64Data(TcpSocket* socket);
bool RevBoolData(TcpSocket* socket);

// The body of an envelope line; its type is not checked.
std::string RevJsonStr(TcpSocket* socket);
bool RevJsonBool(TcpSocket* socket);
int32_t RevJsonInt(TcpSocket* socket);
int64_t RevJsonInt64(TcpSocket* socket);
std::string ReadMsgToMsgStr(const std::string& envelope);

// Waits as RevData (60 s) for data, then one receive of at most |size| bytes; -1 on
// time-out or a closed peer.
long RevBuf(TcpSocket* socket, void* buffer, size_t size);

// Conversions of the readers.
int32_t TextToInt(const std::string& text);
int64_t TextToInt64(const std::string& text);
bool TextToBool(const std::string& text);

}  // namespace MySocketUtil

namespace MyTcpUtil {
bool getPortAvaialble(int port);
}  // namespace MyTcpUtil

}  // namespace stow::network
