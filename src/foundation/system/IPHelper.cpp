/*
 * Answers questions about the local IPv4 addresses, either through host-name resolution or through
 * the adapter walk of enumAdapters, which leaves loopback out. Each adapter-based method passes a
 * lambda that collects into a local counter or flag and stops the walk by returning false.
 */
#include "foundation/system/IPHelper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/memory/CHandle.h"
#include "foundation/system/NetworkAdapters.h"

namespace {

// Text that does not parse as dotted IPv4 gives INADDR_NONE.
uint32_t InetAddr(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? a.s_addr : INADDR_NONE;
}

}  // namespace

int CIPHelper::Startup() {
    return 0;
}

int CIPHelper::Cleanup() {
    return 0;
}

bool CIPHelper::GetHostName(char* buffer, size_t size) {
    return buffer != nullptr && size > 0 && gethostname(buffer, size) == 0;
}

int CIPHelper::GetLocalIPsByHostName(uint32_t (&addresses)[10]) {
    char name[256] = {};
    // Passing one byte less than the zeroed buffer keeps the name terminated even if gethostname
    // cuts it.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &raw) != 0) return 0;
    const qyn::CHandle<addrinfo, freeaddrinfo> list(raw);
    int n = 0;
    for (const addrinfo* a = list.get(); a != nullptr && n < 10; a = a->ai_next) {
        // The hints already ask for IPv4; this check also skips entries that have no address.
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        addresses[n++] = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    }
    return n;
}

int CIPHelper::GetLocalIPsByAdapters(uint32_t (&addresses)[10]) {
    int n = 0;
    // The visitor counts what it was given; -1 (no adapter) leaves n at 0.
    (void)qyn::enumAdapters([&](const qyn::AdapterInfo* info) {
        if (n >= 10) return false;
        addresses[n++] = InetAddr(info->ipAddresses.front().address);
        return true;
    });
    return n;
}

int CIPHelper::GetLocalIPs(std::vector<uint32_t>& addresses) {
    int n = 0;
    // The visitor counts what it was given; -1 (no adapter) leaves n at 0.
    (void)qyn::enumAdapters([&](const qyn::AdapterInfo* info) {
        // Appends without clearing the vector, so the return value, not the vector's size, counts
        // this call's addresses.
        addresses.push_back(InetAddr(info->ipAddresses.front().address));
        ++n;
        return true;
    });
    return n;
}

bool CIPHelper::IsLocalIP(uint32_t address) {
    bool found = false;
    // The visitor records what it saw; -1 (no adapter) leaves found false.
    (void)qyn::enumAdapters([&](const qyn::AdapterInfo* info) {
        for (const auto& ip : info->ipAddresses) {
            if (InetAddr(ip.address) == address) found = true;
        }
        // Returning false after the first match ends the walk early. Because of the placeholder
        // entry, IsLocalIP(0) is true whenever some adapter has no IPv4 address.
        return !found;
    });
    return found;
}
