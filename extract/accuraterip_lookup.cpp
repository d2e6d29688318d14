// The AccurateRip response for a disc: from the cache folder, where a user may also put one, or
// once from the server, on a thread of its own so the reading never waits for the network. The
// server's answer is kept only when it is a response for this disc.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "extract/proof.h"

class ArLookup {
 public:
  explicit ArLookup(const DiscIds& ids) : ids_(ids) {}
  void Run() {
    ArResult result = LookUpAccurateRip(ids_);
    std::lock_guard<std::mutex> guard(lock_);
    result_ = std::move(result);
    done_ = true;
    ready_.notify_all();
  }
  const ArResult& Await() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return done_; });
    return result_;
  }

 private:
  DiscIds ids_;
  std::mutex lock_;
  std::condition_variable ready_;
  bool done_ = false;
  ArResult result_;
};

namespace {

const char kDefaultServer[] = "http://www.accuraterip.com/accuraterip";

ArAnswer FromFetch(APIRET rc) {
  switch (rc) {
    case ERROR_NET_TIMEOUT:
      return ArAnswer::kTimeout;
    case ERROR_NET_REFUSED:
      return ArAnswer::kRefused;
    case ERROR_NET_REDIRECTS:
      return ArAnswer::kRedirects;
    case ERROR_NET_TOO_LARGE:
      return ArAnswer::kOversized;
    case ERROR_NET_PARTIAL:
      return ArAnswer::kMalformed;
    default:
      return ArAnswer::kFailed;
  }
}

}  // namespace

ArResult LookUpAccurateRip(const DiscIds& ids) {
  ArResult result;
  const std::string name = std::string("accuraterip/") + ids.ArPath;
  std::vector<std::uint8_t> buffer(AR_RESPONSE_MAX);
  ULONG length = 0;
  if (DosReadCacheFile(name.c_str(), buffer.data(), static_cast<ULONG>(buffer.size()), &length) == NO_ERROR &&
      CheckArResponse(buffer.data(), length, ids) == ArAnswer::kResponse) {
    buffer.resize(length);
    result.Answer = ArAnswer::kResponse;
    result.FromCache = true;
    result.Response = std::move(buffer);
    return result;
  }

  const char* base = nullptr;
  if (DosScanEnv("QUILLMAR_ACCURATERIP", &base) != NO_ERROR || base == nullptr || base[0] == '\0')
    base = kDefaultServer;
  if (std::strcmp(base, "off") == 0) {
    result.Answer = ArAnswer::kOff;
    return result;
  }
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += '/';
  url += ids.ArPath;
  ULONG status = 0;
  const APIRET rc = DosHttpGet(url.c_str(), AR_TIMEOUT_MS, buffer.data(), static_cast<ULONG>(buffer.size()),
                               &length, &status);
  result.Status = status;
  if (rc != NO_ERROR) {
    result.Answer = FromFetch(rc);
    return result;
  }
  if (status == 404) {
    result.Answer = ArAnswer::kNotFound;
    return result;
  }
  if (status != 200) {
    result.Answer = ArAnswer::kFailed;
    return result;
  }
  result.Answer = CheckArResponse(buffer.data(), length, ids);
  if (result.Answer != ArAnswer::kResponse) return result;
  buffer.resize(length);
  // Kept for the next rip of the disc; a cache that cannot be written costs only a fetch.
  DosWriteCacheFile(name.c_str(), buffer.data(), length);
  result.Response = std::move(buffer);
  return result;
}

std::shared_ptr<ArLookup> StartArLookup(const DiscIds& ids) {
  auto lookup = std::make_shared<ArLookup>(ids);
  try {
    std::thread([lookup] { lookup->Run(); }).detach();
  } catch (const std::system_error&) {
    lookup->Run();  // no thread to be had: asked now, bounded by the same timeout
  }
  return lookup;
}

const ArResult& AwaitArLookup(ArLookup& lookup) { return lookup.Await(); }
