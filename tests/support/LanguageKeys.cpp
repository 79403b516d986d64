/*
 * Finds the language keys the program's sources use and builds a language whose text for each key
 * is the key itself, then loads it into the CTranslator singleton. usedLanguageKeys scans every .h
 * and .cpp under src/ for quoted IDS_ or IDCS_ literals and adds the keys listed in
 * resources/language/keys-extra.txt. loadKeyIdentityLanguage writes an index file and a text file
 * under dir from that list and loads them. loadProgramLanguage loads the program's real language
 * resources instead.
 */
#include "support/LanguageKeys.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include <set>

#include "foundation/settings/Translator.h"
#include "support/TestPaths.h"

namespace qyntest {
namespace {

QString sourceDir() {
    return qyn::test::SourceQPath("");
}

}  // namespace

QStringList usedLanguageKeys() {
    std::set<QString> keys;
    // Matches only quoted keys: in the text "IDS_OK" the capture is IDS_OK, while a bare IDS_OK
    // with no quotes is not taken. The std::set sorts the keys and keeps each one once.
    static const QRegularExpression literal(QStringLiteral("\"(IDC?S_[A-Za-z0-9_]+)\""));
    QDirIterator it(sourceDir() + QStringLiteral("/src"),
                    {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = literal.globalMatch(text); m.hasNext();) keys.insert(m.next().captured(1));
    }
    // A missing extra-keys file is skipped without error. Its lines are trimmed, and blank lines
    // and lines starting with '#' are ignored.
    QFile extra(sourceDir() + QStringLiteral("/resources/language/keys-extra.txt"));
    if (extra.open(QIODevice::ReadOnly)) {
        QTextStream in(&extra);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) keys.insert(line);
        }
    }
    return QStringList(keys.begin(), keys.end());
}

bool loadKeyIdentityLanguage(const std::filesystem::path& dir, const QStringList& extraKeys) {
    const QDir language(QString::fromStdString((dir / "language").string()));
    if (!QDir().mkpath(language.path())) return false;
    QFile index(language.filePath(QStringLiteral("LanguageIndex.ini")));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The index selects language 0x0409 and maps it to identity.ini, which the next step writes.
    index.write("[info]\nlanguagesSel=0x0409\n\n[languages]\n0x0409=\"identity.ini\"\n");
    index.close();
    QFile texts(language.filePath(QStringLiteral("identity.ini")));
    if (!texts.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray body("[text]\n");
    for (const QString& key : usedLanguageKeys() + extraKeys) {
        body += key.toUtf8() + "=\"" + key.toUtf8() + "\"\n";
    }
    // A short write counts as failure, so the translator never loads a partial text file.
    if (texts.write(body) != body.size()) return false;
    texts.close();
    return CTranslator::Instance().Load(0x0409, dir.c_str(), "identity.ini");
}

void loadProgramLanguage(int languageId) {
    const QByteArray base = (sourceDir() + QStringLiteral("/resources")).toUtf8();
    // EXPECT_TRUE records a failed load but lets the test go on.
    EXPECT_TRUE(CTranslator::Instance().Load(languageId, base.constData(), nullptr));
}

}  // namespace qyntest
