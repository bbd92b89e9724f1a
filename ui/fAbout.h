#pragma once
// The about window: product name, logo and version. Created once at start,
// shown modally from the tray menu's "&About" and hidden again by "&Close",
// Esc, Enter or the close box.

#include <QDialog>

class QLabel;
class QPushButton;

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  // Brings a visible window to the front; otherwise shows it modally and
  // returns once it is closed.
  void showAboutWindow();

  QLabel* lbProduct = nullptr;
  QLabel* lbVersion = nullptr;
  QPushButton* btnClose = nullptr;

 private:
  void FormCreate();
  void btnCloseClick();
};
