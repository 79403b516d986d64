// Datagrams from any 127.x.y.z source address through one socket: the
// source is chosen per datagram (IP_PKTINFO), so that a test or benchmark
// plays thousands of hosts without a socket each. Only loopback sources and
// destinations are taken.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/system/UniqueFd.h"

namespace qyn::test {

class LoopbackSources {
public:
    LoopbackSources() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

    // The i-th flood address: 127.<base>.x.y, never .0 or .255 in the last byte.
    static in_addr_t Address(uint32_t i, uint8_t base = 4) {
        const uint32_t host =
            (127u << 24) | (uint32_t{base} << 16) | ((i / 254) & 0xffu) << 8 | (i % 254 + 1);
        return htonl(host);
    }
    static std::string Text(in_addr_t a) {
        char buf[INET_ADDRSTRLEN] = {};
        in_addr in{};
        in.s_addr = a;
        inet_ntop(AF_INET, &in, buf, sizeof buf);
        return buf;
    }

    // False when the datagram did not leave (or either address is not on
    // loopback).
    bool SendFrom(in_addr_t source, const std::vector<uint8_t>& d, const sockaddr_in& to) const {
        if ((ntohl(source) >> 24) != 127 || (ntohl(to.sin_addr.s_addr) >> 24) != 127) return false;
        iovec iov{const_cast<uint8_t*>(d.data()), d.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        return ::sendmsg(fd_.get(), &msg, 0) == static_cast<ssize_t>(d.size());
    }

private:
    qyn::UniqueFd fd_;
};

}  // namespace qyn::test
