// tarvio-ui-shots --out DIR: renders each window with QWidget::grab() to a
// PNG in DIR, under the offscreen platform unless another is chosen.
// Files: main.png, about.png, message-box.png, tray-icons.png.

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/uGlobalUtils.h"
#include "ui/fAbout.h"
#include "ui/fMain.h"
#include "ui/uIcons.h"
#include "ui/uMessageBox.h"
#include "ui/uTray.h"
#include "ui/uUiLook.h"

namespace {

// A tray host that shows nothing.
class TNoTray : public ITrayIcon {
 public:
  bool isSystemTrayAvailable() const override { return false; }
  void setToolTip(const QString&) override {}
  void setIcon(const QIcon&) override {}
  void setContextMenu(QMenu*) override {}
  void setVisible(bool) override {}
  void showMessage(const QString&, const QString&) override {}
  void setOnActivated(std::function<void()>) override {}
};

bool save(const QPixmap& pm, const QDir& dir, const char* name) {
  const QString path = dir.filePath(QString::fromUtf8(name));
  if (!pm.save(path, "PNG")) {
    std::fprintf(stderr, "tarvio-ui-shots: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  return true;
}

QPixmap grabWindow(QWidget& w) {
  w.show();
  QApplication::processEvents();
  return w.grab();
}

// One row per image list, scaled up so the 32-pixel frames can be judged.
QPixmap iconSheet(TTrayMain& tray) {
  const int cell = 72, icon = 64, label = 190;
  const std::vector<QIcon>* lists[] = {&tray.imgsTrayStatus(), &tray.imgsTraySync(), &tray.imgsTrayConnect()};
  const char* names[] = {"imgsTrayStatus", "imgsTraySync", "imgsTrayConnect", "operation marks 1-5", "logo, phone, accounts"};
  QPixmap sheet(label + cell * 8 + 16, cell * 5 + 16);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  p.setFont(uiFont(16));
  for (int row = 0; row < 5; ++row) {
    const int y = 8 + row * cell;
    p.setPen(Qt::black);
    p.drawText(QRect(8, y, label - 8, cell), Qt::AlignVCenter, QString::fromUtf8(names[row]));
    auto at = [&](int col) { return QPoint(label + col * cell + (cell - icon) / 2, y + (cell - icon) / 2); };
    if (row < 3) {
      const auto& list = *lists[row];
      for (size_t i = 0; i < list.size(); ++i) p.drawPixmap(at(static_cast<int>(i)), list[i].pixmap(32, 32).scaled(icon, icon));
    } else if (row == 3) {
      for (int op = 1; op <= 5; ++op) p.drawPixmap(at(op - 1), TIcons::operationMark(op, icon));
    } else {
      p.drawPixmap(at(0), TIcons::logo(icon));
      p.drawPixmap(at(1), TIcons::phonePicture(QSize(icon, icon)));
      const char* kinds[] = {"Google", "Exchange", "Phone", "SIM", "Local"};
      for (int k = 0; k < 5; ++k) p.drawPixmap(at(2 + k), TIcons::accountPicture(QString::fromUtf8(kinds[k]), icon));
    }
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: tarvio-ui-shots --out DIR\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QDir dir;
  if (!dir.mkpath(QString::fromStdString(out))) {
    std::fprintf(stderr, "tarvio-ui-shots: cannot create %s\n", out.c_str());
    return 1;
  }
  dir.setPath(QString::fromStdString(out));

  bool ok = true;
  TNoTray tray;
  TUiContext context;
  context.trayIcon = &tray;
  {
    TfrmMain frmMain(context);
    ok &= save(grabWindow(frmMain), dir, "main.png");
    ok &= save(iconSheet(frmMain.trayMain()), dir, "tray-icons.png");
    frmMain.hide();
  }
  {
    TfrmAbout frmAbout;
    ok &= save(grabWindow(frmAbout), dir, "about.png");
  }
  {
    TMessageDialogRequest request;
    request.caption = "    Software Update";
    request.text =
        "A new version is available for Tarvio-Sync.\r\n\r\n"
        "Please download and install the latest version from the official website.";
    request.buttons = {mbOK};
    TMessageBox box(request);
    ok &= save(grabWindow(box), dir, "message-box.png");
  }
  return ok ? 0 : 1;
}
