// make_skin: draws every skin image of the program with QPainter and writes
// them into one folder (the project keeps the output in resources/skin).
// Only the logo and the about emblem use a font; every other image is made of
// shapes alone, so a rerun gives the same pixels on any machine.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "GifWriter.h"

namespace {

// Frames of a four-state sprite, left to right.
enum State { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

using Draw = std::function<void(QPainter&, int frame)>;

// Premultiplied ARGB starts fully transparent, so anything not drawn stays clear in the PNG.
QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Paints each frame of a sprite in its own clipped slot, origin at the slot.
QImage sprite(int frames, int frameWidth, int height, const Draw& draw) {
    // Frames sit side by side, each frameWidth wide; translating to the slot lets draw functions
    // use coordinates local to the frame.
    QImage img = canvas(frames * frameWidth, height);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < frames; ++k) {
        // save/restore undoes the translation and clip, so each frame starts from the origin again
        // instead of adding offsets.
        p.save();
        p.translate(k * frameWidth, 0);
        // The clip keeps strokes and shapes that reach past the slot out of the neighbouring
        // frame.
        p.setClipRect(0, 0, frameWidth, height);
        draw(p, k);
        p.restore();
    }
    return img;
}

QImage single(int w, int h, const Draw& draw) {
    return sprite(1, w, h, draw);
}

// Round caps and joins make a stroke extend half its width past its end points.
QPen roundPen(const QColor& c, qreal width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- check boxes -----------------------------------------------------------

void checkBox(QPainter& p, int state, bool checked) {
    static const QColor uncheckedBorder[] = {
        {157, 167, 180}, {56, 145, 180}, {56, 145, 180}, {200, 205, 212}};
    static const QColor uncheckedFill[] = {
        {255, 255, 255}, {255, 255, 255}, {214, 238, 248}, {235, 237, 240}};
    static const QColor checkedFill[] = {
        {101, 203, 241}, {64, 180, 226}, {40, 140, 182}, {192, 198, 206}};
    // The state indexes every table, so it must be 0 to 3, matching the four-frame sprites.
    const QColor fill = checked ? checkedFill[state] : uncheckedFill[state];
    const QColor border = checked ? checkedFill[state].darker(115) : uncheckedBorder[state];
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel offset puts the 1-px border on pixel centres, so a 12 x 12 box fits its 13 x
    // 13 frame sharply.
    p.drawRoundedRect(QRectF(0.5, 0.5, 12, 12), 2, 2);
    if (checked) {
        p.setPen(roundPen(state == Disabled ? QColor(244, 245, 247) : Qt::white, 1.7));
        p.setBrush(Qt::NoBrush);
        const QPointF tick[] = {{3.2, 6.6}, {5.5, 8.9}, {9.9, 4.0}};
        p.drawPolyline(tick, 3);
    }
}

// --- arrows and chevrons ---------------------------------------------------

const QColor kGlyph[] = {{112, 118, 127}, {56, 145, 180}, {40, 110, 140}, {192, 198, 206}};

// The drop-down arrow keeps 4 px clear at each side of its 21-px frame, so
// that a 23-px cut of the sprite shows one whole arrow and nothing more.
void comboArrow(QPainter& p, int state) {
    p.setPen(roundPen(kGlyph[state], 2));
    const QPointF chevron[] = {{6.5, 8.5}, {10.5, 12.5}, {14.5, 8.5}};
    p.drawPolyline(chevron, 3);
}

// A list header's sort arrow: the drop-down arrow's chevron, 1 px clear all
// round its 12 x 8 image.
void sortArrow(QPainter& p, bool pointUp) {
    p.setPen(roundPen(kGlyph[Normal], 2));
    const qreal tip = pointUp ? 2 : 6, tail = pointUp ? 6 : 2;
    const QPointF chevron[] = {{2, tail}, {6, tip}, {10, tail}};
    p.drawPolyline(chevron, 3);
}

void menuIndicator(QPainter& p, int state) {
    // This table has three entries, so the state must be 0 to 2, matching the three-frame sprite
    // this is drawn into.
    static const QColor back[] = {Qt::transparent, {215, 222, 227}, {203, 205, 209}};
    if (state != Normal) {
        p.setPen(Qt::NoPen);
        p.setBrush(back[state]);
        p.drawRoundedRect(QRectF(3, 4, 26, 25), 3, 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph[state]);
    const QPointF triangle[] = {{11, 14}, {21, 14}, {16, 19.5}};
    p.drawPolygon(triangle, 3);
}

void divide(QPainter& p, int state, bool pointRight) {
    static const QColor back[] = {
        Qt::transparent, {215, 222, 227}, {203, 205, 209}, Qt::transparent};
    // Normal and Disabled get no backdrop, only the chevrons.
    if (state == Hover || state == Pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(back[state]);
        p.drawRoundedRect(QRectF(1, 1, 20, 20), 3, 3);
    }
    static const QColor glyph[] = {{98, 104, 114}, {56, 145, 180}, {40, 110, 140}, {192, 198, 206}};
    p.setPen(roundPen(glyph[state], 1.8));
    p.setBrush(Qt::NoBrush);
    // Two chevrons, each 4 px wide, start at x 6.5 and 10.5; pointRight puts each tip on the
    // right-hand side.
    for (const qreal x0 : {6.5, 10.5}) {
        const qreal tip = pointRight ? x0 + 4 : x0;
        const qreal tail = pointRight ? x0 : x0 + 4;
        const QPointF chevron[] = {{tail, 7}, {tip, 11}, {tail, 15}};
        p.drawPolyline(chevron, 3);
    }
}

// --- title-bar buttons (white glyphs on the coloured title bar) ------------

void titleButtonBack(QPainter& p, int state) {
    if (state == Hover || state == Pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(state == Hover ? QColor(255, 255, 255, 56) : QColor(0, 0, 0, 46));
        p.drawRoundedRect(QRectF(3, 6, 28, 28), 4, 4);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(state == Disabled ? QColor(255, 255, 255, 110) : Qt::white, 2));
}

void closeGlyph(QPainter& p, int state) {
    titleButtonBack(p, state);
    p.drawLine(QPointF(12, 15), QPointF(22, 25));
    p.drawLine(QPointF(22, 15), QPointF(12, 25));
}

void maxGlyph(QPainter& p, int state) {
    titleButtonBack(p, state);
    p.drawRect(QRectF(12, 15, 10, 10));
    // The extra line just below the top edge makes the square's top bar thicker, like a window's
    // title bar.
    p.drawLine(QPointF(12, 16), QPointF(22, 16));
}

void minGlyph(QPainter& p, int state) {
    titleButtonBack(p, state);
    p.drawLine(QPointF(12, 24), QPointF(22, 24));
}

void restoreGlyph(QPainter& p, int state) {
    titleButtonBack(p, state);
    // The back window is an open outline, so it does not cross the front square drawn next.
    const QPointF back[] = {{15, 16.5}, {15, 13.5}, {23, 13.5}, {23, 21.5}, {20, 21.5}};
    p.drawPolyline(back, 5);
    p.drawRect(QRectF(11, 17, 9, 9));
}

void helpGlyph(QPainter& p, int state) {
    titleButtonBack(p, state);
    QPainterPath hook;
    const QRectF bowl(13, 12, 8, 8);
    // Qt's positive angles run counter-clockwise, so -250 sweeps clockwise from the left of the
    // bowl over the top; the line then drops to the stem.
    hook.arcMoveTo(bowl, 180);
    hook.arcTo(bowl, 180, -250);
    hook.lineTo(17, 22.5);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    // The dot is filled with the pen's colour, so it fades with the rest of the glyph when
    // disabled.
    p.setBrush(state == Disabled ? QColor(255, 255, 255, 110) : Qt::white);
    p.drawEllipse(QPointF(17, 26.5), 1.4, 1.4);
}

// --- device tree row pieces ------------------------------------------------

enum class Piece { Left, Middle, Right };

void treePiece(QPainter& p, const QColor& fill, Piece piece) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    switch (piece) {
        case Piece::Left:
            // The 24-px rectangle is wider than the 14-px image, so the sprite clip cuts off its
            // right-hand corners and leaves only the left ones rounded.
            p.drawRoundedRect(QRectF(0, 0.5, 24, 33), 4, 4);
            break;
        case Piece::Middle:
            p.drawRect(QRectF(0, 0.5, 14, 33));
            break;
        case Piece::Right:
            // Starting at -14, the rectangle spans -14 to 10, so only its right-hand corners fall
            // inside the image.
            p.drawRoundedRect(QRectF(-14, 0.5, 24, 33), 4, 4);
            break;
    }
}

// --- icons -----------------------------------------------------------------

void disc(QPainter& p, QPointF centre, qreal radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
}

void infoMark(QPainter& p, QPointF centre, qreal scale) {
    // A dot above and a bar below the centre; scale 0.62 fits the same mark into the 30-px icon.
    disc(p, centre + QPointF(0, -9.5 * scale), 2.6 * scale, Qt::white);
    p.setPen(roundPen(Qt::white, 4.6 * scale));
    p.drawLine(centre + QPointF(0, -2.5 * scale), centre + QPointF(0, 10 * scale));
}

void warningIcon(QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(23.5, 5);
    triangle.lineTo(43, 40);
    triangle.lineTo(4, 40);
    triangle.closeSubpath();
    // The thick round-joined outline in the fill colour rounds off the triangle's corners.
    p.setPen(roundPen(QColor(247, 181, 41), 5));
    p.setBrush(QColor(247, 181, 41));
    p.drawPath(triangle);
    p.setPen(roundPen(Qt::white, 4));
    p.drawLine(QPointF(23.5, 17), QPointF(23.5, 28.5));
    disc(p, {23.5, 35}, 2.4, Qt::white);
}

void errorIcon(QPainter& p) {
    disc(p, {23.5, 23.5}, 21, QColor(236, 88, 88));
    p.setPen(roundPen(Qt::white, 4));
    p.drawLine(QPointF(16, 16), QPointF(31, 31));
    p.drawLine(QPointF(31, 16), QPointF(16, 31));
}

void informationIcon(QPainter& p) {
    disc(p, {23.5, 23.5}, 21, QColor(101, 203, 241));
    infoMark(p, {23.5, 24}, 1.0);
}

void smallInfo(QPainter& p) {
    disc(p, {15, 15}, 12.5, QColor(101, 203, 241));
    infoMark(p, {15, 15.5}, 0.62);
}

void successIcon(QPainter& p) {
    disc(p, {10, 10}, 9.5, QColor(76, 187, 99));
    p.setPen(roundPen(Qt::white, 2));
    const QPointF tick[] = {{5.5, 10.2}, {8.6, 13.2}, {14.5, 7}};
    p.drawPolyline(tick, 3);
}

void failIcon(QPainter& p) {
    disc(p, {10, 10}, 9.5, QColor(236, 88, 88));
    p.setPen(roundPen(Qt::white, 2));
    p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
}

void updateIcon(QPainter& p) {
    disc(p, {10, 10}, 9.5, QColor(101, 203, 241));
    const QRectF ring(5, 5, 10, 10);
    p.setPen(roundPen(Qt::white, 1.8));
    p.setBrush(Qt::NoBrush);
    // Qt takes arc angles in sixteenths of a degree; the arc starts at 100 degrees and runs 250
    // degrees counter-clockwise, ending at 350.
    p.drawArc(ring, 100 * 16, 250 * 16);
    // Arrow head at the end of the arc, pointing along it (counter-clockwise).
    const double end = (100.0 + 250.0) * std::numbers::pi / 180.0;
    // Screen y grows downwards, so the sine is subtracted from the centre's y.
    const QPointF tip(10 + 5 * std::cos(end), 10 - 5 * std::sin(end));
    // along is the derivative of (cos, -sin) with respect to the angle, which is the direction of
    // counter-clockwise travel; across is the outward radius.
    const QPointF along(-std::sin(end), -std::cos(end));
    const QPointF across(std::cos(end), -std::sin(end));
    const QPointF head[] = {tip + along * 2.6, tip + across * 2.4, tip - across * 2.4};
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(head, 3);
}

// --- edition emblems (the only images with text) ---------------------------

QFont emblemFont(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size, not a point size, keeps the text the same number of pixels whatever the screen
    // resolution.
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

void logo(QPainter& p) {
    p.setPen(roundPen(Qt::white, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12, 10, 30, 30), 6, 6);
    const QPointF mark[] = {{19, 17}, {27, 33}, {35, 17}};
    p.setPen(roundPen(Qt::white, 3.5));
    p.drawPolyline(mark, 3);
    p.setFont(emblemFont(27));
    p.setPen(Qt::white);
    p.drawText(QRectF(52, 0, 170, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lunteq"));
}

void aboutEmblem(QPainter& p) {
    QLinearGradient shade(0, 4, 0, 124);
    shade.setColorAt(0, QColor(101, 203, 241));
    shade.setColorAt(1, QColor(0, 159, 227));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    const QPointF mark[] = {{38, 26}, {64, 78}, {90, 26}};
    p.setPen(roundPen(Qt::white, 11));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(mark, 3);
    p.setFont(emblemFont(15));
    p.setPen(Qt::white);
    p.drawText(QRectF(4, 88, 120, 24), Qt::AlignCenter, QStringLiteral("VELMORA"));
}

// --- the wait animation ----------------------------------------------------

// Twelve dots chasing round a circle on white. Every pixel is a mix of white
// and one blue, so a 256-step ramp between the two is an exact palette.
std::vector<QImage> waitFrames() {
    constexpr int kFrames = 12;
    const QColor blue(0, 159, 227);
    QList<QRgb> ramp;
    for (int i = 0; i < 256; ++i) {
        // Index 0 is white and index 255 is the exact blue; since that blue has red 0, red is 255
        // - i at every index.
        const auto mix = [i](int to) { return 255 - (255 - to) * i / 255; };
        ramp.append(qRgb(mix(blue.red()), mix(blue.green()), mix(blue.blue())));
    }
    std::vector<QImage> frames;
    for (int f = 0; f < kFrames; ++f) {
        QImage img(56, 56, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            // The painter lives in its own block, so it has finished drawing before the pixels are
            // read back.
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            for (int j = 0; j < kFrames; ++j) {
                // The dot at j == f has age 0 and full alpha; age 11 falls to 0.12 + 0.88/12,
                // about 0.19.
                const int age = (f - j + kFrames) % kFrames;
                QColor c = blue;
                c.setAlphaF(0.12f + 0.88f * float(kFrames - age) / kFrames);
                p.setBrush(c);
                // Dot 0 sits at the top, and the dots go clockwise on a radius of 18 around the
                // centre of the 56-px image.
                const double a = j * 2 * std::numbers::pi / kFrames;
                p.drawEllipse(QPointF(28 + 18 * std::sin(a), 28 - 18 * std::cos(a)), 3.8, 3.8);
            }
        }
        QImage indexed(56, 56, QImage::Format_Indexed8);
        indexed.setColorTable(ramp);
        for (int y = 0; y < 56; ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            uchar* out = indexed.scanLine(y);
            // Red is 255 - i in the ramp, so 255 - red recovers each pixel's index.
            for (int x = 0; x < 56; ++x) out[x] = uchar(255 - qRed(in[x]));
        }
        frames.push_back(std::move(indexed));
    }
    return frames;
}

struct Skin {
    const char* name;
    QImage image;
};

std::vector<Skin> skins() {
    // Wraps a plain function or a lambda of (painter, state) as the Draw of a four-frame sprite.
    const auto four = [](int fw, int h, auto glyph) {
        return sprite(4, fw, h, [glyph](QPainter& p, int k) { glyph(p, k); });
    };
    const QColor selected(101, 203, 241);
    const QColor hover(220, 241, 250);
    // The tree cuts 10 x 34 from each piece when several columns show and
    // 14 x 36 for a single column: the band fills the 10 x 34 corner, the
    // rest only continues it.
    const auto piece = [](const QColor& c, Piece part) {
        return single(14, 36, [c, part](QPainter& p, int) { treePiece(p, c, part); });
    };
    // Status icons: the tree shows a 22 x 22 cut, centred in its cell.
    const auto icon22 = [](void (*draw)(QPainter&)) {
        return single(22, 22, [draw](QPainter& p, int) {
            // The 20-px icons, centred at 10 with radius 9.5, are shifted 1 px so that they sit in
            // the middle of the 22-px image.
            p.translate(1, 1);
            draw(p);
        });
    };
    return {
        {"ckb_unchecked.png", four(13, 13, [](QPainter& p, int k) { checkBox(p, k, false); })},
        {"ckb_checked.png", four(13, 13, [](QPainter& p, int k) { checkBox(p, k, true); })},
        {"combox_arrow_down.png", four(21, 21, comboArrow)},
        {"menu_indicator.png", sprite(3, 32, 33, menuIndicator)},
        {"header_arrow_up.png", single(12, 8, [](QPainter& p, int) { sortArrow(p, true); })},
        {"header_arrow_down.png", single(12, 8, [](QPainter& p, int) { sortArrow(p, false); })},
        {"close.png", four(34, 40, closeGlyph)},
        {"normal.png", four(34, 40, restoreGlyph)},
        {"close_RL58.png", four(34, 40, closeGlyph)},
        {"max_RL58.png", four(34, 40, maxGlyph)},
        {"min_RL58.png", four(34, 40, minGlyph)},
        {"help_RL58.png", four(34, 40, helpGlyph)},
        {"divide_open.png", four(22, 22, [](QPainter& p, int k) { divide(p, k, false); })},
        {"divide_close.png", four(22, 22, [](QPainter& p, int k) { divide(p, k, true); })},
        {"tree_hover_l.png", piece(hover, Piece::Left)},
        {"tree_hover_m.png", piece(hover, Piece::Middle)},
        {"tree_hover_r.png", piece(hover, Piece::Right)},
        {"tree_selected_l.png", piece(selected, Piece::Left)},
        {"tree_selected_m.png", piece(selected, Piece::Middle)},
        {"tree_selected_r.png", piece(selected, Piece::Right)},
        {"Warning.png", single(47, 47, [](QPainter& p, int) { warningIcon(p); })},
        {"Error.png", single(47, 47, [](QPainter& p, int) { errorIcon(p); })},
        {"Information.png", single(47, 47, [](QPainter& p, int) { informationIcon(p); })},
        {"info.png", single(30, 30, [](QPainter& p, int) { smallInfo(p); })},
        {"success.png", icon22(successIcon)},
        {"fail.png", icon22(failIcon)},
        {"update.png", icon22(updateIcon)},
        {"Lunteq_logo_230x50px.png", single(230, 50, [](QPainter& p, int) { logo(p); })},
        {"Velmora_RL58.png", single(128, 128, [](QPainter& p, int) { aboutEmblem(p); })},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts need a GUI application; no display is needed to draw into images.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_skin <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "make_skin: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Skin& skin : skins()) {
        const QString path = out.filePath(QString::fromLatin1(skin.name));
        // The premultiplied canvases are converted to plain ARGB before saving as PNG; the first
        // failure stops the run with status 1.
        if (!skin.image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "make_skin: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QString error;
    // 12 frames at 8 hundredths of a second each give one full turn every 0.96 s.
    if (!makeskin::writeGif(out.filePath(QStringLiteral("wait.gif")), waitFrames(), 8, &error)) {
        std::fprintf(stderr, "make_skin: wait.gif: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
