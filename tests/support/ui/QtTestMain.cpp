// The UI tests' main: one QApplication for all tests, offscreen unless the
// platform is chosen (test discovery runs this too).

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <cstdlib>

namespace {

// The offscreen platform warns about every window operation it cannot do
// (raise, size hints); those lines carry nothing for these tests.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  if (type == QtWarningMsg && (msg.startsWith(QStringLiteral("This plugin does not support")) ||
                               msg.contains(QStringLiteral("systemTrayWindowChanged"))))
    return;
  qt_message_output(type, context, msg);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietHandler);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
