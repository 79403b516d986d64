// Qt's own texts (its file dialog, the buttons and labels it draws) in the
// language of the edition. Qt speaks English by itself; other languages need
// Qt's translation catalogs, which the system's Qt packages install.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class QTranslator;

namespace qyn {

class QtTranslations {
public:
    // Installs the catalogs of the language (a Windows language id) from
    // `folder` on the application, which must exist and outlive this object.
    // A missing catalog is a log line: Qt's texts then stay English.
    QtTranslations(int languageId, const QString& folder);
    // The same from the folder where this Qt keeps its translations.
    explicit QtTranslations(int languageId);
    ~QtTranslations();

    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Qt's locale name of the language ("hu"); empty where Qt's own English
    // serves (English, and languages this program ships no edition for).
    static QString localeName(int languageId);
    // The catalogs installed, as their file names' stems ("qt_hu").
    const std::vector<QString>& installed() const { return m_names; }

private:
    std::vector<std::unique_ptr<QTranslator>> m_translators;
    std::vector<QString> m_names;
};

}  // namespace qyn
