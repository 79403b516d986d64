#include "widgets/AddrPartLineEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

AddrPartLineEdit::AddrPartLineEdit(QWidget* parent, int index, const Traits& traits)
    : QLineEdit(parent), m_index(index), m_traits(traits) {
    setMaxLength(traits.maxLength);
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(traits.pattern)), this));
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

void AddrPartLineEdit::text_edited(const QString& text) {
    if (m_next && isComplete(text)) {
        m_next->setFocus();
        m_next->selectAll();
    }
}

void AddrPartLineEdit::advanceOnSeparator() {
    if (m_next && !text().isEmpty()) {
        m_next->setFocus();
        m_next->selectAll();
    }
}

void AddrPartLineEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == m_traits.separatorKey) {
        advanceOnSeparator();
    } else if (key == Qt::Key_Backspace) {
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
    selectAll();
    QLineEdit::focusInEvent(event);
}

void AddrPartLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    QLineEdit::inputMethodEvent(event);
    const QString commit = event->commitString();
    if (commit == m_traits.separator || commit == m_traits.wideSeparator) advanceOnSeparator();
}
