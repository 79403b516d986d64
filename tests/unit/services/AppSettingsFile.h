// The program settings file of the test binary, written for one test and
// removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "foundation/settings/IniFile.h"

namespace servicestest {

class AppSettingsFile {
public:
    explicit AppSettingsFile(const std::string& text) : path_(GetAppIni().Path()) {
        std::ofstream(path_) << text;
    }
    ~AppSettingsFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    AppSettingsFile(const AppSettingsFile&) = delete;
    AppSettingsFile& operator=(const AppSettingsFile&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace servicestest
