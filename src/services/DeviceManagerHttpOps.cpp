// Further operations over HTTP: the camera's firmware page, the API
// requests of the MfcHttpRequest family, the special-product read, a
// request that first learns the device's authorization scheme, and the
// code-page helpers.
#include <pugixml.hpp>

#include <algorithm>
#include <vector>

#include "device/http/DeviceApi.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/settings/IniFile.h"
#include "foundation/text/Base64Encoder.h"
#include "foundation/text/Utf8.h"
#include "services/DeviceManager.h"
#include "services/ManagerLog.h"

namespace {

// The Content-Type header and the multipart body in postFirmware both use this constant, so they
// always name the same boundary.
constexpr const char* kBoundary = "-----------------------------67491722032265";

// "Basic " and the Base64 of user ":" password; its holder wipes it.
std::string BasicValue(const std::string& user, const std::string& password) {
    // Held in a WipedString so the plain user:password text is wiped when it goes out of scope.
    qyn::WipedString plain(user + ":" + password);
    // Room for the Base64 text plus one terminator: eight plain bytes give (8 + 2) / 3 * 4 + 1 =
    // 13 chars.
    std::vector<char> out((plain.str().size() + 2) / 3 * 4 + 1);
    CBase64Encoder encoder;
    const int n = encoder.Encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.str().data()),
                                      plain.str().size()),
        out);
    // A non-positive encoder result leaves just "Basic " with no credentials after it.
    std::string value =
        "Basic " + (n > 0 ? std::string(out.data(), static_cast<std::size_t>(n)) : std::string());
    // The encoded credentials in the scratch buffer are wiped; only the returned string still
    // holds them.
    qyn::secureWipe(out.data(), out.size());
    return value;
}

}  // namespace

// Only a statusCode of exactly "failed" on html/head/title counts as failure. A title without that
// attribute, or with any other value, is treated as a successful upgrade, while a page without
// "<html" or without a findable title fails.
int CDeviceManager::FirmwareAnswerResult(std::string_view page) {
    // Everything before the document is dropped (the device may send a
    // declaration or blanks first).
    const std::size_t at = page.find("<html");
    if (at == std::string_view::npos) return RESULT_UPDATE_FAIL;
    const std::string_view document = page.substr(at);
    pugi::xml_document doc;
    // parse_fragment lets pages load that are not a single well-formed document. The parse status
    // is not checked; only the title lookup below decides.
    doc.load_buffer(document.data(), document.size(), pugi::parse_default | pugi::parse_fragment);
    const pugi::xml_node title = doc.child("html").child("head").child("title");
    if (!title) return RESULT_UPDATE_FAIL;
    const std::string_view code = title.attribute("statusCode").value();
    return code == "failed" ? RESULT_UPDATE_FAIL : RESULT_UPGRADE_OK;
}

int CDeviceManager::postFirmware(const std::string& address, std::uint16_t port,
                                 const std::string& user, const std::string& password,
                                 std::span<const std::uint8_t> package,
                                 const std::string& fileName) {
    // A rejected address fails at once without any connection, so UploadFirmwareHttp moves on to
    // ip quickly when ip2 is rejected.
    if (!IsDeviceAddress(address)) return RESULT_UPDATE_FAIL;
    HttpClient client("http", address, port);
    // The whole header line is kept in a WipedString so the encoded credentials are wiped after
    // the request.
    qyn::WipedString authorization("Authorization: " + BasicValue(user, password));
    client.setTimings(timings_.firmwareHttp)
        .setHttp10(true)
        .setUserAgent(kImageAgent)
        .setWholeAnswer(true)
        .addHeaderLine("Accept: text/html, application/xhtml+xml, */*")
        .addHeaderLine("Referer: http://" + address + "/Pages/ConfigMgr/SysMaintenance/upgrade.htm")
        .addHeaderLine("Accept-Language: zh-CN")
        .addHeaderLine(std::string("Content-Type: multipart/form-data; boundary = ") + kBoundary)
        .addHeaderLine("Accept-Encoding: gzip, deflate")
        .addHeaderLine(authorization.str());
    // The package bytes are copied into a string to build the multipart body under the form field
    // fileUpgrade.
    const std::string body = HttpClient::MultipartFileBody(
        kBoundary, "fileUpgrade", fileName, "application/x-gzip-compressed",
        std::string(package.begin(), package.end()));
    std::string answer;
    int status = -1;
    // A transport error or any status but 200 is logged and reported as RESULT_UPDATE_FAIL. Only a
    // 200 page is inspected by FirmwareAnswerResult; status stays -1 in the log when no reply
    // status arrived.
    if (client.post("/UpdateFirmware", body, &answer, &status) != 0 || status != 200) {
        QYN_MANAGER_LOG("UploadFirmwareHttp", 3, "upload firmware failed %d, ip: %s", status,
                        address.c_str());
        return RESULT_UPDATE_FAIL;
    }
    return FirmwareAnswerResult(answer);
}

// Taken by value so the body can be reset here after both tries. ip2 is tried first, and ip only
// when ip2 did not give RESULT_UPGRADE_OK, so the package may be uploaded twice.
void CDeviceManager::UploadFirmwareHttp(DEVICE_TASK_INFO request, const std::string& fileName) {
    const std::string ip(qyn::fieldText(request.ip));
    const std::string ip2(qyn::fieldText(request.ip2));
    const std::string user(qyn::fieldText(request.user));
    qyn::WipedString password{std::string(qyn::fieldText(request.password))};
    const auto port = static_cast<std::uint16_t>(request.httpPort & 0xFFFF);
    int result = postFirmware(ip2, port, user, password.str(), request.body.bytes(), fileName);
    if (result != RESULT_UPGRADE_OK) {
        result = postFirmware(ip, port, user, password.str(), request.body.bytes(), fileName);
    }
    request.body.reset();
    // The reported address is ip2 even when the upload went through ip.
    NotifyResult(CFG_TYPE_UPGRADE, qyn::fieldText(request.mac), ip2, result);
}

// Returns -1 for a rejected address or a transport failure, otherwise the raw HTTP status, so
// callers compare against 200 themselves. It makes one connect retry and sends Basic credentials
// up front.
int CDeviceManager::MfcHttpRequest(const std::string& address, std::uint16_t port,
                                   const std::string& user, const std::string& password,
                                   const std::string& path, std::span<const std::uint8_t> body,
                                   std::string* answer, std::uint32_t* answerLength) {
    if (!IsDeviceAddress(address)) return -1;
    HttpClient client("http", address, port);
    client.setTimings(timings_.mfcHttp)
        .setUserAgent(kImageAgent)
        .setPreemptiveBasic(true)
        .setWholeAnswer(true)
        .setConnectRetries(1)
        .setAuth(user, password);
    std::string received;
    int status = -1;
    // received is only handed to post when the caller asked for the answer.
    if (client.post(path, std::string(body.begin(), body.end()), answer ? &received : nullptr,
                    &status) != 0) {
        return -1;
    }
    // A 10-byte reply gives answerLength 11. With answer null, neither output is written, even if
    // answerLength is non-null.
    if (answer) {
        // The length counts the terminating zero the answer text gets.
        if (answerLength) *answerLength = static_cast<std::uint32_t>(received.size() + 1);
        *answer = std::move(received);
    }
    return status;
}

int CDeviceManager::MfcGetStreamCaps(const std::string& address, std::uint16_t port,
                                     const std::string& user, const std::string& password,
                                     std::string& answer, std::uint32_t& answerLength) {
    // Only status 200 maps to RESULT_GET_OK. -1 and every other status, 401 included, map to
    // RESULT_GET_FAIL.
    return MfcHttpRequest(address, port, user, password, "/GetStreamCaps", {}, &answer,
                          &answerLength) == 200
               ? RESULT_GET_OK
               : RESULT_GET_FAIL;
}

int CDeviceManager::MfcGetVideoStreamConfig(const std::string& address, std::uint16_t port,
                                            const std::string& user, const std::string& password,
                                            std::string& answer, std::uint32_t& answerLength) {
    // Same mapping as MfcGetStreamCaps, for the video stream configuration path.
    return MfcHttpRequest(address, port, user, password, "/GetVideoStreamConfig", {}, &answer,
                          &answerLength) == 200
               ? RESULT_GET_OK
               : RESULT_GET_FAIL;
}

// Callers must test this read against RESULT_SET_OK, not RESULT_GET_OK.
int CDeviceManager::MfcGetUsers(const std::string& address, std::uint16_t port,
                                const std::string& user, const std::string& password,
                                std::string& answer, std::uint32_t& answerLength) {
    // Mapped as a write, as the device's user list has always been.
    return MfcHttpRequest(address, port, user, password, "/GetUsers", {}, &answer, &answerLength) ==
                   200
               ? RESULT_SET_OK
               : RESULT_SET_FAIL;
}

int CDeviceManager::MfcSetVideoStreamConfig(const std::string& address, std::uint16_t port,
                                            const std::string& user, const std::string& password,
                                            std::span<const std::uint8_t> body) {
    // Writes send body and pass no answer buffer, so the reply text is not kept. Only status 200
    // maps to RESULT_SET_OK.
    return MfcHttpRequest(address, port, user, password, "/SetVideoStreamConfig", body, nullptr,
                          nullptr) == 200
               ? RESULT_SET_OK
               : RESULT_SET_FAIL;
}

int CDeviceManager::MfcSetImageConfig(const std::string& address, std::uint16_t port,
                                      const std::string& user, const std::string& password,
                                      std::span<const std::uint8_t> body) {
    return MfcHttpRequest(address, port, user, password, "/SetImageConfig", body, nullptr,
                          nullptr) == 200
               ? RESULT_SET_OK
               : RESULT_SET_FAIL;
}

int CDeviceManager::MfcModifyUser(const std::string& address, std::uint16_t port,
                                  const std::string& user, const std::string& password,
                                  std::span<const std::uint8_t> body) {
    // An empty body is accepted; ModifyUserDefault sends one.
    return MfcHttpRequest(address, port, user, password, "/ModifyUser", body, nullptr, nullptr) ==
                   200
               ? RESULT_SET_OK
               : RESULT_SET_FAIL;
}

// Sends to ip2 only, with no fallback to ip, so a rejected ip2 gives RESULT_SET_FAIL without a
// request. The password is read from the DefaultDevicePassword key of the CONFIG section and wiped
// after the call.
int CDeviceManager::ModifyUserDefault(const DEVICE_TASK_INFO& request) {
    // The edition's built-in device password unless the settings name another.
    qyn::WipedString password(GetAppIni().GetStringA("DefaultDevicePassword", "907318", "CONFIG"));
    return MfcModifyUser(std::string(qyn::fieldText(request.ip2)),
                         static_cast<std::uint16_t>(request.httpPort & 0xFFFF),
                         std::string(qyn::fieldText(request.user)), password.str(), {});
}

bool CDeviceManager::GetSpecialProtocolProductHttp(const DEVICE_TASK_INFO& request,
                                                   pugi::xml_document& document) {
    // True only for status 200 from the address pickTaskAddress chose.
    return makeTaskApi(request)->GetSpecialProtocolProduct(document) == 200;
}

// Scans each header line that contains "Authenticate" and is at least 15 characters long, looking
// at everything after its first 14 characters. Token is checked before Digest on each line, the
// first matching line wins, and no match at all, including empty headers, means Basic.
CDeviceManager::AuthScheme CDeviceManager::SchemeOfHeaders(std::string_view rawHeaders) {
    for (const std::string& line : splitByAny(rawHeaders, "\n")) {
        if (line.find("Authenticate") == std::string::npos || line.size() < 15) continue;
        // For "WWW-Authenticate: Digest realm" the rest starts at "te: Digest realm", which still
        // contains the scheme word.
        const std::string_view rest = std::string_view(line).substr(14);
        if (rest.find("Token") != std::string_view::npos) return AuthScheme::Token;
        if (rest.find("Digest") != std::string_view::npos) return AuthScheme::Digest;
    }
    return AuthScheme::Basic;
}

// Makes two requests. The first is an unauthenticated empty POST made only to collect the reply
// headers. The second is the real POST, with preemptive Basic credentials only when
// SchemeOfHeaders finds no Token or Digest challenge.
int CDeviceManager::PostWithAuthProbe(const std::string& address, std::uint16_t port,
                                      const std::string& user, const std::string& password,
                                      std::wstring_view path, std::string& answer,
                                      std::uint32_t& answerLength) {
    if (!IsDeviceAddress(address)) return RESULT_GET_FAIL;
    // The wide path is converted once and the same UTF-8 target is used for both requests.
    const std::string target = qyn::WideToUtf8(path);
    HttpClient probe("http", address, port);
    probe.setTimings(timings_.authProbeHttp).setHttp10(true).setUserAgent(kImageAgent);
    std::string headers;
    int status = -1;
    // Only a transport failure stops here. The probe's status is ignored and then overwritten by
    // the second request.
    if (probe.post(target, {}, nullptr, &status, &headers) != 0) return RESULT_GET_FAIL;

    HttpClient client("http", address, port);
    client.setTimings(timings_.authProbeHttp)
        .setHttp10(true)
        .setUserAgent(kImageAgent)
        .setWholeAnswer(true);
    // Token and Digest go without an authorization header.
    if (SchemeOfHeaders(headers) == AuthScheme::Basic) {
        client.setPreemptiveBasic(true).setAuth(user, password);
    }
    std::string received;
    if (client.post(target, {}, &received, &status) != 0) return RESULT_GET_FAIL;
    // A 401 reply still fills answer and answerLength, though the result is RESULT_GET_FAIL. Other
    // non-200 statuses leave both untouched.
    if (status == 200 || status == 401) {
        answerLength = static_cast<std::uint32_t>(received.size() + 1);
        answer = std::move(received);
    }
    return status == 200 ? RESULT_GET_OK : RESULT_GET_FAIL;
}

// Splits on any single character of delimiters and drops empty pieces. "a\n\nb\n" gives {"a",
// "b"}, and empty text gives an empty vector.
std::vector<std::string> CDeviceManager::splitByAny(std::string_view text,
                                                    std::string_view delimiters) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The <= lets the loop run once more when text is empty or a delimiter is its last character;
    // the npos break ends it.
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(delimiters, start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

// Accepts only one- to three-byte sequences. Lead bytes 0x80 to 0xBF or 0xF0 and up fail, and each
// follow byte must lie in 0x80 to 0xBF. C3 A9 passes, E2 28 A1 fails at the 28, and empty input
// passes.
bool CDeviceManager::IsUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t follow = 0;
        if (lead < 0x80) {
            follow = 0;
        } else if (lead < 0xC0 || lead >= 0xF0) {
            return false;
        } else if (lead < 0xE0) {
            follow = 1;
        } else {
            follow = 2;
        }
        ++i;
        for (std::size_t k = 0; k < follow; ++k, ++i) {
            if (i >= bytes.size()) return true;  // cut off by the end of the block
            if (bytes[i] < 0x80 || bytes[i] > 0xBF) return false;
        }
    }
    return true;
}

std::string CDeviceManager::AnsiToUtf8(std::string_view text) {
    return qyn::WideToUtf8(qyn::Utf8ToWide(text));
}

std::string CDeviceManager::Utf8ToAnsi(std::string_view text) {
    return qyn::WideToUtf8(qyn::Utf8ToWide(text));
}
