// Configuration through the API tunnel: the retry rule, the configuration
// answer block, and the password change.
#include <pugixml.hpp>

#include "ServicesFixture.h"
#include "devemu/WireCodec.h"
#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"

namespace {

using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using servicestest::ServicesTest;

// The faults the emulator puts on one chosen attempt: kOk leaves it alone, k500 makes the tunnel
// answer with status 500, kLogin2 fails the login with error 2 and kRefuse sends no greeting. The
// trailing notes give the code the manager reports for the last two.
const Fault kOk{};
const Fault k500{FaultKind::TunnelStatus, 500, 0};
const Fault kLogin2{FaultKind::LoginError, 2, 0};  // wrong credentials: 6
const Fault kRefuse{FaultKind::Refuse, 0, 0};      // no greeting: 5

// Builds the exact text the manager is expected to pass on for a tunnel read of the document, with
// status 200, so that answers can be compared byte for byte.
std::string Answer(const std::string& document) {
    return devemu::wire::tunnelAnswerText(200, document);
}

// The block of a configuration answer, split into its three texts.
std::vector<std::string> Answers(const VELMORA::CFG_BLOCK_DATA& m) {
    std::vector<std::string> out;
    std::int32_t v = 0;
    // The block starts with a count that must be 3, then holds each text as a 4-byte length
    // followed by its bytes. Any other count, a negative length or a length running past the end
    // yields an empty vector, which the caller's size check then fails.
    if (!m.readI32(0, v) || v != 3) return out;
    std::size_t at = 4;
    for (int i = 0; i < 3; ++i) {
        std::int32_t n = 0;
        if (!m.readI32(at, n) || n < 0 || m.data->size() - at - 4 < static_cast<std::size_t>(n))
            return {};
        out.emplace_back(m.data->begin() + static_cast<long>(at + 4),
                         m.data->begin() + static_cast<long>(at + 4 + n));
        // For example, texts of lengths 5, 0 and 7 move at from 4 to 13, 17 and 28, and the block
        // must then be exactly 28 bytes long.
        at += 4 + static_cast<std::size_t>(n);
    }
    // Bytes left over after the third text count as a failure rather than being ignored.
    EXPECT_EQ(at, m.data->size());
    return out;
}

// One kind of request per manager call in the test's switch: a configuration read, a password
// change that starts with "GetUsers", the special-product read and a configuration write.
enum class Op { Read, GetUsers, Special, Write };

struct RetryCase {
    Op op;
    // The faults for the device's first and second binary connections, in that order.
    Fault first, second;
    int result;       // the message's code (true/false as 3/12 for the special read)
    // Arrivals are counted over the whole operation, so the test adds the connections of the
    // operation's other requests to this value.
    int connections;  // the device saw, for this request
};

class RetryTable : public ServicesTest, public ::testing::WithParamInterface<RetryCase> {};

// Each row puts faults on the first two binary attempts, runs one operation, then checks the
// reported code and the number of binary connections the device saw.
TEST_P(RetryTable, AttemptsAndResult) {
    const RetryCase c = GetParam();
    devemu::DeviceConfig base;
    // Gives the special read a document, so that a success has "specialProduct" in its answer.
    base.documents["GetSpecialProtocolProduct"] =
        "<config><specialProduct><item>none</item></specialProduct></config>";
    auto& d = startOne(base);
    // Attempts are counted per binary connection to the device, so the second fault matters only
    // if the manager tries again.
    d.faults().onAttempt(Road::Binary, 1, c.first);
    d.faults().onAttempt(Road::Binary, 2, c.second);
    // Only the first address: a failed connection costs one attempt.
    DEVICE_TASK_INFO task = Task(d, "");
    int got = 0;
    int extra = 0;  // connections of the operation beyond the request under test
    switch (c.op) {
        case Op::Read: {
            manager_->GetDeviceConfig(std::move(task));
            ASSERT_TRUE(sink_.waitFor(1));
            got = sink_.last().message.result();
            EXPECT_EQ(sink_.last().message.flag, 1);
            extra = 2;  // the two reads after it
            break;
        }
        case Op::GetUsers:
            task.body = TaskBody::FromText("Strong#Pass#2026");
            manager_->ModifyPassword(std::move(task));
            ASSERT_TRUE(sink_.waitFor(1));
            got = sink_.last().message.result();
            // The password write follows "GetUsers" only when the change reports 4, so a failed
            // change adds no connection.
            extra = got == 4 ? 1 : 0;  // the write
            break;
        case Op::Special: {
            std::string answer;
            std::uint32_t length = 0;
            // The call returns a bool, which is mapped to 3 or 12 so that the table can hold it as
            // a code.
            got = manager_->GetSpecialProtocolProduct(task, answer, length) ? 3 : 12;
            if (got == 3) {
                EXPECT_NE(answer.find("specialProduct"), std::string::npos);
            }
            break;
        }
        case Op::Write:
            task.body = TaskBody::FromText("<config><stream/></config>");
            manager_->SetVideoStreamConfig(std::move(task));
            ASSERT_TRUE(sink_.waitFor(1));
            // The write's message is typed as a set whatever its result.
            EXPECT_EQ(sink_.last().message.type, CFG_TYPE_SET);
            got = sink_.last().message.result();
            break;
    }
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(Arrivals(d.mac()).size(), static_cast<std::size_t>(c.connections + extra))
        << fleet().transcript().toText();
}

// Tracing the row {Op::Read, k500, kOk, 3, 2}: the first read gets 500, gives 12 and is tried once
// more, then succeeds with 3. With the two later reads, the device sees 2 + 2 = 4 binary
// connections. When both attempts fail, as in {Op::GetUsers, kLogin2, kLogin2, 6, 2}, the last
// attempt's code is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Attempts, RetryTable,
    ::testing::Values(
        // A read: once more on exactly 12; never on a connection failure.
        RetryCase{Op::Read, kOk, kOk, 3, 1}, RetryCase{Op::Read, k500, kOk, 3, 2},
        RetryCase{Op::Read, k500, k500, 12, 2}, RetryCase{Op::Read, kLogin2, kOk, 12, 1},
        RetryCase{Op::Read, kRefuse, kOk, 12, 1},
        // "GetUsers": once more on anything but 3, connection failures included.
        RetryCase{Op::GetUsers, k500, kOk, 4, 2}, RetryCase{Op::GetUsers, kLogin2, kOk, 4, 2},
        RetryCase{Op::GetUsers, kRefuse, kOk, 4, 2}, RetryCase{Op::GetUsers, k500, k500, 12, 2},
        RetryCase{Op::GetUsers, kLogin2, kLogin2, 6, 2},
        // The special-product read: likewise.
        RetryCase{Op::Special, kOk, kOk, 3, 1}, RetryCase{Op::Special, kLogin2, kOk, 3, 2},
        RetryCase{Op::Special, k500, k500, 12, 2},
        // A write: once more on exactly 13; never on 5 to 8.
        RetryCase{Op::Write, kOk, kOk, 4, 1}, RetryCase{Op::Write, k500, kOk, 4, 2},
        RetryCase{Op::Write, k500, k500, 13, 2}, RetryCase{Op::Write, kLogin2, kOk, 6, 1},
        RetryCase{Op::Write, kRefuse, kOk, 5, 1}));

// The configuration answer carries the three answers exactly as the device
// sent them: plain, in both nonce modes, fragmented, and above 64 KB.
struct ConfigCase {
    // Copied into the device's greeting; the rows use 0, 1 and 2.
    std::uint8_t secureMode;
    // The emulator's fragmenting threshold: 200 in one row, so that the answers arrive in pieces,
    // and 64 KB otherwise.
    std::size_t fragmentAbove;
    // When set, a 70 KB CDATA note is added to the image document, so that answer exceeds 64 KB.
    bool large;
};
class ConfigAnswer : public ServicesTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigAnswer, ParsedBackByteForByte) {
    devemu::DeviceConfig base;
    base.greeting.secureMode = GetParam().secureMode;
    base.fragmentAbove = GetParam().fragmentAbove;
    if (GetParam().large) {
        base.documents["GetImageConfig"] = "<config><image><note><![CDATA[" +
                                           std::string(70 * 1024, 'x') +
                                           "]]></note></image></config>";
    }
    auto& d = startOne(base);
    // The documents are copied before the read, so that the expected answers are built from the
    // very texts the device serves.
    const auto docs = d.state().documents;
    manager_->GetDeviceConfig(Task(d, d.config().ip2));
    ASSERT_TRUE(sink_.waitFor(1));
    const auto r = sink_.last();
    // Equality with this thread's id shows that the result was delivered on the thread that called
    // GetDeviceConfig.
    EXPECT_EQ(r.notifiedOn, std::this_thread::get_id());  // on the operation's thread
    EXPECT_EQ(r.message.flag, 1);
    EXPECT_EQ(r.message.type, CFG_TYPE_GET);
    EXPECT_STREQ(r.message.mac, d.mac().c_str());
    // With a second address in the task, the message reports that address as its ip.
    EXPECT_STREQ(r.message.ip, d.config().ip2.c_str());
    EXPECT_EQ(static_cast<std::size_t>(r.message.dataLength), r.message.data->size());
    const auto answers = Answers(r.message);
    ASSERT_EQ(answers.size(), 3u);
    // The three answers come in a fixed order: stream capabilities, video stream configuration,
    // image configuration.
    EXPECT_EQ(answers[0], Answer(docs.at("GetStreamCaps")));
    EXPECT_EQ(answers[1], Answer(docs.at("GetVideoStreamConfig")));
    EXPECT_EQ(answers[2], Answer(docs.at("GetImageConfig")));
}

INSTANTIATE_TEST_SUITE_P(Modes, ConfigAnswer,
                         ::testing::Values(ConfigCase{0, 64 * 1024, false},
                                           ConfigCase{1, 64 * 1024, false},
                                           ConfigCase{2, 64 * 1024, false},
                                           ConfigCase{0, 200, false},
                                           ConfigCase{1, 64 * 1024, true}));

TEST_F(ServicesTest, StreamCapsFailingTwiceGivesTheSingleValue12) {
    auto& d = startOne();
    // Both faults hit the first read, the stream capabilities, because it takes binary attempts 1
    // and 2.
    d.faults().onAttempt(Road::Binary, 1, k500);
    d.faults().onAttempt(Road::Binary, 2, k500);
    manager_->GetDeviceConfig(Task(d, d.config().ip2));
    ASSERT_TRUE(sink_.waitFor(1));
    const auto m = sink_.last().message;
    EXPECT_EQ(m.flag, 1);
    // A length of 4 means the message carries one 4-byte code instead of the three-text block,
    // although the other two reads succeeded.
    EXPECT_EQ(m.dataLength, 4);
    EXPECT_EQ(m.result(), 12);
    // The other two were read all the same.
    EXPECT_EQ(fleet().transcript().count(d.mac(), "tunnel GetVideoStreamConfig"), 1u);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "tunnel GetImageConfig"), 1u);
    // The read's lines are the manager's own, whatever helper wrote them.
    EXPECT_EQ(LogCountFrom(3, "DeviceManager", "CDeviceManager::GetHttpInfoEx: get info failed "),
              2);
    EXPECT_EQ(LogCountFrom(2, "DeviceManager", "CDeviceManager::GetHttpInfoEx: get info succeed"),
              2);
}

TEST_F(ServicesTest, OverlongApiNameIsRefusedUnsent) {
    auto& d = startOne();
    // "Set" plus 61 X's makes 64 characters.
    const std::string name = "Set" + std::string(61, 'X');  // 64 characters
    std::string answer;
    std::uint32_t length = 0;
    // A 64-character name is refused before any connection, with 13 for the write and 12 for the
    // read.
    EXPECT_EQ(manager_->SetHttpInfoEx(Task(d, ""), name), 13);
    EXPECT_EQ(manager_->GetHttpInfoEx(Task(d, ""), name, answer, length), 12);
    // A 63-character name is sent; the 13 here comes from the device not knowing the API.
    EXPECT_EQ(manager_->SetHttpInfoEx(Task(d, ""), name.substr(0, 63)), 13);  // sent, unknown API
    // Only one binary connection was made, so only the 63-character call reached the device.
    EXPECT_EQ(Arrivals(d.mac()).size(), 1u);
}

// ---- password change ----

struct GateCase {
    const char* version;
    const char* newPassword;
    // Set as the task's passwordCheck; together with the version it decides whether the device is
    // contacted.
    int check;      // the password panel's verdict
    bool contacts;  // the device is asked at all
};
class PasswordGate : public ServicesTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PasswordGate, RefusedOrSent) {
    const GateCase c = GetParam();
    auto& d = startOne();
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    qyn::setField(task.softwareVer, c.version);
    task.passwordCheck = c.check;
    task.body = TaskBody::FromText(c.newPassword);
    manager_->ModifyPassword(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_SET);
    // -2 marks a change stopped before any contact with the device.
    EXPECT_EQ(sink_.last().message.result(), c.contacts ? 4 : -2);
    if (!c.contacts) {
        EXPECT_TRUE(Arrivals(d.mac()).empty());
        return;
    }
    // "GetUsers" without a body, then the change.
    const auto entries = fleet().transcript().entriesFor(d.mac());
    std::vector<std::pair<std::string, long>> tunnel;
    for (auto& e : entries)
        if (e.request.rfind("tunnel ", 0) == 0) tunnel.push_back({e.request, e.bodyLength});
    ASSERT_EQ(tunnel.size(), 2u);
    EXPECT_EQ(tunnel[0].first, "tunnel GetUsers");
    EXPECT_EQ(tunnel[0].second, 0);
    EXPECT_EQ(tunnel[1].first, "tunnel ModifyPassword");
    // The emulated device now holds the new password.
    EXPECT_EQ(d.currentPassword(), c.newPassword);
}

INSTANTIATE_TEST_SUITE_P(Versions, PasswordGate,
                         ::testing::Values(GateCase{"5.1.0", "weakpass", 3, false},
                                           GateCase{"5.2.0.1", "weakpass", 3, false},
                                           GateCase{"4.0.2", "weakpass", 3, true},
                                           GateCase{"5.1.0", "Strong#Pass#2026", 0, true},
                                           GateCase{"5.0.9", "weakpass", 3, true}));

TEST_F(ServicesTest, UserListWithoutConfigRootGetsNoPasswordRequest) {
    devemu::DeviceConfig base;
    // The user list's root is not "config", so the change ends with -1 and no ModifyPassword
    // request is sent.
    base.documents["GetUsers"] = "<users><item/></users>";
    auto& d = startOne(base);
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    task.body = TaskBody::FromText("Strong#Pass#2026");
    manager_->ModifyPassword(std::move(task));
    ASSERT_TRUE(sink_.waitFor(1));
    EXPECT_EQ(sink_.last().message.result(), -1);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "tunnel ModifyPassword"), 0u);
}

TEST_F(ServicesTest, PasswordDocumentsByElementPath) {
    const std::string pw31(31, 'q');
    pugi::xml_document doc;
    const std::string text = CDeviceManager::BuildPasswordDocument("Old#1", pw31);
    // The text must begin with the XML declaration, ended by CRLF.
    ASSERT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const auto root = doc.child("config");
    EXPECT_STREQ(root.attribute("version").value(), "1.0");
    EXPECT_FALSE(std::string(root.attribute("xmlns").value()).empty());
    const auto up = root.child("userPassword");
    // The old password sits in a CDATA node whose text differs from the plain "Old#1".
    EXPECT_EQ(up.child("oldPassword").first_child().type(), pugi::node_cdata);
    EXPECT_STREQ(up.child("oldPassword").text().get(), "T2xkIzE=");
    // A 31-character new password gives 44 characters of text.
    EXPECT_EQ(std::string(up.child("password").text().get()).size(), 44u);

    const std::string integrate = CDeviceManager::BuildIntegrateUserDocument("New#2");
    ASSERT_TRUE(doc.load_string(integrate.c_str()));
    const auto user = doc.child("config").child("user");
    EXPECT_STREQ(user.attribute("type").value(), "list");
    EXPECT_STREQ(user.attribute("maxCount").value(), "16");
    int enums = 0;
    // Counts the enum children of userType, which must number 3.
    for (auto e : doc.child("config").child("types").child("userType").children("enum")) {
        (void)e;
        ++enums;
    }
    EXPECT_EQ(enums, 3);
    EXPECT_STREQ(user.child("itemType").child("password").attribute("maxLen").value(), "63");
    EXPECT_STREQ(user.child("item").child("userName").text().get(), "admin");
    EXPECT_STREQ(user.child("item").child("password").text().get(), "TmV3IzI=");
}

TEST_F(ServicesTest, AfterTheChangeOnlyTheNewPasswordLogsIn) {
    auto& d = startOne();
    DEVICE_TASK_INFO integrate = Task(d, d.config().ip2);
    integrate.body = TaskBody::FromText("Integrate#77");
    // The call takes the task by reference and leaves its body empty afterwards, as the next check
    // shows.
    manager_->ModifyIntegrateUser(integrate);
    EXPECT_TRUE(integrate.body.empty());
    DEVICE_TASK_INFO task = Task(d, d.config().ip2);
    task.body = TaskBody::FromText("Brand#New#2026");
    manager_->ModifyPassword(std::move(task));
    // Two messages are expected, one per operation, and both report 4.
    ASSERT_TRUE(sink_.waitFor(2));
    EXPECT_EQ(sink_.received()[0].message.result(), 4);
    EXPECT_EQ(sink_.received()[1].message.result(), 4);
    // The device keeps the integrate user's password apart from the login password.
    EXPECT_EQ(d.state().integratePassword, "Integrate#77");

    // Each pair is a password and whether logging in with it must succeed: the configured old
    // password now fails and the new one works.
    for (auto [password, ok] :
         {std::pair{d.config().password, false}, std::pair{std::string("Brand#New#2026"), true}}) {
        CNetIPCDevice* device = nullptr;
        std::unique_ptr<SWL_TCPLink> link;
        std::array<std::uint8_t, 64> greeting{};
        int result = 0;
        EXPECT_EQ(manager_->CreateDevice(device, link, Task(d, d.config().ip2, password), result,
                                         greeting),
                  ok);
        if (!ok) {
            // A refused login reports 6, the wrong-credentials code noted at kLogin2.
            EXPECT_EQ(result, 6);
        }
        // The device and link are released after both outcomes, including a failed creation.
        CDeviceManager::ReleaseDevice(device, link);
    }
}

}  // namespace
