#include "core/uHttpClient.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using SteadyClock = std::chrono::steady_clock;

// The most a Content-Length header may have reserved up front; a longer body
// still arrives, growing as it comes.
constexpr unsigned long long kMaxReserve = 256ull << 20;

struct Transfer {
  std::string_view upload;  // what is left of a body sent through onRead
  std::string body;
  std::string statusLine;  // the last response's status line, for error texts
  size_t bodyLimit = 0;
  const std::atomic<bool>* stop = nullptr;
  // Idle read time-out: the time since the last byte moved either way.
  std::chrono::milliseconds idleLimit{0};
  curl_off_t lastUp = -1, lastDown = -1;
  SteadyClock::time_point lastActivity = SteadyClock::now();
  // The minimum rate, judged over periods of the idle limit from the first
  // byte of the reply on (before it, the idle limit alone counts).
  curl_off_t minBytesPerPeriod = 0;
  curl_off_t periodStartBytes = -1;  // bytes moved when the period began; -1 before the reply
  SteadyClock::time_point periodStart;
  bool connected = false;
  bool idleTimedOut = false;
  bool stopped = false;
  bool tooSlow = false;
  bool tooLarge = false;
  bool outOfMemory = false;
};

// Called once the connection is made (or reused): the idle clock starts here,
// so a slow connect is judged by the connect time-out alone.
int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->lastActivity = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

// The body's next size when it has to grow: twice what it holds, and straight
// the limit once that would pass half the limit. Growing copies what came so
// far; left to itself a string doubles from just under the limit to nearly
// twice it and holds both copies meanwhile. So the last copy is of at most
// half the limit, and the body never takes more than the limit.
size_t nextCapacity(size_t capacity, size_t need, size_t limit) {
  const size_t doubled = std::max(need, capacity > limit / 2 ? limit : capacity * 2);
  return doubled > limit / 2 ? std::max(need, limit) : doubled;
}

// The callbacks run inside libcurl's C code: nothing may be thrown through
// it. A failure is told by returning what libcurl takes as an error.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  if (bytes > t->bodyLimit - std::min(t->bodyLimit, t->body.size())) {
    t->tooLarge = true;
    return 0;
  }
  try {
    const size_t need = t->body.size() + bytes;
    if (need > t->body.capacity()) t->body.reserve(nextCapacity(t->body.capacity(), need, t->bodyLimit));
    t->body.append(data, bytes);
  } catch (...) {
    t->outOfMemory = true;
    return 0;
  }
  return bytes;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  try {
    if (line.rfind("HTTP/", 0) == 0) {
      std::string status(line);
      while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
      t->statusLine = std::move(status);
    } else if (line.size() > 15 && strncasecmp(line.data(), "Content-Length:", 15) == 0) {
      const unsigned long long length = std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
      // A body announced beyond the limit is refused before it comes.
      if (length > t->bodyLimit) {
        t->tooLarge = true;
        return 0;
      }
      // A large body (a phone's whole load) then grows in place, not by copies.
      if (length > t->body.capacity() && length <= kMaxReserve) t->body.reserve(static_cast<size_t>(length));
    }
  } catch (...) {
    t->outOfMemory = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop && t->stop->load()) {
    t->stopped = true;
    return 1;
  }
  const auto now = SteadyClock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastActivity = now;
  } else if (t->connected && t->idleLimit.count() > 0 && now - t->lastActivity > t->idleLimit) {
    t->idleTimedOut = true;
    return 1;
  }
  if (t->minBytesPerPeriod > 0 && t->idleLimit.count() > 0) {
    if (t->periodStartBytes < 0) {
      if (down > 0) {
        t->periodStartBytes = up + down;
        t->periodStart = now;
      }
    } else if (now - t->periodStart >= t->idleLimit) {
      if (up + down - t->periodStartBytes < t->minBytesPerPeriod) {
        t->tooSlow = true;
        return 1;
      }
      t->periodStartBytes = up + down;
      t->periodStart = now;
    }
  }
  return 0;
}

size_t onRead(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t take = std::min(size * n, t->upload.size());
  std::memcpy(buffer, t->upload.data(), take);
  t->upload.remove_prefix(take);
  return take;
}

// Asked only to send a body again (libcurl never resumes an upload here).
int refuseRewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }

// The request headers: those of every request, then the body's type for a POST.
constexpr const char* kCommonHeaders[] = {"Connection: keep-alive", "Accept-Encoding: utf8", "Expect:"};
constexpr const char* kPostHeader = "Content-Type: application/x-www-form-urlencoded";

curl_slist* headerList(bool post) {
  curl_slist* list = nullptr;
  auto add = [&](const char* h) {
    if (curl_slist* next = curl_slist_append(list, h)) list = next;
  };
  for (const char* h : kCommonHeaders) add(h);
  if (post) add(kPostHeader);
  return list;
}

}  // namespace

THttpClient::THttpClient(int connectTimeoutMs, int readTimeoutMs)
    : connectTimeoutMs_(connectTimeoutMs), readTimeoutMs_(readTimeoutMs) {
  globalInit();
  curl_.reset(curl_easy_init());
  postHeaders_.reset(headerList(true));
  getHeaders_.reset(headerList(false));
  if (CURL* c = static_cast<CURL*>(curl_.get())) {
    // The options every request shares, set once: the handle keeps them, and
    // setting them all again for each request cost more than the rest of a
    // small request's client side. Those that differ are set in perform().
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, refuseRewind);
    // One kept connection: when a change opens a new one, the old one is
    // closed rather than kept for a later request to find half closed.
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
  }
}

THttpClient::~THttpClient() = default;

void THttpClient::CurlCleanup::operator()(void* AHandle) const { curl_easy_cleanup(static_cast<CURL*>(AHandle)); }
void THttpClient::HeadersCleanup::operator()(void* AList) const { curl_slist_free_all(static_cast<curl_slist*>(AList)); }

THttpResult THttpClient::post(const std::string& url, const std::string& body, bool changesServer) {
  return perform(url, &body, changesServer);
}

THttpResult THttpClient::get(const std::string& url) { return perform(url, nullptr, false); }

THttpResult THttpClient::perform(const std::string& url, const std::string* body, bool changesServer) {
  THttpResult result;
  std::lock_guard<std::mutex> hold(lock_);
  CURL* c = static_cast<CURL*>(curl_.get());
  if (!c) {
    result.error = "HTTP client could not be created";
    return result;
  }
  Transfer t;
  t.bodyLimit = bodyLimit_;
  // Stopped already: this request still goes out, with a short time in all.
  const bool afterStop = stop_ && stop_->load();
  t.stop = afterStop ? nullptr : stop_;
  char errbuf[CURL_ERROR_SIZE] = {0};
  t.idleLimit = std::chrono::milliseconds(readTimeoutMs_ > 0 ? readTimeoutMs_ : 0);
  if (minRate_ > 0) t.minBytesPerPeriod = static_cast<curl_off_t>(minRate_) * t.idleLimit.count() / 1000;
  // What differs from one request to the next; the handle keeps its connection.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_ > 0 ? connectTimeoutMs_ : 0));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, afterStop ? static_cast<long>(kAfterStopBudgetMs) : 0L);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_READDATA, &t);
  if (body) {
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, postHeaders_.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // libcurl sends a request once more when a reused connection closes
    // before the reply's first byte; a body given through the read callback
    // must then be rewound, which the seek callback refuses, so a request that
    // changes the server fails instead of going out twice. (A request whose
    // body had not gone out at all is sent again: nothing was carried out.)
    t.upload = *body;
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, changesServer ? nullptr : body->data());
    // A change goes on the kept connection only while the server surely still
    // keeps it; past that it may be closing just as the change arrives.
    const bool idleTooLong =
        !hadRequest_ || SteadyClock::now() - lastEnd_ >= std::chrono::milliseconds(kChangeReuseIdleMs);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, changesServer && idleTooLong ? 1L : 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, getHeaders_.get());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 0L);
  }

  CURLcode rc = curl_easy_perform(c);
  lastEnd_ = SteadyClock::now();
  hadRequest_ = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  // Nothing of this request's stack stays with the handle.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  // What came of a body beyond the limit is not kept.
  if (t.tooLarge || t.outOfMemory) std::string().swap(t.body);
  result.body = std::move(t.body);
  if (rc != CURLE_OK) {
    if (t.idleTimedOut) {
      result.error = "Read timed out after " + std::to_string(readTimeoutMs_) + " ms";
    } else if (t.stopped) {
      result.error = "Stopped";
    } else if (t.tooSlow) {
      result.error = "Transfer slower than " + std::to_string(minRate_) + " bytes/s over " +
                     std::to_string(readTimeoutMs_) + " ms";
    } else if (t.tooLarge) {
      result.error = "Reply larger than " + std::to_string(bodyLimit_) + " bytes";
    } else if (t.outOfMemory) {
      result.error = "Out of memory for the reply";
    } else {
      result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    result.status = 0;
    return result;
  }
  if (result.status >= 400) {
    result.error = t.statusLine.empty() ? "HTTP error " + std::to_string(result.status) : t.statusLine;
    return result;
  }
  result.ok = true;
  return result;
}
