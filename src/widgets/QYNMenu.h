// A frameless menu with a translucent background, so that the style sheet
// alone draws its background and margin.
#pragma once

#include <QMenu>

class QYNMenu : public QMenu {
    Q_OBJECT
public:
    explicit QYNMenu(QWidget* parent = nullptr);
    explicit QYNMenu(const QString& title, QWidget* parent = nullptr);

private:
    void init();
};
