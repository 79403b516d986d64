// The window's listener of the firmware upgrade. Called on the upgrade
// service's pool threads; the upgrade road of the window fills it in.
#pragma once

#include "services/UpgradeListener.h"

class Velmora_Tool;

class VelmoraUpgradeListener : public UpgradeListener {
public:
    explicit VelmoraUpgradeListener(Velmora_Tool* window) : m_window(window) {}

    Velmora_Tool* window() const { return m_window; }

private:
    Velmora_Tool* const m_window;
};
