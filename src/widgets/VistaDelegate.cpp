/*
 * Paints each tree row's background from three-piece skin sprites: a left cap, a stretched middle
 * and a right cap. The sprites are chosen by whether the row is selected or hovered and by the
 * cell's place among the visible columns; the base delegate then draws the content over them, and
 * a status icon is added on top. paint, editorEvent and helpEvent share one layout rule: in column
 * 0, a cell with a check state has its content moved right by kCheckOffset. The check box is
 * therefore hit-tested, and cut text measured, where it is drawn. rowIndentation lets the first
 * cell's background reach left over the tree's indentation.
 */
#include "widgets/VistaDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QTreeView>

#include <optional>

namespace {

struct Sprites {
    QPixmap left, middle, right;
};

// QPixmap's own cache keeps the loaded images; no pixmap outlives the
// application.
Sprites selectedSprites() {
    return {QPixmap(QStringLiteral(":/skin/tree_selected_l.png")),
            QPixmap(QStringLiteral(":/skin/tree_selected_m.png")),
            QPixmap(QStringLiteral(":/skin/tree_selected_r.png"))};
}

Sprites hoverSprites() {
    return {QPixmap(QStringLiteral(":/skin/tree_hover_l.png")),
            QPixmap(QStringLiteral(":/skin/tree_hover_m.png")),
            QPixmap(QStringLiteral(":/skin/tree_hover_r.png"))};
}

// The piece's top-left corner of `source` stretched over `target`; a null
// pixmap paints nothing.
void piece(QPainter* p, const QRect& target, const QPixmap& pixmap, QSize source) {
    if (pixmap.isNull() || target.width() <= 0 || target.height() <= 0) return;
    p->drawPixmap(target, pixmap, QRect(QPoint(0, 0), source));
}

// Kerning and ligatures of Latin text are cosmetic, and shaping each
// cell's text anew at every paint was most of a full list's repaint;
// scripts that need shaping still get it.
void withoutCosmeticShaping(QFont& font) {
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
}

// How far a check-state cell's content moves right in column 0; helpEvent takes the same amount
// off the measured width.
constexpr int kCheckOffset = 14;
constexpr int kIcon = 22;

}  // namespace

VistaDelegate::VistaDelegate(QTreeView* tree, QObject* parent)
    : QStyledItemDelegate(parent), m_tree(tree) {}

VistaDelegate::~VistaDelegate() = default;

int VistaDelegate::rowIndentation(const QModelIndex& index) const {
    // m_tree is a QPointer, so once the tree is gone no indentation is added.
    if (!m_tree) return 0;
    // Counts the index's ancestors, plus one for a decorated root level. With indentation 20 and a
    // decorated root, a child of a top-level row gives 2 * 20 = 40.
    int depth = m_tree->rootIsDecorated() ? 1 : 0;
    for (QModelIndex i = index.parent(); i.isValid(); i = i.parent()) ++depth;
    return m_tree->indentation() * depth;
}

void VistaDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    opt.state &= ~QStyle::State_HasFocus;
    withoutCosmeticShaping(opt.font);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool active = option.state & QStyle::State_Active;

    if (option.widget) {
        bool first = false, last = false, single = false;
        const auto* view = qobject_cast<const QTreeView*>(option.widget);
        // Caps are placed by column only when the view selects whole rows; otherwise first, last
        // and single stay false and every cell gets the middle piece.
        const bool wholeRows = view && view->selectionBehavior() == QAbstractItemView::SelectRows;
        if (wholeRows && index.model()) {
            const QHeaderView* header = view->header();
            const int at = header->visualIndex(index.column());
            int visible = 0;
            bool before = false, after = false;
            // Walks the visual positions and skips hidden sections, so first and last mean the
            // leftmost and rightmost visible column, and single means only one column is visible.
            for (int v = 0; v < header->count(); ++v) {
                if (header->isSectionHidden(header->logicalIndex(v))) continue;
                ++visible;
                before = before || v < at;
                after = after || v > at;
            }
            first = !before;
            last = !after;
            single = visible == 1;
        }

        QSize size = option.rect.size();
        if (wholeRows && size.width() < 8) size.setWidth(8);
        const QVariant alignment = index.data(Qt::TextAlignmentRole);
        const Qt::Alignment align =
            alignment.isValid() ? Qt::Alignment(alignment.toInt()) : Qt::Alignment(Qt::AlignLeft);
        QRect r = QStyle::alignedRect(option.direction, align, size, option.rect);
        // Taking one pixel off the top and the bottom leaves a gap between the backgrounds of
        // adjacent rows.
        r.adjust(0, 1, 0, -1);

        if (single) {
            // The only column carries the whole row, so its background reaches left over the
            // indentation.
            r.setLeft(r.left() - rowIndentation(index));
            std::optional<Sprites> set;
            // The selected sprite wins while the view is active or the row is not hovered; a
            // selected row hovered in an inactive view gets the hover sprite.
            if (selected && (active || !hovered)) {
                set = selectedSprites();
            } else if (hovered && !(selected && active)) {
                set = hoverSprites();
            }
            if (set) {
                // Caps are 14 px wide with a 7 px margin on each side: for a 200 px cell, the left
                // cap covers x 7 to 20, the middle 21 to 178 and the right cap 179 to 192. Only
                // the 14 x 36 top-left corner of each sprite is used.
                const QSize source(14, 36);
                piece(painter, QRect(r.x() + 7, r.y(), 14, r.height()), set->left, source);
                piece(painter, QRect(r.x() + 21, r.y(), r.width() - 42, r.height()), set->middle,
                      source);
                piece(painter, QRect(r.x() + r.width() - 21, r.y(), 14, r.height()), set->right,
                      source);
            }
        } else {
            std::optional<Sprites> set;
            if (selected) {
                set = selectedSprites();
            } else if (hovered) {
                set = hoverSprites();
            }
            const QSize source(10, 34);
            if (set && first) {
                const int i = rowIndentation(index);
                // The cell is widened left over the indentation, less a 7 px margin. If that
                // leaves no more than the 10 px cap, the left sprite alone fills the cell. For
                // example, with indentation 0 and width 100, the left edge moves in by 7, the cap
                // covers 10 px and the middle the other 83.
                if (r.width() + i - 7 > 10) {
                    r.setLeft(r.x() - i + 7);
                    piece(painter, QRect(r.x(), r.y(), 10, r.height()), set->left, source);
                    piece(painter, QRect(r.x() + 10, r.y(), r.width() - 10, r.height()),
                          set->middle, source);
                } else {
                    piece(painter, r, set->left, source);
                }
            } else if (set && last) {
                // The right cap ends 7 px before the cell's edge; a cell of 17 px or less gets
                // only the right sprite, stretched over all of it.
                if (r.width() <= 17) {
                    piece(painter, r, set->right, source);
                } else {
                    piece(painter, QRect(r.x(), r.y(), r.width() - 17, r.height()), set->middle,
                          source);
                    piece(painter, QRect(r.x() + r.width() - 17, r.y(), 10, r.height()), set->right,
                          source);
                }
            } else if (set) {
                piece(painter, r, set->middle, source);
            }
        }
    }

    if (index.column() == 0 && index.data(Qt::CheckStateRole).isValid()) {
        // Only the copy passed to the base delegate is shifted; option.rect keeps the unshifted
        // cell for the icon below.
        opt.rect.setLeft(opt.rect.left() + kCheckOffset);
    }
    QStyledItemDelegate::paint(painter, opt, index);

    const QString icon = index.data(Qt::UserRole).toString();
    // Only a resource path under :/skin/ is drawn, as a 22 x 22 square centred in the cell and cut
    // from the pixmap's top-left corner.
    if (icon.startsWith(QLatin1String(":/skin/"))) {
        painter->save();
        const QRect square(option.rect.x() + (option.rect.width() - kIcon) / 2,
                           option.rect.y() + (option.rect.height() - kIcon) / 2, kIcon, kIcon);
        painter->drawPixmap(square, QPixmap(icon), QRect(0, 0, kIcon, kIcon));
        painter->restore();
    }
}

bool VistaDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    const Qt::ItemFlags flags = model->flags(index);
    // For a cell that is not checkable or not enabled, this returns false and leaves the event to
    // the view.
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled) ||
        !(option.state & QStyle::State_Enabled)) {
        return false;
    }
    const QVariant state = index.data(Qt::CheckStateRole);
    if (!state.isValid()) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            break;
        default:
            // Space and Select do not toggle: only the box does.
            return false;
    }
    // The 17 x 17 hit box starts 19 px into the cell and sits 2 px above where a 13 px box would
    // be centred. A 36 px tall cell at y 0 gives y 9 to 25.
    const QRect box(option.rect.x() + 19, option.rect.y() + (option.rect.height() - 13) / 2 - 2, 17,
                    17);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Outside the box the event goes on to the view, so a click there selects the row as usual.
    if (!box.contains(mouse->position().toPoint())) return false;
    // Inside the box every mouse event is consumed, so a press or double-click there does not
    // reach the view. Only a left release toggles, and a partially checked box becomes checked.
    if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        const auto next =
            static_cast<Qt::CheckState>(state.toInt()) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        // Returns the model's answer, so a change the model refuses leaves the event reported as
        // unhandled.
        return model->setData(index, next, Qt::CheckStateRole);
    }
    return true;
}

bool VistaDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    // A tip the row sets itself wins; a cell without one (a cleared tip is
    // an empty one) tells its whole text when its column cuts it, and
    // nothing when it is shown whole.
    if (!event || event->type() != QEvent::ToolTip || !view || !index.isValid() ||
        !index.data(Qt::ToolTipRole).toString().isEmpty()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    QStyleOptionViewItem opt(option);
    withoutCosmeticShaping(opt.font);  // measured as it is drawn
    initStyleOption(&opt, index);
    int width = opt.rect.width();
    // Matches the shift paint makes, so the text is measured against the room it is drawn in.
    if (index.column() == 0 && index.data(Qt::CheckStateRole).isValid()) width -= kCheckOffset;
    // What the text needs beside the cell's margins and padding, as the
    // style measures it for drawing: more than the cell has is cut.
    const QStyle* style = view->style();
    const bool cut =
        !opt.text.isEmpty() &&
        style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), view).width() > width;
    if (!cut) return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Because the tip is bound to the cell's rect, it is hidden when the mouse leaves that cell.
    QToolTip::showText(event->globalPos(), opt.text, view->viewport(), view->visualRect(index));
    return true;
}
