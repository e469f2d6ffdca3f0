/*
 * Sends one blocking HTTP request through libcurl and reports the outcome as a value. Both public
 * calls end in Perform; a post first turns its fields into a body, which must outlive the transfer
 * because libcurl only keeps a pointer to it. While the transfer runs, libcurl calls back to
 * collect the reply and, when a stop function was given, to ask whether to give up.
 */
#include "core/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace stow::core {
namespace {

void GlobalInit() {
  // libcurl's global setup must not run twice at once, so concurrent first requests wait here
  // until one of them has done it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string PercentEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The unsigned type matters: a byte such as 0xC3 must shift to 12 and give "%C3", not a negative
  // table index. A real "+" becomes "%2B", so it cannot be mistaken for an encoded blank.
  for (unsigned char ch : s) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
        ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

size_t OnReply(char* data, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * nmemb;
  // With 1048570 bytes held and 100 arriving, room is 6: six are kept, yet 100 is returned,
  // because libcurl treats a smaller count as a write error.
  size_t room = kMaxReplyBytes > body->size() ? kMaxReplyBytes - body->size() : 0;
  body->append(data, n < room ? n : room);
  return n;  // the rest is read and dropped, so the exchange still completes
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stop = static_cast<const std::function<bool()>*>(user);
  try {
    // A nonzero answer makes libcurl abort the transfer, which Perform then reports as an error.
    return (*stop)() ? 1 : 0;
  } catch (...) {
    return 1;  // nothing may unwind through the library
  }
}

}  // namespace

std::string EncodeFormFields(const HttpFormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even a pair with empty name and value adds "=", so out is empty only before the first pair.
    // {"a b", "1&2"} gives "a+b=1%262".
    if (!out.empty()) out += '&';
    out += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return out;
}

namespace {

// One request; a null |body| makes it a GET.
HttpPostResult Perform(const std::string& url, const std::string* body, long connect_timeout_ms,
                       long total_timeout_ms, const std::function<bool()>& stop) {
  HttpPostResult result;
  try {
    if (url.empty()) {
      result.error = "no address";
      return result;
    }
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    CURL* curl = handle.get();
    if (!curl) {
      result.error = "cannot make an HTTP client";
      return result;
    }
    struct curl_slist* headers = nullptr;
    if (body) headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded; charset=utf-8");
    // A header name with nothing after the colon removes that header; otherwise libcurl may
    // announce a larger post and wait for the server's go-ahead before sending the body.
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy turns off the proxy variables of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    // An empty std::function would throw when called, so the callback is installed only for a real
    // one. libcurl leaves progress calls off until NOPROGRESS is 0.
    if (stop) {
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
      // Redirects are not followed, so a 302 lands here as a failure with its status and body
      // filled in.
      result.ok = result.status >= 200 && result.status < 300;
      if (!result.ok) result.error = "HTTP status " + std::to_string(result.status);
    } else {
      result.error = curl_easy_strerror(rc);
    }
  } catch (...) {
    result.ok = false;
    if (result.error.empty()) result.error = "unexpected failure";
  }
  return result;
}

}  // namespace

HttpPostResult HttpPostForm(const std::string& url, const HttpFormFields& fields, long connect_timeout_ms,
                            long total_timeout_ms, const std::function<bool()>& stop) {
  const std::string body = EncodeFormFields(fields);
  return Perform(url, &body, connect_timeout_ms, total_timeout_ms, stop);
}

HttpPostResult HttpGet(const std::string& url, long connect_timeout_ms, long total_timeout_ms,
                       const std::function<bool()>& stop) {
  return Perform(url, nullptr, connect_timeout_ms, total_timeout_ms, stop);
}

}  // namespace stow::core
