// A button sized exactly to its text, naming a command.
#pragma once

#include "widgets/QYNButton.h"

class QYNLinkButton : public QYNButton {
    Q_OBJECT
public:
    explicit QYNLinkButton(const QString& cmdId, QWidget* parent = nullptr);
    QYNLinkButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);

    QString cmdId() const { return m_cmdId; }
    void setCmdId(const QString& cmdId) { m_cmdId = cmdId; }
    // Sets the text and refits the button to it.
    void setText(const QString& text);

Q_SIGNALS:
    void sig_CMDIDSel(const QString& cmdId);

protected Q_SLOTS:
    void slot_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitToText();

    QString m_cmdId;
};
