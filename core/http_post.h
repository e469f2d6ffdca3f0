#pragma once
// One HTML form post (or a plain fetch) over HTTP(S) with libcurl. Never throws; any failure shows in the
// result. Proxies from the environment are not used (the service is reached directly),
// redirects are not followed, and the reply body is kept up to kMaxReplyBytes.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace stow::core {

// Name and value of one form field, posted in list order.
using HttpFormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpPostResult {
  bool ok = false;   // the post completed and the status was 2xx
  long status = 0;   // HTTP status; 0 when no reply came
  std::string body;  // the reply, cut at kMaxReplyBytes
  std::string error; // what failed, for logs
};

inline constexpr size_t kMaxReplyBytes = 1 << 20;

// Posts |fields| as application/x-www-form-urlencoded (UTF-8, percent-encoded) to |url|.
// |connect_timeout_ms| bounds the connection, |total_timeout_ms| the whole exchange; a post
// whose |stop| answers true ends early as a failure, as for HttpGet.
HttpPostResult HttpPostForm(const std::string& url, const HttpFormFields& fields, long connect_timeout_ms,
                            long total_timeout_ms, const std::function<bool()>& stop = {});

// Fetches |url| with the same rules as HttpPostForm. A fetch whose |stop| answers true
// (asked about once a second, and more often while data moves) ends early as a failure.
HttpPostResult HttpGet(const std::string& url, long connect_timeout_ms, long total_timeout_ms,
                       const std::function<bool()>& stop = {});

// The body HttpPostForm sends: name=value pairs joined by "&", each percent-encoded.
std::string EncodeFormFields(const HttpFormFields& fields);

}  // namespace stow::core
