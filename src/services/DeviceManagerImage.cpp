// Image settings over plain HTTP: read the camera's current image settings,
// drop the optional sections it lacks from the request, then write it.
#include <array>
#include <cstring>
#include <vector>

#include "device/http/AddressTurns.h"
#include "device/http/DeviceXml.h"
#include "foundation/crypto/SecureWipe.h"
#include "services/DeviceManager.h"
#include "services/ManagerLog.h"

// Shared transport for the image reads and writes. It returns client.post's result, where callers
// treat 0 as a completed exchange, and reports the HTTP status through status.
int CDeviceManager::HttpPostExchange(const std::string& address, std::uint16_t port,
                                     const std::string& user, const std::string& password,
                                     const std::string& path, std::span<const std::uint8_t> body,
                                     std::string* answer, int* status) const {
    // Set before the address check, so a rejected address leaves -1 as the status for the caller.
    if (status) *status = -1;
    if (!IsDeviceAddress(address)) return -1;
    HttpClient client("http", address, port);
    client.setTimings(timings_.imageHttp)
        .setHttp10(true)
        .setUserAgent(kImageAgent)
        .setPreemptiveBasic(true)
        .setWholeAnswer(true)
        .setAuth(user, password);
    const std::string request(body.begin(), body.end());
    return client.post(path, request, answer, status);
}

// An empty-body POST. answer and answerLength are left untouched unless the exchange completes
// with status 200; a 10-byte reply then gives answerLength 11.
int CDeviceManager::HttpPostRead(const std::string& address, std::uint16_t port,
                                 const std::string& user, const std::string& password,
                                 const std::string& path, std::string& answer,
                                 std::uint32_t& answerLength) {
    std::string received;
    int status = -1;
    if (HttpPostExchange(address, port, user, password, path, {}, &received, &status) != 0 ||
        status != 200) {
        return RESULT_GET_FAIL;
    }
    // The length counts the terminating zero the answer text gets.
    answerLength = static_cast<std::uint32_t>(received.size() + 1);
    answer = std::move(received);
    return RESULT_GET_OK;
}

int CDeviceManager::HttpPostWrite(const std::string& address, std::uint16_t port,
                                  const std::string& user, const std::string& password,
                                  const std::string& path, std::span<const std::uint8_t> body) {
    int status = -1;
    // A transport failure and a non-200 status both map to RESULT_SET_FAIL.
    if (HttpPostExchange(address, port, user, password, path, body, nullptr, &status) != 0) {
        return RESULT_SET_FAIL;
    }
    return status == 200 ? RESULT_SET_OK : RESULT_SET_FAIL;
}

// Taken by value so the body can be replaced and reset here. It reads the current settings trying
// ip2 then ip, strips request sections the camera lacks, writes trying ip2 then ip, and reports
// the last result. A failed read reports RESULT_GET_FAIL.
void CDeviceManager::SetImageConfig(DEVICE_TASK_INFO request) {
    const std::string mac(qyn::fieldText(request.mac));
    const std::string ip(qyn::fieldText(request.ip));
    const std::string ip2(qyn::fieldText(request.ip2));
    const std::string user(qyn::fieldText(request.user));
    qyn::WipedString password{std::string(qyn::fieldText(request.password))};
    const auto port = static_cast<std::uint16_t>(request.httpPort & 0xFFFF);

    // The second address first, the first when that fails.
    const std::array<std::string, 2> addresses{ip2, ip};
    std::string current;
    std::uint32_t currentLength = 0;
    int result = RESULT_GET_FAIL;
    // The lambda's return tells tryAddressesInTurn whether this address succeeded; result keeps
    // the last attempt's value.
    qyn::tryAddressesInTurn(addresses, [&](const std::string& address) {
        result = HttpPostRead(address, port, user, password.str(), "/GetImageConfig", current,
                              currentLength);
        return result != RESULT_GET_FAIL;
    });
    if (result == RESULT_GET_OK) {
        pugi::xml_document doc;
        const std::string_view text = request.body.text();
        if (!doc.load_buffer(text.data(), text.size())) {
            QYN_MANAGER_LOG("SetImageConfig", 3,
                            "image document does not parse, nothing sent, mac: %s", mac.c_str());
            result = RESULT_SET_FAIL;
        } else {
            pugi::xml_node image = doc.child("config").child("image");
            // The test is textual: a section is kept only if its closing tag, such as "</WDR>",
            // appears in the current settings, so a section the camera writes as an empty-element
            // tag counts as missing. Without config/image in the request, nothing is removed.
            for (const char* section : {"WDR", "sharpen", "denoise"}) {
                const std::string closing = std::string("</") + section + ">";
                if (current.find(closing) == std::string::npos) image.remove_child(section);
            }
            // A new buffer: the saved document may be longer than the body was.
            request.body = TaskBody::FromText(qyn::DeviceXmlText(doc));
            qyn::tryAddressesInTurn(addresses, [&](const std::string& address) {
                result = HttpPostWrite(address, port, user, password.str(), "/SetImageConfig",
                                       request.body.bytes());
                return result != RESULT_SET_FAIL;
            });
        }
    }
    // Reached on every path, so the body buffer is released before the result is reported.
    request.body.reset();
    // The reported address is ip2 whichever address served the requests.
    NotifyResult(CFG_TYPE_SET, mac, ip2, result);
}
