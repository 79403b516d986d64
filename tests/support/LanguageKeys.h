// The language keys the program uses, and a language that shows each key as
// its own text, so that window tests can assert which text a widget shows.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

namespace qyntest {

// Each "IDCS_…" or "IDS_…" string literal in the sources under src/, and each
// key in resources/language/keys-extra.txt (keys the code builds at run
// time); sorted, each once.
QStringList usedLanguageKeys();

// Writes a language folder under `dir` ("language/LanguageIndex.ini" and
// "language/identity.ini", every used key mapped to its own name, plus
// `extraKeys`) and loads it into CTranslator::Instance(). False when the
// files cannot be written.
bool loadKeyIdentityLanguage(const std::filesystem::path& dir, const QStringList& extraKeys = {});

// Loads one of the program's own language files into CTranslator::Instance()
// (0x040e Hungarian, 0x0409 English).
void loadProgramLanguage(int languageId);

}  // namespace qyntest
