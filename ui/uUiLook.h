#pragma once
// The windows' common look. The typeface: "Segoe UI Light" where it exists, else the light
// cut of DejaVu Sans that Debian ships.

#include <QFont>

class QWidget;

// The light face at a size in pixels (the windows' sizes are given in pixels).
QFont uiFont(int pixelSize);
// The light face at a size in points (the message box).
QFont uiFontPt(int pointSize);

// Moves a top-level window to the centre of its screen.
void centreOnScreen(QWidget* w);
