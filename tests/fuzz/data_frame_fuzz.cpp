// The compression frame of a received chunk and the file cipher applied to received or
// stored bytes. Input: one byte N, then a password of N % 16 bytes (any bytes, so also text
// that is not UTF-8), then the data.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "transfer/data_cipher.h"

using namespace stow::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t pw_len = std::min<size_t>(data[0] % 16, size - 1);
  const std::string password(reinterpret_cast<const char*>(data) + 1, pw_len);
  const std::string body(reinterpret_cast<const char*>(data) + 1 + pw_len, size - 1 - pw_len);

  // A frame that unframes holds exactly what it declares, and framing that again unframes
  // to the same bytes.
  for (int64_t limit : {int64_t{64}, int64_t{kMaxChunkSize}}) {
    std::string plain;
    try {
      SendFileUtil::DecompressStream(body, plain, limit);
    } catch (const TFrameError&) {
      continue;
    }
    if (static_cast<int64_t>(plain.size()) > limit) std::abort();
    std::string framed, back;
    SendFileUtil::CompressStream(plain, framed);
    SendFileUtil::DecompressStream(framed, back);
    if (back != plain) std::abort();
  }

  // Deciphering never fails on data; the network form (pieces of 1024) equals the local
  // form (one piece), and enciphering undoes it.
  if (body.size() <= static_cast<size_t>(kDataBufSize)) {
    const int32_t n = static_cast<int32_t>(body.size());
    std::string net = body, local = body;
    bool net_ok = true, local_ok = true;
    try {
      SendFileUtil::Deccrypt(net.data(), n, password);
    } catch (const std::invalid_argument&) {
      net_ok = false;
    }
    try {
      CopyFileUtil::Deccrypt(local.data(), n, password);
    } catch (const std::invalid_argument&) {
      local_ok = false;
    }
    if (net_ok != local_ok) std::abort();
    if (net_ok) {
      if (net != local) std::abort();
      SendFileUtil::Encrypt(net.data(), n, password);
      if (net != body) std::abort();
    }
  }
  try {
    CopyFileUtil::DecryptStream(body, password);
  } catch (const std::invalid_argument&) {
  }
  FileCipherUtil::getFileKey(body.substr(0, 256));
  FileCipherUtil::LmdDigest(body, static_cast<int32_t>(size % 300) - 20);
  return 0;
}
