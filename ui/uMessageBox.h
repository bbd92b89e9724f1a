#pragma once
// The Qt message box behind TGlobalUtils::MyMessageDlg: no icon, the caption
// as given, the text at 14 pt with CR LF as line breaks, the buttons asked for
// with the default one, centred on the screen. Esc and the close box give mrCancel.

#include <QDialog>
#include <QPushButton>
#include <map>

#include "core/uMessageDialog.h"

class TMessageBox : public QDialog {
  Q_OBJECT
 public:
  explicit TMessageBox(const TMessageDialogRequest& request, QWidget* parent = nullptr);

  // The modal result of the button pressed; mrCancel when closed otherwise.
  int modalResult() const { return FModalResult; }
  // The button of a kind, or nullptr when the box has none.
  QPushButton* button(TMsgDlgBtn kind) const;
  QString text() const;

  void reject() override;

 private:
  std::map<TMsgDlgBtn, QPushButton*> FButtons;
  class QLabel* FText = nullptr;
  int FModalResult = mrCancel;
};

class TQtMessageDialog : public IMessageDialog {
 public:
  int showMessage(const TMessageDialogRequest& request) override;
};
