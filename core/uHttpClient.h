#pragma once
// The program's one wrapper around libcurl: an HTTP/1.1 client with a connect
// time-out, an idle read time-out, a minimum transfer rate and a limit on the
// reply's size, reused for keep-alive on the thread that owns it (requests
// from several threads are carried out one after another). Proxies from the
// environment are never used (the companion service is reached on 127.0.0.1)
// and redirects are not followed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

struct THttpResult {
  bool ok = false;     // a response with a status below 400 arrived
  long status = 0;     // HTTP status, 0 when no response arrived
  std::string body;    // response body bytes (also for an error status)
  std::string error;   // why the request failed, for the log
};

class THttpClient {
 public:
  static constexpr int kDefaultConnectTimeoutMs = 6000;
  static constexpr int kDefaultReadTimeoutMs = 120000;
  // Well above the largest load reply of a real phone (100 000 contacts,
  // every tenth with a picture, come to about 220 MB: tarvio-bench-sync prints
  // it), far below what would strain the PC's memory.
  static constexpr size_t kDefaultBodyLimit = size_t{1} << 30;
  // Bytes a second (both ways together), over each period of the read
  // time-out from the reply's first byte on: a reply that trickles in more
  // slowly is given up, however often a byte comes. A phone sends its load
  // through the debug bridge at megabytes a second.
  static constexpr long kDefaultMinTransferRate = 16 * 1024;
  // The time in all a request begun after the stop flag was set may take.
  static constexpr int kAfterStopBudgetMs = 1000;
  // The longest a kept connection may have been idle for a request that
  // changes the server to go on it; an older one may be closing at the
  // server's end just as the request arrives (the phone service keeps an idle
  // connection a few seconds), and such a request cannot be sent again.
  static constexpr int kChangeReuseIdleMs = 1000;

  explicit THttpClient(int connectTimeoutMs = kDefaultConnectTimeoutMs, int readTimeoutMs = kDefaultReadTimeoutMs);
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Time to establish the connection, in milliseconds.
  void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
  int connectTimeout() const { return connectTimeoutMs_; }
  // Longest pause without any data moving once connected, in milliseconds.
  void setReadTimeout(int ms) { readTimeoutMs_ = ms; }
  int readTimeout() const { return readTimeoutMs_; }
  // Fewest bytes a second (both ways together) over each period of the read
  // time-out from the reply's first byte on; 0: no such limit.
  void setMinTransferRate(long bytesPerSecond) { minRate_ = bytesPerSecond; }
  // Largest response body taken; a longer one fails the request. The body is
  // held once, and while it grows it never takes more than the limit.
  void setBodyLimit(size_t bytes) { bodyLimit_ = bytes; }
  // Once *stop is true a running request gives up within about a second, and
  // a request begun afterwards (a last word such as a final notification)
  // has kAfterStopBudgetMs in all.
  void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // POST of body as it stands, with content type
  // "application/x-www-form-urlencoded", Connection "keep-alive" and
  // Accept-Encoding "utf8", without "Expect: 100-continue". A request that
  // changes something on the server (changesServer) is never sent twice:
  // libcurl sends a request once more when a reused connection dies before
  // the first byte of the reply, and the server may have carried out the
  // first one; such a request fails instead (its lost reply is a failure).
  // It goes on the kept connection only when that was idle for less than
  // kChangeReuseIdleMs, otherwise on a new one.
  THttpResult post(const std::string& url, const std::string& body, bool changesServer = false);
  // GET with the same headers.
  THttpResult get(const std::string& url);

 private:
  THttpResult perform(const std::string& url, const std::string* body, bool changesServer);

  // The curl easy handle (a void* as curl declares it), kept across requests
  // so that its connection is reused.
  struct CurlCleanup {
    void operator()(void* AHandle) const;
  };
  std::unique_ptr<void, CurlCleanup> curl_;
  // The header lists of a POST and of a GET (curl_slist*), made once.
  struct HeadersCleanup {
    void operator()(void* AList) const;
  };
  std::unique_ptr<void, HeadersCleanup> postHeaders_;
  std::unique_ptr<void, HeadersCleanup> getHeaders_;
  std::mutex lock_;  // one request at a time on the handle
  // When the last request ended (its connection, when kept, idle since).
  std::chrono::steady_clock::time_point lastEnd_{};
  bool hadRequest_ = false;
  int connectTimeoutMs_;
  int readTimeoutMs_;
  long minRate_ = kDefaultMinTransferRate;
  size_t bodyLimit_ = kDefaultBodyLimit;
  const std::atomic<bool>* stop_ = nullptr;
};
