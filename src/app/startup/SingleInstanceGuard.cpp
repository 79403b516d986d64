#include "app/startup/SingleInstanceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include "foundation/system/UserFolders.h"

namespace qyn {

QString SingleInstanceGuard::lockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        return runtime;
    }
    const std::string config = ConfigHome();
    if (config.empty()) return {};
    const std::string folder = config + "/QYN";
    if (!MakeFolders(folder, 0700)) return {};
    return QString::fromStdString(folder);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& id) {
    const QString folder = lockFolder();
    if (folder.isEmpty()) return;
    m_path = folder + QLatin1Char('/') + id + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a dead holder makes a lock stale: a tool that runs for days
    // keeps its lock.
    m_lock->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::tryLock() {
    // Without a folder for the lock there is nothing to guard with: the
    // tool still starts.
    if (!m_lock) return true;
    return m_lock->isLocked() || m_lock->tryLock(0);
}

}  // namespace qyn
