// A label that acts as a button: a 32 x 32 icon from a four-frame sprite
// (normal, hover, pressed, disabled) beside a text, centred together.
#pragma once

#include <QLabel>

class TextBesideIconButton : public QLabel {
    Q_OBJECT
public:
    explicit TextBesideIconButton(QWidget* parent = nullptr);
    explicit TextBesideIconButton(const QString& text, QWidget* parent = nullptr);
    TextBesideIconButton(const QString& iconPath, const QString& text, QWidget* parent = nullptr);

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
    // The button's background, the icon's sprite offsets and the text colour.
    void applyLook(const char* background, const char* frame, const char* textColor);

    QLabel* m_iconLabel;
    QLabel* m_textLabel;
    QString m_iconPath;
    QString m_text;
};
