#pragma once
// A temporary message-store root with Outlook installed and one default
// profile "Outlook" holding the standard folder tree.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "support/TestSupport.h"

class MapiProfileTest : public ::testing::Test {
 protected:
  testsupport::IsolatedEnv iso;
  mapi::Environment env{iso.mapiRoot()};

  void SetUp() override {
    env.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(env, "Outlook", true);
  }

  std::unique_ptr<mapi::Session> logon(const std::string& profile = "Outlook") {
    auto s = std::make_unique<mapi::Session>(iso.mapiRoot());
    s->logonInfo().profileName = profile;
    s->logon();
    return s;
  }
};
