// A second process for the settings tests:
//   write <file> <prefix> <count>  waits for its standard input to close, then
//                                  writes <prefix><i>=<i> into section "S";
//   die <file>                     is killed as it would put a written
//                                  temporary file in place of the settings file;
//   user                           opens the per-user settings file and reads it.
// Exit code 0 when every write reported success.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"

namespace {

bool g_dieAtRename = false;

}  // namespace

// Stands in for the C library's rename in this program only, so that the test
// can stop a writer at a known point without a hook in the settings code.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (g_dieAtRename) raise(SIGKILL);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "user") {
        GetUserIni().GetStringA("UserName", "", "CONFIG");
        return 0;
    }
    if (argc < 3) return 2;
    CIniFile ini(qyn::Utf8ToWide(argv[2]));
    if (mode == "die") {
        g_dieAtRename = true;
        // The process ends inside the rename: no result comes back.
        (void)ini.SetStringA("lost", "1", "S");
        return 3;  // not reached: the write must have been killed
    }
    if (mode != "write" || argc < 5) return 2;
    // Started together: both writers are released when the test closes the pipe.
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    const std::string prefix = argv[3];
    const int count = std::atoi(argv[4]);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (!ini.SetStringA(prefix + n, n, "S")) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
