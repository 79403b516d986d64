// The window's log lines carry the source "gui\Velmora_Tool" and the method
// they are known by, whichever of the window's files writes them; a line that
// has a known number keeps it, the others carry their own.
#pragma once

#include "log/Log.h"

#define QYN_WINDOW_LOG(line, function, level, ...) \
    QYN_LOG_AT("gui\\Velmora_Tool", (line), "Velmora_Tool::" function, level, __VA_ARGS__)

// The general macros name the file a line is written in ("app/window/...");
// in the window's files they would give its lines another source.
#undef QYN_LOG
#undef QYN_LOG_AS
#define QYN_LOG(...) static_assert(false, "the window's lines go through QYN_WINDOW_LOG")
#define QYN_LOG_AS(...) static_assert(false, "the window's lines go through QYN_WINDOW_LOG")
