// The include order of the production folders is checked, not remembered:
// app -> ui -> (phone, outlook) -> sync -> core -> platform -> base. phone/
// never includes outlook/; outlook/ uses of phone/ only the account table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The height of each production folder; an include may only go to a lower one.
const std::map<std::string, int> kLayer = {
    {"base", 0}, {"platform", 1}, {"core", 2}, {"sync", 3},
    {"phone", 4}, {"outlook", 4}, {"ui", 5}, {"app", 6},
};
// Folders of ours that no production unit may include.
const std::vector<std::string> kNeverIncluded = {"tools", "tests", "bench", "fuzz"};
// The one header of phone/ that outlook/ may use.
const std::string kAccountTable = "phone/uGlobalAccount.h";

// The path of a line's #include "...", or "" when the line is none.
std::string quotedInclude(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return {};
  const size_t end = line.find('"', i + 1);
  return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

std::string firstPart(const std::string& path) { return path.substr(0, path.find('/')); }

// Every include of root's production folders that goes against the order, as
// "<file>:<line>: <included>".
std::vector<std::string> wrongIncludes(const fs::path& root) {
  std::vector<std::string> wrong;
  for (const auto& [folder, layer] : kLayer) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc")) continue;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        const std::string included = quotedInclude(line);
        if (included.empty()) continue;
        const std::string target = firstPart(included);
        bool bad = false;
        if (auto it = kLayer.find(target); it != kLayer.end()) {
          bad = it->second > layer || (it->second == layer && target != folder);
          if (folder == "outlook" && included == kAccountTable) bad = false;
        } else {
          bad = std::find(kNeverIncluded.begin(), kNeverIncluded.end(), target) != kNeverIncluded.end();
        }
        if (bad) {
          wrong.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " +
                          included);
        }
      }
    }
  }
  std::sort(wrong.begin(), wrong.end());
  return wrong;
}

fs::path fixtures() { return testsupport::sourceDir() / "tests/base/fixtures/layers"; }

}  // namespace

TEST(IncludeOrder, ProductionFoldersIncludeOnlyDownwards) {
  const fs::path root = testsupport::sourceDir();
  ASSERT_TRUE(fs::is_directory(root / "base")) << root;
  EXPECT_EQ(wrongIncludes(root), std::vector<std::string>{});
}

// A small tree with one allowed include of each kind and one planted wrong
// include of each kind: only the planted ones are reported.
TEST(IncludeOrder, ReportsEachPlantedUpwardInclude) {
  EXPECT_EQ(wrongIncludes(fixtures()), (std::vector<std::string>{
                                           "base/uLow.h:3: core/uMid.h",
                                           "outlook/uOut.cpp:3: phone/uPhoneOnly.h",
                                           "phone/uPhone.cpp:2: outlook/uOut.h",
                                           "platform/win/Deep.cpp:2: tools/helper.h",
                                           "sync/uSync.cpp:2: phone/uPhone.h",
                                       }));
}
