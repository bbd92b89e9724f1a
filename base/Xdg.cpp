/*
 * Resolves the home, data and config folders: an absolute environment variable wins, the user
 * database supplies the home folder when HOME does not, and the XDG folders fall back to fixed
 * suffixes under that home.
 */
#include "base/Xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace base {

std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return std::string();
}

std::string homeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when the user has no entry; a relative pw_dir is refused
  // like a relative HOME.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

namespace {
std::string xdgFolder(const char* name, const char* underHome) {
  std::string folder = absoluteEnv(name);
  if (!folder.empty()) return folder;
  const std::string home = homeFolder();
  // underHome starts with a slash, so a home of /h gives /h/.config.
  return home.empty() ? std::string() : home + underHome;
}
}  // namespace

std::string xdgDataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string xdgConfigHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

}  // namespace base
