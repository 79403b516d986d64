/*
 * The MAC filter popup: two labelled MacAddrEdit fields registered with the frame under kind 4,
 * which filterCleared reports. On OK with the box checked it sends both fields' text as typed,
 * with no parsing or order check here.
 */
#include "app/devicelist/MacFilterMenu.h"

#include "foundation/settings/Translator.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNLabel.h"

MacFilterMenu::MacFilterMenu(int column, QWidget* parent) : EditFilterMenu(column, 4, parent) {
    const CTranslator& tr = CTranslator::Instance();
    m_startLabel = new QYNLabel(tr.Translate("IDCS_MAC_START"), this);
    m_start = new MacAddrEdit(this);
    m_endLabel = new QYNLabel(tr.Translate("IDCS_MAC_END"), this);
    m_end = new MacAddrEdit(this);
    // The labels are registered too, so they are disabled together with the fields.
    for (QWidget* w : {static_cast<QWidget*>(m_startLabel), static_cast<QWidget*>(m_start),
                       static_cast<QWidget*>(m_endLabel), static_cast<QWidget*>(m_end)}) {
        addEditWidget(w);
    }
    // 320 wide because the editors run from x 110 to x 310, 20 px further than in the address
    // menu.
    setFixedSize(320, 155);
    finishSetup();
}

MacFilterMenu::~MacFilterMenu() = default;

void MacFilterMenu::emitFilterChanged() {
    Q_EMIT filterChanged(m_start->text(), m_end->text());
}

void MacFilterMenu::placeWidgets() {
    m_startLabel->setGeometry(10, 45, 100, 26);
    m_start->setGeometry(110, 45, 200, 26);
    m_endLabel->setGeometry(10, 80, 100, 26);
    m_end->setGeometry(110, 80, 200, 26);
}
