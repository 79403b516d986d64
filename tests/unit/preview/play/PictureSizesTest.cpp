// Pictures of every even width from 16 to 130, and of odd heights, played
// to the compositor on both roads and through every renderer path: whole
// picture (player library, RTSP road), five regions and the channel draw
// callback (AVPlayer, binary road). Nothing may read or write outside a
// buffer: the decoded picture, the channel's surface and its drawn copy.
//
// The scalers that read past a buffer's end are FFmpeg's own SIMD code,
// which the address sanitizer does not see; outside the sanitizers the
// test puts the end of every byte buffer the preview allocates right
// before an unmapped page, so such a read faults here as it does at random
// on a real machine.
#include "preview/frame/ShflFrame.h"
#include "preview/play/LocalMediaPlay.h"
#include "preview/play/VideoPlayProc.h"
#include "preview/player/AVPlayer.h"

#include "PictureCopies.h"
#include "support/ClipSupport.h"
#include "support/Eventually.h"
#include "support/Sanitized.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#ifndef QYN_TEST_SANITIZED
// The preview's byte buffers come from the nothrow array form: each one of
// them ends at a page the process may not touch.
namespace {

std::mutex& guardLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<void*, std::pair<void*, std::size_t>>& guarded() {
    static auto* map = new std::unordered_map<void*, std::pair<void*, std::size_t>>;
    return *map;
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t n = size ? size : 1;
    const std::size_t mapped = (n + page - 1) / page * page + page;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* end = static_cast<std::uint8_t*>(base) + mapped - page;
    if (::mprotect(end, page, PROT_NONE) != 0) {
        ::munmap(base, mapped);
        return nullptr;
    }
    void* p = end - n;
    try {
        std::lock_guard<std::mutex> g(guardLock());
        guarded().emplace(p, std::make_pair(base, mapped));
    } catch (...) {
        ::munmap(base, mapped);
        return nullptr;
    }
    return p;
}

void operator delete[](void* p) noexcept {
    if (!p) return;
    {
        std::lock_guard<std::mutex> g(guardLock());
        auto it = guarded().find(p);
        if (it != guarded().end()) {
            ::munmap(it->second.first, it->second.second);
            guarded().erase(it);
            return;
        }
    }
    ::operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    ::operator delete[](p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete[](p);
}
#endif

namespace {

namespace fs = std::filesystem;

struct Size {
    int width;
    int height;
};

// Every even width from 16 to 130, each with one of a few heights (odd
// ones among them), and the size that crashed first.
std::vector<Size> sizes() {
    const int heights[] = {17, 16, 33, 90, 121, 62, 19};
    std::vector<Size> all;
    int i = 0;
    for (int w = 16; w <= 130; w += 2) all.push_back({w, heights[i++ % 7]});
    all.push_back({642, 362});
    return all;
}

std::string nameOf(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Two H.264 pictures of each size, the first an IDR (4:4:4 where the
// height is odd, as 4:2:0 cannot carry it), and the CLI's YUY2 decode of
// each: one run of the CLI for all clips and one for all references.
bool makeClips(const fs::path& dir, const std::vector<Size>& all) {
    std::string graph = "[0]split=" + std::to_string(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) graph += "[s" + std::to_string(i) + "]";
    std::string outputs;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Size s = all[i];
        graph += ";[s" + std::to_string(i) + "]scale=" + std::to_string(s.width) + ":" +
                 std::to_string(s.height) + ",format=" + (s.height % 2 ? "yuv444p" : "yuv420p") +
                 "[o" + std::to_string(i) + "]";
        outputs +=
            " -map '[o" + std::to_string(i) +
            "]' -frames:v 2 -c:v libx264 -threads 1 -preset ultrafast -bf 0 -g 25 -f h264 '" +
            (dir / (nameOf(s) + ".h264")).string() + "'";
    }
    const std::string make =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=660x380:rate=25 "
        "-filter_complex '" +
        graph + "'" + outputs;
    if (std::system(make.c_str()) != 0) return false;
    std::string inputs, decodes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        inputs += " -i '" + (dir / (nameOf(all[i]) + ".h264")).string() + "'";
        decodes += " -map " + std::to_string(i) + " -pix_fmt yuyv422 -f rawvideo '" +
                   (dir / (nameOf(all[i]) + ".yuy2")).string() + "'";
    }
    const std::string decode = "ffmpeg -nostdin -hide_banner -loglevel error -y" + inputs + decodes;
    return std::system(decode.c_str()) == 0;
}

// Waits for a composed picture with something in it on the target.
bool waitForImage(qyn::PreviewTarget& target) {
    return qyntest::Eventually([&] {
        const QImage image = target.latest();
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0) return true;
        return false;
    });
}

// The sizes in a few groups, each a case of its own: every group makes and
// plays only its own clips, so no case holds the whole table's work.
constexpr int kSizeGroups = 6;

std::vector<Size> sizeGroup(int group) {
    std::vector<Size> part;
    const auto all = sizes();
    for (std::size_t i = static_cast<std::size_t>(group); i < all.size(); i += kSizeGroups)
        part.push_back(all[i]);
    return part;
}

class PictureSizes : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!cliptest::haveCli()) GTEST_SKIP() << "no ffmpeg CLI";
        dir = fs::temp_directory_path() / ("qyn_picture_sizes_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

// The RTSP road: the player library behind the port, whole picture.
void playThroughLibrary(Size s, const std::vector<cliptest::Unit>& units,
                        const std::vector<std::uint8_t>& reference) {
    previewtest::PictureCopies pictures;
    const auto target = std::make_shared<qyn::PreviewTarget>();
    CVideoPlayProc proc;
    proc.CSyncObservable<CDecodeFrameData*>::Attach(&pictures);
    ASSERT_EQ(proc.CreatePort({target, {0, 0, 173, 97}}), 1);
    proc.SetVideoFourCC(qyn::fourcc("H264"));
    proc.SetVideoSize(s.width, s.height);
    ASSERT_EQ(proc.OpenStream(), 1);
    for (const auto& unit : units)
        ASSERT_TRUE(proc.InputFrame(unit.data, unit.key, qyn::shfl::kVideo));
    ASSERT_TRUE(pictures.waitFor(1));
    ASSERT_TRUE(waitForImage(*target));
    EXPECT_EQ(proc.CloseStream(), 1);
    std::lock_guard<std::mutex> g(pictures.lock);
    EXPECT_LE(cliptest::maxDifference(pictures.seen[0].data(), pictures.seen[0].size(), reference),
              2);
}

// The binary road: the player itself, in five regions or with a channel
// draw callback that marks the picture.
void playThroughPlayer(Size s, const std::vector<cliptest::Unit>& units, bool fiveRegions,
                       bool channelCallback) {
    const auto target = std::make_shared<qyn::PreviewTarget>();
    AVPlayer player;
    std::atomic<int> drawn{0};
    if (channelCallback)
        player.setChannelDrawCallback([&](int, QPainter& painter, const qyn::Rect&) {
            painter.fillRect(0, 0, 3, 3, Qt::white);
            drawn.fetch_add(1);
        });
    player.setFiveRegionMode(fiveRegions).setChannelFiveRegionMode(0, fiveRegions);
    const qyn::Rect rect{0, 0, 173, 97};
    ASSERT_TRUE(player.setWindow(target, &rect));
    player.stop().setChannelCount(1).start();
    std::uint32_t number = 0;
    for (const auto& unit : units) {
        _stream_frameInfo f;
        f.kind = 0;
        f.keyFrame = unit.key ? 1 : 0;
        f.length = static_cast<std::uint32_t>(unit.data.size());
        f.valueA = ++number;
        f.codec = 1;
        f.width = static_cast<std::uint32_t>(s.width);
        f.height = static_cast<std::uint32_t>(s.height);
        f.data = unit.data.data();
        ASSERT_TRUE(player.inputFrame(&f, -1));
    }
    ASSERT_TRUE(waitForImage(*target));
    player.stop();
    if (channelCallback) {
        EXPECT_GT(drawn.load(), 0);
    }
}

TEST_P(PictureSizes, EveryPathShowsEverySizeWithinItsBuffers) {
    const auto all = sizeGroup(GetParam());
    ASSERT_TRUE(makeClips(dir, all));
    for (const Size s : all) {
        SCOPED_TRACE(nameOf(s));
        const auto units = cliptest::splitAnnexB(
            cliptest::readFile((dir / (nameOf(s) + ".h264")).string()), false);
        ASSERT_EQ(units.size(), 2u);
        auto reference = cliptest::readFile((dir / (nameOf(s) + ".yuy2")).string());
        ASSERT_GE(reference.size(), static_cast<std::size_t>(s.width * s.height * 2));
        reference.resize(static_cast<std::size_t>(s.width * s.height * 2));
        playThroughLibrary(s, units, reference);
        playThroughPlayer(s, units, true, false);
        playThroughPlayer(s, units, false, true);
        playThroughPlayer(s, units, true, true);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, PictureSizes, ::testing::Range(0, kSizeGroups));

}  // namespace
