// A read-only list with alternating rows whose items paint without focus.
#pragma once

#include <QListView>

class QYNListView : public QListView {
    Q_OBJECT
public:
    explicit QYNListView(QWidget* parent = nullptr);
};
