#pragma once
// The program's one wrapper around libcurl: an HTTP/1.1 client with a connect
// time-out and an idle read time-out, reused for keep-alive on the thread that
// owns it (requests from several threads are carried out one after another). Proxies from the environment are never used (the companion service
// is reached on 127.0.0.1) and redirects are not followed.

#include <atomic>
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
  // A running request gives up within about a second once *stop is true.
  void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  // POST of body as it stands, with content type
  // "application/x-www-form-urlencoded", Connection "keep-alive" and
  // Accept-Encoding "utf8", without "Expect: 100-continue".
  THttpResult post(const std::string& url, const std::string& body);
  // GET with the same headers.
  THttpResult get(const std::string& url);

 private:
  THttpResult perform(const std::string& url, const std::string* body);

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
  int connectTimeoutMs_;
  int readTimeoutMs_;
  const std::atomic<bool>* stop_ = nullptr;
};
