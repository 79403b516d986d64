// Decoding speed of VideoDecoder against the ffmpeg CLI on the same clips:
// 1080p H.264 and H.265 (testsrc2 with noise, 250 frames, no B-frames,
// a key frame every 50), made once in the build folder. Baseline: the CLI
// decoding on one thread to nothing (frames / rtime). Ours: the clip's
// access units through VideoDecoder on one thread, to YUY2. Prints
// ours/ffmpeg per codec as the median of several rounds with min and max.
// Then the decoder's own reading of each unit's headers (lost references,
// where the pictures of a unit begin), per unit, as a share of our decode
// time per unit: on the clip's units and on its units joined in pairs, as
// a unit of two pictures that the decoder splits.
#include "BenchClips.h"
#include "preview/decode/ReferenceLoss.h"
#include "preview/decode/VideoDecoder.h"

#include "support/ClipSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = bench::kClipFrames;
constexpr int kRounds = 5;

using bench::cliFps;
using bench::makeClip;

double oursFps(const std::vector<_input_frameInfo>& records, int streamType) {
    FfmpegCodecTimings oneThread;
    oneThread.threads = 1;
    VideoDecoder decoder([&](int type) { return VideoDecoder::createCodec(type, oneThread); });
    decoder.setYuy2Output(true);
    qyn::BitmapInfoHeader format;
    format.biSize = 40;
    format.biWidth = 1920;
    format.biHeight = 1080;
    format.biPlanes = 1;
    format.biBitCount = 16;
    decoder.setInputFormat(&format);
    if (!decoder.open(streamType)) return 0;
    int pictures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& r : records) {
        _decode_frameInfo out;
        if (decoder.decode(&r, &out)) ++pictures;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pictures != static_cast<int>(records.size()))
        std::fprintf(stderr, "only %d of %zu pictures decoded\n", pictures, records.size());
    return seconds > 0 ? pictures / seconds : 0;
}

// Nanoseconds per unit of the header reading the decoder does before each
// unit goes to the library, the median of several rounds over the clip.
double readNsPerUnit(const std::vector<cliptest::Unit>& units, bool h265, size_t* pictures) {
    std::vector<double> rounds;
    for (int round = 0; round < 4 * kRounds; ++round) {
        qyn::ReferenceLoss reader(h265 ? qyn::ReferenceLoss::Codec::H265
                                       : qyn::ReferenceLoss::Codec::H264);
        size_t count = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& u : units) count += reader.read(u.data).size();
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        rounds.push_back(ns / static_cast<double>(units.size()));
        *pictures = count;
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
    const std::string dir = QYN_BENCH_DIR;
    std::filesystem::create_directories(dir);
    struct Codec {
        const char* name;
        const char* encoder;
        const char* file;
        int streamType;
    };
    const Codec codecs[] = {{"H.264", "libx264", "/decode_1080p.h264", 1},
                            {"H.265", "libx265", "/decode_1080p.h265", 3}};
    for (const auto& c : codecs) {
        const std::string path = dir + c.file;
        if (!makeClip(path, c.encoder)) {
            std::printf("%s: cannot make the clip (ffmpeg with %s needed)\n", c.name, c.encoder);
            return 1;
        }
        const auto units = cliptest::splitAnnexB(cliptest::readFile(path), c.streamType == 3);
        std::vector<_input_frameInfo> records;
        for (const auto& u : units) {
            _input_frameInfo r;
            r.keyFrame = u.key ? 1 : 0;
            r.codec = static_cast<std::uint32_t>(c.streamType);
            r.length = static_cast<std::uint32_t>(u.data.size());
            r.data = qyn::newBytes(u.data.size());
            std::copy(u.data.begin(), u.data.end(), r.data.get());
            records.push_back(std::move(r));
        }
        std::vector<double> ratios;
        double ours = 0, cli = 0;
        for (int round = 0; round < kRounds; ++round) {
            cli = cliFps(path);
            ours = oursFps(records, c.streamType);
            if (cli > 0) ratios.push_back(ours / cli);
        }
        if (ratios.empty()) {
            std::printf("%s: no baseline from the ffmpeg CLI\n", c.name);
            return 1;
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf(
            "%s 1080p, %zu units: ours/ffmpeg median %.3f (min %.3f, max %.3f) "
            "[last round: ours %.1f fps, ffmpeg %.1f fps]; goal >= 0.9\n",
            c.name, records.size(), ratios[ratios.size() / 2], ratios.front(), ratios.back(), ours,
            cli);
        if (ours <= 0) continue;
        const double decodeNs = 1e9 / ours;  // our decode per unit, the baseline
        std::vector<cliptest::Unit> pairs;
        for (size_t i = 0; i + 1 < units.size(); i += 2) {
            cliptest::Unit pair = units[i];
            pair.data.insert(pair.data.end(), units[i + 1].data.begin(), units[i + 1].data.end());
            pairs.push_back(std::move(pair));
        }
        const bool h265 = c.streamType == 3;
        size_t single = 0, split = 0;
        const double readNs = readNsPerUnit(units, h265, &single);
        const double pairNs = readNsPerUnit(pairs, h265, &split);
        std::printf(
            "%s 1080p header reading: %.2f us per unit, %.5f of our decode per unit "
            "(%.2f ms); joined pairs: %.2f us per unit of two, %.5f, %zu pictures found in "
            "%zu units; goal <= 0.01\n",
            c.name, readNs / 1000, readNs / decodeNs, decodeNs / 1e6, pairNs / 1000,
            pairNs / (2 * decodeNs), split, pairs.size());
        if (single != units.size() || split != 2 * pairs.size())
            std::fprintf(stderr, "pictures found: %zu of %zu units, %zu of %zu joined\n", single,
                         units.size(), split, 2 * pairs.size());
    }
    return 0;
}
