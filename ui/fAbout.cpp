/*
 * Builds the about dialog in code as a fixed-size vertical column: logo, product name, version and
 * a close button. The constructor ends by calling FormCreate, which fills the version from the
 * build information. showAboutWindow opens the dialog modally. The close button accepts the
 * dialog, which hides it and ends the modal loop.
 */
#include "ui/fAbout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/uGlobalUtils.h"
#include "ui/uIcons.h"
#include "ui/uUiLook.h"

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("    Tarvio-Sync - About"));
  // Only a title and a close box are offered, with no resizing or maximising.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(505, 638);
  setFont(uiFont(19));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 48, 24, 40);
  layout->setSpacing(12);

  auto* imgLogo = new QLabel(this);
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  imgLogo->setPixmap(TIcons::logo(220));
  imgLogo->setAlignment(Qt::AlignCenter);
  layout->addWidget(imgLogo);
  layout->addSpacing(16);

  lbProduct = new QLabel(QStringLiteral("TARVIO-SYNC"), this);
  lbProduct->setObjectName(QStringLiteral("lbProduct"));
  lbProduct->setFont(uiFont(64));
  lbProduct->setAlignment(Qt::AlignCenter);
  layout->addWidget(lbProduct);

  lbVersion = new QLabel(this);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->setFont(uiFont(24));
  lbVersion->setAlignment(Qt::AlignCenter);
  layout->addWidget(lbVersion);
  layout->addStretch(1);

  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  btnClose->setMinimumSize(160, 44);
  // As the default button, Enter triggers the close.
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &TfrmAbout::btnCloseClick);
  layout->addWidget(btnClose, 0, Qt::AlignHCenter);

  // Called last, because it writes into lbVersion, which must exist by then.
  FormCreate();
}

void TfrmAbout::FormCreate() {
  lbVersion->setText(QStringLiteral("Version: %1").arg(QString::fromStdString(TGlobalUtils::getBuildInfoAsString())));
}

void TfrmAbout::showAboutWindow() {
  // exec() blocks, so a second request while the dialog is open only brings it forward instead of
  // nesting another modal loop.
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  // Centred before exec(), which is what shows the dialog.
  centreOnScreen(this);
  exec();
}

// accept() hides the dialog and makes exec() return.
void TfrmAbout::btnCloseClick() { accept(); }
