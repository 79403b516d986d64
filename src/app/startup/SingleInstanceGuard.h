// One running tool per user and edition: a lock file "<id>.lock" in
// $XDG_RUNTIME_DIR, else in the per-user folder ($XDG_CONFIG_HOME/QYN/). A
// lock left by a holder that died is taken over; one held by a live process
// is never, however old.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace qyn {

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& id);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process now holds the lock (or held it already).
    [[nodiscard]] bool tryLock();
    const QString& path() const { return m_path; }

    // The folder the lock goes into; empty when there is none.
    static QString lockFolder();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace qyn
