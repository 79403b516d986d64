/*
 * Builds the name filter popup: a label and a line edit registered as editors of the
 * EditFilterMenu frame, so its check box enables them. On OK, emitFilterChanged sends the edit's
 * text.
 */
#include "app/devicelist/DeviceNameFilterMenu.h"

#include "foundation/settings/Translator.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

DeviceNameFilterMenu::DeviceNameFilterMenu(int column, QWidget* parent)
    : EditFilterMenu(column, 1, parent) {
    m_label = new QYNLabel(CTranslator::Instance().Translate("IDCS_DEVICE_NAME"), this);
    m_edit = new QYNLineEdit(this);
    addEditWidget(m_label);
    addEditWidget(m_edit);
    setFixedSize(300, 155);
    finishSetup();
}

DeviceNameFilterMenu::~DeviceNameFilterMenu() = default;

void DeviceNameFilterMenu::emitFilterChanged() {
    Q_EMIT filterChanged(m_edit->text());
}

void DeviceNameFilterMenu::placeWidgets() {
    m_label->setGeometry(10, 45, 100, 26);
    m_edit->setGeometry(110, 45, 180, 26);
}
