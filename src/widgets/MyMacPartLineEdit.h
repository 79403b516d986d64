// One two-hex-digit part of a MacAddrEdit; digits keep the case typed.
#pragma once

#include "widgets/AddrPartLineEdit.h"

class MyMacPartLineEdit : public AddrPartLineEdit {
    Q_OBJECT
public:
    MyMacPartLineEdit(QWidget* parent, int index);

protected:
    bool isComplete(const QString& text) const override;
};
