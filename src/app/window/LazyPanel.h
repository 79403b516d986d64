// A settings tab whose panel is built when the tab is first shown or when the
// window first asks for it: the window opens on one tab, and the other
// panels need not cost its start-up. The panel fills its page as it would
// as the page itself, and takes the page's place in the keyboard order. A
// page that is built at once is built before the next page is made.
#pragma once

#include <QWidget>

#include <functional>

class LazyPanelPage : public QWidget {
public:
    using Factory = std::function<QWidget*(QWidget* parent)>;
    LazyPanelPage(Factory make, QWidget* parent);

    // Builds the panel on the first call.
    QWidget* panel();
    // Null until built.
    QWidget* builtPanel() const { return m_panel; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void takeKeyboardPlace();

    Factory m_make;
    QWidget* m_panel = nullptr;
};

// The window's handle on one lazy panel: used like the panel's pointer, it
// builds the panel on first use.
template <typename Panel>
class LazyPanel {
public:
    void attach(LazyPanelPage* page) { m_page = page; }
    Panel* get() const { return m_page ? static_cast<Panel*>(m_page->panel()) : nullptr; }
    Panel* built() const { return m_page ? static_cast<Panel*>(m_page->builtPanel()) : nullptr; }
    Panel* operator->() const { return get(); }
    operator Panel*() const { return get(); }  // NOLINT: used as the panel's pointer

private:
    LazyPanelPage* m_page = nullptr;
};
