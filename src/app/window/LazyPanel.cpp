#include "app/window/LazyPanel.h"

#include <algorithm>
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
    // panel's widgets go back where the page stands, in their own order:
    // after the last widget before the page that takes focus, passing over
    // the widgets of later pages that were built before this one. Only
    // widgets that take focus count, and only they can be placed.
    std::vector<const QWidget*> laterPages;
    if (QWidget* stack = parentWidget()) {
        const QObjectList& siblings = stack->children();
        for (qsizetype i = siblings.indexOf(this) + 1; i > 0 && i < siblings.size(); ++i) {
            if (auto* page = dynamic_cast<const LazyPanelPage*>(siblings[i])) {
                laterPages.push_back(page);
            }
        }
    }
    const auto inLaterPage = [&laterPages](const QWidget* w) {
        return std::any_of(laterPages.begin(), laterPages.end(),
                           [w](const QWidget* page) { return page->isAncestorOf(w); });
    };
    QWidget* anchor = previousInFocusChain();
    while (anchor && anchor != window() &&
           (anchor->focusPolicy() == Qt::NoFocus || inLaterPage(anchor))) {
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
