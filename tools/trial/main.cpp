// tarvio-trial: sets up and changes a trial folder (see Trial.h).
//
//   tarvio-trial prepare DIR --sample FILE --build-bin DIR
//   tarvio-trial scenario DIR PORT     the bridge's scenario for the simulator's port
//   tarvio-trial env DIR PORT          the trial's environment, one NAME=VALUE a line
//   tarvio-trial plug DIR | unplug DIR rewrites the device tree

#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "base/uClock.h"
#include "tools/trial/Trial.h"

namespace {

// Printed to stdout for a bare call or for --help, and to stderr after a reason when the arguments
// are wrong.
constexpr const char* kUsage =
    "usage: tarvio-trial prepare DIR --sample FILE --build-bin DIR\n"
    "       tarvio-trial scenario DIR PORT\n"
    "       tarvio-trial env DIR PORT\n"
    "       tarvio-trial plug DIR\n"
    "       tarvio-trial unplug DIR\n";

// Exits with 2 for a misuse, apart from the 1 returned when prepare fails or a trial function
// throws, so scripts can tell the two apart.
int usage(const std::string& why) {
  std::cerr << "tarvio-trial: " << why << "\n" << kUsage;
  return 2;
}

// The whole string must be digits: "8080x" fails because end stops at the x, and "0" or "70000"
// fail the range check.
bool parsePort(const std::string& s, int& port) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && port > 0 && port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    // A bare call prints the usage to stdout but still exits 2, while --help and -h exit 0.
    return args.empty() ? 2 : 0;
  }
  if (args.size() < 2) return usage("no trial folder given");
  const std::string& cmd = args[0];
  const trial::Paths paths{args[1]};
  try {
    if (cmd == "prepare") {
      std::string sample, buildBin;
      // A flag given twice keeps its last value, and a flag at the end without its value is
      // refused as incomplete.
      for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--sample" && i + 1 < args.size())
          sample = args[++i];
        else if (args[i] == "--build-bin" && i + 1 < args.size())
          buildBin = args[++i];
        else
          return usage("unknown or incomplete argument [" + args[i] + "]");
      }
      if (sample.empty() || buildBin.empty()) return usage("prepare needs --sample and --build-bin");
      // The current wall time is taken in milliseconds since the Unix epoch, and prepare places
      // the sample's first week relative to it.
      const std::string error = trial::prepare(paths, sample, buildBin, mapi::WallTime::fromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().wallNow().time_since_epoch()).count()));
      if (!error.empty()) {
        std::cerr << "tarvio-trial: " << error << "\n";
        return 1;
      }
      return 0;
    }
    if (cmd == "scenario" || cmd == "env") {
      int port = 0;
      // The port must be the third and last argument, so anything after it is refused.
      if (args.size() != 3 || !parsePort(args[2], port)) return usage(cmd + " needs a folder and a port");
      if (cmd == "scenario") {
        trial::writeScenario(paths, port);
      } else {
        for (const auto& [name, value] : trial::environment(paths, port))
          std::cout << name << "=" << value << "\n";
      }
      return 0;
    }
    if (cmd == "plug" || cmd == "unplug") {
      if (args.size() != 2) return usage(cmd + " takes only the folder");
      trial::writeDeviceTree(paths, cmd == "plug");
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "tarvio-trial: " << e.what() << "\n";
    return 1;
  }
  // Reached only when cmd matched none of the commands above.
  return usage("unknown command [" + cmd + "]");
}
