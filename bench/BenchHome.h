// A benchmark's own temporary home and XDG folders, so that the window's
// settings written during a run stay out of the user's; offscreen windows.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qynbench {

// Empty when no folder could be made.
inline std::filesystem::path usePrivateHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qyn-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    const std::filesystem::path root = tmpl;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return root;
}

}  // namespace qynbench
