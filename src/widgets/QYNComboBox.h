// A drop-down list that paints without the focus state and, from its first
// popup on, lists its items in a QYNListView.
#pragma once

#include <QComboBox>

class QYNComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QYNComboBox(QWidget* parent = nullptr);

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_listReplaced = false;
};
