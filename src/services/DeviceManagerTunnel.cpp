// Configuration through the binary protocol's API tunnel: one connection
// per attempt, at most two attempts per request.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/http/DeviceXml.h"
#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "foundation/crypto/SecureWipe.h"
#include "foundation/text/Base64Encoder.h"
#include "services/DeviceConnection.h"
#include "services/DeviceManager.h"
#include "services/ManagerLog.h"

namespace {

// Base64 of a text; its holder wipes it.
std::string Base64Of(std::string_view text) {
    // Four output characters per three input bytes, rounded up, plus one for a terminator: 5 bytes
    // give (7 / 3) * 4 + 1 = 9.
    std::vector<char> out((text.size() + 2) / 3 * 4 + 1);
    CBase64Encoder encoder;
    const int n =
        encoder.Encode(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       out);
    // A count of zero or less gives an empty text.
    std::string result(n > 0 ? std::string(out.data(), static_cast<std::size_t>(n))
                             : std::string());
    // The scratch buffer holds the encoded secret, so it is wiped before it is freed.
    qyn::secureWipe(out.data(), out.size());
    return result;
}

// The shared root of both documents built here: a config element with version 1.0 and the device
// namespace.
pugi::xml_node ConfigRoot(pugi::xml_document& doc) {
    pugi::xml_node root = doc.append_child("config");
    root.append_attribute("version") = "1.0";
    root.append_attribute("xmlns") = qyn::DeviceXmlNamespace().c_str();
    return root;
}

void AddCdata(pugi::xml_node node, const std::string& text) {
    node.append_child(pugi::node_cdata).set_value(text.c_str());
}

// The secret is sent Base64-encoded inside CDATA. pugixml copies the value into the document, so
// the encoded text lives on in the document.
void AddSecretCdata(pugi::xml_node node, std::string_view secret) {
    qyn::WipedString encoded(Base64Of(secret));
    AddCdata(node, encoded.str());
}

std::string FinishDocument(const pugi::xml_document& doc) {
    return qyn::DeviceXmlText(doc);
}

}  // namespace

int CDeviceManager::SetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName) {
    // The name must fit its field with at least one zero after it, so it may be 1 to kMaxApiName
    // bytes long.
    if (apiName.empty() || apiName.size() > kMaxApiName) {
        QYN_MANAGER_LOG("SetHttpInfoEx", 3, "api name refused, length: %d, mac: %s",
                        static_cast<int>(apiName.size()),
                        std::string(qyn::fieldText(request.mac)).c_str());
        return RESULT_SET_FAIL;
    }
    DeviceConnection c;
    int result = RESULT_CONNECT_FAIL;
    std::array<std::uint8_t, qyn::wire::kGreetingSize> greeting{};
    // On failure returns what CreateDevice left in result, starting from RESULT_CONNECT_FAIL.
    if (!CreateDevice(c.device, c.link, request, result, greeting)) return result;
    // The name in a zero-padded 64-byte field, then the body.
    const std::span<const std::uint8_t> body = request.body.bytes();
    // A 14-byte name with a 100-byte body gives kMaxApiName + 101 bytes: the name at 0 to 13,
    // zeros to kMaxApiName, then the body.
    std::vector<std::uint8_t> buffer(kMaxApiName + 1 + body.size(), 0);
    std::memcpy(buffer.data(), apiName.data(), apiName.size());
    std::copy(body.begin(), body.end(), buffer.begin() + kMaxApiName + 1);
    const int rc = c.device->SetHttpInfo(buffer);
    // The body may hold a password document, so the copy is wiped before it is freed.
    qyn::secureWipe(buffer);
    // Any nonzero device code becomes RESULT_SET_FAIL.
    return rc == 0 ? RESULT_SET_OK : RESULT_SET_FAIL;
}

int CDeviceManager::ReadWithRetry(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                  std::span<const std::uint8_t> body, bool anyFailure,
                                  std::string& answer, std::uint32_t& answerLength) {
    int rc = GetHttpInfoEx(request, apiName, body, answer, answerLength);
    // With anyFailure false, only RESULT_GET_FAIL is retried, so a connect failure stands. With it
    // true, any code but RESULT_GET_OK is retried.
    if (anyFailure ? rc != RESULT_GET_OK : rc == RESULT_GET_FAIL) {
        // The first answer is dropped so it cannot mix with the second.
        qyn::secureWipe(answer);
        answer.clear();
        answerLength = 0;
        rc = GetHttpInfoEx(request, apiName, body, answer, answerLength);
    }
    return rc;
}

int CDeviceManager::WriteWithRetry(const DEVICE_TASK_INFO& request, std::string_view apiName) {
    int rc = SetHttpInfoEx(request, apiName);
    // Only RESULT_SET_FAIL is retried, which includes a refused name; a connect failure from the
    // first attempt is returned as it is.
    if (rc == RESULT_SET_FAIL) rc = SetHttpInfoEx(request, apiName);
    return rc;
}

void CDeviceManager::GetDeviceConfig(DEVICE_TASK_INFO request) {
    static constexpr const char* kApis[] = {"GetStreamCaps", "GetVideoStreamConfig",
                                            "GetImageConfig"};
    std::string answers[3];
    std::uint32_t lengths[3] = {};
    bool all = true;
    // All three reads run even after one fails; the outcome is judged afterwards.
    for (int i = 0; i < 3; ++i) {
        const int rc = ReadWithRetry(request, kApis[i], {}, false, answers[i], lengths[i]);
        all = all && rc == RESULT_GET_OK;
    }
    std::vector<std::uint8_t> block;
    // Little-endian, low byte first: RESULT_GET_OK's bytes then go out in the order the receiver
    // reads them.
    auto putI32 = [&block](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) block.push_back(static_cast<std::uint8_t>(v >> s));
    };
    if (all) {
        // Block layout: the result, then for each answer its length and bytes. Answers of 10, 0
        // and 5 bytes give 4 + 14 + 4 + 9 = 31 bytes.
        putI32(RESULT_GET_OK);
        for (int i = 0; i < 3; ++i) {
            // The tunnel's length, bounded by the text it gave.
            const std::size_t n = std::min<std::size_t>(lengths[i], answers[i].size());
            putI32(static_cast<std::uint32_t>(n));
            block.insert(block.end(), answers[i].begin(),
                         answers[i].begin() + static_cast<long>(n));
        }
    } else {
        // On any failure the block is the 4-byte failure code and holds no answers.
        putI32(static_cast<std::uint32_t>(RESULT_GET_FAIL));
    }
    VELMORA::CFG_BLOCK_DATA message;
    message.flag = 1;
    message.type = CFG_TYPE_GET;
    std::memcpy(message.mac, request.mac, sizeof message.mac);
    // The message's address is the request's second address.
    std::memcpy(message.ip, request.ip2, sizeof message.ip);
    // Forces a terminator in case the copied fields filled their whole width.
    message.mac[sizeof message.mac - 1] = '\0';
    message.ip[sizeof message.ip - 1] = '\0';
    message.dataLength = static_cast<std::int32_t>(block.size());
    // Made immutable and shared, so every receiver can hold the same bytes.
    message.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(block));
    Notify(std::move(message));
}

void CDeviceManager::WriteFamily(DEVICE_TASK_INFO request, const char* apiName) {
    const int rc = WriteWithRetry(request, apiName);
    // Wipes the body now, not when the request is destroyed.
    request.body.reset();
    NotifyResult(CFG_TYPE_SET, qyn::fieldText(request.mac), qyn::fieldText(request.ip2), rc);
}

void CDeviceManager::SetVideoStreamConfig(DEVICE_TASK_INFO request) {
    WriteFamily(std::move(request), "SetVideoStreamConfig");
}

void CDeviceManager::SetDateAndTime(DEVICE_TASK_INFO request) {
    WriteFamily(std::move(request), "SetDateAndTime");
}

void CDeviceManager::SetImageOsdConfig(DEVICE_TASK_INFO request) {
    WriteFamily(std::move(request), "SetImageOsdConfig");
}

bool CDeviceManager::PasswordRefused(const DEVICE_TASK_INFO& request) {
    const std::string version(qyn::fieldText(request.softwareVer));
    // A byte-wise comparison: "5.1" and "5.2" are refused, while "10.0" is not, since '1' sorts
    // below '5'.
    return request.passwordCheck == 3 && std::strcmp(version.c_str(), "5.1") >= 0;
}

std::string CDeviceManager::BuildPasswordDocument(std::string_view oldPassword,
                                                  std::string_view newPassword) {
    pugi::xml_document doc;
    // The current password, then the new one, each Base64-encoded in CDATA.
    pugi::xml_node up = ConfigRoot(doc).append_child("userPassword");
    AddSecretCdata(up.append_child("oldPassword"), oldPassword);
    AddSecretCdata(up.append_child("password"), newPassword);
    return FinishDocument(doc);
}

std::string CDeviceManager::BuildIntegrateUserDocument(std::string_view newPassword) {
    pugi::xml_document doc;
    pugi::xml_node root = ConfigRoot(doc);
    // Builds the type list, then the user list's schema, then one admin item carrying the new
    // password.
    pugi::xml_node userType = root.append_child("types").append_child("userType");
    for (const char* e : {"administrator", "advance", "normal"}) {
        AddCdata(userType.append_child("enum"), e);
    }
    pugi::xml_node user = root.append_child("user");
    user.append_attribute("type") = "list";
    user.append_attribute("maxCount") = "16";
    pugi::xml_node itemType = user.append_child("itemType");
    itemType.append_child("userType").append_attribute("type") = "userType";
    pugi::xml_node name = itemType.append_child("userName");
    name.append_attribute("type") = "string";
    name.append_attribute("maxLen") = "15";
    pugi::xml_node pw = itemType.append_child("password");
    pw.append_attribute("type") = "string";
    pw.append_attribute("maxLen") = "63";
    pugi::xml_node item = user.append_child("item");
    pugi::xml_node itemName = item.append_child("userName");
    AddCdata(itemName, "admin");
    itemName.append_attribute("type") = "string";
    itemName.append_attribute("maxLen") = "15";
    pugi::xml_node itemPw = item.append_child("password");
    AddSecretCdata(itemPw, newPassword);
    itemPw.append_attribute("type") = "string";
    itemPw.append_attribute("maxLen") = "63";
    return FinishDocument(doc);
}

void CDeviceManager::ModifyPassword(DEVICE_TASK_INFO request) {
    // Kept as strings so the result can be reported after the body is reset.
    const std::string mac(qyn::fieldText(request.mac));
    const std::string ip2(qyn::fieldText(request.ip2));
    int result;
    if (PasswordRefused(request)) {
        result = RESULT_PWD_UNSUPPORTED;
    } else {
        // The user list is read without a body: the new password has no
        // business on the wire before the write.
        qyn::WipedString users;
        std::uint32_t usersLength = 0;
        result = ReadWithRetry(request, "GetUsers", {}, true, users.str(), usersLength);
        if (result == RESULT_GET_OK) {
            pugi::xml_document list;
            list.load_string(users.str().c_str());
            // Only the presence of a config root decides; nothing else in the user list is
            // examined.
            if (!list.child("config")) {
                result = RESULT_USERS_INVALID;
            } else {
                qyn::WipedString doc(
                    BuildPasswordDocument(qyn::fieldText(request.password), request.body.text()));
                // Move-assigning the body wipes the old one, which held the plain new password.
                request.body = TaskBody::FromText(doc.str());
                result = WriteWithRetry(request, "ModifyPassword");
            }
        }
    }
    // The body now holds the built document with both passwords, so it is wiped here on every
    // path.
    request.body.reset();
    NotifyResult(CFG_TYPE_SET, mac, ip2, result);
}

void CDeviceManager::ModifyIntegrateUser(DEVICE_TASK_INFO& request) {
    {
        qyn::WipedString doc(BuildIntegrateUserDocument(request.body.text()));
        request.body = TaskBody::FromText(doc.str());
    }
    const int result = WriteWithRetry(request, "ModifyIntegrateUser");
    request.body.reset();
    NotifyResult(CFG_TYPE_SET, qyn::fieldText(request.mac), qyn::fieldText(request.ip2), result);
}

bool CDeviceManager::GetSpecialProtocolProduct(const DEVICE_TASK_INFO& request, std::string& answer,
                                               std::uint32_t& answerLength) {
    // Unlike the reads in GetDeviceConfig, this one sends the request body and retries on any
    // failure; true only for RESULT_GET_OK.
    return ReadWithRetry(request, "GetSpecialProtocolProduct", request.body.bytes(), true, answer,
                         answerLength) == RESULT_GET_OK;
}
