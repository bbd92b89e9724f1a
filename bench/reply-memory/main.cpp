// Peak memory of a companion-service reply near the client's 1 GiB limit,
// through the program's own path (the service call with its default client).
// Each reply is taken in a child process of its own, which resets its peak
// resident size just before the call and prints how far the call raised it.
// Needs about 1.5 GB of free memory; build it without sanitizers (their
// allocator keeps freed blocks resident), e.g.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIO_SANITIZE=OFF
//   cmake --build build-rel --target tarvio-bench-reply-memory
//   build-rel/bin/tarvio-bench-reply-memory

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/uHttpClient.h"
#include "phone/uGlobalDevice.h"
#include "support/RawHttpServer.h"

namespace {

using testsupport::RawHttpServer;

constexpr size_t kLimit = THttpClient::kDefaultBodyLimit;
// A reply just within the limit.
constexpr size_t kReply = kLimit - (1u << 20);

// A field of /proc/self/status in KiB.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

// Writes a JSON object {"<head>...<filler>..."} of kReply bytes: head, then
// 'x' up to the size less tail, then tail.
bool streamReply(RawHttpServer::Reply& reply, const std::string& head, const std::string& tail, bool announced) {
  std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  headers += announced ? "Content-Length: " + std::to_string(kReply) + "\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!reply.write(headers) || !reply.write(head)) return false;
  const std::string chunk(1u << 20, 'x');
  for (size_t left = kReply - head.size() - tail.size(); left > 0;) {
    const size_t n = std::min(left, chunk.size());
    if (!reply.write(std::string_view(chunk).substr(0, n))) return false;
    left -= n;
  }
  return reply.write(tail);
}

struct Case {
  const char* name;
  const char* path;
};

const Case kCases[] = {
    {"endless body", "/endless"},
    {"error reply, 1 GiB message, length announced", "/error-announced"},
    {"error reply, 1 GiB message, until close", "/error-close"},
    {"reply with a 1 GiB string result", "/result"},
};

void serve(const RawHttpServer::Request& req, RawHttpServer::Reply& reply) {
  reply.close();
  if (req.path == "/endless") {
    if (!reply.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string chunk(1u << 20, ' ');
    while (reply.write(chunk)) {
    }
  } else if (req.path == "/result") {
    streamReply(reply, R"({"tag":"t","status":"S","msg":"","result":")", "\"}", true);
  } else {
    streamReply(reply, R"({"tag":"t","status":"E","msg":")", "\"}", req.path == "/error-announced");
  }
}

// In the child: the call, then the peak it caused, in MiB.
int measure(const Case& c) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
  const long before = statusKb("VmRSS:");
  TAndroidDevice dev;
  const TService_Response r = dev.service_cmd_post(c.path, "{}");
  const long peak = statusKb("VmHWM:");
  std::printf("%-48s status %s, result %zu bytes, msg %zu bytes: peak %.0f MiB above the start, %.2f x the limit\n",
              c.name, r.status.c_str(), r.result.size(), r.msg.size(), (peak - before) / 1024.0,
              (peak - before) * 1024.0 / static_cast<double>(kLimit));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  RawHttpServer server(serve);
  setenv("TARVIO_SERVICE_PORT", std::to_string(server.port()).c_str(), 1);
  for (const Case& c : kCases) {
    const pid_t pid = fork();
    if (pid == 0) _exit(measure(c));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return 0;
}
