/*
 * Chooses a language id and file from the caller's arguments, an index file and the locale, reads
 * the file's texts into a new map and swaps it in under the mutex. Lookups copy the shared table
 * pointer under the mutex and search outside it. A Load running at the same time therefore leaves
 * them on the old table, which lives as long as they hold it. ResolvePath, which Load uses, reads
 * the base folder that Load stores first.
 */
#include "foundation/settings/Translator.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QStringList>

#include "foundation/system/UserFolders.h"
#include "log/Log.h"

namespace {

// Language files are a few hundred texts; anything far bigger is refused.
constexpr qint64 kMaxLanguageFileSize = 8 * 1024 * 1024;

QString ProgramFolder() {
    return QString::fromStdString(qyn::ProgramFolder());
}

// "0x804" and "2052" both give 2052; text that does not parse gives 0, which Load treats as no
// choice.
int ParseLanguageSel(QString text) {
    text = text.trimmed();
    bool ok = false;
    int id;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        id = text.mid(2).toInt(&ok, 16);
    } else {
        id = text.toInt(&ok, 10);
    }
    return ok ? id : 0;
}

// Any other locale falls to US English; a name containing "ru_" anywhere counts as Russian.
int IdForLocale(const QString& name) {
    if (name == QLatin1String("zh_CN")) return 0x804;
    if (name == QLatin1String("zh_TW") || name == QLatin1String("zh_HK") ||
        name == QLatin1String("zh_SG")) {
        return 0x404;
    }
    if (name.contains(QLatin1String("ru_"), Qt::CaseSensitive)) return 0x419;
    return 0x409;
}

}  // namespace

CTranslator& CTranslator::Instance() {
    static CTranslator translator;
    return translator;
}

void CTranslator::SetLocaleName(const QString& name) {
    qyn::LockGuard<qyn::Mutex> lock(m_mutex);
    m_localeName = name;
}

QString CTranslator::LocaleName() const {
    qyn::LockGuard<qyn::Mutex> lock(m_mutex);
    // The system locale is asked on each call, so a cleared name follows the current system
    // setting.
    return m_localeName.isEmpty() ? QLocale::system().name() : m_localeName;
}

int CTranslator::LanguageId() const {
    qyn::LockGuard<qyn::Mutex> lock(m_mutex);
    return m_languageId;
}

// The base folder is copied under the lock and the file checks run without it. The last fallback
// is returned even when no file exists there.
QString CTranslator::ResolvePath(const char* path) const {
    if (!path || !*path) return {};
    const QString p = QString::fromUtf8(path);
    if (QDir::isAbsolutePath(p)) return QFileInfo(p).absoluteFilePath();
    QString base;
    {
        qyn::LockGuard<qyn::Mutex> lock(m_mutex);
        base = m_baseFolder;
    }
    if (!base.isEmpty()) {
        const QFileInfo inBase(QDir(base), p);
        if (inBase.isFile()) return inBase.absoluteFilePath();
    }
    const QFileInfo inCurrent(QDir::current(), p);
    if (inCurrent.isFile()) return inCurrent.absoluteFilePath();
    return QFileInfo(QDir(ProgramFolder()), p).absoluteFilePath();
}

bool CTranslator::Load(int languageId, const char* baseFolder, const char* fileName) {
    {
        qyn::LockGuard<qyn::Mutex> lock(m_mutex);
        // Stored before any ResolvePath call below, since those calls read it.
        m_baseFolder =
            (baseFolder && *baseFolder) ? QString::fromUtf8(baseFolder) : ProgramFolder();
    }
    const QString indexPath = ResolvePath("language/LanguageIndex.ini");
    std::unique_ptr<QSettings> index;
    // A missing index has size 0 and still gets a QSettings, which then reads every value as
    // empty.
    if (QFileInfo(indexPath).size() > kMaxLanguageFileSize) {
        QYN_LOG(3, "language index too large, ignored: %s", indexPath.toUtf8().constData());
    } else {
        index = std::make_unique<QSettings>(indexPath, QSettings::IniFormat);
    }
    const auto indexValue = [&](const QString& key) {
        return index ? index->value(key).toString() : QString();
    };

    int id = languageId;
    if (id == -1 || id == 0) {
        id = ParseLanguageSel(indexValue(QStringLiteral("info/languagesSel")));
    }
    const QString locale = LocaleName();
    // Example: with languageId 0 and an index that names no language, a zh_TW locale gives 0x404.
    if (id == -1 || id == 0) id = IdForLocale(locale);

    // 0x804 gives "0x0804": four hex digits, zero-padded and lower case, to match the index's
    // keys.
    const QString key = QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0')).toLower();
    QString name = (fileName && *fileName) ? QString::fromUtf8(fileName)
                                           : indexValue(QStringLiteral("languages/") + key);
    if (name.isEmpty()) {
        name = locale == QLatin1String("zh_CN") ? QStringLiteral("Chinese (PRC)")
                                                : QStringLiteral("English (United States)");
    }
    // "English (United States)" becomes "language/English (United States).ini"; a name that
    // already ends in .ini is not given a second one.
    const QString relative = name.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive)
                                 ? QStringLiteral("language/%1").arg(name)
                                 : QStringLiteral("language/%1.ini").arg(name);
    const QString path = ResolvePath(relative.toUtf8().constData());

    // Built outside the lock. A missing or oversized file leaves it empty, and the language id is
    // still taken.
    auto table = std::make_shared<Table>();
    const QFileInfo info(path);
    if (info.isFile() && info.size() > kMaxLanguageFileSize) {
        QYN_LOG(3, "language file too large, not loaded: %s", path.toUtf8().constData());
    } else if (info.isFile()) {
        QSettings file(path, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("text"));
        // All keys, not only the direct ones: the reader takes a '/' in a key
        // (time-zone texts such as "GMT0BST,M3.5.0/1,M10.5.0") for a subgroup.
        const QStringList keys = file.allKeys();
        for (const QString& k : keys) {
            // QSettings reads an unquoted comma as a list, whose toString() is
            // empty; the text is the whole value.
            const QVariant value = file.value(k);
            table->emplace(k.toStdString(), value.typeId() == QMetaType::QStringList
                                                ? value.toStringList().join(QStringLiteral(", "))
                                                : value.toString());
        }
    }

    // Readers that still hold the old table keep it alive through their shared_ptr copy.
    qyn::LockGuard<qyn::Mutex> lock(m_mutex);
    m_languageId = id;
    m_table = std::move(table);
    return true;
}

void CTranslator::Unload() {
    qyn::LockGuard<qyn::Mutex> lock(m_mutex);
    m_table.reset();
}

bool CTranslator::Lookup(const char* key, QString& text) const {
    if (!key || !*key) return false;
    std::shared_ptr<const Table> table;
    {
        qyn::LockGuard<qyn::Mutex> lock(m_mutex);
        table = m_table;
    }
    if (!table) return false;
    // The std::less<> comparator lets the key be found as a string_view, with no std::string
    // built.
    const auto it = table->find(std::string_view(key));
    if (it == table->end()) return false;
    text = it->second;
    return true;
}

QString CTranslator::Translate(const char* key) const {
    QString text;
    if (!Lookup(key, text)) return {};
    return text;
}
