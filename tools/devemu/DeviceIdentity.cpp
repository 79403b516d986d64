/*
 * Keeps each MAC's Ed25519 identity key and boot counter in process-wide maps, each guarded by its
 * own mutex and keyed by folder and MAC, and, when a folder is given, in files inside it.
 * deviceIdentity reads the key file, or generates a key and creates the file exclusively, falling
 * back to a key for this run only. nextBootNumber takes the larger of the remembered and stored
 * numbers, adds one, and rewrites the file through a temporary copy.
 */
#include "devemu/DeviceIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace devemu {
namespace {

// Keeps only hex digits, upper-cased, so "02:00:00:00:00:01" gives "020000000001.ed25519" and any
// spelling of one MAC maps to one file.
std::string fileName(const std::string& mac) {
    std::string name;
    for (char c : mac)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return name + ".ed25519";
}

std::optional<crypto::Ed25519Pair> readKey(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One byte more than a key, so a file longer than 32 bytes reads 33 and is refused like a
    // short one.
    std::array<uint8_t, 33> raw{};
    const ssize_t n = ::read(fd, raw.data(), raw.size());
    ::close(fd);
    if (n != 32) {
        std::fprintf(stderr, "devemu: %s is no 32-byte key\n", path.c_str());
        return std::nullopt;
    }
    std::array<uint8_t, 32> priv{};
    std::copy(raw.begin(), raw.begin() + 32, priv.begin());
    return crypto::ed25519FromPrivate(priv);
}

bool writeKey(const std::string& path, const crypto::Ed25519Pair& key) {
    // O_EXCL never overwrites an existing file; a false return lets fromFolder reread whatever is
    // there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, key.privateKey.data(), 32) == 32;
    ::close(fd);
    return ok;
}

std::optional<crypto::Ed25519Pair> fromFolder(const std::string& mac, const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const std::string path = folder + "/" + fileName(mac);
    if (auto k = readKey(path)) return k;
    auto k = crypto::ed25519Generate();
    if (!k) return std::nullopt;
    if (writeKey(path, *k)) return k;
    // Written meanwhile by another device of the same MAC: that one holds.
    return readKey(path);
}

std::string macName(const std::string& mac) {
    std::string name = fileName(mac);
    return name.substr(0, name.size() - std::strlen(".ed25519"));
}

// The last boot number written in the folder, 0 when none.
uint32_t readBoot(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return 0;
    unsigned long v = 0;
    // An empty or unparseable file counts as no boot yet.
    if (std::fscanf(f, "%lu", &v) != 1) v = 0;
    std::fclose(f);
    return static_cast<uint32_t>(v);
}

bool writeBoot(const std::string& path, uint32_t boot) {
    const std::string tmp = path + ".tmp";
    // The number goes to a .tmp file first and is renamed over the real one, so a reader sees
    // either the old or the new number whole.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = std::to_string(boot) + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

uint32_t nextBootNumber(const std::string& mac, const std::string& folder) {
    static std::mutex lock;
    static std::map<std::string, uint32_t> boots;
    std::lock_guard g(lock);
    const std::string id = folder + "|" + macName(mac);
    uint32_t& last = boots[id];
    if (!folder.empty()) {
        const std::string path = folder + "/" + macName(mac) + ".boot";
        // Taking the larger value lets a file advanced by another process win, and keeps counting
        // up when the file was lost: memory 2 and file 4 give 5.
        last = std::max(last, readBoot(path));
        ++last;
        // The new number is returned and remembered even when it could not be stored.
        if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || !writeBoot(path, last))
            std::fprintf(stderr, "devemu: boot number of %s not kept in %s (%s)\n", mac.c_str(),
                         folder.c_str(), std::strerror(errno));
        return last;
    }
    return ++last;
}

crypto::Ed25519Pair deviceIdentity(const std::string& mac, const std::string& folder) {
    static std::mutex lock;
    static std::map<std::string, crypto::Ed25519Pair> keys;
    std::lock_guard g(lock);
    const std::string id = folder + "|" + fileName(mac);
    // A cached key is returned without reading the folder again.
    if (auto it = keys.find(id); it != keys.end()) return it->second;
    std::optional<crypto::Ed25519Pair> k;
    if (!folder.empty()) {
        k = fromFolder(mac, folder);
        if (!k)
            std::fprintf(stderr, "devemu: no identity key in %s for %s (%s), one for this run\n",
                         folder.c_str(), mac.c_str(), std::strerror(errno));
    }
    if (!k) k = crypto::ed25519Generate();
    // When generation fails as well, a default-constructed pair is cached and returned.
    crypto::Ed25519Pair key = k.value_or(crypto::Ed25519Pair{});
    keys[id] = key;
    return key;
}

}  // namespace devemu
