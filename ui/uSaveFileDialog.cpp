/*
 * Turns a core save request into a modal Qt save dialog. qtNameFilters rewrites the pipe-separated
 * filter into Qt name filters. execute checks the initial folder, sets up the dialog and hands
 * back the chosen path with native separators.
 */
#include "ui/uSaveFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <stdexcept>

QStringList qtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList out;
  // Parts are read two at a time. A trailing description with no patterns after it is dropped, so
  // "Log|*.log|Odd" gives one filter.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    // Qt reads the patterns from the parentheses; add them when the description lacks them.
    QString patterns = parts[i + 1].trimmed();
    // Qt separates patterns by spaces, so "*.txt;*.log" becomes "*.txt *.log".
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << (description.contains(QLatin1Char('(')) ? description : description + " (" + patterns + ")");
  }
  return out;
}

bool TQtSaveFileDialog::execute(const TSaveDialogRequest& request, std::string& fileName) {
  // An empty folder skips both the check and setDirectory, leaving the dialog's own starting
  // folder.
  const QString folder = QString::fromStdString(request.initialDir);
  if (!folder.isEmpty() && !QFileInfo(folder).isDir())
    throw std::runtime_error("the folder [" + request.initialDir + "] does not exist");

  QFileDialog dialog(FParent, QString::fromStdString(request.title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
  const QStringList filters = qtNameFilters(request.filter);
  // An empty list is not passed on, so a filter without a single pair leaves the dialog's own
  // filters.
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  dialog.selectFile(QString::fromStdString(request.fileName));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  // Accepted with no file selected counts as cancelled, and fileName stays untouched.
  if (chosen.isEmpty()) return false;
  fileName = QDir::toNativeSeparators(chosen.front()).toStdString();
  return true;
}
