// tarvio-outlook as a child process on a store seeded by tarvio-mapistore:
// profiles, folder and category lists, the preference check, bad arguments.

#include <gtest/gtest.h>

#include "core/uJson.h"
#include "support/TestSupport.h"
#include "tools/ChildRun.h"

namespace {

using testsupport::runChild;

constexpr const char* kSeed = R"({"stores":[
 {"default":true,"folders":[{"name":"Contacts","folders":[{"name":"Family","class":"IPF.Contact"}],
   "items":[{"class":"IPM.Contact","props":{"PR_SURNAME":"a","PublicStrings:Keywords":["Work","Family"]}},
            {"class":"IPM.Contact","props":{"PR_SURNAME":"b","PublicStrings:Keywords":["Family","Club"]}}]}]},
 {"name":"Archive","folders":[{"name":"Contacts","folders":[{"name":"Old","class":"IPF.Contact"}]}]}]})";

class OutlookTool : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  std::string root = (tmp.path() / "root").string();

  void SetUp() override {
    ASSERT_EQ(mapistore({"init", "Outlook", "--default"}).exitCode, 0);
    ASSERT_EQ(mapistore({"init", "Work"}).exitCode, 0);
    testsupport::writeFile(tmp.path() / "seed.json", kSeed);
    auto r = mapistore({"import", "Outlook", (tmp.path() / "seed.json").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }

  testsupport::ChildRun mapistore(std::vector<std::string> args) { return run("tarvio-mapistore", args); }
  testsupport::ChildRun outlook(std::vector<std::string> args) { return run("tarvio-outlook", args); }

  testsupport::ChildRun run(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(testsupport::binDir() / exe).string(), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, 60000);
  }

  std::string prefFile(const std::string& text) {
    const auto p = tmp.path() / "pref.json";
    testsupport::writeFile(p, text);
    return p.string();
  }
};

TEST_F(OutlookTool, ListsProfilesFoldersAndCategories) {
  auto profiles = outlook({"profiles"});
  EXPECT_EQ(profiles.exitCode, 0);
  EXPECT_EQ(profiles.out, "Outlook\nWork\n");

  auto folders = outlook({"folders", "Outlook", "0x200"});
  ASSERT_EQ(folders.exitCode, 0) << folders.out;
  TJson list;
  ASSERT_TRUE(jsonParse(folders.out, list)) << folders.out;
  EXPECT_EQ(list["default"]["msgstore_name"], "Personal Folders");
  EXPECT_EQ(list["default"]["folder_name"], "Contacts");
  std::vector<std::string> names;
  for (const auto& f : list["list"]) names.push_back(f["msgstore_name"].get<std::string>() + "/" +
                                                     f["folder_name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Personal Folders/Family", "Archive/Contacts", "Archive/Old"}));
  EXPECT_EQ(outlook({"folders", "Outlook", "512"}).out, folders.out);

  auto groups = outlook({"groups", "Outlook", "512"});
  EXPECT_EQ(groups.exitCode, 0);
  EXPECT_EQ(groups.out, "[\"Work\",\"Family\",\"Club\"]\n");
  EXPECT_EQ(outlook({"groups", "Work", "0x400"}).out, "[]\n");
}

TEST_F(OutlookTool, ChecksAPhonesPreferences) {
  auto good = outlook({"check-pref", prefFile(R"({"general_profile":"Outlook","contact_method":0})")});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.out, "true\n");

  for (const char* bad : {R"({"general_profile":"Nope"})", R"({"general_profile":""})", "not json"}) {
    auto r = outlook({"check-pref", prefFile(bad)});
    EXPECT_EQ(r.exitCode, 1) << bad;
    EXPECT_TRUE(r.out.size() >= 6 && r.out.substr(r.out.size() - 6) == "false\n") << r.out;
  }
}

TEST_F(OutlookTool, BadArgumentsGiveUsageAndExitCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"profiles", "extra"},
      {"folders", "Outlook"},
      {"folders", "Outlook", "0x"},
      {"groups", "Outlook", "12ab"},
      {"groups", "Outlook", "0x1FFFFFFFF"},
      {"check-pref"},
  };
  for (const auto& args : cases) {
    auto r = outlook(args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << r.out;
    EXPECT_NE(r.out.find("usage: tarvio-outlook"), std::string::npos) << r.out;
  }
  auto missing = outlook({"check-pref", (tmp.path() / "none.json").string()});
  EXPECT_EQ(missing.exitCode, 2);
  auto logon = outlook({"folders", "Nope", "512"});
  EXPECT_EQ(logon.exitCode, 1);
  EXPECT_NE(logon.out.find("logon to profile [Nope] failed"), std::string::npos) << logon.out;
}

}  // namespace
