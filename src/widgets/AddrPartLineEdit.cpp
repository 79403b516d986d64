/*
 * Each part limits and validates its own text from its Traits and moves the focus along the chain
 * its editor set up. It moves forward when a user edit makes the part complete or a separator is
 * typed over a non-empty part, and on Right at its end. It moves back on Backspace in an empty
 * part and on Left at its start. An automatic forward move marks the next part, so that the
 * separator the user types next is swallowed there instead of skipping that part too.
 */
#include "widgets/AddrPartLineEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <utility>

// m_traits keeps a reference, so the Traits passed in must outlive the part.
AddrPartLineEdit::AddrPartLineEdit(QWidget* parent, int index, const Traits& traits)
    : QLineEdit(parent), m_index(index), m_traits(traits) {
    setMaxLength(traits.maxLength);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(traits.pattern)), this));
    // textEdited fires only for user edits, so text set by code never moves the focus.
    connect(this, &QLineEdit::textEdited, this, &AddrPartLineEdit::text_edited);
    setContextMenuPolicy(Qt::NoContextMenu);
}

AddrPartLineEdit* AddrPartLineEdit::previousPart() const {
    if (m_index <= 0 || !parentWidget()) return nullptr;
    // The parts are the editor's children; the one before holds index - 1.
    for (auto* part : parentWidget()->findChildren<AddrPartLineEdit*>(Qt::FindDirectChildrenOnly)) {
        if (part->m_index == m_index - 1) return part;
    }
    return nullptr;
}

void AddrPartLineEdit::advanceTo(AddrPartLineEdit* next, bool automatic) {
    next->setFocus();
    next->selectAll();
    next->m_reachedByAdvance = automatic;
}

void AddrPartLineEdit::text_edited(const QString& text) {
    if (m_next && isComplete(text)) advanceTo(m_next, true);
}

void AddrPartLineEdit::advanceOnSeparator() {
    if (m_next && !text().isEmpty()) advanceTo(m_next, false);
}

void AddrPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // A modifier alone (the Shift of a colon) is no key of its own here.
    const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control ||
                              key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Meta;
    // The exchange clears the mark on the first real key, so only the key right after an automatic
    // move can be swallowed; returning then also keeps that separator from the base class.
    const bool confirmsAdvance = !modifierOnly && std::exchange(m_reachedByAdvance, false);
    if (key == m_traits.separatorKey) {
        // Typed over a filled editor, "192." moves on after the 2 already;
        // the dot then only confirms it and the old text stays selected.
        if (confirmsAdvance) return;
        advanceOnSeparator();
    } else if (key == Qt::Key_Backspace) {
        // Backspace in an empty part deletes the last character of the part before it and puts the
        // cursor at the end of that part.
        if (AddrPartLineEdit* before = previousPart(); before && text().isEmpty()) {
            const QString t = before->text();
            if (!t.isEmpty()) before->setText(t.left(t.size() - 1));
            before->setFocus();
            before->setCursorPosition(int(before->text().size()));
        }
    } else if (key == Qt::Key_Left) {
        if (AddrPartLineEdit* before = previousPart(); before && cursorPosition() == 0) {
            before->setFocus();
            before->setCursorPosition(int(before->text().size()));
        }
    } else if (key == Qt::Key_Right) {
        if (m_next && cursorPosition() == text().size()) {
            m_next->setFocus();
            m_next->setCursorPosition(0);
        }
    }
    QLineEdit::keyPressEvent(event);
}

void AddrPartLineEdit::focusInEvent(QFocusEvent* event) {
    // With all text selected, a typed digit replaces the old part instead of being added to it.
    selectAll();
    QLineEdit::focusInEvent(event);
}

void AddrPartLineEdit::focusOutEvent(QFocusEvent* event) {
    // Leaving the part drops the mark, so a separator typed after coming back is handled normally.
    m_reachedByAdvance = false;
    QLineEdit::focusOutEvent(event);
}

void AddrPartLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const bool separator = commit == m_traits.separator || commit == m_traits.wideSeparator;
    // A composition still under way commits nothing yet.
    const bool confirmsAdvance = !commit.isEmpty() && std::exchange(m_reachedByAdvance, false);
    if (separator && confirmsAdvance) return;
    QLineEdit::inputMethodEvent(event);
    if (separator) advanceOnSeparator();
}
