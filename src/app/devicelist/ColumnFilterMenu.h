// The base of the header's filter menus: it knows its column and tells the
// header when it opens and closes, so that its button stays shown meanwhile.
#pragma once

#include "widgets/ButtonMenu.h"

class ColumnFilterMenu : public ButtonMenu {
    Q_OBJECT
public:
    ColumnFilterMenu(int column, QWidget* parent);
    ~ColumnFilterMenu() override;

    int column() const { return m_column; }

    using ButtonMenu::hide;
    using ButtonMenu::show;

Q_SIGNALS:
    void hide(int column);
    void show(int column);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const int m_column;
};
