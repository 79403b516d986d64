// A MAC address editor: six two-hex-digit parts with colons painted between
// them.
#pragma once

#include "widgets/AddrEditBase.h"

class MacAddrEdit : public AddrEditBase {
    Q_OBJECT
public:
    explicit MacAddrEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
