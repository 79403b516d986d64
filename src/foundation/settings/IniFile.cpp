#include "foundation/settings/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "foundation/concurrency/Mutex.h"
#include "foundation/memory/CHandle.h"
#include "foundation/system/UniqueFd.h"
#include "foundation/system/UserFolders.h"
#include "foundation/text/StringUtil.h"
#include "foundation/text/Utf8.h"
#include "log/Log.h"

namespace {

// The largest settings file read or written. A write that would pass it is
// refused, so every file this program wrote is also one it reads; anything
// bigger is not ours and is not parsed.
constexpr size_t kMaxFileSize = 64u << 20;
// Longest text a read returns, in characters (wide) or bytes (8-bit).
constexpr size_t kMaxValueLength = 1023;

// Every read-modify-write of any settings file runs under this lock, so that
// concurrent writers never lose each other's keys.
qyn::Mutex& WriteMutex() {
    static qyn::Mutex m;
    return m;
}

// A write's temporary file is "<file>.tmp-XXXXXX" beside the file, so that
// one left by a writer that died can be told apart and removed.
constexpr std::string_view kTempTag = ".tmp-";
constexpr size_t kTempRandom = 6;  // the X's of mkostemp

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The advisory lock on "<file>.lock" that every writer of the file takes for
// its read-modify-write, whatever process it runs in; the mutex above cannot
// reach other processes. The kernel drops the lock when its holder dies.
class FileWriteLock {
public:
    explicit FileWriteLock(const std::string& path)
        : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        while (fd_ && flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) fd_.reset();
        }
    }
    bool Held() const { return fd_.valid(); }

private:
    qyn::UniqueFd fd_;  // closing it releases the lock
};

// Under the file's write lock no writer is between creating and renaming its
// temporary file, so any such file there was left by one that died.
void RemoveStaleTemporaries(const std::string& path) {
    const std::string prefix = path.substr(path.rfind('/') + 1) + std::string(kTempTag);
    const qyn::CHandle<DIR, closedir> dir(opendir(FolderOf(path).c_str()));
    if (!dir) return;
    while (const dirent* e = readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name.size() == prefix.size() + kTempRandom && name.starts_with(prefix) &&
            unlinkat(dirfd(dir.get()), e->d_name, 0) == 0) {
            QYN_LOG(2, "removed a settings file a writer left unfinished: %s/%s",
                    FolderOf(path).c_str(), e->d_name);
        }
    }
}

// Makes a rename in the folder durable, so that a crash does not bring back
// the old file after the write reported success.
void SyncFolder(const std::string& path) {
    const qyn::UniqueFd dir(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || fsync(dir.get()) != 0) {
        const int error = errno;
        QYN_LOG(2, "cannot sync the folder of %s: errno %d", path.c_str(), error);
    }
}

enum class FileState { kRead, kMissing, kFailed };

FileState ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    // Non-blocking, so that a FIFO in place of the file cannot hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileState::kMissing : FileState::kFailed;
    struct stat st {};
    FileState state = FileState::kRead;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        state = FileState::kFailed;
    } else {
        char buf[8192];
        while (true) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                state = FileState::kFailed;
                break;
            }
            if (n == 0) break;
            if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
                QYN_LOG(3, "settings file larger than %zu bytes, ignored: %s", kMaxFileSize,
                        path.c_str());
                state = FileState::kFailed;
                break;
            }
            content.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (state != FileState::kRead) content.clear();
    return state;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes a temporary file beside the target and renames it over the target,
// so that a reader sees either the old or the new file, never a part.
bool ReplaceFile(const std::string& path, std::string_view content) {
    std::string tmp = path + std::string(kTempTag) + std::string(kTempRandom, 'X');
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The per-user file holds credentials: owner only.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        SyncFolder(path);
        return true;
    }
    unlink(tmp.c_str());
    return false;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimBlank(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

struct ParsedLine {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string_view name;   // section name or key
    std::string_view value;  // key value, trimmed, still quoted
};

ParsedLine Parse(std::string_view line) {
    ParsedLine p;
    const std::string_view t = TrimBlank(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') return p;
    if (t.front() == '[') {
        const size_t close = t.find(']');
        p.kind = ParsedLine::kSection;
        p.name = TrimBlank(
            t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return p;
    }
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.name = TrimBlank(t.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = ParsedLine::kKey;
    p.value = TrimBlank(t.substr(eq + 1));
    return p;
}

// A value that begins and ends with a double quote is stored quoted; reads
// strip one pair, so blanks at either end survive the trimming of reads.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

std::string Quote(std::string_view v) {
    const bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                                      (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
    if (!quote) return std::string(v);
    std::string r;
    r.reserve(v.size() + 2);
    r += '"';
    r += v;
    r += '"';
    return r;
}

std::vector<std::string_view> SplitLines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const size_t nl = content.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(content);
            break;
        }
        lines.push_back(content.substr(0, nl));
        content.remove_prefix(nl + 1);
    }
    return lines;
}

bool HasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// A line break, a zero or (in names) a bracket or "=" would change the shape
// of the file; such names and values are refused rather than written.
bool ValidName(std::string_view name, std::string_view forbidden) {
    return !name.empty() && TrimBlank(name) == name &&
           !HasAny(name, std::string_view("\r\n\0", 3)) && !HasAny(name, forbidden) &&
           name.front() != ';' && name.front() != '#';
}

bool FindValue(std::string_view content, std::string_view key, std::string_view section,
               std::string& value) {
    bool inSection = false;
    for (std::string_view line : SplitLines(content)) {
        const ParsedLine p = Parse(line);
        if (p.kind == ParsedLine::kSection) {
            inSection = EqualNoCase(p.name, section);
        } else if (p.kind == ParsedLine::kKey && inSection && EqualNoCase(p.name, key)) {
            value = std::string(Unquote(p.value));
            return true;
        }
    }
    return false;
}

std::string SetValue(std::string_view content, std::string_view key, std::string_view value,
                     std::string_view section) {
    const std::vector<std::string_view> lines = SplitLines(content);
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string_view eol = crlf ? "\r\n" : "\n";

    size_t keyLine = SIZE_MAX;      // line of the existing key
    size_t insertAfter = SIZE_MAX;  // last non-blank line of the first matching section
    std::string_view keyName = key;
    bool inSection = false, seenSection = false, inFirst = false;
    for (size_t i = 0; i < lines.size() && keyLine == SIZE_MAX; ++i) {
        const ParsedLine p = Parse(lines[i]);
        if (p.kind == ParsedLine::kSection) {
            inSection = EqualNoCase(p.name, section);
            inFirst = inSection && !seenSection;
            if (inFirst) insertAfter = i;
            seenSection = seenSection || inSection;
            continue;
        }
        if (inFirst && !TrimBlank(lines[i]).empty()) insertAfter = i;
        if (p.kind == ParsedLine::kKey && inSection && EqualNoCase(p.name, key)) {
            keyLine = i;
            keyName = p.name;  // keep the spelling the file already uses
        }
    }

    const std::string newLine = std::string(keyName) + "=" + Quote(value);
    std::string out;
    out.reserve(content.size() + newLine.size() + section.size() + 8);
    auto emit = [&](std::string_view l) {
        out += l;
        out += '\n';
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == keyLine) {
            const bool cr = !lines[i].empty() && lines[i].back() == '\r';
            out += newLine;
            out += cr ? "\r\n" : "\n";
        } else {
            emit(lines[i]);
        }
        if (keyLine == SIZE_MAX && i == insertAfter) {
            out += newLine;
            out += eol;
        }
    }
    if (keyLine == SIZE_MAX && insertAfter == SIZE_MAX) {
        out += "[";
        out += section;
        out += "]";
        out += eol;
        out += newLine;
        out += eol;
    }
    return out;
}

std::string Utf8(std::wstring_view w) {
    return qyn::WideToUtf8(w);
}

std::wstring CutWide(const std::string& utf8) {
    std::wstring w = qyn::Utf8ToWide(utf8);
    if (w.size() > kMaxValueLength) w.resize(kMaxValueLength);
    return w;
}

std::string CutNarrow(std::string s) {
    s.resize(qyn::Utf8Boundary(s, kMaxValueLength));
    return s;
}

template <class T>
std::string NumberText(T value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string RealText(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// The leading decimal number of the text, in the C locale; 0 when none.
double ParseReal(std::string text) {
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range: from_chars leaves v alone; let strtod's rule decide.
        return (!t.empty() && t.front() == '-') ? -HUGE_VAL : HUGE_VAL;
    }
    return r.ec == std::errc() ? v : 0.0;
}

}  // namespace

CIniFile::CIniFile(std::wstring_view fileName) {
    SetPath(fileName);
}

void CIniFile::SetPath(std::wstring_view fileName) {
    const std::string name = Utf8(fileName);
    std::string path;
    if (name.empty() || name.front() == '/') {
        path = name;
    } else {
        std::string cwd(4096, '\0');
        if (getcwd(cwd.data(), cwd.size())) {
            cwd.resize(std::char_traits<char>::length(cwd.c_str()));
            const std::string here = (cwd == "/" ? cwd : cwd + "/") + name;
            if (access(here.c_str(), F_OK) == 0) path = here;
        }
        if (path.empty()) {
            const std::string folder = qyn::ProgramFolder();
            path = (folder.empty() || folder == "/" ? folder : folder + "/") + name;
        }
    }
    m_pathUtf8 = path;
    m_path = qyn::Utf8ToWide(path);
}

bool CIniFile::Read(std::string_view key, std::string_view section, std::string& value) const {
    if (m_pathUtf8.empty() || key.empty()) return false;
    std::string content;
    if (ReadWholeFile(m_pathUtf8, content) != FileState::kRead) return false;
    return FindValue(content, key, section, value);
}

bool CIniFile::Write(std::string_view key, std::string_view value, std::string_view section) {
    if (m_pathUtf8.empty() || !ValidName(key, "=[") || !ValidName(section, "]") ||
        HasAny(value, std::string_view("\r\n\0", 3))) {
        return false;
    }
    qyn::LockGuard lock(WriteMutex());
    const FileWriteLock fileLock(m_pathUtf8);
    if (!fileLock.Held()) {
        const int error = errno;
        QYN_LOG(2, "cannot lock settings file %s: errno %d", m_pathUtf8.c_str(), error);
        return false;
    }
    RemoveStaleTemporaries(m_pathUtf8);
    // Read again under the lock: the one change goes into what is on disk now,
    // whatever other processes wrote since this one last looked.
    std::string content;
    if (ReadWholeFile(m_pathUtf8, content) == FileState::kFailed) return false;
    std::string changed = SetValue(content, key, value, section);
    if (changed.size() > kMaxFileSize) {
        QYN_LOG(3, "settings file would pass %zu bytes, key not written: %s", kMaxFileSize,
                m_pathUtf8.c_str());
        return false;
    }
    if (!ReplaceFile(m_pathUtf8, changed)) {
        const int error = errno;
        QYN_LOG(2, "cannot write settings file %s: errno %d", m_pathUtf8.c_str(), error);
        return false;
    }
    return true;
}

bool CIniFile::SetString(std::wstring_view key, std::wstring_view value,
                         std::wstring_view section) {
    return Write(Utf8(key), Utf8(value), Utf8(section));
}

std::wstring CIniFile::GetString(std::wstring_view key, std::wstring_view def,
                                 std::wstring_view section) const {
    std::string v;
    if (!Read(Utf8(key), Utf8(section), v)) return std::wstring(def);
    return CutWide(v);
}

bool CIniFile::SetStringA(std::string_view key, std::string_view value, std::string_view section) {
    return Write(key, value, section);
}

std::string CIniFile::GetStringA(std::string_view key, std::string_view def,
                                 std::string_view section) const {
    std::string v;
    if (!Read(key, section, v)) return std::string(def);
    return CutNarrow(std::move(v));
}

bool CIniFile::SetBool(std::wstring_view key, bool value, std::wstring_view section) {
    return SetString(key, value ? L"true" : L"false", section);
}

bool CIniFile::GetBool(std::wstring_view key, bool def, std::wstring_view section) const {
    const std::wstring v = GetString(key, L"", section);
    if (v.empty()) return def;
    return v == L"1" || ToLowerCopy(v) == L"true";
}

bool CIniFile::SetInt(std::wstring_view key, int value, std::wstring_view section) {
    return SetInt64(key, value, section);
}

int CIniFile::GetInt(std::wstring_view key, int def, std::wstring_view section) const {
    std::wstring v = GetString(key, L"", section);
    if (v.empty()) return def;
    Trim(v);
    ToLower(v);
    const long long n = std::wcstoll(v.c_str(), nullptr, StartsWith(v, L"0x") ? 16 : 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

bool CIniFile::SetInt64(std::wstring_view key, int64_t value, std::wstring_view section) {
    return Write(Utf8(key), NumberText(value), Utf8(section));
}

int64_t CIniFile::GetInt64(std::wstring_view key, int64_t def, std::wstring_view section) const {
    std::wstring v = GetString(key, L"", section);
    if (v.empty()) return def;
    Trim(v);
    ToLower(v);
    return std::wcstoll(v.c_str(), nullptr, StartsWith(v, L"0x") ? 16 : 10);
}

bool CIniFile::SetFloat(std::wstring_view key, float value, std::wstring_view section) {
    return Write(Utf8(key), RealText(value), Utf8(section));
}

float CIniFile::GetFloat(std::wstring_view key, float def, std::wstring_view section) const {
    std::string v;
    if (!Read(Utf8(key), Utf8(section), v) || v.empty()) return def;
    return static_cast<float>(ParseReal(std::move(v)));
}

bool CIniFile::SetDouble(std::wstring_view key, double value, std::wstring_view section) {
    return Write(Utf8(key), RealText(value), Utf8(section));
}

double CIniFile::GetDouble(std::wstring_view key, double def, std::wstring_view section) const {
    std::string v;
    if (!Read(Utf8(key), Utf8(section), v) || v.empty()) return def;
    return ParseReal(std::move(v));
}

bool CIniFile::SetList(std::wstring_view key, const std::vector<std::wstring>& items,
                       std::wstring_view section, wchar_t separator) {
    std::wstring joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined += separator;
        joined += items[i];
    }
    return SetString(key, joined, section);
}

bool CIniFile::SetListA(std::string_view key, const std::vector<std::string>& items,
                        std::string_view section, char separator) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) joined += separator;
        joined += items[i];
    }
    return SetStringA(key, joined, section);
}

std::vector<std::wstring>& CIniFile::GetList(std::wstring_view key, std::vector<std::wstring>& list,
                                             std::wstring_view section, wchar_t separator) const {
    const std::wstring v = GetString(key, L"", section);
    if (v.empty()) return list;
    size_t start = 0;
    for (size_t sep = v.find(separator); sep != std::wstring::npos;
         sep = v.find(separator, start)) {
        list.push_back(v.substr(start, sep - start));
        start = sep + 1;
    }
    if (start < v.size()) list.push_back(v.substr(start));
    return list;
}

std::vector<std::string>& CIniFile::GetListA(std::string_view key, std::vector<std::string>& list,
                                             std::string_view section, char separator) const {
    const std::string v = GetStringA(key, "", section);
    if (v.empty()) return list;
    SplitToVector(v, std::string_view(&separator, 1), list);
    return list;
}

bool CIniFile::Exists() const {
    struct stat st {};
    return !m_pathUtf8.empty() && stat(m_pathUtf8.c_str(), &st) == 0;
}

std::wstring GetExeBaseName() {
    const std::string path = qyn::ProgramPath();
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return qyn::Utf8ToWide(name);
}

std::wstring GetLocalAppDataShortPath() {
    return qyn::Utf8ToWide(qyn::ConfigHome());
}

CIniFile& GetAppIni() {
    static CIniFile ini(GetExeBaseName() + L".ini");
    return ini;
}

CIniFile& GetUserIni() {
    static CIniFile ini = [] {
        const std::string home = qyn::ConfigHome();
        const std::string folder = home.empty() ? std::string("QYN") : home + "/QYN";
        if (!qyn::MakeFolders(folder, 0700)) {
            QYN_LOG(2, "cannot create the per-user folder %s, or make it owner-only",
                    folder.c_str());
        }
        CIniFile f;
        f.m_pathUtf8 = folder + "/" + qyn::WideToUtf8(GetExeBaseName()) + ".ini";
        f.m_path = qyn::Utf8ToWide(f.m_pathUtf8);
        // The file holds credentials; one left readable by others is closed
        // now, not only at the next write.
        if (chmod(f.m_pathUtf8.c_str(), 0600) != 0 && errno != ENOENT) {
            const int error = errno;
            QYN_LOG(2, "cannot make %s owner-only: errno %d", f.m_pathUtf8.c_str(), error);
        }
        return f;
    }();
    return ini;
}
