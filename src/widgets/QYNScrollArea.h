// A frameless dark scroll area whose widget follows its size.
#pragma once

#include <QScrollArea>

class QYNScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit QYNScrollArea(QWidget* parent = nullptr);
};
