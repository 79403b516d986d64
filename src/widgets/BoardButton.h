// A board-like button that names a command and wears one style sheet under
// the mouse and another otherwise.
#pragma once

#include "widgets/QYNButton.h"

class BoardButton : public QYNButton {
    Q_OBJECT
public:
    explicit BoardButton(const QString& cmdId, QWidget* parent = nullptr);
    BoardButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);

    QString cmdId() const { return m_cmdId; }
    void setCmdId(const QString& cmdId) { m_cmdId = cmdId; }
    // Stored only; applied when the mouse enters.
    void setHoverStyleSheet(const QString& sheet) { m_hoverSheet = sheet; }
    // Stored and applied at once.
    void setNormalStyleSheet(const QString& sheet);

Q_SIGNALS:
    void sig_CMDIDSel(const QString& cmdId);

protected Q_SLOTS:
    void slot_clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_cmdId;
    QString m_hoverSheet;
    QString m_normalSheet;
};
