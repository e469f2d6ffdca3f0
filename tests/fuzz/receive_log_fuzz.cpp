// The masking of the receive log. The input is taken twice: as text to mask as it is, which
// must never throw, and as the plan of a line in which a secret is planted, which must
// never come out unmasked.
//
// Plan: byte 0 picks the member name (high bit: one letter of it written as a \u escape),
// byte 1 how the secret is held (a member, or a value line whose type names the secret in
// either order), byte 2 how many times the line is wrapped and how (each bit pair: as the
// carried text of an envelope, as a member, in an array). The rest, split at the first two
// zero bytes, is text put before the line (as the log puts "Receive From <id>: "), members
// put beside the secret, and text put after the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "network/relay_receive_log.h"

using namespace stow;

namespace {

const char* const kSecretNames[] = {"Password",      "password",     "NewPassword", "PasswordMD5", "SecurityID",
                                    "SecurityIDMD5", "CloudIDNum",   "CloudIDNumMD5", "Account_Password",
                                    "PASSWORD_ENTER"};

std::string Quote(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string Mask(const std::string& text) {
  try {
    return network::MaskSecrets(text);
  } catch (...) {
    std::fprintf(stderr, "masking threw\n");
    std::abort();
  }
}

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The name as JSON text (quoted), maybe with one letter escaped.
std::string NameText(const std::string& name, bool escape) {
  std::string quoted = Quote(name);
  if (!escape) return quoted;
  char c = name[1];
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(c));
  return "\"" + name.substr(0, 1) + hex + name.substr(2) + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Mask(input);
  if (size < 3) return 0;

  const std::string name = kSecretNames[data[0] % (sizeof kSecretNames / sizeof *kSecretNames)];
  const std::string name_text = NameText(name, data[0] & 0x80);
  // Letters and digits only, so that no escaping at any level changes how it reads.
  const std::string secret = "Sq7" + std::to_string(size * 7919 + data[1]) + "zX";

  std::string rest = input.substr(3);
  size_t z1 = rest.find('\0');
  size_t z2 = z1 == std::string::npos ? std::string::npos : rest.find('\0', z1 + 1);
  std::string prefix = rest.substr(0, z1);
  std::string beside = z1 == std::string::npos ? std::string() : rest.substr(z1 + 1, z2 == std::string::npos ? std::string::npos : z2 - z1 - 1);
  std::string suffix = z2 == std::string::npos ? std::string() : rest.substr(z2 + 1);
  std::string sep = beside.empty() ? "" : ",";

  std::string line;
  switch (data[1] % 3) {
    case 0:
      line = "{" + beside + sep + name_text + ":" + Quote(secret) + "}";
      break;
    case 1:
      line = "{\"MsgType\":" + name_text + ",\"MsgStr\":" + Quote(secret) + sep + beside + "}";
      break;
    case 2:
      line = "{" + beside + sep + "\"MsgStr\":" + Quote(secret) + ",\"MsgType\":" + name_text + "}";
      break;
  }
  int levels = (data[2] >> 4) % 12;
  for (int i = 0; i < levels; ++i) {
    switch ((data[2] >> (i % 4)) & 3) {
      case 0:
      case 1:
        line = "{\"MsgType\":\"SendClientMsg_SendAll\",\"MsgStr\":" + Quote(line) + "}";
        break;
      case 2:
        line = "{\"Notice\":" + line + "}";
        break;
      case 3:
        line = "[" + line + "]";
        break;
    }
  }
  const std::string text = prefix + line + suffix;
  // The fuzz text itself may hold the marker; then nothing can be told.
  if (Count(text, secret) != 1) return 0;
  std::string masked = Mask(text);
  if (masked.find(secret) != std::string::npos) {
    std::fprintf(stderr, "secret left in the log:\n%s\n", masked.c_str());
    std::abort();
  }
  return 0;
}
