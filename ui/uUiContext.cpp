/*
 * Hands a URL to the desktop's default handler through Qt.
 */
#include "ui/uUiContext.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

void TQtUrlOpener::openUrl(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}
