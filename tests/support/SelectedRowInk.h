// How readable an item view's selected row is in a grab of the view: the
// colour behind a cell and the pixels of its text that stand out from it.
#pragma once

#include <QHash>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace qyntest {

// The colour most pixels of `area` have: what is behind the cell's text.
inline QRgb backingColour(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> counts;
    QRgb most = 0;
    int best = -1;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = shot.pixel(x, y) & 0xffffff;
            const int n = ++counts[c];
            if (n > best) best = n, most = c;
        }
    }
    return most;
}

// The pixels of `area` whose lightness is at least a quarter of the scale
// away from the colour behind them: the strokes of a text that can be read
// there. A text in the colour of its backing has none.
inline int legiblePixels(const QImage& shot, const QRect& area) {
    const int back = qGray(backingColour(shot, area));
    int count = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (std::abs(qGray(shot.pixel(x, y)) - back) >= 64) ++count;
        }
    }
    return count;
}

}  // namespace qyntest
