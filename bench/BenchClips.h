// The clips the decode and preview benchmarks share (1080p, and 4K for the
// preview), and FFmpeg's own decoding rate as their baseline.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace bench {

// Frames in each clip: testsrc2 with noise, 25 fps, a key frame every 50
// (and B-frames only where a clip asks for them).
constexpr int kClipFrames = 250;

// Writes the clip (Annex-B) with the given encoder unless it is there already.
// The noise is the share of the bit rate: 4K clips take less, so that they
// stay within what the emulator streams (64 MiB) at a camera's rate. B-frames
// between references: none unless asked for.
inline bool makeClip(const std::string& path, const std::string& encoder,
                     const std::string& size = "1920x1080", int frames = kClipFrames,
                     int noise = 20, int bframes = 0) {
    if (std::filesystem::exists(path)) return true;
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc2=size=" +
        size + ":rate=25,noise=alls=" + std::to_string(noise) + ":allf=t+u -frames:v " +
        std::to_string(frames) + " -c:v " + encoder + " -preset veryfast -bf " +
        std::to_string(bframes) + " -g 50 -pix_fmt yuv420p" +
        (encoder == "libx265" ? " -x265-params log-level=error -f hevc '" : " -f h264 '") + path +
        "'";
    return std::system(cmd.c_str()) == 0;
}

// Frames per second of the CLI decoding the clip's frames on that many
// threads; 0 on failure. cpuMsPerFrame, when given, gets the CLI's processor
// time (user and system) per frame, which a busy machine does not lengthen
// as it does the wall-clock time.
inline double cliFps(const std::string& path, int threads = 1, int frames = kClipFrames,
                     double* cpuMsPerFrame = nullptr) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -threads " + std::to_string(threads) +
                            " -benchmark -i '" + path + "' -f null - 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return 0;
    char line[512];
    double rtime = 0;
    double cpu = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        const char* at = std::strstr(line, "rtime=");
        if (at) rtime = std::atof(at + 6);
        if (const char* user = std::strstr(line, "utime=")) cpu = std::atof(user + 6);
        if (const char* system = std::strstr(line, "stime=")) cpu += std::atof(system + 6);
    }
    pclose(pipe);
    if (cpuMsPerFrame) *cpuMsPerFrame = frames > 0 ? 1000.0 * cpu / frames : 0;
    return rtime > 0 ? frames / rtime : 0;
}

}  // namespace bench
