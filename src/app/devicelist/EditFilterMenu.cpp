/*
 * The shared frame of the editing filter menus. A subclass registers its editors with
 * addEditWidget, places them in placeWidgets, sends its own signal in emitFilterChanged, and calls
 * finishSetup last in its constructor. OK sends the subclass's filter when the check box is on,
 * otherwise filterCleared with the kind number, and closes either way.
 */
#include "app/devicelist/EditFilterMenu.h"

#include <QMouseEvent>

#include "foundation/settings/Translator.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNPushButton.h"

EditFilterMenu::EditFilterMenu(int column, int kind, QWidget* parent)
    : ColumnFilterMenu(column, parent), m_kind(kind) {
    const CTranslator& tr = CTranslator::Instance();
    m_check = new QYNCheckBox(tr.Translate("IDCS_FILTER_CONDITION"), this);
    m_check->setChecked(false);
    m_ok = new QYNPushButton(tr.Translate("IDCS_OK"), this);
    m_cancel = new QYNPushButton(tr.Translate("IDCS_CANCEL"), this);
    // The check box enables or disables every registered editor.
    connect(m_check, &QAbstractButton::toggled, this, &EditFilterMenu::slot_toggled);
    connect(m_ok, &QAbstractButton::clicked, this, &EditFilterMenu::slot_enter);
    // Cancel closes without any signal.
    connect(m_cancel, &QAbstractButton::clicked, this, &QWidget::close);
}

EditFilterMenu::~EditFilterMenu() = default;

void EditFilterMenu::addEditWidget(QWidget* widget) {
    m_editWidgets.append(widget);
}

void EditFilterMenu::finishSetup() {
    // Must run after the subclass's addEditWidget calls; in the base constructor the list would
    // still be empty and no editor would be disabled.
    slot_toggled(false);
}

void EditFilterMenu::slot_toggled(bool checked) {
    for (QWidget* w : std::as_const(m_editWidgets)) w->setEnabled(checked);
}

void EditFilterMenu::slot_enter() {
    if (m_check->isChecked()) {
        emitFilterChanged();
    } else {
        Q_EMIT filterCleared(m_kind);
    }
    close();
}

void EditFilterMenu::mousePressEvent(QMouseEvent* event) {
    // A press inside is swallowed, so QMenu's own handling, which closes the popup, only sees
    // presses outside.
    if (rect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QMenu::mousePressEvent(event);
}

void EditFilterMenu::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Fixed positions suited to the subclasses' 155 px height: the check box on top, the editors
    // next, the buttons at y 120.
    m_check->setGeometry(10, 10, 115, 26);
    placeWidgets();
    m_ok->setGeometry(130, 120, 70, 23);
    m_cancel->setGeometry(220, 120, 70, 23);
}
