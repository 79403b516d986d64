// The program's start-up and end: main() only calls toolMain. Tests and the
// benchmark call it in child processes with their own hooks.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "app/window/WindowHooks.h"

class Velmora_Tool;

namespace qyn {

struct ToolHooks {
    // The "already running" box (default: QMessageBox::critical).
    std::function<void(const QString& title, const QString& text)> showError;
    // The window's services.
    WindowHooks window;
    // Runs once the window is shown, before the event loop.
    std::function<void(Velmora_Tool& window)> shown;
    // Called as each step of the start-up and the end is done, with its
    // name: the time line of a benchmark.
    std::function<void(const char* step)> step;
};

// The process's exit code: -1 when another instance runs, else the event
// loop's result.
[[nodiscard]] int toolMain(int argc, char** argv, ToolHooks hooks = {});

// Opens a web page in the desktop's browser, from any thread: off the GUI
// thread the page opens on it later, and true says only that it was asked.
[[nodiscard]] bool openWebPage(const std::string& url);

// Where the log and the crash reports go, resolved.
QString logFolder();
QString dumpFolder();

}  // namespace qyn
