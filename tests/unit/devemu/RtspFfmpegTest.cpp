// The emulator's RTSP server read by FFmpeg over interleaved TCP: the stream
// it describes is what ffprobe sees, and every picture FFmpeg decodes from it
// equals the clip's own, in order.
#include "devemu/DevEmuFixture.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
    return out;
}

bool haveFfmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0 &&
           std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

std::string clip(const std::string& name) {
    return qyn::test::SourcePath("/tests/fixtures/video/") + name;
}

// The hash column of framemd5's lines, one a line.
std::string hashes(const std::string& framemd5) {
    std::string out;
    size_t pos = 0;
    while (pos < framemd5.size()) {
        size_t eol = framemd5.find('\n', pos);
        if (eol == std::string::npos) eol = framemd5.size();
        const std::string line = framemd5.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#') continue;
        out += line.substr(line.rfind(',') + 1) + "\n";
    }
    return out;
}

struct FfmpegCase {
    const char* name;
    const char* clip;
    bool h265;
    const char* auth;
    bool audio;
    const char* probed;
    bool mjpeg = false;  // JPEG pictures, served as RFC 2435
    int frames = 25;     // in the clip
};

class RtspFfmpeg : public devemu::DevEmuFixture,
                   public ::testing::WithParamInterface<FfmpegCase> {};

TEST_P(RtspFfmpeg, ProbesAndDecodesTheClip) {
    if (!haveFfmpeg()) GTEST_SKIP() << "no ffmpeg CLI";
    const FfmpegCase& c = GetParam();
    devemu::DeviceConfig cfg;
    cfg.streamFile = clip(c.clip);
    cfg.h265 = c.h265;
    cfg.mjpeg = c.mjpeg;
    cfg.rtspAuth = c.auth;
    cfg.audioFrames = c.audio;
    auto& d = *startFleet({device(0, cfg)}).devices()[0];
    const std::string url = "rtsp://" + cfg.user + ":" + cfg.password + "@" + d.config().ip + ":" +
                            std::to_string(d.rtspPort()) + "/profile1";

    EXPECT_EQ(run("timeout 60 ffprobe -v error -rtsp_transport tcp -select_streams v "
                  "-show_entries stream=codec_name,width,height -of csv=p=0 '" +
                  url + "'"),
              std::string(c.probed) + "\n");

    const std::string want = hashes(run("ffmpeg -v error -i '" + cfg.streamFile +
                                        "' -map 0:v -fps_mode passthrough -f framemd5 -"));
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), c.frames);
    EXPECT_EQ(hashes(run("timeout 60 ffmpeg -v error -rtsp_transport tcp -i '" + url +
                         "' -map 0:v -frames:v " + std::to_string(c.frames) +
                         " -fps_mode passthrough -f framemd5 -")),
              want);
    // Both peers ended their sessions with a TEARDOWN (they need not wait
    // for its answer, so it may be handled after they left).
    EXPECT_TRUE(waitFor([&] {
        return fleet().transcript().count(d.mac(), "TEARDOWN /profile1") == 2;
    })) << fleet().transcript().toText();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, RtspFfmpeg,
    ::testing::Values(
        FfmpegCase{"H264Digest", "testsrc2_320x240.h264", false, "digest", true, "h264,320,240"},
        FfmpegCase{"H264Slices", "testsrc2_320x240_slices.h264", false, "none", false,
                   "h264,320,240"},
        FfmpegCase{"H265Digest", "testsrc2_320x240.h265", true, "digest", true, "hevc,320,240"},
        FfmpegCase{"H265Open", "testsrc2_320x240.h265", true, "none", false, "hevc,320,240"},
        FfmpegCase{"MjpegDigest", "testsrc2_320x240_rtp.mjpeg", false, "digest", false,
                   "mjpeg,320,240", true, 10}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
