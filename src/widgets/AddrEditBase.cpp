/*
 * A derived editor builds itself in two steps: the constructor stores its Shape, then, once it has
 * made its parts, adoptParts lays them out, links each to the next for tab order and automatic
 * moves, and hooks their changes and focus. From then on every part edit is sent on as the joined
 * text, and focus events on the parts swap the frame's style sheet.
 */
#include "widgets/AddrEditBase.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "widgets/AddrPartLineEdit.h"

AddrEditBase::AddrEditBase(QWidget* parent, Shape shape)
    : QFrame(parent), m_shape(std::move(shape)) {}

// The parts must not be empty, because front() below becomes the focus proxy; they are kept in
// address order.
void AddrEditBase::adoptParts(std::vector<AddrPartLineEdit*> parts) {
    m_parts = std::move(parts);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (AddrPartLineEdit* p : m_parts) layout->addWidget(p, 0);
    // The bound is written as i + 1 < size so it cannot underflow; the last part gets no next part
    // and so never moves on.
    for (std::size_t i = 0; i + 1 < m_parts.size(); ++i) {
        setTabOrder(m_parts[i], m_parts[i + 1]);
        m_parts[i]->setNextPart(m_parts[i + 1]);
    }
    for (AddrPartLineEdit* p : m_parts) {
        connect(p, &QLineEdit::textChanged, this, &AddrEditBase::slot_textchanged);
    }
    setStyleSheet(m_shape.sheets.normal);
    setFocusProxy(m_parts.front());
    for (AddrPartLineEdit* p : m_parts) p->installEventFilter(this);
}

QString AddrEditBase::joined() const {
    QStringList texts;
    for (const AddrPartLineEdit* p : m_parts) texts << p->text();
    return texts.join(m_shape.separator);
}

QString AddrEditBase::text() const {
    for (const AddrPartLineEdit* p : m_parts) {
        if (!p->text().isEmpty()) return joined();
    }
    return {};
}

bool AddrEditBase::setText(const QString& text) {
    QRegularExpressionValidator whole(
        QRegularExpression(QString::fromLatin1(m_shape.wholePattern)));
    // validate takes its string by reference, so a copy is checked; only Acceptable counts, and
    // Intermediate is treated like Invalid.
    QString probe = text;
    int pos = 0;
    if (whole.validate(probe, pos) == QValidator::Acceptable) {
        // Pieces past the end of the split come back empty from value(); each part's setText fires
        // its textChanged, so textchanged is emitted once per part.
        const QStringList pieces = text.split(m_shape.separator, Qt::KeepEmptyParts);
        for (std::size_t i = 0; i < m_parts.size(); ++i) {
            m_parts[i]->setText(pieces.value(static_cast<qsizetype>(i)));
        }
        return true;
    }
    for (AddrPartLineEdit* p : m_parts) p->setText(QString());
    return false;
}

AddrPartLineEdit* AddrEditBase::part(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_parts.size()) return nullptr;
    return m_parts[static_cast<std::size_t>(index)];
}

bool AddrEditBase::zeroIfIncomplete() {
    bool incomplete = false;
    // Every part is checked before anything is written, so a complete address is left untouched.
    for (const AddrPartLineEdit* p : m_parts) incomplete = incomplete || p->text().isEmpty();
    if (!incomplete) return false;
    for (AddrPartLineEdit* p : m_parts) p->setText(m_shape.zero);
    return true;
}

void AddrEditBase::setReadOnly(bool readOnly) {
    for (AddrPartLineEdit* p : m_parts) p->setReadOnly(readOnly);
}

void AddrEditBase::slot_textchanged(const QString&) {
    // Three dots (five colons) when every part is empty: the callers that
    // need "nothing entered" ask text().
    const QString all = joined();
    Q_EMIT textchanged(all);
    Q_EMIT textedited(all);
}

bool AddrEditBase::eventFilter(QObject*, QEvent* event) {
    // Installed on the parts only; the part still gets every event.
    if (event->type() == QEvent::FocusIn) {
        setStyleSheet(m_shape.sheets.focus);
    } else if (event->type() == QEvent::FocusOut) {
        setStyleSheet(m_shape.sheets.focusOut);
    }
    return false;
}
