// A label that shortens a text too wide for it, once: the elided text
// replaces the full one, so widening the label later does not bring it back.
#pragma once

#include "widgets/QYNLabel.h"

class QYNElidedLabel : public QYNLabel {
    Q_OBJECT
public:
    explicit QYNElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit QYNElidedLabel(const QString& text, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = {});

    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};
