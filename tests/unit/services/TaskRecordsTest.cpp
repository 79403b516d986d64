// The request records: bounded fields, and a body that goes with its record
// and leaves no copy behind.
#include "services/TaskRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "services/CfgBlockData.h"
#include "support/FreedSecretScan.h"

namespace {

// The record cannot be copied, only moved without throwing, so a body stays with exactly one
// record; a copy without the body goes through copyWithoutBody.
static_assert(!std::is_copy_constructible_v<DEVICE_TASK_INFO>);
static_assert(std::is_nothrow_move_constructible_v<DEVICE_TASK_INFO>);
static_assert(sizeof(DEVICE_TASK_INFO::mac) == 64 && sizeof(DEVICE_TASK_INFO::ip) == 20 &&
              sizeof(DEVICE_TASK_INFO::user) == 32 && sizeof(DEVICE_TASK_INFO::softwareVer) == 32);
static_assert(sizeof(CONFIG_INFO::user) == 36 && sizeof(CONFIG_INFO::password) == 36);

TEST(TaskRecords, FieldsAreCutAndTerminated) {
    DEVICE_TASK_INFO t;
    // The text is longer than the 20-byte field, so setField keeps 19 characters and puts the
    // terminating zero at index 19.
    qyn::setField(t.ip, "127.1.0.1.and.a.long.tail.beyond");
    EXPECT_EQ(qyn::fieldText(t.ip).size(), 19u);
    EXPECT_EQ(t.ip[19], '\0');
    qyn::setField(t.password, std::string(31, 'p'));
    EXPECT_EQ(qyn::fieldText(t.password), std::string(31, 'p'));
    qyn::setField(t.password, "ab");
    EXPECT_EQ(t.password[3], '\0');  // zero-filled behind the text
}

TEST(TaskRecords, BodyMovesWithTheRecord) {
    DEVICE_TASK_INFO a;
    a.body = TaskBody::FromText("<config/>");
    // Nine characters plus the terminating zero give 10.
    EXPECT_EQ(a.body.size(), 10);  // the text and its terminating zero
    EXPECT_EQ(a.body.text(), "<config/>");
    DEVICE_TASK_INFO b = std::move(a);
    // Moving leaves the source record's body empty.
    EXPECT_TRUE(a.body.empty());
    EXPECT_EQ(b.body.text(), "<config/>");
    DEVICE_TASK_INFO c = b.copyWithoutBody();
    EXPECT_TRUE(c.body.empty());
}

TEST(TaskRecords, ConsumedBodyLeavesNoSecretInFreedMemory) {
    static const char kSecret[] = "Secret#Body#4412";
    freedscan::watch(kSecret);
    {
        DEVICE_TASK_INFO t;
        t.body = TaskBody::FromText(kSecret);
        // Both release paths run here: reset, and then the destructor at the end of the scope.
        t.body.reset();
        t.body = TaskBody::FromText(kSecret);
    }
    freedscan::stop();
    EXPECT_EQ(freedscan::hits(), 0);
}

TEST(CfgBlockData, CopiesShareOneBlock) {
    VELMORA::CFG_BLOCK_DATA m;
    m.data = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0});
    m.dataLength = 8;
    // Copying shares the shared_ptr's block instead of duplicating the bytes.
    const VELMORA::CFG_BLOCK_DATA copy = m;
    EXPECT_EQ(copy.data.get(), m.data.get());
    // Bytes FE FF FF FF, read little-endian, give -2.
    EXPECT_EQ(copy.result(), -2);
    std::int32_t v = 0;
    EXPECT_TRUE(copy.readI32(4, v));
    EXPECT_EQ(v, 3);
    // A read at offset 5 would need bytes 5 to 8, which runs past dataLength 8, so it fails.
    EXPECT_FALSE(copy.readI32(5, v));
    EXPECT_EQ(VELMORA::CFG_BLOCK_DATA{}.result(), -1000);
}

}  // namespace
