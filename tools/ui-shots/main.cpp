// tarvio-ui-shots --out DIR: renders each window with QWidget::grab() to a
// PNG in DIR, under the offscreen platform unless another is chosen.
// Files: main.png, about.png, message-box.png, tray-icons.png, and the
// preferences pages pref-general.png, pref-contacts.png, pref-calendar.png,
// pref-tasks.png, pref-notes.png (from a seeded temporary message store and an
// in-process phone simulator), and one per page of the sync window: sync-load.png, sync-compare.png, sync-review.png,
// sync-commit.png, sync-done.png (every change saved), sync-done-notsaved.png
// (some not saved), sync-done-empty.png, sync-error.png,
// sync-interrupt.png, sync-cancelled.png.
// Home and connection windows: home.png, home-unknown.png and conn-*.png
// (one per connection window page).

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "platform/devices/DeviceTree.h"
#include "platform/devices/JsonDeviceTree.h"

#include "PrefShots.h"
#include "core/uGlobalUtils.h"
#include "ui/fAbout.h"
#include "ui/fConn.h"
#include "ui/fHome.h"
#include "ui/fMain.h"
#include "ui/fSync.h"
#include "ui/uIcons.h"
#include "ui/uMessageBox.h"
#include "ui/uTray.h"
#include "ui/uUiLook.h"
#include "ui/uUiWakeUp.h"

namespace {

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

// A clock whose pauses last until the pausing thread is stopped: the
// connection wizard reports its first step and then waits, so the pages
// shown are only those this tool asks for.
class TParkedClock : public Clock {
 public:
  Steady::time_point now() override { return Steady::time_point{}; }
  Wall::time_point wallNow() override { return Wall::time_point(std::chrono::seconds(1700000000)); }
  bool sleepFor(std::chrono::milliseconds, const std::atomic<bool>* stop = nullptr) override {
    while (!(stop && stop->load())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
};

TAndroidDevice samplePhone(uint16_t vid) {
  TAndroidDevice phone;
  TDeviceInfo_USB usb;
  usb.vid = vid;
  usb.pid = 0x6860;
  phone.setDeviceInfo_USB(usb);
  TDeviceInfo_Service info;
  info.android_deviceid = "0123456789abcdef";
  info.android_version_model = "SM-G973F";
  info.android_version_display = "QP1A.190711.020.G973FXXU3BSKL";
  info.android_version_sdk_int = 29;
  info.battery_level = 85;
  info.battery_voltage = 4100;
  info.storage_blockSize = 4096;
  info.storage_blockCount = 2000000;
  info.storage_used = 1000000;
  phone.setDeviceInfo_Service(info);
  return phone;
}

bool homeShots(TfrmMain& frmMain, const QDir& dir) {
  bool ok = true;
  auto* unknown = new TfrmHome(frmMain);
  ok &= save(grabWindow(*unknown), dir, "home-unknown.png");
  delete unknown;
  auto* home = new TfrmHome(frmMain);
  const TAndroidDevice phone = samplePhone(0x04E8);
  const TDeviceInfo_Service& info = phone.DeviceInfo_Service();
  home->lblModel->setText(QString::fromStdString(info.android_version_model));
  home->lblROMVersion->setText(QString::fromStdString(info.android_version_display));
  home->lblSystemVersion->setText(QString::fromUtf8(androidVersionName(info.android_version_sdk_int).data()));
  home->showDeviceStatus(phone);
  ok &= save(grabWindow(*home), dir, "home.png");
  delete home;
  return ok;
}

bool connShots(TfrmMain& frmMain, const QDir& dir) {
  bool ok = true;
  auto* conn = new TfrmConn(frmMain);
  auto step = [&](int code, uint16_t vid, const char* file) {
    TJson report = TJson::object();
    report["DeviceConnStatus"] = code;
    report["AndroidDeviceList"] = TJson::array();
    report["ConnectedAndroidDevice"] = jsonParseObject(samplePhone(vid).exportAsJSON());
    TGlobalMessages::sendMsg(conn->handle(), WM_CONN_MESSAGE, MSG_CONN_STEP, jsonWrite(report));
    ok &= save(grabWindow(*conn), dir, file);
  };
  for (int code : {0, 3, 7, 10}) step(code, 0x04E8, ("conn-progress-" + std::to_string(code) + ".png").c_str());
  for (int code = 11; code <= 23; ++code) {
    if (code == 15) continue;
    step(code, 0x04E8, ("conn-" + std::to_string(code) + ".png").c_str());
  }
  step(15, 0x18D1, "conn-15-general.png");
  step(15, 0x04E8, "conn-15-vendor.png");
  step(26, 0x04E8, "conn-26.png");
  // As the state manager closes it: the wizard is stopped and handed on.
  TGlobalMessages::sendMsg(conn->handle(), WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, "");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return ok;
}

// A review or result list with every kind and operation code. "Not
// committed" (4) exists only in a result, and only in one that could not
// save everything (notSaved).
std::string operationList(const char* side, bool result, bool notSaved = false) {
  const char* subjects[4][5] = {
      {"Anna Berg", "Carl Dahl", "Eva Fors", "Gustav Hall", "Ida Jansson"},
      {"Dentist", "Team meeting", "Holiday", "Lunch with Carl", "Book club"},
      {"Pay the rent", "Call the garage", "Renew passport", "Water the plants", "Send invoices"},
      {"Shopping list", "Door code 4711", "Gift ideas", "Wi-Fi guest password", "Recipes"}};
  std::string out = "[";
  for (int kind = 0; kind < 4; ++kind) {
    for (int op = 1; op <= 5; ++op) {
      if (op == 4 && !(result && notSaved)) continue;
      if (out.size() > 1) out += ",";
      std::string subject = subjects[kind][op - 1];
      if (side[0] == 'a') subject += " (phone)";
      out += "{\"synctype\":" + std::to_string(kind) + ",\"subject\":\"" + subject + "\",\"operation\":" +
             std::to_string(op) + "}";
    }
  }
  return out + "]";
}

// Sends the sync window a report, as its run does.
void report(TfrmSync& w, win::WPARAM kind, const std::string& text) {
  TGlobalMessages::sendMsg(w.handle(), WM_SYNC_MESSAGE, kind, text);
}

void status(TfrmSync& w, int status, const std::string& data = "null") {
  report(w, MSG_SYNC_STATUS, "{\"SyncStatus\":" + std::to_string(status) + ",\"SyncData\":" + data + "}");
}

void progress(TfrmSync& w, int type, int kind, int side, int count, int max) {
  report(w, MSG_SYNC_PROGRESS,
         "{\"ProgressType\":" + std::to_string(type) + ",\"ProgressData\":{\"synctype\":" + std::to_string(kind) +
             ",\"syncside\":" + std::to_string(side) + ",\"count\":" + std::to_string(count) +
             ",\"max\":" + std::to_string(max) + "}}");
}

// Every page of the sync window, driven by the reports a run sends.
bool syncShots(const TUiContext& mainContext, TfrmMain& frmMain, const QDir& dir) {
  // A fixed time for "Sync finished at" and "Sync cancelled at"; no run behind the window.
  VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1796850600)));
  TUiContext context = mainContext;
  context.clock = &clock;
  context.syncStarter = [](const TSyncRunStart&) { return std::shared_ptr<ISyncRun>(); };
  bool ok = true;
  TfrmSync w(context, frmMain);
  status(w, 0);
  status(w, 1);
  const int loaded[4][2] = {{812, 1000}, {140, 400}, {10, 60}, {0, 25}};
  for (int k = 0; k < 4; ++k) progress(w, 0, k, 0, loaded[k][0], loaded[k][1]);
  ok &= save(grabWindow(w), dir, "sync-load.png");
  status(w, 2);
  ok &= save(grabWindow(w), dir, "sync-compare.png");
  const std::string review =
      "{\"outlook\":" + operationList("outlook", false) + ",\"android\":" + operationList("android", false) + "}";
  status(w, 5, review);
  ok &= save(grabWindow(w), dir, "sync-review.png");
  status(w, 3);
  const int committed[4][2] = {{5, 5}, {3, 4}, {1, 4}, {0, 4}};
  for (int k = 0; k < 4; ++k) {
    progress(w, 1, k, 0, committed[k][0], committed[k][1]);
    progress(w, 1, k, 1, committed[3 - k][0], committed[3 - k][1]);
  }
  ok &= save(grabWindow(w), dir, "sync-commit.png");
  status(w, 4, "{\"outlook\":" + operationList("outlook", true) + ",\"android\":" + operationList("android", true) + "}");
  ok &= save(grabWindow(w), dir, "sync-done.png");
  status(w, 4,
         "{\"outlook\":" + operationList("outlook", true, true) + ",\"android\":" + operationList("android", true, true) +
             "}");
  ok &= save(grabWindow(w), dir, "sync-done-notsaved.png");
  status(w, 4, "{\"outlook\":[],\"android\":[]}");
  ok &= save(grabWindow(w), dir, "sync-done-empty.png");
  status(w, 14);
  ok &= save(grabWindow(w), dir, "sync-error.png");
  status(w, 13);
  ok &= save(grabWindow(w), dir, "sync-interrupt.png");
  status(w, 12);
  ok &= save(grabWindow(w), dir, "sync-cancelled.png");
  w.hide();
  return ok;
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
  TNoTrayIcon tray;
  TUiContext context;
  context.trayIcon = &tray;
  {
    TfrmMain frmMain(context);
    ok &= save(grabWindow(frmMain), dir, "main.png");
    ok &= save(iconSheet(frmMain.trayMain()), dir, "tray-icons.png");
    frmMain.hide();
    ok &= syncShots(context, frmMain, dir);
  }
  {
    // The state windows with a wizard that waits after its first report and
    // an empty device tree.
    TUiWakeUp wakeUp;
    TParkedClock parked;
    TUiContext stateContext;
    stateContext.trayIcon = &tray;
    stateContext.clock = &parked;
    stateContext.deviceTree = devices::makeJsonDeviceTree(dir.filePath(QStringLiteral(".no-devices.json")).toStdString());
    TfrmMain frmMain(stateContext);
    ok &= homeShots(frmMain, dir);
    ok &= connShots(frmMain, dir);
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
  ok &= savePrefShots(tray, [&](QWidget& w, const char* name) { return save(grabWindow(w), dir, name); });
  return ok ? 0 : 1;
}
