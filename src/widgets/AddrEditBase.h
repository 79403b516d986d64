// What the IP and MAC address editors share: a row of part edits with the
// separators painted between them, one joined text, and style sheets that
// follow the focus.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <vector>

class AddrPartLineEdit;

class AddrEditBase : public QFrame {
    Q_OBJECT
public:
    // The empty string when every part is empty; otherwise the parts joined
    // by the separator as they stand, empty parts included.
    QString text() const;
    // Shows a complete address as typed (no normalising) and returns true;
    // anything else clears every part and returns false.
    [[nodiscard]] bool setText(const QString& text);
    // The part of that index, none for any other index.
    AddrPartLineEdit* part(int index) const;
    // When any part is empty, fills every part with zeros and returns true.
    bool zeroIfIncomplete();
    void setReadOnly(bool readOnly);

Q_SIGNALS:
    // The joined text on every change of any part, typed or set by code.
    void textchanged(const QString& text);
    void textedited(const QString& text);

protected:
    struct Sheets {
        QString normal;
        QString focus;
        QString focusOut;
    };
    struct Shape {
        QChar separator;
        const char* wholePattern;  // a complete address
        QString zero;              // a zeroed part
        Sheets sheets;
    };

    AddrEditBase(QWidget* parent, Shape shape);
    // Builds the layout, links and filters; called by the derived
    // constructor once it has made its parts.
    void adoptParts(std::vector<AddrPartLineEdit*> parts);
    const std::vector<AddrPartLineEdit*>& parts() const { return m_parts; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void slot_textchanged(const QString& text);

private:
    QString joined() const;

    Shape m_shape;
    std::vector<AddrPartLineEdit*> m_parts;
};
