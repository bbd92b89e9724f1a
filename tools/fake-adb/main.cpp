// fake-adb entry point: locks the scenario's state, records the call, runs it,
// then waits, tells the phone simulator and prints outside the lock so that a
// slow or hanging call never holds up the other callers.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/AtomicFile.h"
#include "tools/fake-adb/FakeAdb.h"

namespace {

// Sets ok to whether the file opened; a missing file gives "" with ok false, and the caller
// decides what that means.
std::string readText(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns false on any exception from writeFileAtomic; main ignores the result, so the call's
// output is printed either way.
bool writeAtomically(const std::string& path, const std::string& text) {
  try {
    base::writeFileAtomic(path, text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Loops because write may take only part of the text; it stops quietly on an error or a zero-byte
// write.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A failed call to the simulator changes nothing in the tool's own output.
void tellSimulator(const std::string& baseUrl, const fakeadb::SimCall& call) {
  // These timeouts bound how long an unreachable simulator delays the call; this runs after the
  // lock is released, so only this caller waits.
  try {
    httplib::Client cli(baseUrl);
    cli.set_connection_timeout(2, 0);
    cli.set_read_timeout(5, 0);
    cli.set_write_timeout(5, 0);
    cli.Post(call.path, jsonWrite(call.body), "application/json");
  } catch (...) {
  }
}

// Takes an exclusive flock on construction and holds it until release or destruction; if open
// fails, no lock is taken and the caller goes on unlocked.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("TARVIO_FAKE_ADB");
  if (!env || !*env) {
    writeAll(2, "fake-adb: TARVIO_FAKE_ADB does not name a scenario file\n");
    return 1;
  }
  const std::string scenarioPath = env;
  const char* portEnv = std::getenv("ANDROID_ADB_SERVER_PORT");
  // Port 5037 is used when ANDROID_ADB_SERVER_PORT is unset or empty.
  const std::string port = portEnv && *portEnv ? portEnv : "5037";
  std::vector<std::string> args(argv + 1, argv + argc);

  fakeadb::Result result;
  std::string simUrl;
  {
    // The lock covers reading the scenario, logging, running and writing the state, so concurrent
    // callers apply their state changes one after another.
    FileLock lock(scenarioPath + ".lock");
    bool ok = false;
    std::string text = readText(scenarioPath, &ok);
    TJson scenario;
    if (!ok || !jsonParse(text, scenario) || !scenario.is_object()) {
      writeAll(2, "fake-adb: cannot read the scenario " + scenarioPath + "\n");
      return 1;
    }
    std::string callsLog = jsonStr(scenario, "calls_log");
    if (callsLog.empty()) callsLog = scenarioPath + ".calls";
    // The call is logged before it runs, so calls that then fail or hang still appear in the log.
    std::ofstream(callsLog, std::ios::app) << jsonWrite(TJson(args)) << "\n";

    TJson state;
    if (!jsonParse(readText(scenarioPath + ".state"), state) || !state.is_object()) state = TJson::object();
    try {
      result = fakeadb::run(args, scenario, state, port);
    } catch (const std::exception& e) {
      writeAll(2, std::string("fake-adb: ") + e.what() + "\n");
      return 1;
    }
    writeAtomically(scenarioPath + ".state", jsonWriteIndented(state));
    simUrl = jsonStr(scenario, "sim_url");
  }

  // Pauses forever after the lock is gone; something outside must kill the process.
  if (result.hang) {
    for (;;) ::pause();
  }
  if (result.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(result.delayMs));
  if (!simUrl.empty())
    for (const auto& call : result.simCalls) tellSimulator(simUrl, call);
  // Chunks keep their recorded order across stdout and stderr.
  for (const auto& [fd, text] : result.chunks) writeAll(fd, text);
  return result.exitCode;
}
