#include "app/LazyPanel.h"

#include <utility>
#include <vector>

LazyPanelPage::LazyPanelPage(Factory make, QWidget* parent)
    : QWidget(parent), m_make(std::move(make)) {}

QWidget* LazyPanelPage::panel() {
    if (m_panel || !m_make) return m_panel;
    const Factory make = std::move(m_make);
    m_make = nullptr;
    m_panel = make(this);
    m_panel->setGeometry(rect());
    takeKeyboardPlace();
    // A child made in a shown page waits for its own show.
    m_panel->show();
    return m_panel;
}

void LazyPanelPage::showEvent(QShowEvent* event) {
    panel();
    QWidget::showEvent(event);
}

void LazyPanelPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_panel) m_panel->setGeometry(rect());
}

void LazyPanelPage::takeKeyboardPlace() {
    // A widget made late joins the end of its window's keyboard order; the
    // panel's widgets go back where the page stands, in their own order.
    // Only widgets that take focus count, and only they can be placed.
    QWidget* anchor = previousInFocusChain();
    while (anchor && anchor != window() && anchor->focusPolicy() == Qt::NoFocus) {
        anchor = anchor->previousInFocusChain();
    }
    if (!anchor || anchor == window()) return;
    std::vector<QWidget*> own;
    for (QWidget* w = m_panel; w && (w == m_panel || m_panel->isAncestorOf(w));
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() != Qt::NoFocus) own.push_back(w);
    }
    for (QWidget* w : own) {
        QWidget::setTabOrder(anchor, w);
        anchor = w;
    }
}
