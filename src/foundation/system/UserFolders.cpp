/*
 * Finds the program's path and the user's home, configuration and state folders, expands
 * environment references in text, and creates folder trees. Folder lookups prefer an absolute
 * environment value, then the home folder, which in turn falls back on the password database. A
 * failed lookup gives an empty string, never a relative path.
 */
#include "foundation/system/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qyn {
namespace {

// Only an absolute value counts: an unset, empty or relative value gives an empty string, which
// callers treat as absent.
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return v;
    return {};
}

// With XDG_CONFIG_HOME unset and HOME=/home/u, ConfigHome gets /home/u/.config. Without any home
// the result is empty, not a bare /.config.
std::string XdgFolder(const char* name, const char* fallback) {
    std::string v = AbsoluteEnv(name);
    if (!v.empty()) return v;
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + fallback;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The three special names go through the folder lookups, so ${XDG_CONFIG_HOME} still expands when
// that variable is unset; any other unset name expands to nothing.
std::string Variable(const std::string& name) {
    if (name == "XDG_CONFIG_HOME") return ConfigHome();
    if (name == "XDG_STATE_HOME") return StateHome();
    if (name == "HOME") return HomeFolder();
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

}  // namespace

std::string ProgramPath() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink does not terminate its result, and a result that fills the whole buffer may be cut
    // short, so that case gives empty.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program at /prog yields "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string ConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", "/.config");
}
std::string StateHome() {
    return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string ExpandEnvironmentText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '$' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        if (text[i + 1] == '$') {
            out.push_back('$');
            i += 2;
        } else if (text[i + 1] == '{') {
            const size_t close = text.find('}', i + 2);
            // Without a closing brace, the rest of the text from the '$' on is copied unchanged.
            if (close == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            out += Variable(std::string(text.substr(i + 2, close - i - 2)));
            i = close + 1;
        } else if (IsNameChar(text[i + 1])) {
            size_t e = i + 1;
            while (e < text.size() && IsNameChar(text[e])) ++e;
            out += Variable(std::string(text.substr(i + 1, e - i - 1)));
            i = e;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

bool MakeFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    // Each prefix that ends before a slash is created in turn; starting the search at 1 skips the
    // root. For /a/b the calls are mkdir("/a") then mkdir("/a/b"), and EEXIST from either is
    // passed over.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (pos == std::string::npos) break;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder that was there already, perhaps left open to everyone, gets the
    // mode too; the folders above it are not ours to change.
    return (st.st_mode & 07777) == (mode & 07777) || chmod(path.c_str(), mode) == 0;
}

}  // namespace qyn
