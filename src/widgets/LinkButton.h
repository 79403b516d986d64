// A link-like button that names a command and remembers that it was chosen.
#pragma once

#include "widgets/QYNButton.h"

class LinkButton : public QYNButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& cmdId, QWidget* parent = nullptr);
    LinkButton(const QString& text, const QString& cmdId, QWidget* parent = nullptr);

    QString cmdId() const { return m_cmdId; }
    void setCmdId(const QString& cmdId) { m_cmdId = cmdId; }
    // Becomes true on a click; only setSelected turns it back off.
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }

Q_SIGNALS:
    // Emitted on every click, after the button marks itself selected, with the clicked button
    // itself, so a receiver shared by many buttons can read its cmdId.
    void sig_CMDIDSel(LinkButton* button);

protected Q_SLOTS:
    void slot_clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString m_cmdId;
    bool m_selected = false;
};
