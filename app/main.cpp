// The program's entry point: the application object, the bus wake-up, the
// message box, the main and about windows, the message loop, and an ordered end.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/uSyncRunFactoryReal.h"
#include "core/uGlobalUtils.h"
#include "ui/fAbout.h"
#include "ui/fMain.h"
#include "ui/uMessageBox.h"
#include "ui/uTray.h"
#include "ui/uUiContext.h"
#include "ui/uUiWakeUp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvio-Sync"));
  // Windows are hidden to the tray, not closed: only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  int result = 0;
  {
    TUiWakeUp wakeUp;
    TQtMessageDialog messageDialog;
    TGlobalUtils::setMessageDialog(&messageDialog);

    TQtUrlOpener urlOpener;
    TQtTrayIcon trayIcon;
    TUiContext context;
    context.urlOpener = &urlOpener;
    context.trayIcon = &trayIcon;
    for (int i = 1; i < argc; ++i) context.arguments.emplace_back(argv[i]);
    // Sync runs read the connected phone through the main window's source, set when it is made.
    const auto runFactory = createSyncRunFactoryReal([&context] { return context.connectedDeviceJSON ? context.connectedDeviceJSON() : std::string(); });
    context.runFactory = runFactory.get();

    {
      auto frmMain = std::make_unique<TfrmMain>(context);
      auto frmAbout = std::make_unique<TfrmAbout>();
      frmMain->setAboutWindow(frmAbout.get());
      frmMain->show();
      result = QApplication::exec();
      frmMain->setAboutWindow(nullptr);
      frmAbout.reset();
      frmMain.reset();
    }
    TGlobalUtils::setMessageDialog(nullptr);
  }
  return result;
}
