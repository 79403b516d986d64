// A label that acts as a button: a 22 x 22 icon above a text, centred
// together.
#pragma once

#include <QLabel>

// Acts as a button without a button base class: the click logic lives in its own mouse handlers.
class TextUnderIconButton : public QLabel {
    Q_OBJECT
public:
    explicit TextUnderIconButton(QWidget* parent = nullptr);
    explicit TextUnderIconButton(const QString& text, QWidget* parent = nullptr);
    TextUnderIconButton(const QString& iconPath, const QString& text, QWidget* parent = nullptr);

    QString iconPath() const { return m_iconPath; }
    void setIconPath(const QString& iconPath);
    QString text() const { return m_text; }
    void setText(const QString& text);

Q_SIGNALS:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Both arguments are CSS colour strings: one for the button's background and one for the text
    // label's colour.
    void applyLook(const char* background, const char* textColor);

    QLabel* m_iconLabel;
    QLabel* m_textLabel;
    QString m_iconPath;
    // The text as given. It hides QLabel::text(), whose own value stays empty, and it is what
    // paintEvent measures.
    QString m_text;
};
