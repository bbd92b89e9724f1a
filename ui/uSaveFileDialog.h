#pragma once
// The Qt save-file dialog behind core's ISaveFileDialog (the log export).

#include <QStringList>
#include <string>

#include "core/uSaveDialog.h"

class QWidget;

class TQtSaveFileDialog : public ISaveFileDialog {
 public:
  explicit TQtSaveFileDialog(QWidget* parent = nullptr) : FParent(parent) {}

  // A modal save dialog with the request's title, filter, default extension
  // and offered name in its initial folder. Throws when the initial folder is
  // given but is not an existing folder, so the caller can try another.
  bool execute(const TSaveDialogRequest& request, std::string& fileName) override;

 private:
  QWidget* FParent;
};

// "Log files (*.log)|*.log|All (*)|*" -> {"Log files (*.log)", "All (*)"}: Qt's
// name filters, each a description followed by its patterns in parentheses.
QStringList qtNameFilters(const std::string& filter);
