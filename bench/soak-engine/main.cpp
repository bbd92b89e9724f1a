// tarvio-bench-soak-engine --rounds N --seed S [--mode M]
// Seeded random edits on both sides of a sync, a sync after each round, and
// the invariants of the mode checked after each. Prints one JSON line per mode:
// {"mode":M,"seed":S,"rounds":N,"divergences":D,"seconds":T} (plus "first" with
// the first problem when D > 0). Exits 1 when any mode diverged, 2 on bad usage.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sync/SyncConvergence.h"
#include "base/uJson.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tarvio-bench-soak-engine --rounds N --seed S [--mode 0|1|2]\n");
  return 2;
}

bool readNumber(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text;
}

// A private folder for the run's link database, removed at the end.
class TRunFolder {
 public:
  TRunFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvio-soak-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) FPath = buf.data();
  }
  ~TRunFolder() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  const std::string& path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace

int main(int argc, char** argv) {
  long long rounds = 1000, seed = 1, mode = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    long long* target = a == "--rounds" ? &rounds : a == "--seed" ? &seed : a == "--mode" ? &mode : nullptr;
    if (!target || !readNumber(argv[++i], *target)) return usage();
  }
  if (rounds < 1 || rounds > 100000000 || seed < 0 || seed > 0xFFFFFFFFll || mode < -1 || mode > 2) return usage();

  // Data folders of their own, so the run never touches the user's link database.
  TRunFolder home;
  if (home.path().empty()) {
    std::fprintf(stderr, "tarvio-bench-soak-engine: cannot create a temporary folder\n");
    return 2;
  }
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);

  bool diverged = false;
  for (int m = 0; m <= 2; ++m) {
    if (mode >= 0 && m != mode) continue;
    const std::string folder = home.path() + "/mode" + std::to_string(m);
    const auto start = std::chrono::steady_clock::now();
    const synctest::TConvergenceResult r =
        synctest::runConvergence(static_cast<int>(rounds), static_cast<uint32_t>(seed), m, folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TJson line = {{"mode", m}, {"seed", seed}, {"rounds", r.rounds}, {"divergences", r.divergences},
                  {"seconds", std::round(seconds * 1000) / 1000}};
    if (r.divergences > 0) line["first"] = r.firstProblem;
    std::printf("%s\n", jsonWrite(line).c_str());
    std::fflush(stdout);
    diverged = diverged || r.divergences > 0;
  }
  return diverged ? 1 : 0;
}
