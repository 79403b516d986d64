// One number part (0 to 255, up to three digits) of an IpAddrEdit.
#pragma once

#include "widgets/AddrPartLineEdit.h"

class MyIpPartLineEdit : public AddrPartLineEdit {
    Q_OBJECT
public:
    MyIpPartLineEdit(QWidget* parent, int index);

protected:
    bool isComplete(const QString& text) const override;
};
