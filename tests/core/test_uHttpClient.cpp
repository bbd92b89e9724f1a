// HttpPost and the HTTP client against a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/BusFixture.h"
#include "support/HttpTestServer.h"
#include "support/RawHttpServer.h"
#include "base/uClock.h"
#include "core/uGlobalUtils.h"
#include "core/uHttpClient.h"
#include "support/TestSupport.h"

TEST(HttpPost, SendsTheBodyAsItStandsWithTheProtocolHeaders) {
  HttpTestServer server;
  server.reply(200, "{\"tag\":\"connect\",\"status\":\"S\"}");
  // Over 1 KiB, where libcurl would otherwise ask "Expect: 100-continue".
  const std::string body = "{\"cmd\":\"connect\",\"name\":\"M\xC3\xBCller\",\"pad\":\"" + std::string(3000, 'p') + "\"}";

  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), body), "{\"tag\":\"connect\",\"status\":\"S\"}");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/service");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(r.header("Connection"), "keep-alive");
  EXPECT_EQ(r.header("Accept-Encoding"), "utf8");
  EXPECT_FALSE(r.hasHeader("Expect"));
  EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
}

TEST(HttpPost, BodyIsTrimmed) {
  HttpTestServer server;
  server.reply(200, "ok");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), " \r\n\t{\"a\":\" x \"}\r\n \x01"), "ok");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), " \n "), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{\"a\":\" x \"}");
  EXPECT_EQ(reqs[1].body, "");
}

TEST(HttpPost, ClientOfTheCallerKeepsItsConnection) {
  HttpTestServer server;
  THttpClient http(60000, 60000);
  EXPECT_EQ(TGlobalUtils::HttpPost(&http, server.url("/v1/service"), "{\"a\":1}"), "ok");
  EXPECT_EQ(TGlobalUtils::HttpPost(&http, server.url("/v1/load_note"), "{\"a\":2}"), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].remotePort, reqs[1].remotePort);  // same TCP connection
  EXPECT_EQ(reqs[1].target, "/v1/load_note");
  EXPECT_EQ(reqs[1].body, "{\"a\":2}");
}

TEST(HttpPost, FailuresGiveEmptyText) {
  HttpTestServer server;
  server.reply(500, "internal error page");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), "{}"), "");
  server.reply(404, "not here");
  THttpClient http(60000, 60000);
  THttpResult r = http.post(server.url("/x"), "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.error.find("404"), std::string::npos);

  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort().port()) + "/v1/service", "{}"),
            "");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, "not a url", "{}"), "");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, "file:///etc/passwd", "{}"), "");
}

TEST(HttpPost, RedirectIsNotFollowed) {
  HttpTestServer target;
  HttpTestServer server;
  server.reply(302, "", target.url("/v1/service"));
  THttpClient http(10000, 10000);
  THttpResult r = http.post(server.url("/v1/service"), "{}");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());
}

TEST(HttpPost, StalledServerEndsAtTheReadTimeOut) {
  HttpTestServer server;
  server.stall();
  THttpClient http(2000, 1000);
  THttpResult r = http.post(server.url("/v1/service"), "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(TGlobalUtils::HttpPost(&http, server.url("/v1/service"), "{}"), "");
}

TEST(HttpPost, ProxyVariablesAreIgnored) {
  HttpTestServer proxy;
  HttpTestServer server;
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  testsupport::ScopedEnv a("http_proxy", proxyUrl), b("HTTP_PROXY", proxyUrl), c("all_proxy", proxyUrl),
      d("ALL_PROXY", proxyUrl), e("no_proxy", std::nullopt), f("NO_PROXY", std::nullopt);
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), "{}"), "ok");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClient, GetSendsNoBody) {
  HttpTestServer server;
  server.reply(200, "1112\r\n");
  THttpClient http;
  THttpResult r = http.get(server.url("/update.php?version=1111"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "1112\r\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/update.php?version=1111");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].hasHeader("Content-Length") && reqs[0].header("Content-Length") != "0");
}

// One client keeps its options between requests: a GET after a POST sends no
// body and no form type, a POST after a GET sends its own body, and a time-out
// changed between requests applies to the next one.
TEST(HttpClient, RequestsOfOneClientCarryOnlyTheirOwnMethodAndBody) {
  HttpTestServer server;
  THttpClient http(60000, 60000);
  EXPECT_TRUE(http.post(server.url("/a"), "{\"n\":1}").ok);
  EXPECT_TRUE(http.get(server.url("/b?x=1")).ok);
  EXPECT_TRUE(http.post(server.url("/c"), "").ok);
  EXPECT_TRUE(http.post(server.url("/d"), "{\"n\":2}").ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const struct {
    const char* method;
    const char* target;
    const char* body;
    bool form;
  } want[] = {{"POST", "/a", "{\"n\":1}", true}, {"GET", "/b?x=1", "", false}, {"POST", "/c", "", true},
              {"POST", "/d", "{\"n\":2}", true}};
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].target, want[i].target);
    EXPECT_EQ(reqs[i].body, want[i].body);
    EXPECT_EQ(reqs[i].hasHeader("Content-Type"), want[i].form);
    EXPECT_EQ(reqs[i].header("Connection"), "keep-alive");
    EXPECT_FALSE(reqs[i].hasHeader("Expect"));
    EXPECT_EQ(reqs[i].remotePort, reqs[0].remotePort);
  }

  server.stall();
  http.setReadTimeout(500);
  THttpResult stalled = http.post(server.url("/e"), "{}");
  EXPECT_FALSE(stalled.ok);
  EXPECT_NE(stalled.error.find("500 ms"), std::string::npos) << stalled.error;
}

namespace {
class HttpPostLog : public MainWindowTest {};
}  // namespace

TEST_F(HttpPostLog, EachFailureLogsOneDebugLine) {
  HttpTestServer server;
  server.reply(500, "internal error page");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, server.url("/v1/service"), "{}"), "");
  EXPECT_EQ(TGlobalUtils::HttpPost(nullptr, "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort().port()) + "/", "{}"), "");
  auto lines = linesOf("uGlobalUtils");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, llDebug);
  EXPECT_EQ(lines[0].msg, "HttpPost EXCEPTION: HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(lines[1].level, llDebug);
  EXPECT_EQ(lines[1].msg.rfind("HttpPost EXCEPTION: ", 0), 0u);
}

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* c = BIO_new_file(certPath.c_str(), "w");
  PEM_write_bio_X509(c, cert);
  BIO_free(c);
  BIO* k = BIO_new_file(keyPath.c_str(), "w");
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

TEST(HttpClient, HttpsVerifiesTheServerCertificate) {
  testsupport::TempDir dir;
  const std::string certPath = (dir / "cert.pem").string(), keyPath = (dir / "key.pem").string();
  writeSelfSignedCertificate(certPath, keyPath);
  httplib::SSLServer server(certPath.c_str(), keyPath.c_str());
  ASSERT_TRUE(server.is_valid());
  int hits = 0;
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("1112", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  THttpClient http(60000, 60000);
  THttpResult r = http.get("https://127.0.0.1:" + std::to_string(port) + "/update.php?version=1111");
  server.stop();
  t.join();
  // A certificate no authority vouches for is refused before any request is sent.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_EQ(hits, 0);
}

namespace {

using std::chrono::milliseconds;

// Headers of a reply whose body runs until the connection closes.
const char* const kOpenEndedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(HttpClient, BodyBeyondTheLimitFailsTheRequest) {
  constexpr size_t kLimit = 1 << 20;
  // A body announced by its length, and one without end (cut off by the server
  // only after 64 times the limit).
  testsupport::RawHttpServer server([&](const testsupport::RawHttpServer::Request& req,
                                        testsupport::RawHttpServer::Reply& reply) {
    reply.close();
    if (req.path == "/exact") {
      reply.send(200, std::string(kLimit, 'x'));
    } else if (req.path == "/announced") {
      reply.send(200, std::string(kLimit + 1, 'x'));
    } else if (reply.write(kOpenEndedHead)) {
      const std::string chunk(64 * 1024, ' ');
      for (size_t sent = 0; sent < 64 * kLimit && reply.write(chunk);) sent += chunk.size();
    }
  });
  for (const char* path : {"/exact", "/announced", "/endless"}) {
    SCOPED_TRACE(path);
    THttpClient http(10000, 10000);
    http.setBodyLimit(kLimit);
    const THttpResult r = http.post(server.url(path), "{}");
    const bool fits = std::string(path) == "/exact";
    EXPECT_EQ(r.ok, fits) << r.error;
    EXPECT_EQ(r.body.size(), fits ? kLimit : 0u);
    EXPECT_EQ(r.error, fits ? "" : "Reply larger than 1048576 bytes");
  }
}

TEST(HttpClient, ReplyThatTricklesInIsGivenUpAtTheMinimumRate) {
  // One byte every 20 ms, 50 bytes a second: never idle for the read
  // time-out, far below the rate asked for.
  testsupport::RawHttpServer server([](const testsupport::RawHttpServer::Request&,
                                       testsupport::RawHttpServer::Reply& reply) {
    reply.close();
    if (!reply.write("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n")) return;
    for (int i = 0; i < 200 && reply.write("x");)
      if (reply.clientGone(milliseconds(20))) return;
  });
  THttpClient http(2000, 300);
  http.setMinTransferRate(1000);
  const THttpResult r = http.post(server.url("/v1/load_contact"), "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Transfer slower than 1000 bytes/s over 300 ms");
}

TEST(HttpClient, StopEndsTheTransferInFlightAndALaterRequestStillGoesOut) {
  std::atomic<bool> stop{false};
  // The reply trickles in without end; the stop comes once it has begun.
  testsupport::RawHttpServer trickle([&](const testsupport::RawHttpServer::Request&,
                                         testsupport::RawHttpServer::Reply& reply) {
    reply.close();
    if (!reply.write(kOpenEndedHead) || !reply.write("x")) return;
    requestStop(stop);
    while (reply.write("x") && !reply.clientGone(milliseconds(20))) {
    }
  });
  HttpTestServer server;
  THttpClient http(10000, 60000);
  http.setStopFlag(&stop);
  const THttpResult r = http.post(trickle.url("/v1/load_contact"), "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Stopped");
  // A last word after the stop (the run's final notification) is sent.
  EXPECT_EQ(TGlobalUtils::HttpPost(&http, server.url("/v1/service"), "{}"), "ok");
}

// libcurl sends a request once more when a reused connection closes before
// the reply's first byte. The server here carries out the second request of
// its first connection and closes without a reply.
TEST(HttpClient, RequestThatChangesTheServerIsNeverSentTwice) {
  for (bool changes : {false, true}) {
    SCOPED_TRACE(changes ? "changes the server" : "a plain request");
    std::mutex m;
    std::vector<std::string> carriedOut;
    testsupport::RawHttpServer server([&](const testsupport::RawHttpServer::Request& req,
                                          testsupport::RawHttpServer::Reply& reply) {
      std::lock_guard<std::mutex> lock(m);
      carriedOut.push_back(req.body);
      if (carriedOut.size() == 2) reply.close();
      else reply.send(200, "{}");
    });
    THttpClient http(10000, 10000);
    ASSERT_TRUE(http.post(server.url("/v1/load_contact"), "load").ok);
    const THttpResult r = http.post(server.url("/v1/process_contact"), "add", changes);
    std::lock_guard<std::mutex> lock(m);
    if (changes) {
      EXPECT_FALSE(r.ok);  // the reply is lost: the add's outcome is unknown
      EXPECT_EQ(carriedOut, (std::vector<std::string>{"load", "add"}));
      EXPECT_EQ(server.heads(), 2) << r.error;  // not even the head of a second try
    } else {
      // What the client does without the guard: the add reaches the server twice.
      EXPECT_EQ(carriedOut, (std::vector<std::string>{"load", "add", "add"}));
    }
  }
}

// A phone closes a connection that was idle for 2 s; a request that arrives
// while it is closing is lost with the connection (the server here gives that
// race the last 100 ms before the close, so it shows every time). Changes sent
// 1.9 to 2.1 s after the previous request go on a fresh connection: none is
// lost and none arrives twice. Changes sent back to back share one connection.
TEST(HttpClient, ChangeAfterAPauseGoesOnAFreshConnection) {
  constexpr milliseconds kIdleClose{2000};
  constexpr milliseconds kClosing{1900};
  std::mutex m;
  std::map<std::string, int> arrived;
  std::map<std::string, int> connectionOf;
  testsupport::RawHttpServer server(
      [&](const testsupport::RawHttpServer::Request& req, testsupport::RawHttpServer::Reply& reply) {
        {
          std::lock_guard<std::mutex> lock(m);
          ++arrived[req.body];
          connectionOf[req.body] = req.connection;
        }
        if (req.idle >= kClosing) reply.close();
        else reply.send(200, "{}");
      },
      kIdleClose);
  const std::string url = server.url("/v1/process_contact");

  {
    THttpClient http(5000, 5000);
    for (const char* body : {"quick 1", "quick 2", "quick 3"}) ASSERT_TRUE(http.post(url, body, true).ok) << body;
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(connectionOf["quick 1"], connectionOf["quick 2"]);
    EXPECT_EQ(connectionOf["quick 1"], connectionOf["quick 3"]);
  }

  // Three clients at once, each a load and then three changes after pauses
  // that together cover 1.9 to 2.1 s.
  std::vector<std::string> failed;
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&, c] {
      THttpClient http(5000, 5000);
      const bool loaded = http.post(server.url("/v1/load_contact"), "load " + std::to_string(c)).ok;
      for (int k = 0; k < 3; ++k) {
        const milliseconds pause{1900 + 25 * (3 * k + c)};
        std::this_thread::sleep_for(pause);
        const std::string body = "change after " + std::to_string(pause.count()) + " ms";
        const THttpResult r = http.post(url, body, true);
        std::lock_guard<std::mutex> lock(m);
        if (!loaded || !r.ok) failed.push_back(body + ": " + r.error);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failed, std::vector<std::string>{});
  std::lock_guard<std::mutex> lock(m);
  for (const auto& [body, count] : arrived) EXPECT_EQ(count, 1) << body;
  EXPECT_EQ(arrived.size(), 3u + 3u + 9u);
}
