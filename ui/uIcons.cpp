/*
 * Draws every tray icon and window picture at run time with QPainter on transparent pixmaps, so
 * nothing is loaded from files. blank gives the empty canvas, and drawPhone and drawSyncArrows are
 * shapes shared by the tray frames, the logo and the phone picture. trayBase paints the 32-pixel
 * phone that every tray icon starts from, with an optional corner badge that the status looks mark
 * with a cross or a tick. Each of the two animations is kFrames icons: the sync one turns its
 * arrows step by step, and the connecting one cycles through four phases. The only state is the
 * constants and the function-local tables.
 */
#include "ui/uIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include "ui/uUiLook.h"

namespace {

// Side of every tray pixmap in pixels; trayBase's phone rectangle (7,1,18,30) and the badge at
// (24,24) are placed for this size.
constexpr int kTraySize = 32;
// Frames per animation. The sync arrows turn 360/8 = 45 degrees per frame, so frame 3 is turned by
// -135; the connecting animation plays its four phases twice in eight frames.
constexpr int kFrames = 8;

const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kGrey(0x8a, 0x8f, 0x98);
const QColor kRed(0xd6, 0x3a, 0x3a);
const QColor kOrange(0xf0, 0x8c, 0x1a);
const QColor kDark(0x33, 0x37, 0x3d);

// A fully transparent w by h canvas, so only what is painted shows; a new QPixmap's contents are
// otherwise undefined.
QPixmap blank(int w, int h) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  return pm;
}

// A phone body filling rect: rounded case, screen, speaker slot and button.
void drawPhone(QPainter& p, const QRectF& r, const QColor& body, const QColor& screen) {
  // All sizes are fractions of r, so the same shape serves the 18 by 30 tray phone and the logo's
  // small phone: corner radius 16% of the width, screen inset 10% at the sides and spanning 12% to
  // 84% of the height, slot and button in a lighter screen colour.
  const qreal radius = r.width() * 0.16;
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(r, radius, radius);
  const qreal mx = r.width() * 0.1;
  const QRectF scr(r.left() + mx, r.top() + r.height() * 0.12, r.width() - 2 * mx, r.height() * 0.72);
  p.setBrush(screen);
  p.drawRect(scr);
  p.setBrush(screen.lighter(130));
  const qreal slotW = r.width() * 0.3;
  p.drawRoundedRect(QRectF(r.center().x() - slotW / 2, r.top() + r.height() * 0.05, slotW, r.height() * 0.025), 1, 1);
  const qreal btn = r.width() * 0.12;
  p.drawEllipse(QPointF(r.center().x(), r.bottom() - r.height() * 0.07), btn / 2, btn / 2);
}

// Two arrows chasing each other round a circle, turned by angle degrees.
void drawSyncArrows(QPainter& p, const QPointF& c, qreal radius, qreal angle, const QColor& color, qreal width) {
  // save and restore bracket the translate and rotate so the caller's painter, as in logo, keeps
  // its own transform afterwards.
  p.save();
  p.translate(c);
  p.rotate(angle);
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF box(-radius, -radius, 2 * radius, 2 * radius);
  // Two arcs of 130 degrees starting at 20 and 200 degrees leave two 50-degree gaps; drawArc
  // counts in sixteenths of a degree, hence the factor 16.
  for (int half = 0; half < 2; ++half) {
    const int start = half * 180 + 20;
    p.drawArc(box, start * 16, 130 * 16);
    const qreal end = qDegreesToRadians(static_cast<qreal>(start + 130));
    // The arc's end point. Qt's y axis points down, so the sine is negated to match drawArc's
    // counter-clockwise angles; for half 0 the end is at 150 degrees.
    const QPointF tip(radius * qCos(end), -radius * qSin(end));
    // Arrow head pointing along the direction of travel (counter-clockwise).
    const QPointF dir(-qSin(end), -qCos(end));
    // Radial unit vector at the tip. The head is a triangle whose apex lies h ahead along dir and
    // whose base spans h on either side along this normal, with h = 1.6 times the stroke width.
    const QPointF normal(qCos(end), -qSin(end));
    const qreal h = width * 1.6;
    QPolygonF head;
    head << tip + dir * h << tip + normal * h << tip - normal * h;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
  }
  p.restore();
}

// An invalid colour, such as the QColor() the animation frames pass, leaves out the badge; a valid
// one puts a white-rimmed disc of radius 6.5 in the lower-right corner, over the phone.
QPixmap trayBase(const QColor& badge) {
  QPixmap pm = blank(kTraySize, kTraySize);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  drawPhone(p, QRectF(7, 1, 18, 30), kDark, QColor(0xdf, 0xe8, 0xf2));
  if (badge.isValid()) {
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(badge);
    p.drawEllipse(QPointF(24, 24), 6.5, 6.5);
  }
  return pm;
}

// Grey badge with a white cross from 21.5 to 26.5 on both axes, which stays inside the badge disc
// centred at 24.
QIcon trayDisconnected() {
  QPixmap pm = trayBase(kGrey);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(21.5, 21.5), QPointF(26.5, 26.5));
  p.drawLine(QPointF(26.5, 21.5), QPointF(21.5, 26.5));
  return QIcon(pm);
}

QIcon trayConnected() {
  QPixmap pm = trayBase(kGreen);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPolygonF tick;
  tick << QPointF(21, 24) << QPointF(23.5, 26.5) << QPointF(27.5, 21.5);
  p.drawPolyline(tick);
  return QIcon(pm);
}

}  // namespace

// The order gives index 0 to the disconnected look and 1 to the connected look.
std::vector<QIcon> TIcons::trayStatusList() { return {trayDisconnected(), trayConnected()}; }

std::vector<QIcon> TIcons::traySyncFrames() {
  std::vector<QIcon> frames;
  for (int i = 0; i < kFrames; ++i) {
    // No badge here: a blue disc of radius 11 covers the phone's middle, and the white arrows sit
    // on it.
    QPixmap pm = trayBase(QColor());
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(16, 16), 11, 11);
    // A negative angle turns the painter counter-clockwise, the way the arrow heads point, so
    // played in order the arrows seem to travel forward.
    drawSyncArrows(p, QPointF(16, 16), 7, -i * (360.0 / kFrames), Qt::white, 2.2);
    frames.emplace_back(pm);
  }
  return frames;
}

std::vector<QIcon> TIcons::trayConnectFrames() {
  std::vector<QIcon> frames;
  for (int i = 0; i < kFrames; ++i) {
    QPixmap pm = trayBase(QColor());
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Three dots on the screen light up one after the other.
    for (int d = 0; d < 3; ++d) {
      // The phase is i % 4: phase 0 lights no dot, 1 the first, 2 the first two and 3 all three;
      // frames 4 to 7 repeat frames 0 to 3.
      const bool lit = d <= (i % 4) - 1;
      p.setPen(Qt::NoPen);
      p.setBrush(lit ? kOrange : kGrey.lighter(140));
      p.drawEllipse(QPointF(11.5 + d * 4.5, 16), 1.8, 1.8);
    }
    // A ring that grows from the phone's corner.
    const qreal r = 2 + (i % 4) * 1.6;
    p.setPen(QPen(kOrange, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(24, 24), r, r);
    frames.emplace_back(pm);
  }
  return frames;
}

QPixmap TIcons::operationMark(int operation, int size) {
  QPixmap pm = blank(size, size);
  // Codes outside 1 to 5 return the blank canvas, so colors is only ever indexed with 0 to 4.
  if (operation < 1 || operation > 5) return pm;
  static const QColor colors[] = {kGreen, kBlue, kRed, kGrey, kOrange};
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colors[operation - 1]);
  p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.2, size * 0.2);
  // a is the half-length of each stroke; at the default size 16 it is 4.48, and the pen is
  // max(1.5, 16/8) = 2 wide, so small marks keep a stroke of at least 1.5.
  const qreal c = size / 2.0, a = size * 0.28;
  QPen pen(Qt::white, qMax(1.5, size / 8.0), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  switch (operation) {
    case 1:  // add: +
      p.drawLine(QPointF(c - a, c), QPointF(c + a, c));
      p.drawLine(QPointF(c, c - a), QPointF(c, c + a));
      break;
    case 2: {  // update: *
      // Three lines through the centre at 90, 150 and 210 degrees give six spokes 60 degrees
      // apart.
      for (int k = 0; k < 3; ++k) {
        const qreal ang = qDegreesToRadians(90.0 + k * 60.0);
        const QPointF d(a * qCos(ang), a * qSin(ang));
        p.drawLine(QPointF(c, c) - d, QPointF(c, c) + d);
      }
      break;
    }
    case 3:  // delete: -
      p.drawLine(QPointF(c - a, c), QPointF(c + a, c));
      break;
    case 4:  // not committed: x
      p.drawLine(QPointF(c - a, c - a), QPointF(c + a, c + a));
      p.drawLine(QPointF(c + a, c - a), QPointF(c - a, c + a));
      break;
    case 5: {  // ignored deletion: ~
      QPainterPath wave;
      wave.moveTo(c - a, c + a * 0.2);
      // A single cubic runs from just below the centre on the left to just above it on the right,
      // with its control points pulled opposite ways to form the S-shaped wave.
      wave.cubicTo(c - a * 0.4, c - a * 0.8, c + a * 0.4, c + a * 0.8, c + a, c - a * 0.2);
      p.setBrush(Qt::NoBrush);
      p.drawPath(wave);
      break;
    }
  }
  return pm;
}

QPixmap TIcons::phonePicture(QSize size) {
  QPixmap pm = blank(size.width(), size.height());
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Keep a phone's proportions (1 : 2) inside the given size.
  qreal h = size.height() * 0.96, w = h / 2;
  if (w > size.width() * 0.96) {
    w = size.width() * 0.96;
    h = w * 2;
  }
  const QRectF r((size.width() - w) / 2, (size.height() - h) / 2, w, h);
  QLinearGradient screen(r.topLeft(), r.bottomRight());
  screen.setColorAt(0, QColor(0x4f, 0xa3, 0xf0));
  screen.setColorAt(1, QColor(0x1a, 0x4f, 0x9c));
  p.setPen(Qt::NoPen);
  p.setBrush(kDark);
  p.drawRoundedRect(r, w * 0.14, w * 0.14);
  const QRectF scr = r.adjusted(w * 0.08, h * 0.1, -w * 0.08, -h * 0.14);
  p.setBrush(screen);
  p.drawRect(scr);
  // A few app tiles on the screen.
  p.setBrush(QColor(255, 255, 255, 90));
  // A tile is a fifth of the screen width. Columns start at 0.5, 2 and 3.5 tiles, so three tiles
  // with half-tile gaps leave half a tile on each side.
  const qreal tile = scr.width() / 5;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col)
      p.drawRoundedRect(QRectF(scr.left() + tile * (0.5 + col * 1.5), scr.top() + tile * (0.7 + row * 1.5), tile, tile),
                        tile * 0.25, tile * 0.25);
  p.setBrush(QColor(0x55, 0x5a, 0x62));
  p.drawEllipse(QPointF(r.center().x(), r.bottom() - h * 0.07), w * 0.07, w * 0.07);
  p.drawRoundedRect(QRectF(r.center().x() - w * 0.15, r.top() + h * 0.045, w * 0.3, h * 0.015), 2, 2);
  return pm;
}

QPixmap TIcons::accountPicture(const QString& kind, int size) {
  static const QColor palette[] = {kBlue, kGreen, kOrange, kRed, QColor(0x7b, 0x52, 0xc7), QColor(0x00, 0x96, 0x88)};
  QPixmap pm = blank(size, size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The colour depends only on the kind's hash, so a kind always gets the same colour within one
  // run; with six entries the pick is 0 to 5.
  const size_t pick = qHash(kind) % (sizeof palette / sizeof palette[0]);
  p.setPen(Qt::NoPen);
  p.setBrush(palette[pick]);
  p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  // The first character after trimming, uppercased; an empty or blank kind shows a question mark.
  QString letter = kind.trimmed().left(1).toUpper();
  if (letter.isEmpty()) letter = QStringLiteral("?");
  // The font is 55% of the picture size, at least 6: size 32 gives 352/20 = 17.
  QFont f = uiFont(qMax(6, size * 11 / 20));
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, letter);
  return pm;
}

QPixmap TIcons::logo(int size) {
  QPixmap pm = blank(size, size);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(size / 2.0, size / 2.0);
  QRadialGradient bg(c, size / 2.0);
  bg.setColorAt(0, QColor(0x42, 0xa5, 0xf5));
  bg.setColorAt(1, QColor(0x15, 0x65, 0xc0));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
  // The arrows' ring has a radius of a third of the size, and the phone drawn next is 0.36 of the
  // size tall, so it fits inside the ring.
  drawSyncArrows(p, c, size * 0.33, 0, QColor(255, 255, 255, 230), size * 0.055);
  // A small phone in the middle of the arrows.
  drawPhone(p, QRectF(c.x() - size * 0.1, c.y() - size * 0.18, size * 0.2, size * 0.36), Qt::white, QColor(0x15, 0x65, 0xc0));
  return pm;
}

QPixmap TIcons::guidePicture(QSize size) {
  QPixmap pm = blank(size.width(), size.height());
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width(), h = size.height();
  // Three small screens: Settings / About device, Build number tapped, Developer options.
  static const char* const titles[] = {"Settings", "About device", "Developer options"};
  static const char* const rows[3][4] = {
      {"Wi-Fi", "Bluetooth", "Display", "About device"},
      {"Model", "Android version", "Build number", "Status"},
      {"Developer options", "Stay awake", "USB debugging", "Bug report"}};
  // hot[s] is the index of the highlighted row on screen s.
  static const int hot[] = {3, 2, 2};
  // Four gaps fall before, between and after the three screens: for a width of 600 the gap is 24
  // and each screen is 168 wide.
  const qreal gap = w * 0.04;
  const qreal sw = (w - 4 * gap) / 3, sh = h - 2 * gap;
  QFont f = uiFont(qMax(8, static_cast<int>(sh / 18)));
  for (int s = 0; s < 3; ++s) {
    const QRectF scr(gap + s * (sw + gap), gap, sw, sh);
    p.setPen(QPen(kDark, 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(scr, 8, 8);
    const QRectF bar(scr.left(), scr.top(), scr.width(), sh * 0.14);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    QPainterPath top;
    // The bar is drawn with the screen's 8-pixel corner radius so that its top corners follow the
    // screen outline.
    top.addRoundedRect(bar, 8, 8);
    p.drawPath(top);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(bar.adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(titles[s]));
    // Rows are one rowH apart, start a quarter row below the bar and are 0.9 rowH tall; 4.5 rows
    // fill the space under the bar.
    const qreal rowH = (sh - bar.height()) / 4.5;
    for (int r = 0; r < 4; ++r) {
      const QRectF row(scr.left() + 4, bar.bottom() + rowH * (0.25 + r), scr.width() - 8, rowH * 0.9);
      const bool isHot = r == hot[s];
      p.setPen(Qt::NoPen);
      p.setBrush(isHot ? QColor(0xe3, 0xf0, 0xfd) : QColor(0xf4, 0xf5, 0xf7));
      p.drawRoundedRect(row, 4, 4);
      p.setPen(kDark);
      p.drawText(row.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(rows[s][r]));
      // On the third screen the highlighted row gets a green switch with its knob at the right
      // end. On the others it gets an orange tap circle, and the second screen adds the tap text
      // to its left.
      if (isHot && s == 2) {  // the switch turned on
        const QRectF sw2(row.right() - row.height() * 1.5, row.top() + row.height() * 0.3, row.height() * 1.2, row.height() * 0.4);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawRoundedRect(sw2, sw2.height() / 2, sw2.height() / 2);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(sw2.right() - sw2.height() / 2, sw2.center().y()), sw2.height() * 0.4, sw2.height() * 0.4);
      } else if (isHot) {  // the tap
        p.setPen(QPen(kOrange, 2));
        p.setBrush(QColor(0xf0, 0x8c, 0x1a, 60));
        p.drawEllipse(QPointF(row.right() - row.height() * 0.8, row.center().y()), row.height() * 0.35, row.height() * 0.35);
        if (s == 1) {
          p.setPen(kOrange);
          p.drawText(QRectF(row.left(), row.top(), row.width() - row.height() * 1.35, row.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("x7"));
        }
      }
    }
  }
  return pm;
}
