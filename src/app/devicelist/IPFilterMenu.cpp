/*
 * The address filter popup: two labelled IpAddrEdit fields registered with the frame under kind 3,
 * which filterCleared reports. On OK with the box checked it sends both fields' text as typed,
 * with no parsing or order check here.
 */
#include "app/devicelist/IPFilterMenu.h"

#include "foundation/settings/Translator.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/QYNLabel.h"

IPFilterMenu::IPFilterMenu(int column, QWidget* parent) : EditFilterMenu(column, 3, parent) {
    const CTranslator& tr = CTranslator::Instance();
    m_startLabel = new QYNLabel(tr.Translate("IDCS_IP_START"), this);
    m_start = new IpAddrEdit(this);
    m_endLabel = new QYNLabel(tr.Translate("IDCS_IP_END"), this);
    m_end = new IpAddrEdit(this);
    // The labels are registered too, so they are disabled together with the fields.
    for (QWidget* w : {static_cast<QWidget*>(m_startLabel), static_cast<QWidget*>(m_start),
                       static_cast<QWidget*>(m_endLabel), static_cast<QWidget*>(m_end)}) {
        addEditWidget(w);
    }
    // Wide enough for the editors, which end at x 290, and the frame's Cancel button, also ending
    // at x 290.
    setFixedSize(300, 155);
    finishSetup();
}

IPFilterMenu::~IPFilterMenu() = default;

void IPFilterMenu::emitFilterChanged() {
    Q_EMIT filterChanged(m_start->text(), m_end->text());
}

void IPFilterMenu::placeWidgets() {
    m_startLabel->setGeometry(10, 45, 80, 26);
    m_start->setGeometry(90, 45, 200, 26);
    m_endLabel->setGeometry(10, 80, 80, 26);
    m_end->setGeometry(90, 80, 200, 26);
}
