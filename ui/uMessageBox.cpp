/*
 * Builds a modal message box from a request and runs it. The constructor sets the caption and font
 * and shows the text as plain, unwrapped text. It then adds one button per requested kind, in
 * order, each ending the dialog with its modal result, and marks the default button. showMessage
 * sizes, centres and runs the box and returns the result, which is mrCancel when Escape or the
 * close box ends it.
 */
#include "ui/uMessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/uUiLook.h"

namespace {

const char* captionOf(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return "&Yes";
    case mbNo: return "&No";
    case mbOK: return "OK";
    case mbCancel: return "Cancel";
    case mbAbort: return "&Abort";
    case mbRetry: return "&Retry";
    case mbIgnore: return "&Ignore";
    case mbAll: return "&All";
    case mbNoToAll: return "N&o to All";
    case mbYesToAll: return "Yes to &All";
    case mbHelp: return "&Help";
    case mbClose: return "&Close";
  }
  return "";
}

// CRLF pairs are replaced before lone CRs, so "a\r\nb\rc" becomes "a\nb\nc" and no pair turns into
// two line breaks.
QString toQtText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

}  // namespace

TMessageBox::TMessageBox(const TMessageDialogRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(request.caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  QFont font = uiFontPt(request.fontPointSize);
  if (!request.fontFamily.empty()) {
    QStringList families = font.families();
    // Removing and then prepending puts the requested family first in the fallback list without a
    // duplicate.
    families.removeAll(QString::fromStdString(request.fontFamily));
    families.prepend(QString::fromStdString(request.fontFamily));
    font.setFamilies(families);
  }
  setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(18);
  FText = new QLabel(toQtText(request.text), this);
  FText->setObjectName(QStringLiteral("lbMessage"));
  FText->setTextFormat(Qt::PlainText);
  FText->setWordWrap(false);
  layout->addWidget(FText);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (TMsgDlgBtn kind : request.buttons) {
    auto* b = new QPushButton(QString::fromUtf8(captionOf(kind)), this);
    b->setMinimumWidth(96);
    // With auto-default off, moving focus between buttons does not move the default, so Enter
    // keeps pressing the chosen button.
    b->setAutoDefault(false);
    const int result = modalResultOf(kind);
    connect(b, &QPushButton::clicked, this, [this, result] {
      FModalResult = result;
      done(result);
    });
    // A kind requested twice shows two buttons, but the map keeps only the later one.
    FButtons[kind] = b;
    row->addWidget(b);
  }
  row->addStretch(1);
  layout->addLayout(row);

  // No default is set when the requested default kind has no button.
  if (QPushButton* def = button(request.defaultButton)) {
    def->setDefault(true);
    def->setFocus();
  }
  // The dialog takes its layout's size and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QPushButton* TMessageBox::button(TMsgDlgBtn kind) const {
  auto it = FButtons.find(kind);
  return it == FButtons.end() ? nullptr : it->second;
}

QString TMessageBox::text() const { return FText->text(); }

void TMessageBox::reject() {
  FModalResult = mrCancel;
  QDialog::reject();
}

int TQtMessageDialog::showMessage(const TMessageDialogRequest& request) {
  TMessageBox box(request);
  box.adjustSize();
  centreOnScreen(&box);
  box.exec();
  return box.modalResult();
}
