// One HTTP connection on a device's HTTP port: the device API with Basic and
// Digest authorisation. Runs on its own thread, owned by the Fleet.
#pragma once

#include "devemu/EmulatedDevice.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>

namespace devemu {

class HttpSession {
public:
    HttpSession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop);
    void run();

    struct Request {
        std::string method;
        std::string target;
        std::string version;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // Parses the head of a request (up to the blank line); false on nonsense.
    static bool parseHead(const std::string& head, Request& out);
    // Parameters of an "Authorization: Digest ..." value.
    static std::map<std::string, std::string> parseDigest(const std::string& value);

private:
    enum class Auth { Missing, Right, Wrong };
    bool readRequest(Request& r);
    Auth checkAuth(const Request& r);
    bool respond(int status, const std::string& body, bool challenge, bool keepAlive,
                 const char* contentType = "application/xml");
    // "/UpdateFirmware": the multipart body's file part is kept; the answer
    // is the upgrade page. Status and page.
    std::pair<int, std::string> handleUpload(const Request& r);

    EmulatedDevice& m_dev;
    int m_fd;
    const std::atomic<bool>& m_stop;
    const std::string m_arrival;
    std::string m_in;
    std::string m_nonce;
};

}  // namespace devemu
