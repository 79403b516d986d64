// The application's start-up run in a child process: a test binary's main()
// first offers its arguments to runAppChild, which runs qyn::toolMain in the
// asked mode and reports on standard output, one line each:
//
//   --app-child hold        runs until closed; once shown it reports the
//                           application's state ("language 1038", "name …",
//                           "style …", "sheet <length>", "font <family> <points>",
//                           "alias <name> <type id>", "libpath <path>", then
//                           "shown <pid>"); the "already running" box is
//                           "error-box\t<title>\t<text>"
//   --app-child close       closes the window once shown; each service call
//                           of the window is "hook <name>"
//   --app-child crash       crashes once shown
//   --app-child find <n>    closes the window once the search found n devices
//                           ("found <n>")
//   --app-child guard <id>  takes the single-instance lock <id>, says "locked"
//                           and waits to be killed
//
// Every mode ends with "threads <n>" (threads besides the main one that still
// carry the program's name) and "exit <code>".
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qyn {
struct ToolHooks;
}

namespace qyn::test {

// True when argv asks for a child mode; rc is then the child's exit code.
bool runAppChild(int argc, char** argv, int& rc);

// A child's own folders under root: XDG config, state and runtime folders,
// and a current folder holding the program settings file `<program>.ini`
// with the search kept on loopback (Adapter=127.0.0.1, MulticastTtl=0, any
// free local port) plus `extraIni` lines. Returns the environment to start
// the child with; cwd is set to the current folder.
std::map<std::string, std::string> appChildEnv(const std::filesystem::path& root,
                                               const std::string& programBase,
                                               std::filesystem::path& cwd,
                                               const std::string& extraIni = {});

class FoundCounter;

// Sets hooks up to close the window, on the GUI thread, once the search has
// found `devices` devices: `shown` runs when the window is first shown,
// `closing` right before the close. The counter must outlive qyn::toolMain.
std::shared_ptr<FoundCounter> closeWhenFound(ToolHooks& hooks, std::size_t devices,
                                             std::function<void()> shown,
                                             std::function<void()> closing);

// The log lines the child wrote under root.
std::string appChildLog(const std::filesystem::path& root);

}  // namespace qyn::test
