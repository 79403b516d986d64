/*
 * Carries out the device's named APIs over HttpClient. get and post each hand a small request
 * lambda to exchange, which builds one client from the stored port, credentials and timings and
 * tries it on each stored address through tryAddressesInTurn. getXml and postXml sit on top of
 * those and load the answer into a pugixml document, and the named API methods only fix the API
 * path and, for writers, serialize or build the request document. The two Build methods are static
 * and touch no object state.
 */
#include "device/http/DeviceApi.h"

#include <ctime>

#include "device/http/AddressTurns.h"
#include "device/http/DeviceXml.h"
#include "device/socket/StrictIpv4.h"
#include "log/Log.h"

namespace {

// -1 (no address answered) leaves the caller's document as it was; any answered status, 401 or 500
// included, loads the body, and the parse result is not passed on.
void LoadAnswer(int status, const std::string& text, pugi::xml_document& doc) {
    if (status > 0) {
        doc.load_string(text.c_str());
    }
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm instead of a shared static one, so concurrent callers do
    // not overwrite each other.
    localtime_r(&now, &tm);
    // The formatted time has 19 characters plus the NUL, which the 32-byte buffer holds.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

DeviceApi::DeviceApi(const std::string& mac, const std::string& ip, const std::string& ip2,
                     std::uint16_t port)
    : mac_(mac), port_(port) {
    // The constructor shares setAddresses, so empty strings are dropped there too: an empty ip
    // with a non-empty ip2 leaves one address, and both empty leave none, after which every
    // request returns -1.
    setAddresses(ip, ip2);
}

void DeviceApi::setAddresses(const std::string& ip, const std::string& ip2) {
    addresses_.clear();
    // The order is kept: ip is always tried before ip2.
    if (!ip.empty()) addresses_.push_back(ip);
    if (!ip2.empty()) addresses_.push_back(ip2);
}

DeviceApi& DeviceApi::setUser(const std::string& user) {
    user_ = user;
    return *this;
}

DeviceApi& DeviceApi::setPassword(const std::string& password) {
    password_ = password;
    return *this;
}

HttpClient DeviceApi::makeClient() const {
    HttpClient client;
    // A fresh client per request means user, password or timings changed between requests apply to
    // the next one.
    client.setPort(port_).setAuth(user_, password_).setTimings(timings_);
    return client;
}

// The lines name API, status, address and MAC only: bodies can hold
// passwords and security answers. get and post share this road; their lines
// still name the public call ("DeviceApi::get" or "DeviceApi::post").
template <typename Request>
int DeviceApi::exchange(const char* verb, const std::string& api, Request&& request) {
    // The name is built here so that get and post, which share this template, still log under
    // their own public name.
    const std::string function = std::string("DeviceApi::") + verb;
    // An empty API fails before any address is tried, and this line is written even while logging
    // is off.
    if (api.empty()) {
        QYN_LOG_AS(function.c_str(), 2, "invalid api");
        return -1;
    }
    HttpClient client = makeClient();
    // status is shared by all turns; each client call resets it before trying, so after the loop
    // it holds the status of the answering address.
    int status = -1;
    const bool answered = qyn::tryAddressesInTurn(addresses_, [&](const std::string& address) {
        // Only a dotted address: libcurl would resolve a name, or read
        // another form its own way, and connect where the text does not say.
        if (!qyn::isStrictIpv4(address)) {
            if (logging_) {
                QYN_LOG_AS(function.c_str(), 2,
                           "%s refused, not a dotted address, api: %s, mac: %s", verb, api.c_str(),
                           mac_.c_str());
            }
            return false;
        }
        // One client serves every turn; only the host changes between addresses.
        client.setHost(address);
        const int rc = request(client, &status);
        if (logging_) {
            // An answer is not a success: the line says what the status
            // means (the caller judges it; the answer still ends the turns).
            if (rc == 0 && status >= 200 && status <= 299) {
                QYN_LOG_AS(function.c_str(), 1,
                           "%s succeed, api: %s, httpStatus: %d, ip: %s:%d, mac: %s", verb,
                           api.c_str(), status, address.c_str(), port_, mac_.c_str());
            } else if (rc == 0 && status == 401) {
                QYN_LOG_AS(
                    function.c_str(), 2,
                    "%s refused, log-in refused, api: %s, httpStatus: %d, ip: %s:%d, mac: %s", verb,
                    api.c_str(), status, address.c_str(), port_, mac_.c_str());
            } else if (rc == 0) {
                QYN_LOG_AS(function.c_str(), 2,
                           "%s answered with an error, api: %s, httpStatus: %d, ip: %s:%d, mac: %s",
                           verb, api.c_str(), status, address.c_str(), port_, mac_.c_str());
            } else {
                QYN_LOG_AS(function.c_str(), 2,
                           "%s failed %d, api: %s, httpStatus: %d, ip: %s:%d, mac: %s", verb, rc,
                           api.c_str(), status, address.c_str(), port_, mac_.c_str());
            }
        }
        // Any HTTP answer, success or not, ends the turns; only a transport failure (rc not 0)
        // moves on to the next address.
        return rc == 0;
    });
    // For example, the first address times out and the second answers 401: the result is 401, not
    // -1.
    return answered ? status : -1;
}

int DeviceApi::get(const std::string& api, std::string* answer) {
    return exchange("get", api, [&](HttpClient& client, int* status) {
        // answer may be null, and the client then reads the body without keeping it.
        return client.get(api, answer, status);
    });
}

int DeviceApi::post(const std::string& api, const std::string& request, std::string* answer) {
    return exchange("post", api, [&](HttpClient& client, int* status) {
        return client.post(api, request, answer, status);
    });
}

int DeviceApi::getXml(const std::string& api, pugi::xml_document& answer) {
    std::string text;
    const int status = get(api, &text);
    LoadAnswer(status, text, answer);
    return status;
}

int DeviceApi::postXml(const std::string& api, const std::string& request,
                       pugi::xml_document& answer) {
    std::string text;
    const int status = post(api, request, &text);
    LoadAnswer(status, text, answer);
    return status;
}

int DeviceApi::GetDeviceInfo(pugi::xml_document& answer) {
    return getXml("GetDeviceInfo", answer);
}

int DeviceApi::GetDateAndTime(pugi::xml_document& answer) {
    return getXml("GetDateAndTime", answer);
}

int DeviceApi::GetSecurityQuestion(pugi::xml_document& answer) {
    return getXml("GetSecurityQuestion", answer);
}

int DeviceApi::SetSecurityQuestion(const pugi::xml_document& request, pugi::xml_document& answer) {
    // The caller's document is sent with its own declaration replaced by the device declaration
    // line.
    return postXml("SetSecurityQuestion", qyn::DeviceXmlText(request), answer);
}

int DeviceApi::GetSpecialProtocolProduct(pugi::xml_document& answer) {
    return getXml("GetSpecialProtocolProduct", answer);
}

int DeviceApi::GetLoadInfo(pugi::xml_document& answer) {
    return getXml("GetLoadInfo", answer);
}

int DeviceApi::GetImageConfig(pugi::xml_document& answer) {
    return getXml("GetImageConfig", answer);
}

int DeviceApi::SetImageConfig(const pugi::xml_document& request, pugi::xml_document& answer) {
    return postXml("SetImageConfig", qyn::DeviceXmlText(request), answer);
}

int DeviceApi::SetDateAndTime(const pugi::xml_document& request, pugi::xml_document& answer) {
    return postXml("SetDateAndTime", qyn::DeviceXmlText(request), answer);
}

// Builds a fixed config document: the list of sync types, the type set to PC, the NTP server from
// the settings, a fixed interval inside its stated min and max, and the caller's time text.
std::string DeviceApi::BuildSyncTimeRequest(const std::string& localTime) {
    pugi::xml_document doc;
    pugi::xml_node config = doc.append_child("config");
    config.append_attribute("version") = "1.0";
    // The namespace is read from the settings at every call, so a changed setting reaches the next
    // request.
    config.append_attribute("xmlns") = qyn::DeviceXmlNamespace().c_str();
    pugi::xml_node type = config.append_child("types").append_child("synchronizeType");
    for (const char* v : {"manually", "NTP", "PC"}) {
        type.append_child("enum").text() = v;
    }
    pugi::xml_node info = config.append_child("time").append_child("synchronizeInfo");
    pugi::xml_node t = info.append_child("type");
    t.append_attribute("type") = "synchronizeType";
    t.text() = "PC";
    pugi::xml_node ntp = info.append_child("ntpServer");
    ntp.append_attribute("type") = "string";
    ntp.append_attribute("maxLen") = "127";
    // CDATA keeps the server name and, below, the time text verbatim, whatever characters they
    // hold.
    ntp.append_child(pugi::node_cdata).set_value(qyn::DefaultNtpServer().c_str());
    pugi::xml_node interval = info.append_child("ntpSyncInterval");
    interval.append_attribute("type") = "uint32";
    interval.append_attribute("max") = "10080";
    interval.append_attribute("min") = "30";
    interval.text() = "1440";
    pugi::xml_node now = info.append_child("currentTime");
    now.append_attribute("type") = "string";
    now.append_child(pugi::node_cdata).set_value(localTime.c_str());
    return qyn::DeviceXmlText(doc);
}

int DeviceApi::SyncTimeFromPc(pugi::xml_document& answer) {
    // The time is taken from the PC clock at the moment of the call and sent through the same
    // SetDateAndTime API as the document writer above.
    return postXml("SetDateAndTime", BuildSyncTimeRequest(LocalTimeText()), answer);
}

std::string DeviceApi::BuildImageModeRequest(const char* element, const std::string& mode) {
    pugi::xml_document doc;
    pugi::xml_node config = doc.append_child("config");
    pugi::xml_node image = config.append_child("image");
    // illuminationMode sits one level deeper, under illumination; any other name goes right under
    // image, e.g. "IRCutMode" gives config/image/IRCutMode.
    if (std::string(element) == "illuminationMode") {
        image.append_child("illumination").append_child(element).text() = mode.c_str();
    } else {
        image.append_child(element).text() = mode.c_str();
    }
    // Every image-mode request carries this cfgFile element after the image part.
    config.append_child("cfgFile").text() = "normal";
    return qyn::DeviceXmlText(doc);
}

int DeviceApi::SetIlluminationMode(const std::string& mode, pugi::xml_document& answer) {
    return postXml("SetImageConfig", BuildImageModeRequest("illuminationMode", mode), answer);
}

int DeviceApi::SetIRCutMode(const std::string& mode, pugi::xml_document& answer) {
    return postXml("SetImageConfig", BuildImageModeRequest("IRCutMode", mode), answer);
}
