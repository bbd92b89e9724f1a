/*
 * Implements the shared test helpers on top of POSIX calls and std::filesystem. The isolated
 * environment builds on the temporary folder and on ScopedEnv, and its member order decides setup
 * and teardown. The folder, seed and iteration lookups read TARVIO_ variables and fall back when a
 * variable is unset or empty.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and mkdtemp replaces the six X's in place, so tmpl ends up
  // holding the created path.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvio-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A variable that was unset before leaves old_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

// dir_ is declared before the ScopedEnv members, so its path exists when they are built, and the
// variables are restored before the folder is removed.
IsolatedEnv::IsolatedEnv()
    : data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      mapi_("TARVIO_MAPI_ROOT", (dir_.path() / "mapi").string()) {
  fs::create_directories(dataHome());
  fs::create_directories(runtimeDir());
  // The runtime folder is given owner-only permissions (0700).
  fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_.path() / "config");
}

fs::path buildDir() {
  const char* b = std::getenv("TARVIO_BUILD_DIR");
  if (b && *b) return b;
  // Test executables live in <build>/bin/tests.
  return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

fs::path sourceDir() {
  const char* s = std::getenv("TARVIO_SOURCE_DIR");
  if (s && *s) return s;
  // Configured at build time: __FILE__ may be relative (compiler caches rewrite it).
  return TARVIO_SOURCE_DIR_DEFAULT;
}

fs::path binDir() { return buildDir() / "bin"; }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

uint32_t testSeedOr(uint32_t fallback) {
  const char* s = std::getenv("TARVIO_TEST_SEED");
  // Text with no leading digits gives seed 0, not the fallback.
  return s && *s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : fallback;
}

int testIterationsOr(int fallback) {
  const char* s = std::getenv("TARVIO_TEST_ITERATIONS");
  const int n = s && *s ? std::atoi(s) : 0;
  // "0", negative numbers and text fall back.
  return n > 0 ? n : fallback;
}

}  // namespace testsupport
