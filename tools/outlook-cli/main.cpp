// tarvio-outlook [--root DIR] profiles
// tarvio-outlook [--root DIR] folders PROFILE CODE
// tarvio-outlook [--root DIR] groups PROFILE CODE
// tarvio-outlook [--root DIR] check-pref FILE
// CODE is a folder-type code, decimal or 0x hex (0x200 contacts, 0x400
// calendar, 0x2000 tasks, 0x1000 notes). Without --root the store root is
// $TARVIO_MAPI_ROOT, else $XDG_DATA_HOME/tarvio-outlook. Error lines of the
// connection go to standard error.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/uJson.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "outlook/uGlobalOutlook.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvio-outlook [--root DIR] profiles\n"
    "       tarvio-outlook [--root DIR] folders PROFILE CODE\n"
    "       tarvio-outlook [--root DIR] groups PROFILE CODE\n"
    "       tarvio-outlook [--root DIR] check-pref FILE\n"
    "CODE: a folder-type code, decimal or 0x hex (0x200 contacts, 0x400 calendar, 0x2000 tasks, 0x1000 notes)\n";

int usage(const std::string& why) {
  std::cerr << "tarvio-outlook: " << why << "\n" << kUsage;
  return 2;
}

// Decimal or 0x hex, nothing else, at most 32 bits.
std::optional<uint32_t> parseCode(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

int profiles() {
  std::string names = TOutlookConnection::getProfiles();
  std::size_t start = 0;
  while (!names.empty() && start <= names.size()) {
    std::size_t end = names.find("\r\n", start);
    if (end == std::string::npos) end = names.size();
    std::cout << names.substr(start, end - start) << "\n";
    start = end + 2;
  }
  return 0;
}

int list(const std::string& cmd, const std::string& profile, uint32_t code) {
  TOutlookConnection connection;
  try {
    connection.logon(profile);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-outlook: " << e.what() << "\n";
    return 1;
  }
  if (!connection.MapiSession() || !connection.MapiSession()->active()) {
    std::cerr << "tarvio-outlook: logon to profile [" << profile << "] failed\n";
    return 1;
  }
  std::cout << (cmd == "folders" ? connection.loadAllFolders(code) : connection.loadAllGroups(code)) << "\n";
  return 0;
}

int checkPref(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "tarvio-outlook: cannot read [" << file << "]\n";
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const bool ok = TOutlookConnection::check_pref(ss.str());
  std::cout << (ok ? "true" : "false") << "\n";
  return ok ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  const std::string& cmd = args[0];
  if (cmd == "profiles") {
    if (args.size() != 1) return usage("profiles takes no arguments");
    return profiles();
  }
  if (cmd == "folders" || cmd == "groups") {
    if (args.size() != 3) return usage(cmd + " needs a profile and a folder-type code");
    auto code = parseCode(args[2]);
    if (!code) return usage("[" + args[2] + "] is not a folder-type code");
    return list(cmd, args[1], *code);
  }
  if (cmd == "check-pref") {
    if (args.size() != 2) return usage("check-pref needs a preferences file");
    return checkPref(args[1]);
  }
  return usage("unknown command [" + cmd + "]");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 1 && args[0] == "--root") {
    if (args.size() < 2 || args[1].empty()) return usage("--root needs a folder");
    setenv("TARVIO_MAPI_ROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  // A window of our own receives the connection's log lines; errors are shown.
  TMainDispatcher window;
  window.setHandler(MSG_LOG_APPEND, [](const std::string& line) {
    const TJson j = jsonParseObject(line);
    if (jsonInt(j, "level") >= llError) std::cerr << "tarvio-outlook: " << jsonStr(j, "msg") << "\n";
  });
  window.registerAsMainWindow();
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-outlook: " << e.what() << "\n";
    return 1;
  }
}
