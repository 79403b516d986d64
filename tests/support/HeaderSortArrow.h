// What a list header shows at the right end of its sort section: the skin's
// arrow laid on the header's background and nothing else, or nothing at all
// when the header hides its sort indicator.
#pragma once

#include <QHeaderView>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace qyntest {

// The right end of a header section, clear of its title and of its 1-px
// right border: where the sort indicator goes.
inline QRect sortArrowStrip(const QHeaderView* header, int section) {
    constexpr int kStrip = 40;
    const int right = header->sectionViewportPosition(section) + header->sectionSize(section) - 1;
    return QRect(right - kStrip, 0, kStrip, header->height());
}

// The smallest rectangle around the pixels of `area` that differ from its
// top left pixel (the header's background); empty when all are the same.
inline QRect inkIn(const QImage& shot, const QRect& area) {
    const QRgb back = shot.pixel(area.topLeft());
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (shot.pixel(x, y) != back) ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// An empty text when the strip of `section` (in a grab of the header) holds
// exactly the opaque part of `sprite` laid on the background, level with the
// section's title; what differs otherwise.
inline QString sortArrowFault(const QImage& shot, const QHeaderView* header, int section,
                              const QString& sprite) {
    const QImage arrow = QImage(sprite).convertToFormat(QImage::Format_ARGB32);
    if (arrow.isNull()) return QStringLiteral("no image ") + sprite;
    const QRect strip = sortArrowStrip(header, section);
    if (strip.left() < header->sectionViewportPosition(section) + header->sectionSize(section) / 2)
        return QStringLiteral("section too narrow to tell its arrow from its title");
    const QRect ink = inkIn(shot, strip);
    QRect opaque;
    for (int y = 0; y < arrow.height(); ++y) {
        for (int x = 0; x < arrow.width(); ++x) {
            if (qAlpha(arrow.pixel(x, y)) != 0) opaque |= QRect(x, y, 1, 1);
        }
    }
    const auto box = [](const QRect& r) {
        return QStringLiteral("%1x%2 at %3,%4")
            .arg(r.width())
            .arg(r.height())
            .arg(r.x())
            .arg(r.y());
    };
    if (ink.size() != opaque.size()) {
        return QStringLiteral("drawn: %1, the arrow is %2").arg(box(ink), box(opaque));
    }
    // The arrow's pixels over the background; a step of rounding allowed.
    const QRgb back = shot.pixel(strip.topLeft());
    for (int y = 0; y < opaque.height(); ++y) {
        for (int x = 0; x < opaque.width(); ++x) {
            const QRgb a = arrow.pixel(opaque.x() + x, opaque.y() + y);
            const QRgb seen = shot.pixel(ink.x() + x, ink.y() + y);
            const auto over = [&](int fore, int backing) {
                return (fore * qAlpha(a) + backing * (255 - qAlpha(a)) + 127) / 255;
            };
            const int expected[] = {over(qRed(a), qRed(back)), over(qGreen(a), qGreen(back)),
                                    over(qBlue(a), qBlue(back))};
            const int shown[] = {qRed(seen), qGreen(seen), qBlue(seen)};
            for (int c = 0; c < 3; ++c) {
                if (std::abs(expected[c] - shown[c]) > 2) {
                    return QStringLiteral("pixel %1,%2 of the arrow is #%3, not #%4")
                        .arg(x)
                        .arg(y)
                        .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                        .arg(qRgb(expected[0], expected[1], expected[2]) & 0xffffff, 6, 16,
                             QLatin1Char('0'));
                }
            }
        }
    }
    // Level with the title: its middle within 2 px of the title's.
    const int left = header->sectionViewportPosition(section) + 1;
    const QRect title = inkIn(shot, QRect(left, 0, strip.left() - left, header->height()));
    if (title.isEmpty()) return QStringLiteral("no title");
    const int offset = (ink.top() + ink.bottom()) - (title.top() + title.bottom());  // twice
    if (std::abs(offset) > 4) {
        return QStringLiteral("the arrow's rows %1-%2, the title's %3-%4")
            .arg(ink.top())
            .arg(ink.bottom())
            .arg(title.top())
            .arg(title.bottom());
    }
    return {};
}

// The blank columns between a section's title and its sort arrow; -1 when
// the section does not show both.
inline int gapBeforeArrow(const QImage& shot, const QHeaderView* header, int section) {
    const int left = header->sectionViewportPosition(section);
    const int right = left + header->sectionSize(section) - 2;  // inside the border
    const QRgb back = shot.pixel(right, 0);
    const auto blank = [&](int x) {
        for (int y = 0; y < shot.height(); ++y) {
            if (shot.pixel(x, y) != back) return false;
        }
        return true;
    };
    int x = right;
    while (x >= left && blank(x)) --x;   // right of the arrow
    while (x >= left && !blank(x)) --x;  // the arrow
    int gap = 0;
    for (; x >= left && blank(x); --x) ++gap;
    return x >= left ? gap : -1;
}

}  // namespace qyntest
