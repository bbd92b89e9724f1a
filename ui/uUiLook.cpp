/*
 * Builds the windows' light font at a pixel or point size, and centres top-level windows on the
 * available area of their screen.
 */
#include "ui/uUiLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace {

QFont lightFace() {
  QFont f;
  f.setFamilies({QStringLiteral("Segoe UI Light"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  // Segoe UI Light is light by itself; the weight picks DejaVu Sans ExtraLight.
  f.setWeight(QFont::ExtraLight);
  return f;
}

}  // namespace

QFont uiFont(int pixelSize) {
  QFont f = lightFace();
  f.setPixelSize(pixelSize);
  return f;
}

QFont uiFontPt(int pointSize) {
  QFont f = lightFace();
  f.setPointSize(pointSize);
  return f;
}

void centreOnScreen(QWidget* w) {
  // A window without a screen falls back to the primary one; with no screen at all, the window
  // stays where it is.
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = w->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  w->move(frame.topLeft());
}
