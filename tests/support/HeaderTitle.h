// What a list header shows of a section's title, in a grab of the header:
// the title whole, or exactly a given text, centred in the room the style
// gives the title in its section.
#pragma once

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOptionHeader>

namespace qyntest {

// The room the style gives a header section's title, from the section's left
// edge.
inline QRect titleRoom(const QHeaderView* header, int section) {
    QStyleOptionHeader opt;
    opt.initFrom(header);
    opt.rect = QRect(0, 0, header->sectionSize(section), header->height());
    opt.section = section;
    opt.orientation = Qt::Horizontal;
    opt.text = header->model()->headerData(section, Qt::Horizontal).toString();
    // The last section has no border (the sheet's :last); the others keep
    // theirs.
    const bool last = header->visualIndex(section) == header->count() - 1;
    opt.position = last ? QStyleOptionHeader::End : QStyleOptionHeader::Middle;
    return header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
}

// An empty text when a header section shows `text` and nothing else, centred
// in its title's room: its pixels are those of the text drawn alone there (a
// text cut at its ends, or shortened otherwise, differs); what differs
// otherwise.
inline QString sectionTextFault(const QImage& shot, const QHeaderView* header, int section,
                                const QString& text) {
    const QRect room = titleRoom(header, section);
    QImage alone(header->sectionSize(section), header->height(), QImage::Format_RGB32);
    alone.fill(Qt::white);
    {
        QPainter p(&alone);
        p.setFont(header->font());
        p.setPen(Qt::black);
        p.drawText(room, Qt::AlignCenter, text);
    }
    // Inked or not, pixel by pixel; the colours are the sheet's business.
    const int left = header->sectionViewportPosition(section);
    const QRgb back = shot.pixel(left, 0);
    int differing = 0, inked = 0;
    for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < room.right(); ++x) {
            const bool want = alone.pixel(x, y) != qRgb(255, 255, 255);
            const bool got = shot.pixel(left + x, y) != back;
            inked += want ? 1 : 0;
            differing += want != got ? 1 : 0;
        }
    }
    if (differing * 50 > inked) {
        return QStringLiteral("%1: %2 of its %3 pixels differ").arg(text).arg(differing).arg(inked);
    }
    return {};
}

// An empty text when a header section shows its title whole: the title fits
// its room and the section shows it there; what differs otherwise.
inline QString titleFault(const QImage& shot, const QHeaderView* header, int section) {
    const QString title = header->model()->headerData(section, Qt::Horizontal).toString();
    const int width = QFontMetrics(header->font()).horizontalAdvance(title);
    const int room = titleRoom(header, section).width();
    if (width > room) {
        return QStringLiteral("%1: %2 px wide, its room %3 px").arg(title).arg(width).arg(room);
    }
    return sectionTextFault(shot, header, section, title);
}

}  // namespace qyntest
