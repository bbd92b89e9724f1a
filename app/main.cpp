// The program's entry point, built twice (TarvioSync64, TarvioSync32):
// the instance locks, the hand-over to a running instance, the Outlook check,
// the application object with the main and about windows, the activation
// server, the message loop, and an ordered end. Every path ends with exit code 0.

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/uSyncRunFactoryReal.h"
#include "base/MemoryPolicy.h"
#include "core/uGlobalInit.h"
#include "core/uGlobalUtils.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/win/WinMessages.h"
#include "ui/fAbout.h"
#include "ui/fMain.h"
#include "ui/uMessageBox.h"
#include "ui/uTray.h"
#include "ui/uUiContext.h"
#include "ui/uUiWakeUp.h"

#ifndef TARVIO_BUILD_BITS
#error "TARVIO_BUILD_BITS (64 or 32) names the build"
#endif

namespace {

#if TARVIO_BUILD_BITS == 32
const TBuildIdentity& kBuild = kBuildTarvioSync32;
#else
const TBuildIdentity& kBuild = kBuildTarvioSync64;
#endif

// The program's look, "TarvioSync": Qt's Fusion style under that name. When it
// cannot be made the default look stays.
void applyStyle() {
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
    style->setObjectName(QStringLiteral("TarvioSync"));
    QApplication::setStyle(style);
  } else {
    qWarning("The style \"TarvioSync\" cannot be applied; the default look stays.");
  }
}

int runProgram(const TGlobalInit& init, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  QApplication app(argc, argv);
  // Windows are hidden to the tray, not closed: only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  TUiWakeUp wakeUp;
  TQtMessageDialog messageDialog;
  TGlobalUtils::setMessageDialog(&messageDialog);

  if (init.checkOutlook(args, messageDialog)) {
    QApplication::setApplicationName(QStringLiteral("Tarvio-Sync"));
    applyStyle();

    TQtUrlOpener urlOpener;
    TQtTrayIcon trayIcon;
    TUiContext context;
    context.urlOpener = &urlOpener;
    context.trayIcon = &trayIcon;
    context.arguments = args;
    context.buildBitness = init.build().bitness;
    context.outlookCheck = [](const std::string& prefs) { return TOutlookConnection::check_pref(prefs); };
    // Sync runs read the connected phone through the main window's source, set when it is made.
    const auto runFactory = createSyncRunFactoryReal([&context] { return context.connectedDeviceJSON ? context.connectedDeviceJSON() : std::string(); });
    context.runFactory = runFactory.get();

    auto frmMain = std::make_unique<TfrmMain>(context);
    auto frmAbout = std::make_unique<TfrmAbout>();
    frmMain->setAboutWindow(frmAbout.get());
    // Later instances ask through the application window to show the program.
    auto activation = init.serveActivation(frmMain->appWindow());
    frmMain->show();
    QApplication::exec();

    // Requests still waiting, and any that arrive now, are answered at once,
    // so the server's thread can end before the windows go.
    win::closeWindow(frmMain->appWindow(), 0);
    activation.reset();
    frmMain->setAboutWindow(nullptr);
    frmAbout.reset();
    frmMain.reset();
  }
  TGlobalUtils::setMessageDialog(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: the arenas are chosen as threads first allocate.
  applyMemoryPolicy();
  // The locks come first: a later instance needs no display, it only asks
  // the running one to show itself and ends.
  TGlobalInit init(kBuild);
  if (!init.isFirstInstance()) {
    // Whoever started this copy (a terminal, scripts/run) learns why it ends at once.
    if (init.activateRunningInstance())
      std::fputs("Tarvio-Sync is already running: the running copy was brought to the front.\n", stderr);
    return 0;
  }
  runProgram(init, argc, argv);
  return 0;
}
