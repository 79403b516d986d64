// One INI settings file, read and written by key and section with no cache:
// every operation opens the file anew, so an edit takes effect at the next
// read. Section and key names match without regard to ASCII case; a write
// replaces a value in place and keeps every other line (comments included),
// creating the key, its section and the file when missing. The file is UTF-8,
// so the wide and the 8-bit operations of one key see the same value.
//
// Threads: the object holds only its path. SetPath (and the constructor) set
// it without a lock: give an object its path before it is shared, and never
// let SetPath overlap another call on the same object; Path() may be read
// from any thread while no SetPath runs. Every Get and Set, and Exists, may be
// called from any thread and may overlap each other, on one object or on
// several for one file: a read opens the file anew and sees either the old or
// the new file whole (a write renames a finished copy over it), and every
// read-modify-write runs under a process-wide lock and the file's own lock
// file, so concurrent writers, in this process or another, lose no key.
// GetAppIni and GetUserIni may be called from any thread; each makes its
// object once, at the first call.
//
// A Set returns false when the value did not reach the file (a file that
// cannot be locked, read or replaced, or one that would grow past 64 MiB);
// the file then stays as it was. Files up to that size are read whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CIniFile;
CIniFile& GetUserIni();

class CIniFile {
public:
    CIniFile() = default;
    explicit CIniFile(std::wstring_view fileName);

    // A name that is not absolute is looked up in the current folder first;
    // when it is not there, the path is the program's folder joined with it.
    void SetPath(std::wstring_view fileName);
    const std::wstring& Path() const { return m_path; }

    [[nodiscard]] bool SetString(std::wstring_view key, std::wstring_view value,
                                 std::wstring_view section);
    // Absent key: the default; a key with an empty value gives an empty text.
    std::wstring GetString(std::wstring_view key, std::wstring_view def,
                           std::wstring_view section) const;
    [[nodiscard]] bool SetStringA(std::string_view key, std::string_view value,
                                  std::string_view section);
    std::string GetStringA(std::string_view key, std::string_view def,
                           std::string_view section) const;

    [[nodiscard]] bool SetBool(std::wstring_view key, bool value, std::wstring_view section);
    bool GetBool(std::wstring_view key, bool def, std::wstring_view section) const;
    [[nodiscard]] bool SetInt(std::wstring_view key, int value, std::wstring_view section);
    int GetInt(std::wstring_view key, int def, std::wstring_view section) const;
    [[nodiscard]] bool SetInt64(std::wstring_view key, int64_t value, std::wstring_view section);
    int64_t GetInt64(std::wstring_view key, int64_t def, std::wstring_view section) const;
    [[nodiscard]] bool SetFloat(std::wstring_view key, float value, std::wstring_view section);
    float GetFloat(std::wstring_view key, float def, std::wstring_view section) const;
    [[nodiscard]] bool SetDouble(std::wstring_view key, double value, std::wstring_view section);
    double GetDouble(std::wstring_view key, double def, std::wstring_view section) const;

    [[nodiscard]] bool SetList(std::wstring_view key, const std::vector<std::wstring>& items,
                               std::wstring_view section, wchar_t separator = L',');
    [[nodiscard]] bool SetListA(std::string_view key, const std::vector<std::string>& items,
                                std::string_view section, char separator = ',');
    // Appends the pieces between separators, empty ones included, and the
    // last piece when it is not empty; an absent or empty value changes nothing.
    std::vector<std::wstring>& GetList(std::wstring_view key, std::vector<std::wstring>& list,
                                       std::wstring_view section, wchar_t separator = L',') const;
    // Replaces the list by the non-empty pieces; an absent or empty value
    // leaves it unchanged.
    std::vector<std::string>& GetListA(std::string_view key, std::vector<std::string>& list,
                                       std::string_view section, char separator = ',') const;

    bool Exists() const;

private:
    friend CIniFile& GetUserIni();

    // Value as stored (UTF-8), or false when the key is absent.
    bool Read(std::string_view key, std::string_view section, std::string& value) const;
    bool Write(std::string_view key, std::string_view value, std::string_view section);

    std::wstring m_path;
    std::string m_pathUtf8;
};

// The program settings file: the program's base name plus ".ini", in the
// current folder when it is there, else in the program's folder. Only read.
CIniFile& GetAppIni();
// The per-user settings file: $XDG_CONFIG_HOME/QYN/<base name>.ini. The
// folder is created (mode 0700) at the first call; the file is written 0600.
CIniFile& GetUserIni();
// The program file's name without folder and extension.
std::wstring GetExeBaseName();
// The folder that holds the per-user "QYN" folder ($XDG_CONFIG_HOME or
// ~/.config); empty when it cannot be found.
std::wstring GetLocalAppDataShortPath();
