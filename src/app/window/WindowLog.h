// The window's log lines carry the source "gui\Velmora_Tool" and the method
// they are known by, whichever of the window's files writes them; a line that
// has a known number keeps it, the others carry their own.
#pragma once

#include "log/Log.h"

#define QYN_WINDOW_LOG(line, function, level, ...) \
    QYN_LOG_AT("gui\\Velmora_Tool", (line), "Velmora_Tool::" function, level, __VA_ARGS__)
