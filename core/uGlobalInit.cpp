#include "core/uGlobalInit.h"

#include <filesystem>

#include "core/uGlobalMessages.h"
#include "core/uGlobalUtils.h"
#include "core/uMainLogManager.h"
#include "platform/mapi/MapiEnv.h"

const char* const kNoOutlookText =
    "Please ensure Microsoft Outlook is installed, and set as your default email program\r\n"
    "1. Launch Outlook, click Tools->Options, in the [Other] tab, check if "
    "\"Make Outlook the default program for E-mail, Contacts, and Calendar\" is checked.\r\n"
    "2. Launch Internet Explorer, click Tools->Internet Options, click the [Programs] tab, "
    "set [Outlook] as the default E-mail program.";

namespace {

// The running instance answers once its window has shown itself.
constexpr std::chrono::seconds kActivationWait{10};
constexpr std::chrono::milliseconds kPauseBeforeFirstWindow{500};

}  // namespace

TGlobalInit::TGlobalInit(const TBuildIdentity& build)
    : FBuild(build),
      FInstallerLock(kInstallerLockName, win::NamedLock::Mode::Shared),
      FInstanceLock(build.instanceLockName, win::NamedLock::Mode::Exclusive) {}

TGlobalInit::~TGlobalInit() {
  FInstanceLock.release();
  FInstallerLock.release();
}

bool TGlobalInit::isFirstInstance() const { return FInstanceLock.held(); }

bool TGlobalInit::activateRunningInstance() const {
  // No answer (no instance, another user's socket, a hung instance) ends this
  // process all the same.
  return win::sendToWindow(kActivationWindowClass, kActivationWindowTitle, WM_SHOW_MAIN, 0, 0, kActivationWait) ==
         win::SendResult::Answered;
}

std::unique_ptr<win::ActivationServer> TGlobalInit::serveActivation(win::HWND showWindow) const {
  auto server = std::make_unique<win::ActivationServer>(
      kActivationWindowClass, kActivationWindowTitle,
      [showWindow](std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
        // Another process must never hand the window a pointer or a bus kind.
        if (msg != WM_SHOW_MAIN || wParam != 0 || lParam != 0) return 0;
        return win::sendMessage(showWindow, WM_SHOW_MAIN, 0, 0);
      });
  // A later start then cannot bring this instance to the front; say why.
  if (!server->listening()) TMainLogManager::e("uGlobalInit", "serveActivation: " + server->error());
  return server;
}

bool TGlobalInit::checkOutlook(const std::vector<std::string>& args, IMessageDialog& dialog, Clock& clock) const {
  return checkOutlook(args, dialog, clock, TGlobalUtils::getWorkingPath());
}

bool TGlobalInit::checkOutlook(const std::vector<std::string>& args, IMessageDialog& dialog, Clock& clock,
                               const std::string& programFolder) const {
  const mapi::OutlookInfo info = mapi::Environment().outlookInfo();
  if (!info.installed) {
    TMessageDialogRequest box;
    box.caption = kNoOutlookCaption;
    box.text = kNoOutlookText;
    box.buttons = {mbOK};
    box.defaultButton = mbOK;
    try {
      dialog.showMessage(box);
    } catch (...) {
      // The program ends either way.
    }
    return false;
  }
  if (info.bitness == FBuild.bitness) {
    clock.sleepFor(kPauseBeforeFirstWindow);
    return true;
  }
  // The other build is started by its full path in our own folder: a bare
  // name would run whatever file of that name the search path holds.
  if (!programFolder.empty()) {
    std::vector<std::string> params;
    if (!args.empty() && args[0] == "-m") params.push_back("-m");
    const std::string sibling = (std::filesystem::path(programFolder) / FBuild.siblingFileName).string();
    TGlobalUtils::executeAndReturn(sibling, params);
  }
  return false;
}
