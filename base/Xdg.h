#pragma once
// The XDG base-directory rule, in one place: a folder variable counts only
// when it is set to an absolute path; otherwise the default under the home
// folder applies.

#include <string>

namespace base {

// The value of the environment variable name when it is an absolute path, else "".
std::string absoluteEnv(const char* name);
// $HOME when absolute, else the home folder of the user database; "" when neither is known.
std::string homeFolder();
// $XDG_DATA_HOME, else <home>/.local/share; "" when there is no home folder. No trailing slash.
std::string xdgDataHome();
// $XDG_CONFIG_HOME, else <home>/.config; "" when there is no home folder.
std::string xdgConfigHome();

}  // namespace base
