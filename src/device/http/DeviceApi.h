// The named HTTP API of one device: each API is a path right below the
// device's root, read with GET or written with POST, with XML both ways. The
// candidate addresses are tried in order, each only when it is strict dotted
// IPv4; the result is the HTTP status of the first answer, -1 when no address
// answered.
//
// Threads: an object is not shared. Its calls must not overlap; it may pass
// to another thread between calls (made on the GUI thread, used on a
// worker). Every request blocks its caller up to the HTTP client's total
// time limit per address. Separate objects may run on separate threads at once.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "device/http/HttpClient.h"

class DeviceApi {
public:
    DeviceApi(const std::string& mac, const std::string& ip, const std::string& ip2,
              std::uint16_t port);

    // Setters: between requests, on the thread that uses the object.
    void setAddresses(const std::string& ip, const std::string& ip2);
    DeviceApi& setUser(const std::string& user);
    DeviceApi& setPassword(const std::string& password);
    // Per-address result lines are written only while this is set (it is at
    // construction); owners that poll often clear it.
    void setLogging(bool on) { logging_ = on; }
    bool logging() const { return logging_; }
    // Time-outs of the HTTP requests; tests shorten them.
    void setTimings(const HttpClient::Timings& timings) { timings_ = timings; }
    const std::vector<std::string>& addresses() const { return addresses_; }

    // Requests, down to SetIRCutMode: block the caller (see above).
    int get(const std::string& api, std::string* answer);
    [[nodiscard]] int post(const std::string& api, const std::string& request, std::string* answer);
    // The answer is loaded into the document only when the status is above 0.
    [[nodiscard]] int getXml(const std::string& api, pugi::xml_document& answer);
    [[nodiscard]] int postXml(const std::string& api, const std::string& request,
                              pugi::xml_document& answer);

    [[nodiscard]] int GetDeviceInfo(pugi::xml_document& answer);
    [[nodiscard]] int GetDateAndTime(pugi::xml_document& answer);
    [[nodiscard]] int GetSecurityQuestion(pugi::xml_document& answer);
    [[nodiscard]] int SetSecurityQuestion(const pugi::xml_document& request,
                                          pugi::xml_document& answer);
    [[nodiscard]] int GetSpecialProtocolProduct(pugi::xml_document& answer);
    [[nodiscard]] int GetLoadInfo(pugi::xml_document& answer);
    [[nodiscard]] int GetImageConfig(pugi::xml_document& answer);
    [[nodiscard]] int SetImageConfig(const pugi::xml_document& request, pugi::xml_document& answer);
    [[nodiscard]] int SetDateAndTime(const pugi::xml_document& request, pugi::xml_document& answer);
    // Gives the device the PC's local time.
    [[nodiscard]] int SyncTimeFromPc(pugi::xml_document& answer);
    [[nodiscard]] int SetIlluminationMode(const std::string& mode, pugi::xml_document& answer);
    [[nodiscard]] int SetIRCutMode(const std::string& mode, pugi::xml_document& answer);

    // The documents the three writers above send, for their callers and tests.
    // Any thread.
    static std::string BuildSyncTimeRequest(const std::string& localTime);
    static std::string BuildImageModeRequest(const char* element, const std::string& mode);

private:
    HttpClient makeClient() const;
    // get and post: the request on each address in turn until one answers;
    // verb names it in the log lines. The HTTP status, or -1.
    template <typename Request>
    [[nodiscard]] int exchange(const char* verb, const std::string& api, Request&& request);

    bool logging_ = true;
    std::string mac_;
    std::vector<std::string> addresses_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    HttpClient::Timings timings_;
};
