// The Qt save dialog of "Export logs ...": the request shown as asked, the
// chosen path given back, and the filters in Qt's form.

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <functional>

#include "support/ui/UiFixture.h"
#include "ui/uSaveFileDialog.h"

namespace {

// Runs `onShown` on the modal save dialog once it is up.
void whenDialogShown(std::function<void(QFileDialog&)> onShown) {
  QTimer::singleShot(0, [onShown] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    onShown(*dialog);
  });
}

TEST(QtSaveFileDialog, ShowsTheRequestAndGivesTheChosenPath) {
  testsupport::TempDir folder;
  TSaveDialogRequest request;
  request.title = "Export log file";
  request.defaultExt = "log";
  request.fileName = "Tarvio_Sync_20150303.log";
  request.filter = "Log files (*.log)|*.log";
  request.initialDir = folder.str();

  QString title, suffix;
  QStringList filters;
  whenDialogShown([&](QFileDialog& d) {
    title = d.windowTitle();
    suffix = d.defaultSuffix();
    filters = d.nameFilters();
    QMetaObject::invokeMethod(&d, "accept");
  });
  TQtSaveFileDialog dialog;
  std::string chosen;
  ASSERT_TRUE(dialog.execute(request, chosen));
  EXPECT_EQ(chosen, (folder / "Tarvio_Sync_20150303.log").string());
  EXPECT_EQ(title, QStringLiteral("Export log file"));
  EXPECT_EQ(suffix, QStringLiteral("log"));
  EXPECT_EQ(filters, QStringList{QStringLiteral("Log files (*.log)")});

  whenDialogShown([](QFileDialog& d) { d.reject(); });
  chosen.clear();
  EXPECT_FALSE(dialog.execute(request, chosen));
  EXPECT_EQ(chosen, "");

  // A folder that is not there cannot be shown: the caller tries another.
  request.initialDir = (folder / "missing").string();
  EXPECT_THROW(dialog.execute(request, chosen), std::runtime_error);
}

TEST(QtSaveFileDialog, FiltersBecomeQtNameFilters) {
  EXPECT_EQ(qtNameFilters("Log files (*.log)|*.log|All files|*.*"),
            (QStringList{QStringLiteral("Log files (*.log)"), QStringLiteral("All files (*.*)")}));
  EXPECT_EQ(qtNameFilters(""), QStringList{});
}

}  // namespace
