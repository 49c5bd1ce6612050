/*
 * Draws all of the program's pictures with QPainter instead of loading files. ImageList::pixmap
 * draws a numbered 16 x 16 picture through Draw the first time it is asked for and keeps it in a
 * mutable hash, so const callers still fill the cache. ImageList::greyed builds its washed-out
 * copy from pixmap and keeps it in a second hash. ProgramImages hands every caller the same
 * ImageList, so each picture is drawn at most once per run. The button, message, icon, logo and
 * notice pictures are not cached: they are painted afresh on every call.
 */
#include "gui/ui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace listora::gui {
namespace {

// A new QPixmap's content is undefined, so it is cleared to transparent first. The pictures cover
// only part of the square, and whatever they leave untouched must stay see-through.
QPixmap Blank(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// A sheet of paper with a folded corner; the base of the record pictures.
void Sheet(QPainter& p, QColor fill) {
    // The outline runs along the top to x 10, then slants down to (13, 4), which cuts the corner
    // off. The two lines after drawPath draw the crease of the folded-down flap inside that cut.
    QPainterPath path;
    path.moveTo(3, 1);
    path.lineTo(10, 1);
    path.lineTo(13, 4);
    path.lineTo(13, 15);
    path.lineTo(3, 15);
    path.closeSubpath();
    p.setPen(QPen(QColor(70, 90, 130), 1));
    p.setBrush(fill);
    p.drawPath(path);
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
}

// The body spans x 1 to 15 and y 4 to 13. The two lines run from its top corners and meet at (8,
// 10), which draws the flap.
void Envelope(QPainter& p, QColor fill) {
    p.setPen(QPen(QColor(60, 80, 120), 1));
    p.setBrush(fill);
    p.drawRect(1, 4, 14, 9);
    p.drawLine(1, 4, 8, 10);
    p.drawLine(15, 4, 8, 10);
}

// The disc fills the lower right quarter (7.5 to 15.5), so it has to be drawn after the base
// picture to sit on top of it. Its text box starts half a pixel higher than the disc so that the
// glyph looks centred.
void Badge(QPainter& p, QColor colour, const QString& glyph) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(7.5, 7.5, 8, 8));
    QFont f("DejaVu Sans");
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(7.5, 7, 8, 8.5), Qt::AlignCenter, glyph);
}

// The gradient's centre (6, 5) lies above and left of the disc's centre (8, 8), which makes the
// ball look lit from the top left. The text box is shifted up half a pixel, as in Badge.
void Circle(QPainter& p, QColor colour, const QString& glyph) {
    QRadialGradient g(6, 5, 9);
    g.setColorAt(0, colour.lighter(150));
    g.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 1, 13, 13.5), Qt::AlignCenter, glyph);
}

// The named numbers get their own pictures, built from the helpers above. Every other number in
// the list falls to the default tile. The caller must hand a painter on a blank 16 x 16 pixmap,
// because coordinates here are absolute pixels.
void Draw(QPainter& p, int index) {
    const QColor blue(49, 106, 197), green(46, 150, 70), red(200, 45, 35), amber(225, 150, 20);
    switch (index) {
        case Img::Help:
            Circle(p, blue, "?");
            break;
        case Img::Exit:
            p.setPen(QPen(QColor(90, 90, 90), 1));
            p.setBrush(QColor(235, 225, 205));
            p.drawRect(2, 1, 8, 14);
            p.setPen(QPen(red, 2));
            p.drawLine(7, 8, 14, 8);
            p.drawLine(11, 5, 14, 8);
            p.drawLine(11, 11, 14, 8);
            break;
        case Img::Check:
            Envelope(p, QColor(250, 240, 200));
            Badge(p, green, "↓");
            break;
        case Img::Edit:
            Sheet(p, Qt::white);
            p.setPen(QPen(amber.darker(130), 2));
            p.drawLine(6, 13, 14, 5);
            break;
        case Img::Delete:
            p.setPen(QPen(red, 2.5));
            p.drawLine(3, 3, 13, 13);
            p.drawLine(13, 3, 3, 13);
            break;
        case Img::Save:
            p.setPen(QPen(QColor(40, 60, 110), 1));
            p.setBrush(QColor(80, 120, 200));
            p.drawRect(1, 1, 14, 14);
            p.setBrush(Qt::white);
            p.drawRect(4, 1, 8, 5);
            p.setBrush(QColor(200, 210, 230));
            p.drawRect(3, 9, 10, 6);
            break;
        case Img::Prepare:
            Sheet(p, QColor(255, 252, 230));
            p.setPen(QColor(120, 120, 120));
            for (int y = 6; y <= 12; y += 2) p.drawLine(5, y, 11, y);
            break;
        case Img::TestSend:
            Envelope(p, QColor(230, 240, 255));
            Badge(p, amber, "?");
            break;
        case Img::Send:
            Envelope(p, QColor(230, 240, 255));
            Badge(p, blue, "→");
            break;
        // Both pictures are two rows, at y 1 and y 9, of a box followed by a line. Only SelectAll
        // adds the tick inside each box, so the two pictures differ only by the ticks.
        case Img::SelectAll:
        case Img::DeselectAll:
            for (int y : {1, 9}) {
                p.setPen(QPen(QColor(70, 90, 130), 1));
                p.setBrush(Qt::white);
                p.drawRect(1, y, 6, 6);
                p.drawLine(9, y + 3, 15, y + 3);
                if (index == Img::SelectAll) {
                    p.setPen(QPen(green, 1.6));
                    p.drawLine(2, y + 3, 4, y + 5);
                    p.drawLine(4, y + 5, 7, y);
                }
            }
            break;
        case Img::AddProfile:
            p.setPen(QPen(QColor(70, 90, 130), 1));
            p.setBrush(QColor(250, 210, 140));
            p.drawEllipse(4, 1, 7, 7);
            p.drawRoundedRect(2, 8, 11, 7, 3, 3);
            Badge(p, green, "+");
            break;
        case Img::OpenProfile:
            p.setPen(QPen(QColor(150, 110, 20), 1));
            p.setBrush(QColor(245, 205, 90));
            p.drawRect(1, 4, 14, 10);
            p.drawRect(1, 2, 6, 2);
            break;
        case Img::RemoveFromSubscribers:
            Sheet(p, Qt::white);
            Badge(p, red, "−");
            break;
        case Img::Duplicates:
            p.setPen(QPen(QColor(70, 90, 130), 1));
            p.setBrush(Qt::white);
            p.drawRect(1, 1, 9, 10);
            p.drawRect(5, 5, 9, 10);
            break;
        case Img::AddToSubscribers:
            Sheet(p, Qt::white);
            Badge(p, green, "+");
            break;
        case Img::RecordNew:
            Envelope(p, QColor(255, 245, 180));
            Badge(p, amber, "*");
            break;
        case Img::RecordOld:
            Envelope(p, QColor(235, 240, 250));
            break;
        case Img::Unsubscriber:
            Envelope(p, QColor(245, 225, 225));
            Badge(p, red, "×");
            break;
        case Img::Imported:
            Envelope(p, QColor(225, 245, 225));
            Badge(p, green, "←");
            break;
        case Img::Smtp:
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.setBrush(QColor(200, 205, 215));
            p.drawRect(3, 1, 10, 14);
            p.setPen(green);
            p.drawLine(5, 4, 11, 4);
            p.drawLine(5, 7, 11, 7);
            break;
        case Img::Filter:
            p.setPen(QPen(QColor(60, 60, 60), 1));
            p.setBrush(QColor(120, 170, 230));
            p.drawPolygon(
                QPolygon({QPoint(1, 2), QPoint(15, 2), QPoint(9, 9), QPoint(9, 15), QPoint(7, 14), QPoint(7, 9)}));
            break;
        case Img::Message:
            Envelope(p, QColor(255, 250, 210));
            Badge(p, green, "✓");
            break;
        default: {
            // The rest of the list: plain tiles, so every number shows something.
            const QColor c = QColor::fromHsv((index * 37) % 360, 90, 220);
            p.setPen(c.darker(150));
            p.setBrush(c);
            p.drawRoundedRect(2, 2, 12, 12, 3, 3);
            break;
        }
    }
}

QFont ButtonFont() {
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    f.setBold(true);
    return f;
}

}  // namespace

// Any number outside 0 to kCount - 1 returns a null pixmap without touching the cache. This
// includes a switched-off action's number, which is 500 higher, so its link shows nothing.
QPixmap ImageList::pixmap(int index) const {
    if (index < 0 || index >= kCount) return {};
    auto it = cache_.find(index);
    if (it != cache_.end()) return *it;
    QPixmap pix = Blank(kSize, kSize);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    Draw(p, index);
    // The painter is ended before the pixmap is copied into the cache, so the stored copy holds
    // the finished drawing.
    p.end();
    cache_.insert(index, pix);
    return pix;
}

QPixmap ImageList::greyed(int index) const {
    if (index < 0 || index >= kCount) return {};
    auto it = greyCache_.find(index);
    if (it != greyCache_.end()) return *it;
    // The image is converted to ARGB32 so that pixel and setPixel carry the alpha channel. Because
    // it goes through pixmap, it also fills the normal cache.
    QImage img = pixmap(index).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            // Each pixel's grey value is squeezed into 140 to 225, which lightens the picture and
            // flattens its contrast. Black (grey value 0) becomes 140, and white (255) becomes 140
            // + 85 = 225. Halving the alpha makes a fully opaque 255 become 127, so the picture
            // shows half through.
            const int g = 140 + qGray(c) / 3;
            img.setPixel(x, y, qRgba(g, g, g, qAlpha(c) / 2));
        }
    QPixmap pix = QPixmap::fromImage(img);
    greyCache_.insert(index, pix);
    return pix;
}

const ImageList& ProgramImages() {
    // The function-local static is built on the first call, and C++ makes that first construction
    // thread-safe. Every caller then shares this one list and its two caches.
    static const ImageList list;
    return list;
}

QString ButtonCaption(ButtonKind kind) {
    switch (kind) {
        case ButtonKind::Ok:
            return "OK";
        case ButtonKind::Cancel:
            return "Cancel";
        case ButtonKind::Yes:
            return "Yes";
        case ButtonKind::No:
            return "No";
        case ButtonKind::Edit:
            return "Edit";
        case ButtonKind::Save:
            return "Save";
    }
    // This line is reached only by a value outside the listed kinds, which gets an empty caption.
    return {};
}

QPixmap ButtonPicture(ButtonKind kind, bool active) {
    QPixmap pix = Blank(75, 25);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 25);
    // Cancel and No are drawn in grey-blue, while every other kind is drawn in blue.
    const bool positive = kind != ButtonKind::Cancel && kind != ButtonKind::No;
    const QColor base = positive ? QColor(60, 120, 200) : QColor(130, 140, 160);
    g.setColorAt(0, active ? base.lighter(150) : base.lighter(125));
    g.setColorAt(1, active ? base.lighter(110) : base.darker(110));
    // The active look gets a lighter gradient and a red-orange frame. That frame is the same
    // colour as TLinkPanel's hoverColor 0x051DEB, read in 0x00BBGGRR order.
    p.setPen(QPen(active ? QColor(235, 29, 5) : base.darker(150), 1));
    p.setBrush(g);
    // The half-pixel offset puts the one-pixel pen on pixel centres, so the 74 x 24 rounded
    // rectangle exactly fills the 75 x 25 picture without blurred edges.
    p.drawRoundedRect(QRectF(0.5, 0.5, 74, 24), 6, 6);
    p.setFont(ButtonFont());
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 75, 25), Qt::AlignCenter, ButtonCaption(kind));
    return pix;
}

QPixmap MessageIconPicture(MessageIcon icon) {
    QPixmap pix = Blank(32, 32);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("DejaVu Sans");
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    // Warning is the only icon that is not a ball, so it returns early with its triangle and "!".
    if (icon == MessageIcon::Warning) {
        p.setPen(QPen(QColor(170, 110, 0), 1.5));
        p.setBrush(QColor(250, 200, 40));
        p.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(30, 29), QPointF(2, 29)}));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 8, 32, 22), Qt::AlignCenter, "!");
        return pix;
    }
    // Any icon that is neither Question nor Info, which here means Mistake, falls through both
    // choices and gets red with "×".
    QColor colour = icon == MessageIcon::Question ? QColor(49, 106, 197)
                    : icon == MessageIcon::Info   ? QColor(40, 150, 90)
                                                  : QColor(205, 40, 30);
    const QString glyph = icon == MessageIcon::Question ? "?" : icon == MessageIcon::Info ? "i" : "×";
    QRadialGradient g(12, 10, 20);
    g.setColorAt(0, colour.lighter(150));
    g.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(140), 1.5));
    p.setBrush(g);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 2, 28, 28), Qt::AlignCenter, glyph);
    return pix;
}

QPixmap ProgramIcon(int size) {
    QPixmap pix = Blank(size, size);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Every measure is a fraction of size, so the icon scales to any size. At 48 pixels, the
    // square starts at 1.92, is 44.16 wide and has corners rounded by 8.64.
    const qreal s = size;
    QLinearGradient g(0, 0, s, s);
    g.setColorAt(0, QColor(28, 62, 130));
    g.setColorAt(1, QColor(70, 130, 210));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);
    // The envelope, and a tick of delivery on its corner.
    const QRectF env(s * 0.18, s * 0.30, s * 0.64, s * 0.42);
    p.setBrush(Qt::white);
    p.drawRect(env);
    p.setPen(QPen(QColor(28, 62, 130), s * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Both flap lines end on the envelope's centre line, 58% of the way down.
    p.drawLine(env.topLeft(), QPointF(env.center().x(), env.top() + env.height() * 0.58));
    p.drawLine(env.topRight(), QPointF(env.center().x(), env.top() + env.height() * 0.58));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 90));
    const QRectF dot(s * 0.60, s * 0.56, s * 0.28, s * 0.28);
    p.drawEllipse(dot);
    p.setPen(QPen(Qt::white, s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(dot.left() + dot.width() * 0.25, dot.top() + dot.height() * 0.52),
                              QPointF(dot.left() + dot.width() * 0.44, dot.top() + dot.height() * 0.70),
                              QPointF(dot.left() + dot.width() * 0.76, dot.top() + dot.height() * 0.32)}));
    return pix;
}

QPixmap LogoPicture(int width, int height) {
    // There is no transparent clear here, unlike the other pictures, because the gradient fill
    // below covers the whole rectangle.
    QPixmap pix(width, height);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(28, 62, 130));
    g.setColorAt(1, QColor(70, 130, 210));
    p.fillRect(pix.rect(), g);
    // A few envelopes flying to the right.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.2));
    p.setBrush(QColor(255, 255, 255, 40));
    for (int i = 0; i < 4; ++i) {
        // The envelopes are placed from the right edge, so they stay at the right whatever the
        // width. With width 400, the four envelopes start at x 290, 314, 338 and 362, and the last
        // ends at 382. Their rows alternate between y 10 and y 26.
        const qreal x = width - 110 + i * 24, y = 10 + (i % 2) * 16;
        p.drawRect(QRectF(x, y, 20, 13));
        p.drawLine(QPointF(x, y), QPointF(x + 10, y + 7));
        p.drawLine(QPointF(x + 20, y), QPointF(x + 10, y + 7));
    }
    QFont f("DejaVu Sans");
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(8, 4, width - 16, 40), Qt::AlignLeft | Qt::AlignVCenter, "Listora");
    return pix;
}

QPixmap NoticePicture(int width, int height) {
    QPixmap pix = Blank(width, height);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(210 + i * 12, 120 + i * 30, 230 - i * 25));
        // The discs run leftwards from 30 pixels inside the right edge, one every 26 pixels, and
        // are centred vertically. With width 200, they start at x 170, 144 and 118. Moving left,
        // their saturation rises and their brightness falls.
        p.drawEllipse(QRectF(width - 30 - i * 26, height / 2.0 - 9, 18, 18));
    }
    return pix;
}

}  // namespace listora::gui
