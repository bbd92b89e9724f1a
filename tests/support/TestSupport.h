#pragma once
// Helpers shared by the test folders: temporary folders, scoped environment
// variables, and the per-test isolation of data folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable; restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points XDG_DATA_HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and TARVIO_MAPI_ROOT at
// folders inside its own temporary folder, so tests can run in parallel.
class IsolatedEnv {
 public:
  IsolatedEnv();
  const TempDir& dir() const { return dir_; }
  std::filesystem::path dataHome() const { return dir_.path() / "data"; }
  std::filesystem::path runtimeDir() const { return dir_.path() / "runtime"; }
  std::filesystem::path mapiRoot() const { return dir_.path() / "mapi"; }

 private:
  TempDir dir_;
  ScopedEnv data_, runtime_, config_, mapi_;
};

// The build folder (for executables in bin/) and the source folder.
std::filesystem::path buildDir();
std::filesystem::path sourceDir();
std::filesystem::path binDir();

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

// The seed and the number of records of a seeded property test: the
// fallback unless TARVIO_TEST_SEED or TARVIO_TEST_ITERATIONS names another,
// so a failure can be replayed and a run made longer on demand.
uint32_t testSeedOr(uint32_t fallback);
int testIterationsOr(int fallback);

}  // namespace testsupport
