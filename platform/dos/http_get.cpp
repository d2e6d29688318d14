// HTTP GET through libcurl, bounded in time, size and redirects, for answers a server gives the
// program (an AccurateRip response). Nothing of the answer is trusted beyond its length.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/dos.h"

namespace {

struct Sink {
  std::uint8_t* buffer;
  ULONG capacity;
  ULONG length;
  bool overflow;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->capacity - sink->length) {
    sink->overflow = true;
    return 0;  // ends the transfer: a larger answer is not the one asked for
  }
  std::memcpy(sink->buffer + sink->length, data, bytes);
  sink->length += static_cast<ULONG>(bytes);
  return bytes;
}

APIRET FromCurl(CURLcode code, const Sink& sink) {
  if (sink.overflow) return ERROR_NET_TOO_LARGE;
  switch (code) {
    case CURLE_OK:
      return NO_ERROR;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_NET_TIMEOUT;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_NET_REFUSED;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_NET_REDIRECTS;
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_NET_TOO_LARGE;
    case CURLE_PARTIAL_FILE:
      return ERROR_NET_PARTIAL;
    default:
      return ERROR_NET_FAILED;
  }
}

}  // namespace

APIRET DosHttpGet(const char* url, ULONG timeoutMs, void* pBuffer, ULONG cbBuffer, ULONG* pcbActual,
                  ULONG* pulStatus) {
  if (url == nullptr || pBuffer == nullptr || pcbActual == nullptr || pulStatus == nullptr)
    return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  *pulStatus = 0;
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  Sink sink{static_cast<std::uint8_t*>(pBuffer), cbBuffer, 0, false};
  curl_easy_setopt(curl, CURLOPT_URL, url);
  // Only the web: no file://, no other scheme a redirect could lead to.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cbBuffer));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "quillmar");
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  const APIRET rc = FromCurl(code, sink);
  if (rc != NO_ERROR) return rc;
  *pcbActual = sink.length;
  *pulStatus = static_cast<ULONG>(status);
  return NO_ERROR;
}
