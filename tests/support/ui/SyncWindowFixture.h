#pragma once
// The sync window under test: the main window of UiFixture.h, reports sent to
// the sync window from a thread through the bus, and the tray's looks.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "support/ui/UiFixture.h"
#include "ui/fSync.h"
#include "ui/uIcons.h"

// A run that starts nothing and counts the window's decisions.
class FakeRun : public ISyncRun {
 public:
  std::atomic<int> saves{0}, cancels{0};
  void save() override { ++saves; }
  void cancel() override { ++cancels; }
  bool finished() const override { return true; }
  void join() override {}
};

enum class Look { Progress, Still1 };  // the sync animation; image 1 of imgsTrayStatus

class SyncWindowFixture : public MainFixture {
 protected:
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& w : windows) delete w.data();
    MainFixture::TearDown();
  }

  // A sync window whose run starts nothing.
  TfrmSync* openWindow() {
    context.syncStarter = [this](const TSyncRunStart& start) {
      EXPECT_NE(start.UIHandle, 0u);
      runs.push_back(std::make_shared<FakeRun>());
      return runs.back();
    };
    auto* w = new TfrmSync(context, *main);
    windows.emplace_back(w);
    return w;
  }

  // A report of the run, sent from a thread through the bus.
  win::LRESULT send(TfrmSync* w, win::WPARAM kind, const std::string& text) {
    std::atomic<bool> done{false};
    win::LRESULT answer = -1;
    const win::HWND h = w->handle();
    std::thread t([&] {
      answer = TGlobalMessages::sendMsg(h, WM_SYNC_MESSAGE, kind, text);
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    t.join();
    return answer;
  }
  win::LRESULT status(TfrmSync* w, int s, const std::string& data = "null") {
    return send(w, MSG_SYNC_STATUS, R"({"SyncStatus":)" + std::to_string(s) + R"(,"SyncData":)" + data + "}");
  }
  win::LRESULT progress(TfrmSync* w, int type, int kind, int side, int64_t count, int64_t max) {
    return send(w, MSG_SYNC_PROGRESS,
                R"({"ProgressType":)" + std::to_string(type) + R"(,"ProgressData":{"synctype":)" +
                    std::to_string(kind) + R"(,"syncside":)" + std::to_string(side) + R"(,"count":)" +
                    std::to_string(count) + R"(,"max":)" + std::to_string(max) + "}}");
  }

  Look look() {
    TTrayMain& t = main->trayMain();
    if (t.icons() == TTrayList::Sync && t.animate()) return Look::Progress;
    EXPECT_EQ(t.icons(), TTrayList::Status);
    EXPECT_EQ(t.iconIndex(), 1);
    EXPECT_FALSE(t.animate());
    return Look::Still1;
  }

  // The subjects and operations of a list, one text per visible group:
  // "Contacts: a(1) b(3)".
  static std::vector<std::string> listed(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
      QTreeWidgetItem* group = list->topLevelItem(g);
      if (group->isHidden()) continue;
      std::string line = group->text(0).toStdString() + ":";
      for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* item = group->child(i);
        line += " " + item->text(0).toStdString() + "(" + std::to_string(item->data(0, Qt::UserRole).toInt()) + ")";
      }
      out.push_back(line);
    }
    return out;
  }

  static bool sameIcon(const QIcon& icon, int operation) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
           TIcons::operationMark(operation, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  }

  std::vector<std::shared_ptr<FakeRun>> runs;
  std::vector<QPointer<TfrmSync>> windows;
};
