#include "app/startup/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "log/Log.h"

namespace qyn {

namespace {

// Qt's catalogs come in a catalog per module; "qt" gathers the modules a
// widgets program uses and fails as a whole when one of them is missing,
// where "qtbase" alone still carries every text this program shows.
constexpr const char* kCatalogs[] = {"qt", "qtbase"};

}  // namespace

QString QtTranslations::localeName(int languageId) {
    switch (languageId) {
        case 0x040e:
            return QStringLiteral("hu");
        default:
            return {};
    }
}

QtTranslations::QtTranslations(int languageId)
    : QtTranslations(languageId, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) {}

QtTranslations::QtTranslations(int languageId, const QString& folder) {
    const QString locale = localeName(languageId);
    if (locale.isEmpty()) return;
    for (const char* catalog : kCatalogs) {
        const QString name = QLatin1String(catalog) + QLatin1Char('_') + locale;
        // Only that file: QTranslator would fall back to shorter names
        // ("qt.qm"), in no particular language. The folder goes along, as
        // "qt" names the module catalogs it gathers relative to it.
        const QString file = QDir(folder).filePath(name + QStringLiteral(".qm"));
        if (!QFileInfo(file).isFile()) continue;
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(name, folder)) continue;
        if (!QCoreApplication::installTranslator(translator.get())) continue;
        QYN_LOG(1, "qt translation: %s", file.toUtf8().constData());
        m_translators.push_back(std::move(translator));
        m_names.push_back(name);
        return;
    }
    QYN_LOG(2, "no qt translation %s in %s: qt's own texts stay english",
            (QLatin1String(kCatalogs[0]) + QLatin1Char('_') + locale).toUtf8().constData(),
            folder.toUtf8().constData());
}

QtTranslations::~QtTranslations() {
    for (const auto& translator : m_translators) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

}  // namespace qyn
