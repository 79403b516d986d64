// Stands in for the desktop's browser: QDesktopServices hands every http and
// https page the tool opens to record(), which keeps it.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace windowsuite {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    static UrlRecorder& instance();
    // Registers the recorder for http and https.
    void install();
    QStringList urls() const { return m_urls; }
    void clear() { m_urls.clear(); }

public Q_SLOTS:
    void record(const QUrl& url) { m_urls << url.toString(); }

private:
    QStringList m_urls;
};

}  // namespace windowsuite
