// A second process for the settings tests:
//   user    opens the per-user settings file and reads it.
#include <string>

#include "foundation/settings/IniFile.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "user") {
        GetUserIni().GetStringA("UserName", "", "CONFIG");
        return 0;
    }
    return 2;
}
