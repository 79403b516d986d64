// The GUI thread as a capability, so that clang's thread-safety analysis
// checks the state only the GUI thread may touch: such members are marked
// QYN_GUARDED_BY_GUI, and every function that runs on the GUI thread and
// touches them begins with QYN_DCHECK_GUI_THREAD() (or carries
// QYN_REQUIRES_GUI). The check costs nothing in release builds; in debug
// builds it asserts that one thread makes all such calls (the first binds it).
#pragma once

#include "foundation/concurrency/SequenceChecker.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <cassert>

namespace qyn {

class QYN_CAPABILITY("GUI thread") GuiThread {
public:
    GuiThread() = default;
    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    // The analysis counts the GUI thread as held from the call on.
    void assertCurrent() const QYN_ASSERT_CAPABILITY(this) { QYN_DCHECK_SEQUENCE(checker_); }

private:
    [[maybe_unused]] SequenceChecker checker_;
};

// The process's one GUI thread.
inline GuiThread guiThread;

}  // namespace qyn

#define QYN_GUARDED_BY_GUI QYN_GUARDED_BY(qyn::guiThread)
#define QYN_PT_GUARDED_BY_GUI QYN_PT_GUARDED_BY(qyn::guiThread)
#define QYN_REQUIRES_GUI QYN_REQUIRES(qyn::guiThread)
#define QYN_DCHECK_GUI_THREAD() qyn::guiThread.assertCurrent()
