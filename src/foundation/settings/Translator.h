// The language table: chooses the user's language, opens its file and
// answers text lookups by key. Load copies the file's texts into an
// immutable table, so Translate may be called from any thread at once.
// Every member may be called from any thread: the settings and the table
// pointer are under one lock, and a Load swaps in its new table whole.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

class CTranslator {
public:
    static CTranslator& Instance();

    CTranslator() = default;
    CTranslator(const CTranslator&) = delete;
    CTranslator& operator=(const CTranslator&) = delete;

    // id -1 or 0: the index file's choice, else the system locale's. A null or
    // empty base folder means the program's folder; a null or empty file name
    // means the one the index names for the id. A missing file has no texts.
    bool Load(int languageId, const char* baseFolder, const char* fileName);
    void Unload();
    // The key's text in group "text"; empty for a null or empty key, before a
    // Load, and for a missing key (never the key itself).
    QString Translate(const char* key) const;
    [[nodiscard]] bool Lookup(const char* key, QString& text) const;
    // An absolute path as it is; otherwise the first existing file under the
    // base folder, then the current folder, else the program's folder.
    QString ResolvePath(const char* path) const;
    // The language id (an LCID: 0x409 US English, 0x804 Chinese PRC) of the
    // loaded language; 1033 until a Load.
    int LanguageId() const;

    // The locale name ("de_DE") that the language choice falls back on;
    // empty (the default) means the system's.
    void SetLocaleName(const QString& name);

private:
    using Table = std::map<std::string, QString, std::less<>>;

    QString LocaleName() const;

    mutable qyn::Mutex m_mutex;
    QString m_baseFolder QYN_GUARDED_BY(m_mutex);
    int m_languageId QYN_GUARDED_BY(m_mutex) = 1033;
    QString m_localeName QYN_GUARDED_BY(m_mutex);
    std::shared_ptr<const Table> m_table QYN_GUARDED_BY(m_mutex);  // null until Load
};
