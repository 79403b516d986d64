// The window's listener of the firmware upgrade. Called on the upgrade
// service's pool threads: it only hands the window a closure for the GUI
// thread, with the MAC copied into it.
#pragma once

#include <cstdint>
#include <string>

#include "services/UpgradeListener.h"

class Velmora_Tool;

class VelmoraUpgradeListener : public UpgradeListener {
public:
    explicit VelmoraUpgradeListener(Velmora_Tool* window) : m_window(window) {}

    Velmora_Tool* window() const { return m_window; }

    void onAttempt(const std::string& mac) override;
    void onFinished(const std::string& mac, std::int32_t state) override;

private:
    Velmora_Tool* const m_window;
};
