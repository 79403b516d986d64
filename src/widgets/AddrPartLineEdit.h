// One part of an address editor: a small frameless line edit that validates
// what is typed, hands the focus to the next part when it is full or when the
// separator is typed, and back with Backspace and the arrow keys.
#pragma once

#include <QLineEdit>
#include <QString>

class QRegularExpression;

class AddrPartLineEdit : public QLineEdit {
    Q_OBJECT
public:
    // What differs between the address kinds.
    struct Traits {
        int maxLength;
        const char* pattern;  // what one part may hold
        Qt::Key separatorKey;
        QChar separator;
        QChar wideSeparator;  // the input-method twin of the separator
    };

    AddrPartLineEdit(QWidget* parent, int index, const Traits& traits);

    void setNextPart(AddrPartLineEdit* part) { m_next = part; }
    int index() const { return m_index; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

    // Whether the typed text fills the part, so that the focus moves on.
    virtual bool isComplete(const QString& text) const = 0;

private Q_SLOTS:
    void text_edited(const QString& text);

private:
    AddrPartLineEdit* previousPart() const;
    void advanceOnSeparator();
    void advanceTo(AddrPartLineEdit* next, bool automatic);

    AddrPartLineEdit* m_next = nullptr;
    int m_index;
    const Traits& m_traits;
    // Reached by an automatic move from a full part before it, with no key
    // since: the separator that a user types after the full part only
    // confirms the move, it does not skip this part.
    bool m_reachedByAdvance = false;
};
