/*
 * Makes a push button whose menu, when it has one, opens only from a press in its rightmost strip,
 * and paints the arrow and a separator there itself. The constructor removes QPushButton's own
 * press-to-popup link and watches the menu, so the menu is moved under the arrow each time it
 * shows. m_pressed is set by the mouse handlers and read by paintEvent to choose the separator and
 * the arrow frame. Keys that would press the button go on to the parent.
 */
#include "widgets/ToolButton.h"

#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "widgets/QYNMenu.h"
#include "widgets/UnseenFocus.h"

namespace {
constexpr int kArrowWidth = 23;
// The menu's left edge stands this far left of the button's right edge.
constexpr int kMenuInset = 24;
const QColor kSeparator(61, 64, 69);
}  // namespace

ToolButton::ToolButton(const QString& text, bool hasMenu, QWidget* parent)
    : QPushButton(text, parent), m_hasMenu(hasMenu) {
    qyn::refuseUnseenFocus(this);
    if (!m_hasMenu) return;
    auto* menu = new QYNMenu(this);
    setMenu(menu);
    // QPushButton opens its menu on any press; only the arrow area may here.
    // It connects that slot by name, so it is unhooked by name.
    disconnect(this, SIGNAL(pressed()), this, SLOT(_q_popupPressed()));
    // Lets eventFilter see the menu's Show event and place the menu.
    menu->installEventFilter(this);
}

QRect ToolButton::arrowArea() const {
    const QRect r = rect();
    // The rightmost kArrowWidth pixels: for a 100 px wide button, x 77 to 99.
    return QRect(r.x() + r.width() - kArrowWidth, r.y(), kArrowWidth, r.height());
}

void ToolButton::mousePressEvent(QMouseEvent* event) {
    m_pressed = true;
    // Calls QAbstractButton's handler rather than QPushButton's, so the press is handled as a
    // plain button press.
    QAbstractButton::mousePressEvent(event);
    if (!m_hasMenu) return;
    if (arrowArea().contains(event->position().toPoint())) {
        update();
        showMenu();  // runs the menu modally and returns when it closes
        // Cleared once showMenu returns, so the arrow area stops painting as pressed.
        m_pressed = false;
    }
}

void ToolButton::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    QAbstractButton::mouseReleaseEvent(event);
}

bool ToolButton::eventFilter(QObject* watched, QEvent* event) {
    if (m_hasMenu && watched == menu() && event->type() == QEvent::Show) {
        // For a 100 px button, the menu's left edge sits 76 px right of the button's left edge,
        // and its top sits at the button's bottom.
        menu()->move(mapToGlobal(QPoint(0, 0)) + QPoint(width() - kMenuInset, height()));
        return true;
    }
    return false;
}

void ToolButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    if (!m_hasMenu) return;

    const QRect r = rect();
    const QRect target(r.x() + r.width() - kArrowWidth, r.y() + (r.height() - kArrowWidth) / 2,
                       kArrowWidth, kArrowWidth);
    const QRect separator(r.x() + r.width() - 26, r.y(), 2, r.height());
    const QPixmap arrow(QStringLiteral(":/skin/combox_arrow_down.png"));
    // A pressed button does not count as hovered, so it keeps the first arrow frame.
    const bool hover = !m_pressed && (option.state & QStyle::State_MouseOver);
    painter.save();
    if (m_pressed || hover) painter.fillRect(separator, kSeparator);
    // The sprite holds its frames side by side: the second frame, at x 23, is used while hovered
    // and the first otherwise.
    const QRect source(hover ? kArrowWidth : 0, 0, kArrowWidth, kArrowWidth);
    painter.drawPixmap(target, arrow, source);
    painter.restore();
}

void ToolButton::keyPressEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QPushButton::keyPressEvent(event);
}

void ToolButton::keyReleaseEvent(QKeyEvent* event) {
    if (!qyn::passPressKeyOn(event)) QPushButton::keyReleaseEvent(event);
}
