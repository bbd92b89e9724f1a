// tarvio-mapistore --root DIR init PROFILE [--default]
// tarvio-mapistore --root DIR import PROFILE FILE   ("-" reads standard input)
// tarvio-mapistore --root DIR export PROFILE
// tarvio-mapistore --root DIR profiles
// Without --root the store root is $TARVIO_MAPI_ROOT, else
// $XDG_DATA_HOME/tarvio-outlook.

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvio-mapistore [--root DIR] init PROFILE [--default]\n"
    "       tarvio-mapistore [--root DIR] import PROFILE FILE|-\n"
    "       tarvio-mapistore [--root DIR] export PROFILE\n"
    "       tarvio-mapistore [--root DIR] profiles\n";

int usage(const std::string& why) {
  std::cerr << "tarvio-mapistore: " << why << "\n" << kUsage;
  return 2;
}

bool readInput(const std::string& file, std::string& text, std::string& error) {
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read [" + file + "]";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

int run(const std::filesystem::path& root, const std::vector<std::string>& args) {
  mapi::Environment env(root);
  const std::string& cmd = args[0];
  if (cmd == "profiles") {
    if (args.size() != 1) return usage("profiles takes no arguments");
    std::string def = env.defaultProfile();
    for (const auto& name : env.profileNames())
      std::cout << name << (name == def ? "\t(default)" : "") << "\n";
    return 0;
  }
  if (args.size() < 2) return usage(cmd + " needs a profile name");
  const std::string& profile = args[1];
  if (cmd == "init") {
    bool makeDefault = false;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] != "--default") return usage("unknown option [" + args[i] + "]");
      makeDefault = true;
    }
    if (!std::filesystem::exists(root / "outlook.json")) env.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(env, profile, makeDefault);
    std::cerr << "profile [" << profile << "] ready in " << root.string() << "\n";
    return 0;
  }
  if (cmd == "import") {
    if (args.size() != 3) return usage("import needs a profile and a file");
    std::string text, error;
    if (!readInput(args[2], text, error)) {
      std::cerr << "tarvio-mapistore: " << error << "\n";
      return 1;
    }
    TJson description;
    if (!jsonParse(text, description, &error)) {
      std::cerr << "tarvio-mapistore: the description is not JSON: " << error << "\n";
      return 1;
    }
    int n = mapi::importProfile(env, profile, description);
    std::cerr << n << " items imported into [" << profile << "]\n";
    return 0;
  }
  if (cmd == "export") {
    if (args.size() != 2) return usage("export takes only a profile");
    std::cout << jsonWriteIndented(mapi::exportProfile(env, profile)) << "\n";
    return 0;
  }
  return usage("unknown command [" + cmd + "]");
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = mapi::defaultRoot();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root") {
      if (i + 1 >= argc) return usage("--root needs a folder");
      root = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage("no command given");
  try {
    return run(root, args);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-mapistore: error: " << e.what() << "\n";
    return 1;
  }
}
