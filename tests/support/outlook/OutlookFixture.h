#pragma once
// A UI-less main window that keeps the log, plus a temporary message-store
// root with Outlook installed and a default profile "Outlook". Seeds the
// profile from a store description and finds entry ids by store name and
// folder path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/BusFixture.h"
#include "base/uJson.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiProfile.h"
#include "support/TestSupport.h"

class OutlookTest : public MainWindowTest {
 protected:
  testsupport::IsolatedEnv iso;
  mapi::Environment env{iso.mapiRoot()};

  void SetUp() override {
    MainWindowTest::SetUp();
    env.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(env, "Outlook", true);
  }

  void seed(const std::string& description, const std::string& profile = "Outlook") {
    mapi::importProfile(env, profile, TJson::parse(description));
  }

  // The entry id text of a store, or of a folder given by its path below the
  // store's IPM subtree ("Contacts/Family").
  std::string storeId(const std::string& store) const { return storeJson(store)["entryid"].get<std::string>(); }
  std::string folderId(const std::string& store, const std::string& path) const {
    const TJson storeDesc = storeJson(store);
    const TJson* level = &storeDesc["folders"];
    const TJson* found = nullptr;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(start, end - start);
      found = nullptr;
      for (const auto& f : *level)
        if (f["name"] == name) found = &f;
      if (!found) throw std::runtime_error("no folder [" + path + "] in [" + store + "]");
      level = &(*found)["folders"];
      start = end + 1;
    }
    return (*found)["entryid"].get<std::string>();
  }
  // A "_folders" element of the preferences for a folder of a store.
  TJson selected(const std::string& store, const std::string& path) const {
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return {{"folder_name", name},
            {"msgstore_name", store},
            {"msgstore_entryid", storeId(store)},
            {"folder_entryid", folderId(store, path)}};
  }

  // The messages logged with this unit's tag, from position `from` on.
  std::vector<std::string> lines(size_t from = 0, TLogLevel atLeast = llVerbose) const {
    std::vector<std::string> out;
    const auto all = linesOf("uGlobalOutlook");
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].level >= atLeast) out.push_back(all[i].msg);
    return out;
  }
  size_t lineCount() const { return linesOf("uGlobalOutlook").size(); }

  // Points the MAPI configuration at another default mail client.
  void setDefaultMailClient(const std::string& client) {
    const auto file = iso.mapiRoot() / "outlook.json";
    TJson j = TJson::parse(testsupport::readFile(file));
    for (auto& block : j["mapiConfig"]) block["defaultClient"] = client;
    testsupport::writeFile(file, j.dump());
  }

 private:
  TJson storeJson(const std::string& store) const {
    const TJson all = mapi::exportProfile(env, "Outlook");
    for (const auto& s : all["stores"])
      if (s["name"] == store) return s;
    throw std::runtime_error("no store [" + store + "]");
  }
};

// True when text begins with prefix; a readable failure otherwise.
inline ::testing::AssertionResult startsWith(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "[" << text << "] does not begin with [" << prefix << "]";
}
