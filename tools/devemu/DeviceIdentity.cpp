#include "devemu/DeviceIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

crypto::Ed25519Pair deviceIdentity(const std::string& mac, const std::string& folder) {
    static std::mutex lock;
    static std::map<std::string, crypto::Ed25519Pair> keys;
    std::lock_guard g(lock);
    const std::string id = folder + "|" + fileName(mac);
    if (auto it = keys.find(id); it != keys.end()) return it->second;
    std::optional<crypto::Ed25519Pair> k;
    if (!folder.empty()) {
        k = fromFolder(mac, folder);
        if (!k)
            std::fprintf(stderr, "devemu: no identity key in %s for %s (%s), one for this run\n",
                         folder.c_str(), mac.c_str(), std::strerror(errno));
    }
    if (!k) k = crypto::ed25519Generate();
    crypto::Ed25519Pair key = k.value_or(crypto::Ed25519Pair{});
    keys[id] = key;
    return key;
}

}  // namespace devemu
