// An IPv4 address editor: four number parts with dots painted between them.
#pragma once

#include "widgets/AddrEditBase.h"

class IpAddrEdit : public AddrEditBase {
    Q_OBJECT
public:
    explicit IpAddrEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
