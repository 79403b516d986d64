// A piece of work for the GUI thread: any thread hands one to the window
// (Velmora_Tool::postClosure), which runs it on the GUI thread. An empty one
// is allowed and does nothing.
#pragma once

#include <QMetaType>

#include <functional>

using Closure = std::function<void()>;

Q_DECLARE_METATYPE(Closure)
