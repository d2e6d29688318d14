// HTTP GET through libcurl, bounded in time, size and redirects, for answers a server gives the
// program (an AccurateRip response). Nothing of the answer is trusted beyond its length.
//
// libcurl is loaded at the first fetch, not at the program's start: with its TLS library and
// their dependencies it made every start load and initialise some twenty libraries that most
// runs never use (about 3.5 ms of a start of 30).
#include <curl/curl.h>
#include <dlfcn.h>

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

// The few functions of libcurl a fetch calls, found in the library once it is loaded.
struct Curl {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
};

template <typename F>
bool Find(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// The library the program was built with (its GnuTLS flavour, as Debian builds it), or the
// other flavour of the same interface; null when neither is there or lacks a function.
const Curl* LoadCurl() {
  static Curl curl;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = nullptr;
    for (const char* name : {QUILLMAR_LIBCURL_SONAME, "libcurl-gnutls.so.4", "libcurl.so.4"}) {
      library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library != nullptr) break;
    }
    if (library == nullptr) return;
    Curl found;
    if (!Find(library, "curl_global_init", &found.globalInit) ||
        !Find(library, "curl_easy_init", &found.easyInit) ||
        !Find(library, "curl_easy_setopt", &found.setopt) ||
        !Find(library, "curl_easy_perform", &found.perform) ||
        !Find(library, "curl_easy_getinfo", &found.getinfo) ||
        !Find(library, "curl_easy_cleanup", &found.cleanup)) {
      dlclose(library);
      return;
    }
    found.globalInit(CURL_GLOBAL_DEFAULT);
    curl = found;
    loaded = true;  // kept loaded for the process's life
  });
  return loaded ? &curl : nullptr;
}

}  // namespace

APIRET DosHttpGet(const char* url, ULONG timeoutMs, void* pBuffer, ULONG cbBuffer, ULONG* pcbActual,
                  ULONG* pulStatus) {
  if (url == nullptr || pBuffer == nullptr || pcbActual == nullptr || pulStatus == nullptr)
    return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  *pulStatus = 0;
  const Curl* api = LoadCurl();
  if (api == nullptr) return ERROR_NET_FAILED;  // no library to fetch with: nothing fetched
  CURL* curl = api->easyInit();
  if (curl == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  Sink sink{static_cast<std::uint8_t*>(pBuffer), cbBuffer, 0, false};
  api->setopt(curl, CURLOPT_URL, url);
  // Only the web: no file://, no other scheme a redirect could lead to.
  api->setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api->setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api->setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api->setopt(curl, CURLOPT_MAXREDIRS, 3L);
  api->setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  api->setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
  api->setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cbBuffer));
  api->setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  api->setopt(curl, CURLOPT_WRITEDATA, &sink);
  api->setopt(curl, CURLOPT_USERAGENT, "quillmar");
  const CURLcode code = api->perform(curl);
  long status = 0;
  api->getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  api->cleanup(curl);
  const APIRET rc = FromCurl(code, sink);
  if (rc != NO_ERROR) return rc;
  *pcbActual = sink.length;
  *pulStatus = static_cast<ULONG>(status);
  return NO_ERROR;
}
