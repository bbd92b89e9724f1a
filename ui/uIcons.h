#pragma once
// Every picture of the windows and the tray, drawn in code with QPainter:
// no image files, no vendor logos.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <vector>

class TIcons {
 public:
  TIcons() = delete;

  // The tray's three image lists.
  // imgsTrayStatus: 0 the disconnected look, 1 the connected look.
  static std::vector<QIcon> trayStatusList();
  // imgsTraySync: frames of the sync animation.
  static std::vector<QIcon> traySyncFrames();
  // imgsTrayConnect: frames of the connecting animation.
  static std::vector<QIcon> trayConnectFrames();

  // The operation marks of the sync lists: 1 add, 2 update, 3 delete,
  // 4 not committed, 5 ignored deletion; any other code gives an empty picture.
  static QPixmap operationMark(int operation, int size = 16);

  // A generic phone.
  static QPixmap phonePicture(QSize size);
  // A generic picture for a phone account kind: a coloured disc with the
  // kind's first letter, the colour chosen from the kind's name.
  static QPixmap accountPicture(const QString& kind, int size);
  // The product logo.
  static QPixmap logo(int size);
  // The main window's guide: the phone's settings with the build number tapped.
  static QPixmap guidePicture(QSize size);
};
