// The further operations over the binary link against the emulator: raw
// items, the frame-rate-checked write, the fixed configuration read, the
// administrator's password in the user table, firmware through the link for
// cameras and recorders; and answers cut short by a scripted device.
#include <filesystem>
#include <fstream>
#include <random>

#include "AppSettingsFile.h"
#include "ServicesFixture.h"
#include "devemu/ConfigItems.h"
#include "devemu/EmulatedDevice.h"
#include "devemu/WireCodec.h"
#include "foundation/settings/IniFile.h"
#include "services/FirmwarePackage.h"
#include "support/ScriptedDevice.h"

namespace {

using devemu::ConfigItem;
using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;
using servicestest::AppSettingsFile;
using servicestest::ServicesTest;
using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian at offset at, first zero-growing the buffer when it is too short, so
// Put32(b, b.size(), v) appends four bytes; for example, v = 0x01020304 lands as 04 03 02 01.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Reads four bytes little-endian with no bounds check, so callers assert the size first. The top
// byte is cast before shifting because a byte promoted to int and shifted by 24 would overflow a
// signed int from 0x80 upwards.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Fixture for the link operations: it replaces the base manager with one built on short timings, a
// 5 ms upgrade poll and shortened second-address timings for recorders, keeping the same sink.
class LinkOps : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        auto t = servicestest::ShortTimings();
        t.upgradePollMs = 5;
        t.dvrSecondConnectMs = 1000;
        t.dvrSecondGreetingMs = 400;
        // The sink is detached from the base manager before that manager is replaced and attached
        // to the new one, so every message the tests count comes from the manager built here.
        manager_->Detach(&sink_);
        manager_ = std::make_unique<CDeviceManager>(t, PreviewOptions{0, 0, {}, {}});
        manager_->Attach(&sink_);
    }
    // n is the running total of messages since the test began, so each call passes one more than
    // the last; the result read is that of the newest message.
    std::int32_t LastResult(std::size_t n) {
        EXPECT_TRUE(sink_.waitFor(n));
        return sink_.last().message.result();
    }
    // Takes the task by value and returns the copy with the body set, so one Task(d, "") call can
    // feed several requests.
    static DEVICE_TASK_INFO WithBody(DEVICE_TASK_INFO t, const Bytes& body) {
        t.body = TaskBody(body);
        return t;
    }
};

// First a write with kind 0 and no preview, which must open no stream. Then a preview is started
// and the same block is written with kind 5, which closes and reopens stream 0/1 once.
TEST_F(LinkOps, ItemsAreWrittenAndKindFiveRestartsTheRunningPreview) {
    devemu::DeviceConfig cfg;
    cfg.keyFrameEvery = 1;
    auto& d = startOne(cfg);
    ConfigItem item{4, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The block holds a single item 3681 of four-byte size and count two, whose eight data bytes
    // are checked on the emulator afterwards.
    const Bytes block = devemu::EmulatedDevice::encodeConfigItems({{3681, item}});

    manager_->SetConfigBlock(WithBody(Task(d, ""), block), 0);
    EXPECT_EQ(LastResult(1), RESULT_SET_OK);
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_SET);
    // Polled, so the check does not depend on the emulator's state changing before the result
    // reaches the sink.
    ASSERT_TRUE(waitFor([&] { return d.state().configItems[3681].data == item.data; }));
    EXPECT_EQ(fleet().transcript().count(d.mac(), "open stream"), 0u);

    manager_->StartPreview(Task(d, ""), 0);
    // Three messages: the earlier write's result, then the start notice and the start result.
    ASSERT_EQ(LastResult(3), RESULT_START_OK);
    manager_->SetConfigBlock(WithBody(Task(d, ""), block), 5);
    EXPECT_EQ(LastResult(4), RESULT_SET_OK);
    // Two opens are expected: one from the start and one from the restart after the kind-5 write,
    // alongside the single close below.
    EXPECT_TRUE(
        waitFor([&] { return fleet().transcript().count(d.mac(), "open stream 0/1") == 2; }));
    EXPECT_EQ(fleet().transcript().count(d.mac(), "close stream 0/1"), 1u);
    // Stopped here so the preview's connection does not outlive the test.
    manager_->StopPreview();
}

// A preview whose link is gone ends by itself and says whose it was; new
// stream settings afterwards find no preview to restart.
TEST_F(LinkOps, KindFiveStartsNoStreamForAPreviewWhoseLinkIsGone) {
    // Messages run in this order: start notice and result (2), then the lost-preview report after
    // power-off (3), then the write's result (4).
    auto& d = startOne();
    manager_->StartPreview(Task(d, ""), 0);
    ASSERT_EQ(LastResult(2), RESULT_START_OK);
    d.powerOff();
    ASSERT_TRUE(sink_.waitFor(3));
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_PREVIEW_LOST);
    EXPECT_EQ(sink_.last().message.result(), RESULT_CONNECT_FAIL);
    EXPECT_STREQ(sink_.last().message.mac, d.mac().c_str());
    EXPECT_TRUE(manager_->IsPreviewIdle());
    EXPECT_EQ(manager_->GetPreviewConnectState(), 4);
    const Bytes block =
        devemu::EmulatedDevice::encodeConfigItems({{3681, ConfigItem{4, 1, {1, 2, 3, 4}}}});
    manager_->SetConfigBlock(WithBody(Task(d, ""), block), 5);
    // The device is off, so the write itself cannot connect, and the preview stays idle rather
    // than being restarted.
    EXPECT_EQ(LastResult(4), RESULT_CONNECT_FAIL);
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_SET);
    EXPECT_TRUE(manager_->IsPreviewIdle());
    manager_->StopPreview();
}

struct LimitCase {
    const char* name;
    std::uint32_t requested;  // the device allows 25 for 1/1
    int result;
};

class Limits : public LinkOps, public ::testing::WithParamInterface<LimitCase> {};

// The body is a u32 length, the encoded items, a u32 length (16) and four u32 values 1, 1, 0 and
// the requested rate. Item 3646 is always read; only when the request is within the device's 25
// are 3672 and 3673 read and 3682 written.
TEST_P(Limits, DeviceLimitBelowTheRequestRefusesTheWrite) {
    auto& d = startOne();
    const Bytes items =
        devemu::EmulatedDevice::encodeConfigItems({{3682, ConfigItem{4, 1, {9, 9, 9, 9}}}});
    Bytes body;
    Put32(body, 0, static_cast<std::uint32_t>(items.size()));
    body.insert(body.end(), items.begin(), items.end());
    Bytes limits;
    Put32(limits, 0, 1);
    Put32(limits, 4, 1);
    Put32(limits, 8, 0);
    Put32(limits, 12, GetParam().requested);
    // Put32 at body.size() appends the limits length after the items.
    Put32(body, body.size(), static_cast<std::uint32_t>(limits.size()));
    body.insert(body.end(), limits.begin(), limits.end());

    manager_->SetConfigWithLimits(WithBody(Task(d, ""), body));
    EXPECT_EQ(LastResult(1), GetParam().result);
    const auto& t = fleet().transcript();
    EXPECT_EQ(t.count(d.mac(), "get config items 3646"), 1u);
    const bool written = GetParam().result == RESULT_SET_OK;
    EXPECT_EQ(t.count(d.mac(), "get config items 3672,3673"), written ? 1u : 0u);
    EXPECT_EQ(t.count(d.mac(), "set config items 3682"), written ? 1u : 0u);
    EXPECT_EQ(d.state().configItems[3682].data == Bytes({9, 9, 9, 9}), written);
}

// The case names become the test-name suffixes, e.g.
// Table/Limits.DeviceLimitBelowTheRequestRefusesTheWrite/Below.
INSTANTIATE_TEST_SUITE_P(Table, Limits,
                         ::testing::Values(LimitCase{"Below", 26, RESULT_FRAME_RATE_OVER},
                                           LimitCase{"Equal", 25, RESULT_SET_OK},
                                           LimitCase{"Above", 24, RESULT_SET_OK}),
                         [](const auto& info) { return std::string(info.param.name); });

// The leading u32 announces 200 item bytes but only one follows, so the body is refused before any
// connection is made.
TEST_F(LinkOps, MalformedLimitBodyIsRefusedWithoutAConnection) {
    auto& d = startOne();
    manager_->SetConfigWithLimits(WithBody(Task(d, ""), Bytes{200, 0, 0, 0, 1}));
    EXPECT_EQ(LastResult(1), RESULT_SET_FAIL);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "connect"), 0u);
}

// The returned data is laid out as: u32 result, u32 n, n answer bytes, u32 k, then k bytes of
// image document. Inside the answer, a 12-byte prefix carries the item count at offset 4, followed
// by twelve back-to-back 8-byte headers whose first two bytes are the item id.
TEST_F(LinkOps, ConfigBlockCarriesTheTwelveItemsAndTheImageDocument) {
    auto& d = startOne();
    manager_->GetDeviceConfigBlock(Task(d, ""));
    ASSERT_TRUE(sink_.waitFor(1));
    const auto m = sink_.last().message;
    EXPECT_EQ(m.type, CFG_TYPE_GET);
    EXPECT_EQ(m.flag, 0);
    ASSERT_TRUE(m.data);
    const Bytes& b = *m.data;
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(Get32(b, 0), static_cast<std::uint32_t>(RESULT_GET_OK));
    const std::uint32_t n = Get32(b, 4);
    ASSERT_LE(8 + n + 4, b.size());
    const Bytes answer(b.begin() + 8, b.begin() + 8 + n);
    ASSERT_GE(answer.size(), 12u + 12 * 8);
    EXPECT_EQ(Get32(answer, 4), 12u);
    const std::uint16_t ids[] = {3646, 3681, 3682, 3614, 1794, 1796,
                                 1797, 1805, 1795, 1798, 3895, 1799};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(answer[12 + 8 * i] | answer[13 + 8 * i] << 8, ids[i]) << i;
    }
    const std::uint32_t k = Get32(b, 8 + n);
    ASSERT_EQ(8 + n + 4 + k, b.size());
    // The document starts right after the k field, at 8 + n + 4.
    const std::string image(b.begin() + 12 + n, b.end());
    EXPECT_EQ(image, devemu::wire::tunnelAnswerText(200, d.state().documents["GetImageConfig"]));
}

// With the binary road refused, the data is only the four-byte result code.
TEST_F(LinkOps, ConfigBlockWithoutConnectionIsTheCodeAlone) {
    auto& d = startOne();
    d.faults().always(Road::Binary, Fault{FaultKind::Refuse, 0, 0});
    manager_->GetDeviceConfigBlock(Task(d, ""));
    ASSERT_TRUE(sink_.waitFor(1));
    const auto m = sink_.last().message;
    EXPECT_EQ(m.dataLength, 4);
    EXPECT_EQ(m.result(), RESULT_CONNECT_FAIL);
}

// The text of a stored user field.
std::string Field(const Bytes& users, std::size_t record, std::size_t field) {
    // Records are 84 bytes apart; field f of record r is 36 bytes at r * 84 + 4 + f * 36. For
    // example, record 1 field 1 starts at 124. It is unscrambled with the default key and read up
    // to its first zero byte.
    std::array<std::uint8_t, 36> f{};
    std::copy_n(users.begin() + static_cast<long>(record * 84 + 4 + field * 36), 36, f.begin());
    devemu::items::xorScramble(f, devemu::items::kDefaultUserKey);
    return std::string(reinterpret_cast<const char*>(f.data()));
}

// The new password is sent as a 36-byte zero-padded field. Record 0 keeps its user name and gets
// the new password, and record 1 keeps both of its fields.
TEST_F(LinkOps, AdminPasswordChangesInTheUserTableAlone) {
    auto& d = startOne();
    const Bytes before = d.state().configItems[devemu::items::kUsers].data;
    Bytes field(36, 0);
    const std::string pw = "NewAdmin#2026";
    std::copy(pw.begin(), pw.end(), field.begin());
    manager_->ChangeAdminPassword(WithBody(Task(d, ""), field));
    EXPECT_EQ(LastResult(1), RESULT_SET_OK);
    // Items 3621 and 265 are written together in one set, and exactly once.
    ASSERT_TRUE(waitFor(
        [&] { return fleet().transcript().count(d.mac(), "set config items 3621,265") == 1; }));
    const Bytes after = d.state().configItems[devemu::items::kUsers].data;
    // The table keeps its size, so records are replaced in place and none are added or dropped.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Field(after, 0, 0), d.config().user);
    EXPECT_EQ(Field(after, 0, 1), pw);
    EXPECT_EQ(Field(after, 1, 0), "operator");
    EXPECT_EQ(Field(after, 1, 1), "Operator1");
    // The record not in use is left as it was, byte for byte.
    EXPECT_TRUE(std::equal(before.begin() + 84, before.end(), after.begin() + 84));
}

// A key item whose offset-24 value is 7 makes the manager stop after its read: the get is seen
// once and no set of any items follows.
TEST_F(LinkOps, UnknownScramblerWritesNothing) {
    devemu::DeviceConfig cfg;
    ConfigItem key{64, 1, Bytes(64, 0)};
    Put32(key.data, 24, 7);
    cfg.configItems[devemu::items::kUserKey] = key;
    auto& d = startOne(cfg);
    manager_->ChangeAdminPassword(WithBody(Task(d, ""), Bytes(36, 'x')));
    EXPECT_EQ(LastResult(1), RESULT_SET_FAIL);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "get config items 3621,265"), 1u);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "set config items"), 0u);
}

// ---- answers cut short ----

struct ShortCase {
    const char* name;
    Bytes answer;
};

// Builds an 8-byte item header with the id at bytes 0-1, the size at 2-3, bytes 4-5 zero and the
// count at 6-7, all little-endian. For example, Header(265, 84, 3) gives 09 01 54 00 00 00 03 00.
Bytes Header(std::uint16_t id, std::uint16_t size, std::uint16_t count) {
    Bytes h(8, 0);
    h[0] = static_cast<std::uint8_t>(id);
    h[1] = static_cast<std::uint8_t>(id >> 8);
    h[2] = static_cast<std::uint8_t>(size);
    h[3] = static_cast<std::uint8_t>(size >> 8);
    h[6] = static_cast<std::uint8_t>(count);
    h[7] = static_cast<std::uint8_t>(count >> 8);
    return h;
}
// Joins the parts in order into one buffer.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the manager against a scripted device that answers only command 0x407, with one 0x1000401
// message carrying the case's bytes. The tests then check that no 0x408 ever arrived.
class ShortAnswers : public LinkOps {
protected:
    static void Serve(qyn::test::ScriptedWireDevice& dev, const Bytes& answer) {
        // The answer is captured by value, so the handler keeps its own copy after Serve returns.
        dev.setHandler([answer](const qyn::test::WireMessage& m) {
            std::vector<qyn::test::WireMessage> out;
            if (m.command == 0x407) out.push_back({0x1000401, 0, answer});
            return out;
        });
    }
    // Points a task at the scripted device on loopback at the given port, with a fixed MAC address
    // and credentials.
    static DEVICE_TASK_INFO ScriptedTask(std::uint16_t port, Bytes body) {
        DEVICE_TASK_INFO t;
        qyn::setField(t.mac, "02:00:00:00:00:99");
        qyn::setField(t.ip, "127.0.0.1");
        t.dataPort = port;
        qyn::setField(t.user, "admin");
        qyn::setField(t.password, "pw");
        t.body = TaskBody(body);
        return t;
    }
};

// Answers that stop inside what the item headers promise.
const ShortCase kCutForBoth[] = {
    {"Empty", {}},
    {"PrefixOnly", Bytes(12, 0)},
    {"HalfHeader", Concat({Bytes(12, 0), Bytes(4, 0)})},
    {"ItemDataShort",
     Concat({Bytes(12, 0), Header(3646, 68, 4), Header(265, 84, 3), Bytes(40, 0)})},
};
// Whole for the limits read, cut short for the user table.
const ShortCase kCutForUsers[] = {
    {"KeyItemTooSmall",
     Concat({Bytes(12, 0), Header(3621, 16, 1), Header(265, 84, 1), Bytes(100, 0)})},
    {"UsersShort",
     Concat({Bytes(12, 0), Header(3621, 64, 1), Header(265, 84, 2), Bytes(64 + 84, 0)})},
};

class ShortUserTable : public ShortAnswers, public ::testing::WithParamInterface<ShortCase> {};
class ShortLimits : public ShortAnswers, public ::testing::WithParamInterface<ShortCase> {};

// Every cut answer must end in RESULT_SET_FAIL with nothing sent as 0x408.
TEST_P(ShortUserTable, PasswordChangeFailsAndWritesNothing) {
    qyn::test::ScriptedWireDevice dev;
    Serve(dev, GetParam().answer);
    manager_->ChangeAdminPassword(ScriptedTask(dev.port(), Bytes(36, 'p')));
    EXPECT_EQ(LastResult(1), RESULT_SET_FAIL);
    EXPECT_TRUE(dev.receivedWith(0x408).empty());
}

TEST_P(ShortLimits, LimitedWriteFailsAndWritesNothing) {
    qyn::test::ScriptedWireDevice dev;
    Serve(dev, GetParam().answer);
    // The body declares zero item bytes and then a 16-byte limits block of zeros, giving 4 + 0 + 4
    // + 16 = 24 bytes.
    Bytes body;
    Put32(body, 0, 0);
    Put32(body, 4, 16);
    body.resize(24, 0);
    manager_->SetConfigWithLimits(ScriptedTask(dev.port(), body));
    EXPECT_EQ(LastResult(1), RESULT_SET_FAIL);
    EXPECT_TRUE(dev.receivedWith(0x408).empty());
}

std::string CaseName(const ::testing::TestParamInfo<ShortCase>& info) {
    return info.param.name;
}
// The two ShortUserTable instantiations need different prefixes, Cut and CutUsers, to keep their
// test names apart; ShortLimits may reuse Cut because it is a different suite.
INSTANTIATE_TEST_SUITE_P(Cut, ShortUserTable, ::testing::ValuesIn(kCutForBoth), CaseName);
INSTANTIATE_TEST_SUITE_P(CutUsers, ShortUserTable, ::testing::ValuesIn(kCutForUsers), CaseName);
INSTANTIATE_TEST_SUITE_P(Cut, ShortLimits, ::testing::ValuesIn(kCutForBoth), CaseName);

// ---- firmware through the link ----

TEST(UpgradeGate, VersionAndGzipTable) {
    // Each row gives the job's version, its version4 flag, whether the package starts with a gzip
    // header, the package size, and the expected gate answer. For example, the two 4.0.1 rows with
    // version4 set differ only in gzip: refused without it, allowed with it.
    struct Row {
        const char* version;
        bool version4;
        bool gzip;
        std::size_t size;
        bool allowed;
    };
    const Row rows[] = {
        {"5.0.0", false, false, 100, true}, {"5.2.0.1", false, true, 100, true},
        {"4.9.9", true, true, 100, false},  {"4.9.9", true, false, 100, true},
        {"4.0.2", true, false, 100, true},  {"4.0.1", true, false, 100, false},
        {"4.0.1", true, true, 100, true},   {"3.7", false, true, 100, true},
        {"3.7", false, false, 100, false},  {"4.5", false, false, 100, false},
        {"5.0.0", false, false, 9, false},  {"", false, true, 100, true},
    };
    for (const Row& r : rows) {
        CONFIG_INFO job;
        qyn::setField(job.softwareVer, r.version);
        job.version4 = r.version4 ? 1 : 0;
        Bytes package(r.size, 0x41);
        if (r.gzip) {
            // These ten bytes are a gzip header beginning with the 1F 8B magic; packages without
            // it are all 0x41.
            const std::uint8_t head[] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
            std::copy(std::begin(head), std::end(head), package.begin());
        }
        EXPECT_EQ(CDeviceManager::UpgradeVersionAllows(package, job), r.allowed)
            << r.version << " gzip " << r.gzip << " size " << r.size;
    }
}

// The body is pseudo-random with the fixed seed 7, so every run sends the same bytes. A 64-byte
// trailer follows, with the head flag at offset 0 and the product type at offset 8, making the
// package body + 64 bytes long.
Bytes Package(std::size_t body, std::uint32_t productType) {
    Bytes p(body);
    std::mt19937 rng(7);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    Bytes trailer(64, 0);
    Put32(trailer, 0, qyn::firmware::kHeadFlag);
    Put32(trailer, 8, productType);
    p.insert(p.end(), trailer.begin(), trailer.end());
    return p;
}

CONFIG_INFO Job(const std::string& version) {
    CONFIG_INFO job;
    qyn::setField(job.softwareVer, version);
    return job;
}

// The camera receives the package without its 64-byte trailer; the test waits until the emulator
// has counted 100 blocks before comparing.
TEST_F(LinkOps, CameraFirmwareArrivesWholeWithoutItsTrailer) {
    auto& d = startOne();
    const Bytes package = Package(12345, d.config().greeting.productType);
    manager_->UpgradeIPC(WithBody(Task(d, ""), package), Job("5.2.0.1"));
    EXPECT_EQ(LastResult(1), RESULT_UPGRADE_OK);
    EXPECT_EQ(sink_.last().message.type, CFG_TYPE_UPGRADE);
    ASSERT_TRUE(waitFor([&] { return d.state().firmwareBlocks == 100; }));
    EXPECT_EQ(d.state().firmware, Bytes(package.begin(), package.end() - 64));
}

// Three refusals: a trailer with product type 0x7777, a 63-byte package shorter than any trailer,
// and a job at version 4.0.1. None of them may send a block.
TEST_F(LinkOps, CameraFirmwareRefusedByTrailerOrSize) {
    auto& d = startOne();
    manager_->UpgradeIPC(WithBody(Task(d, ""), Package(500, 0x7777)), Job("5.2.0.1"));
    EXPECT_EQ(LastResult(1), RESULT_UPDATE_ERROR);
    manager_->UpgradeIPC(WithBody(Task(d, ""), Bytes(63, 0x41)), Job("5.2.0.1"));
    EXPECT_EQ(LastResult(2), RESULT_UPDATE_ERROR);
    manager_->UpgradeIPC(WithBody(Task(d, ""), Package(500, 0x1001)), Job("4.0.1"));
    EXPECT_EQ(LastResult(3), RESULT_UPDATE_ERROR);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "block"), 0u);
}

TEST_F(LinkOps, UnacknowledgedLastBlockEndsAtTheCompleteTimeOut) {
    // Both upgrade timeouts are set to 1 in the settings the manager reads, so the unanswered
    // block 100 ends the transfer quickly.
    AppSettingsFile settings(
        "[CONFIG]\nWaitUpgradeProgressTimeout=1\nWaitUpgradeCompleteTimeout=1\n");
    auto& d = startOne();
    d.faults().always(Road::Binary, Fault{FaultKind::NoAckAtBlock, 100, 0});
    manager_->UpgradeIPC(WithBody(Task(d, ""), Package(5000, d.config().greeting.productType)),
                         Job("5.2.0.1"));
    EXPECT_EQ(LastResult(1), RESULT_UPDATE_FAIL);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "block 100 not acknowledged"), 1u);
    EXPECT_EQ(LogCount(2, "100 times wait timeout"), 1);
}

struct DvrCase {
    const char* name;
    Fault fault;
    int result;
};

class DvrFirmware : public LinkOps, public ::testing::WithParamInterface<DvrCase> {};

// The recorder receives the whole package, trailer included. In the error cases the fault is set
// at 30, and the check is that no block 31 was sent.
TEST_P(DvrFirmware, TransferAndItsErrorBytes) {
    devemu::DeviceConfig cfg;
    cfg.model = "DVR";
    auto& d = startOne(cfg);
    d.faults().always(Road::Binary, GetParam().fault);
    const Bytes package = Package(4321, 0);
    manager_->UpgradeDVR(WithBody(Task(d, ""), package));
    EXPECT_EQ(LastResult(1), GetParam().result);
    if (GetParam().result == RESULT_UPGRADE_OK) {
        ASSERT_TRUE(waitFor([&] { return d.state().firmwareBlocks == 100; }));
        EXPECT_EQ(d.state().firmware, package);
    } else {
        EXPECT_EQ(fleet().transcript().count(d.mac(), "DVR block 31"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DvrFirmware,
    ::testing::Values(DvrCase{"Whole", Fault{}, RESULT_UPGRADE_OK},
                      DvrCase{"Error255", Fault{FaultKind::ErrorPush, 30, 255}, RESULT_UPDATE_FAIL},
                      DvrCase{"Error21", Fault{FaultKind::ErrorPush, 30, 21}, RESULT_UPDATE_FAIL},
                      DvrCase{"WrongPassword", Fault{FaultKind::LoginError, 1, 0},
                              RESULT_USERPWD_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkOps, DvrConnectionFallsBackToTheFirstAddress) {
    devemu::DeviceConfig cfg;
    cfg.model = "DVR";
    auto& d = startOne(cfg);
    // CreateDVRDevice fills device and link through these references, and ReleaseDevice at the end
    // gives both back.
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    int result = -1;
    std::array<std::uint8_t, qyn::wire::kGreetingSize> greeting{};
    // The task's address is one nothing is bound to. The call still returns true, while the
    // result, the empty link and one logged connect failure come from that address, and the
    // emulator records a single recorder login.
    ASSERT_TRUE(manager_->CreateDVRDevice(device, link, Task(d, servicestest::UnboundAddress()),
                                          result, greeting));
    EXPECT_EQ(result, RESULT_CONNECT_FAIL);  // left from the second address
    EXPECT_FALSE(link);
    EXPECT_EQ(LogCount(3, "connect failed"), 1);
    CDeviceManager::ReleaseDevice(device, link);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "DVR login"), 1u);
}

}  // namespace
