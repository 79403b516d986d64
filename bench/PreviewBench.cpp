// The preview roads end to end, per codec, on bench_decode's 1080p clips,
// on 1080p clips with B-frames and on 4K clips (all made once in the build
// folder), with AVPlayer and
// its default renderer composing 309 x 214 into a target; at 1080p the
// decoder starts on one thread and takes frame threads when a picture costs
// more than the stream leaves between two (the rate runs' fast feed does),
// at 4K it starts on the frame threads the codec chooses:
//   - binary: an emulated device streams the clip to CNetIPCDevice, which
//     hands each frame to AVPlayer;
//   - RTSP: the emulator's RTSP server streams it as interleaved RTP (Digest
//     authorization) to CRtspClient, which feeds the player library's port.
// Prints, as medians over rounds:
//   - pictures/s into the renderer with a decoder queue that never drops,
//     over the ffmpeg CLI's -threads 1 rate (goal >= 0.95), the device
//     sending at 1.5 times that rate (see feedIntervalMs);
//   - compose capacity (VideoD3DRender::draw of a new 1080p picture into
//     309 x 214) over the same rate;
//   - latency at 25 fps, inputFrame to presented, in frames, beside FFmpeg's
//     own delay from a unit to its picture (B-frames wait for their
//     references); the latency beyond it is the added one (goal <= 1).
// "keepup" (run first when all run): each 1080p clip at 25 fps for 20 s on
// both roads with the product's queue lengths, on this machine's core, on
// an emulated slower one (see SlowCore) and on a busy machine (see
// BusyCores: 4 cores, each shared with a busy loop, real contention, no
// injected cost, FFmpeg's -threads 1 and -threads 4 rates on them beside):
// pictures shown over sent (goal 1.00), frames dropped (goal 0), the order
// beside one thread's, the threads chosen and the latency beyond FFmpeg's
// own (goal <= 1 on one thread, else <= threads - 1 + 1).
// Rate figures print each round beside the median, so that a rate that jumps
// between two levels shows, and the RTSP receiver's dropped frames per round.
// At 4K, per road: pictures/s over the CLI's rate on the codec's thread
// count (goal >= 0.9) and over the stream's 25 fps (goal >= 1.5), and the
// added latency (goal <= 2), beside the delay of FFmpeg's frame threads
// alone (units handed to libavcodec at 25 fps, each unit to its picture).
#include "BenchClips.h"
#include "device/link/NetIPCDevice.h"
#include "preview/frame/ShflFrame.h"
#include "preview/play/LocalMediaPlay.h"
#include "preview/player/AVPlayer.h"
#include "preview/render/VideoD3DRender.h"
#include "preview/rtsp/RtspClient.h"

#include "BenchStats.h"
#include "devemu/Fleet.h"
#include "support/ClipSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::kClipFrames;
constexpr int kRounds = 3;
// The 4K clips are shorter: 4 s, two key frames.
constexpr int k4kFrames = 100;

using bench::cliFps;
using bench::makeClip;

// Records when each numbered picture reaches the renderer and when the
// composition that follows it is presented.
class TimedRender : public VideoD3DRender {
public:
    bool pushFrame(int channel, const _decode_frameInfo* frame) override {
        note(*frame);
        return VideoD3DRender::pushFrame(channel, frame);
    }
    bool pushFrame(int channel, _decode_frameInfo&& frame) override {
        note(frame);
        return VideoD3DRender::pushFrame(channel, std::move(frame));
    }
    void note(const _decode_frameInfo& frame) {
        {
            std::lock_guard<std::mutex> g(lock);
            pushed[frame.extraWord1] = Clock::now();
            lastPushed = frame.extraWord1;
            ++pictures;
        }
        changed.notify_all();
    }
    void draw() override {
        const auto before = compositions();
        VideoD3DRender::draw();
        if (compositions() == before) return;
        std::lock_guard<std::mutex> g(lock);
        if (lastPushed && !presented.count(lastPushed)) presented[lastPushed] = Clock::now();
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(120), pred);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::uint32_t, Clock::time_point> pushed;
    std::map<std::uint32_t, Clock::time_point> presented;
    std::uint32_t lastPushed = 0;
    int pictures = 0;
};

// Notes when each frame is handed to the player.
struct TimedInput : FrameInput {
    explicit TimedInput(AVPlayer& p) : player(p) {}
    bool inputFrame(const _stream_frameInfo* frame, int argument) override {
        if (frame && frame->kind == 0) {
            std::lock_guard<std::mutex> g(lock);
            handed[frame->valueA] = Clock::now();
        }
        ++frames;
        return player.inputFrame(frame, argument);
    }
    AVPlayer& player;
    std::mutex lock;
    std::map<std::uint32_t, Clock::time_point> handed;
    std::atomic<int> frames{0};
};

int connectAndGreet(const std::string& ip, std::uint16_t port,
                    std::array<std::uint8_t, 64>& greeting) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    std::size_t got = 0;
    while (got < greeting.size()) {
        const ssize_t n = ::recv(s, greeting.data() + got, greeting.size() - got, 0);
        if (n <= 0) {
            ::close(s);
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    return s;
}

// A clip and how the player decodes it.
struct Stream {
    std::string clip;
    bool h265 = false;
    int width = 1920;
    int height = 1080;
    FfmpegCodecTimings timings;
};

VideoDecoder::CodecFactory codecsOf(const Stream& stream) {
    return
        [timings = stream.timings](int type) { return VideoDecoder::createCodec(type, timings); };
}

struct RoadResult {
    double picturesPerSecond = 0;
    double latencyFrames = 0;
    std::uint64_t framesDropped = 0;  // by the RTSP receiver
    std::string stages;               // what each stage's threads did
    // The decode thread's processor time per picture, and its share of the
    // run spent runnable but waiting for a core (rate runs).
    double decodeCpuMs = 0;
    double decodeQueued = 0;
    bool ok = false;
};

// The pace of the latency runs: a 25 fps camera.
constexpr int kLatencyPaceMs = 40;

// The device's frame interval for a rate run. A camera sends no faster
// than its frame rate; the emulator sends the clip at 1.5 times FFmpeg's own
// rate of this round, so that the road, not the feed, sets the rate, and the
// receiving side does not take in, and queue, many times more pictures than
// any decoder could show.
int feedIntervalMs(double ffmpegFps) {
    return ffmpegFps > 0 ? std::max(1, static_cast<int>(1000.0 / (1.5 * ffmpegFps))) : 1;
}

// A rate run, or a latency run (at kLatencyPaceMs): told by the caller, not
// by the interval, since on a starved machine a rate run's feed can be as
// slow as a camera's.
enum class Run { Rate, Latency };

// Time on a core, time runnable but waiting for one, and minor page faults
// of this process's threads, summed by thread name (the road's stages name
// their threads). The rest of a run's time the thread slept: it waited for
// work or for the next stage.
struct ThreadUse {
    double runSeconds = 0;
    double queuedSeconds = 0;
    long minorFaults = 0;
};
std::map<std::string, ThreadUse> threadUse() {
    std::map<std::string, ThreadUse> use;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        if (std::FILE* f = std::fopen((task.path() / "comm").c_str(), "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, f)) name = line;
            std::fclose(f);
        }
        while (!name.empty() && name.back() == '\n') name.pop_back();
        std::FILE* f = std::fopen((task.path() / "stat").c_str(), "r");
        if (!f) continue;
        char stat[1024] = {};
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[n] = 0;
        // Fields after the name in parentheses: state is the 3rd, minflt the
        // 10th, utime and stime the 14th and 15th.
        const char* at = std::strrchr(stat, ')');
        if (!at) continue;
        long values[13] = {};
        char state = 0;
        if (std::sscanf(at + 2, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state,
                        &values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
                        &values[6], &values[7], &values[8], &values[9], &values[10], &values[11],
                        &values[12]) != 14)
            continue;
        auto& u = use[name];
        u.minorFaults += values[6];
        unsigned long long run = 0, queued = 0;
        if (std::FILE* sched = std::fopen((task.path() / "schedstat").c_str(), "r")) {
            if (std::fscanf(sched, "%llu %llu", &run, &queued) != 2) run = queued = 0;
            std::fclose(sched);
        }
        if (run || queued) {
            u.runSeconds += static_cast<double>(run) / 1e9;
            u.queuedSeconds += static_cast<double>(queued) / 1e9;
        } else {
            u.runSeconds += static_cast<double>(values[10] + values[11]) / tick;
        }
    }
    return use;
}

// The decode thread's figures in result from the thread use before and after
// a stretch of seconds in which it gave pictures pictures.
void noteDecodeUse(const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after, double seconds, int pictures,
                   RoadResult* result);

// One emulated device on loopback that streams the clip at the pace given;
// sized: its stream tells the picture's size, as on the binary road.
struct StreamingDevice {
    StreamingDevice(const Stream& stream, int frameIntervalMs, bool sized)
        : fleet(optionsAt(frameIntervalMs)),
          cfg(devemu::Fleet::numbered(0, {}, static_cast<int>(::getpid() % 200) * 256)) {
        cfg.streamFile = stream.clip;
        cfg.h265 = stream.h265;
        if (sized) {
            cfg.width = stream.width;
            cfg.height = stream.height;
        }
        device = &fleet.addDevice(cfg);
        std::string error;
        started = fleet.start(&error);
        if (!started) std::printf("emulator: %s\n", error.c_str());
    }
    static devemu::FleetOptions optionsAt(int frameIntervalMs) {
        devemu::FleetOptions options;
        options.multicast = false;
        options.timings.frameIntervalMs = frameIntervalMs;
        return options;
    }

    devemu::Fleet fleet;
    devemu::DeviceConfig cfg;
    devemu::EmulatedDevice* device = nullptr;
    bool started = false;
};

// The binary road's wrapper logged in to the device; null when it is not.
CNetIPCDevice* loggedIn(const StreamingDevice& d) {
    std::array<std::uint8_t, 64> greeting{};
    const int s = connectAndGreet(d.device->config().ip, d.device->dataPort(), greeting);
    if (s < 0) return nullptr;
    auto* wrapper = new CNetIPCDevice();
    int code = -1;
    if (!wrapper->CreateDevice(s, greeting, &code) ||
        wrapper->Login(d.cfg.user, d.cfg.password) != 0) {
        wrapper->Release();
        return nullptr;
    }
    return wrapper;
}

// The player on one channel, composing 309 x 214 into the target returned.
std::shared_ptr<qyn::PreviewTarget> showOneChannel(AVPlayer& player) {
    auto target = std::make_shared<qyn::PreviewTarget>();
    const qyn::Rect rect{0, 0, 309, 214};
    player.setWindow(target, &rect);
    player.stop().setChannelCount(1).start();
    return target;
}

// One run of the binary road.
RoadResult runRoad(const Stream& stream, int frameIntervalMs, int pictures, Run run) {
    RoadResult result;
    StreamingDevice emulated(stream, frameIntervalMs, true);
    if (!emulated.started) return result;
    auto render = std::make_shared<TimedRender>();
    AVPlayer player([&] { return render; }, codecsOf(stream));
    const auto target = showOneChannel(player);
    player.getDecoder(0)->setQueueLength(1 << 20);  // nothing drops
    TimedInput input(player);

    auto* wrapper = loggedIn(emulated);
    if (!wrapper) return result;
    wrapper->SetPlayer(&input);
    // The frames counted below show whether the stream ran.
    (void)wrapper->StartLiveStream(1);
    const bool fast = run == Run::Rate;
    const auto useBefore = threadUse();
    const auto started = Clock::now();
    int picturesBefore = 0;
    {
        std::lock_guard<std::mutex> g(render->lock);
        picturesBefore = render->pictures;
    }
    if (fast) {
        // Enough frames handed over; the rest of the road catches up.
        while (input.frames.load() < pictures + 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wrapper->StopLiveStream(1);
    }
    result.ok = render->waitFor([&] { return render->pictures >= pictures; });
    noteDecodeUse(useBefore, threadUse(),
                  std::chrono::duration<double>(Clock::now() - started).count(),
                  pictures - picturesBefore, &result);
    if (!fast) wrapper->StopLiveStream(1);
    player.stop();
    wrapper->Release();
    emulated.fleet.stop();
    if (!result.ok) return result;

    std::lock_guard<std::mutex> g(render->lock);
    std::lock_guard<std::mutex> gi(input.lock);
    if (fast) {
        // From the first picture to the last counted one.
        std::vector<Clock::time_point> times;
        for (const auto& [n, t] : render->pushed) times.push_back(t);
        std::sort(times.begin(), times.end());
        const size_t last = std::min(times.size(), static_cast<size_t>(pictures)) - 1;
        const double seconds = std::chrono::duration<double>(times[last] - times[0]).count();
        result.picturesPerSecond = seconds > 0 ? last / seconds : 0;
    } else {
        bench::Samples latencies;
        for (const auto& [n, shown] : render->presented) {
            auto in = input.handed.find(n);
            if (in == input.handed.end()) continue;
            latencies.add(std::chrono::duration<double, std::milli>(shown - in->second).count() /
                          frameIntervalMs);
        }
        result.latencyFrames = latencies.median();
    }
    return result;
}

// Pictures in the order they reach the renderer, each with its frame's
// time stamp: the RTSP road numbers no frames, and with B-frames the k-th
// picture is not the k-th frame handed over; the time stamp the port gave
// the frame names it.
class OrderedRender : public VideoD3DRender {
public:
    bool pushFrame(int channel, const _decode_frameInfo* frame) override {
        note(*frame);
        return VideoD3DRender::pushFrame(channel, frame);
    }
    bool pushFrame(int channel, _decode_frameInfo&& frame) override {
        note(frame);
        return VideoD3DRender::pushFrame(channel, std::move(frame));
    }
    void note(const _decode_frameInfo& frame) {
        {
            std::lock_guard<std::mutex> g(lock);
            pushed.push_back(Clock::now());
            stamps.push_back(frame.time);
        }
        changed.notify_all();
    }
    void draw() override {
        const auto before = compositions();
        VideoD3DRender::draw();
        if (compositions() == before) return;
        std::lock_guard<std::mutex> g(lock);
        if (!pushed.empty() && !presented.count(pushed.size() - 1))
            presented[pushed.size() - 1] = Clock::now();
    }
    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(120), pred);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> pushed;
    std::vector<std::uint64_t> stamps;
    std::map<size_t, Clock::time_point> presented;
};

// The player library of the RTSP road: the port's player renders with an
// OrderedRender and decodes on one thread; video frames handed in are timed.
struct BenchLibrary {
    explicit BenchLibrary(const Stream& stream, AVPlayerTimings timings = {},
                          bool productQueue = false)
        : library([this] { return render; }, codecsOf(stream), std::move(timings)),
          productQueue(productQueue) {}
    std::shared_ptr<OrderedRender> render = std::make_shared<OrderedRender>();
    LocalMediaPlay library;
    // The port's own queue length, as the client sets it: frames may drop.
    const bool productQueue;
    std::mutex lock;
    // When each video frame was handed in, by the time stamp the port
    // gives its record.
    std::map<std::uint64_t, Clock::time_point> handed;
    std::atomic<int> port{-1};
};
BenchLibrary* g_library = nullptr;

MEDIA_PLAY_API benchApi() {
    MEDIA_PLAY_API a;
    a.Initial = [] { return g_library->library.Initial(); };
    a.Quit = [] { return g_library->library.Quit(); };
    a.CreatePort = [](int* port) {
        const bool ok = g_library->library.CreatePort(port);
        if (ok) g_library->port = *port;
        return ok;
    };
    a.DestroyPort = [](int port) { return g_library->library.DestroyPort(port); };
    a.SetStreamOpenMode = [](int port, int mode) {
        return g_library->library.SetStreamOpenMode(port, mode);
    };
    a.OpenStream = [](int port, int argument) {
        return g_library->library.OpenStream(port, argument);
    };
    a.CloseStream = [](int port) { return g_library->library.CloseStream(port); };
    a.AdjustDISFrameNum = [](int port, int frames) {
        return g_library->library.AdjustDISFrameNum(port, frames);
    };
    a.Play = [](int port, const MEDIA_PLAY_WINDOW* window) {
        const bool ok = g_library->library.Play(port, window);
        AVPlayer* p = g_library->library.player(port);
        if (p && !g_library->productQueue)
            p->getDecoder(0)->setQueueLength(1 << 20);  // nothing drops
        return ok;
    };
    a.Stop = [](int port) { return g_library->library.Stop(port); };
    a.SetAspectRatio = [](int port, int w, int h) {
        return g_library->library.SetAspectRatio(port, w, h);
    };
    a.SetDrawFun = [](int port, MEDIA_PLAY_DrawFun fun, void* user) {
        return g_library->library.SetDrawFun(port, fun, user);
    };
    a.SetDisplayCBFun = [](int port, MEDIA_PLAY_DisplayFun fun, void* user) {
        return g_library->library.SetDisplayCBFun(port, fun, user);
    };
    a.InputData = [](int port, const std::uint8_t* data, std::uint32_t length) {
        qyn::shfl::View frame;
        if (qyn::shfl::parse({data, length}, &frame) == qyn::shfl::Error::kNone &&
            frame.kind == 0 && frame.fileTime > qyn::shfl::kFileTimeUnixEpoch) {
            std::lock_guard<std::mutex> g(g_library->lock);
            g_library->handed[(frame.fileTime - qyn::shfl::kFileTimeUnixEpoch) / 10] = Clock::now();
        }
        return g_library->library.InputData(port, data, length);
    };
    a.InputLoss = [](int port) { return g_library->library.InputLoss(port); };
    a.StartAudioCapture = [](int port, MEDIA_PLAY_CaptureFun fun, void* user, int code) {
        return g_library->library.StartAudioCapture(port, fun, user, code);
    };
    a.StopAudioCapture = [](int port) { return g_library->library.StopAudioCapture(port); };
    a.SetVolume = [](std::uint16_t v) { return g_library->library.SetVolume(v); };
    a.PlaySound = [](int port) { return g_library->library.PlaySound(port); };
    a.RefreshPlay = [](int port) { return g_library->library.RefreshPlay(port); };
    a.SetDisplayRegion = [](int port, int index, const qyn::Rect* region, int window, int enable) {
        return g_library->library.SetDisplayRegion(port, index, region, window, enable);
    };
    a.AudioEncode = [](int port, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                       std::uint32_t w) {
        return g_library->library.AudioEncode(port, x, y, z, w);
    };
    return a;
}

// "qyn-decode run 90% queued 6% asleep 4% faults/picture 0, ...": each
// named stage's share of the run on a core, runnable without one, and
// asleep, and its minor page faults per picture.
std::string stageUse(const std::map<std::string, ThreadUse>& before,
                     const std::map<std::string, ThreadUse>& after, double seconds, int pictures) {
    std::string out;
    for (const auto& [name, u] : after) {
        if (name.rfind("qyn-", 0) != 0 && name.rfind("rtp", 0) != 0 && name.rfind("rtsp", 0) != 0)
            continue;
        const auto was = before.find(name);
        const ThreadUse base = was == before.end() ? ThreadUse{} : was->second;
        const double run = 100.0 * (u.runSeconds - base.runSeconds) / seconds;
        const double queued = 100.0 * (u.queuedSeconds - base.queuedSeconds) / seconds;
        char b[160];
        std::snprintf(
            b, sizeof b, "%s%s run %.0f%% queued %.0f%% asleep %.0f%% faults/picture %.0f",
            out.empty() ? "" : "; ", name.c_str(), run, queued, std::max(0.0, 100.0 - run - queued),
            static_cast<double>(u.minorFaults - base.minorFaults) / pictures);
        out += b;
    }
    return out;
}

void noteDecodeUse(const std::map<std::string, ThreadUse>& before,
                   const std::map<std::string, ThreadUse>& after, double seconds, int pictures,
                   RoadResult* result) {
    const auto now = after.find("qyn-decode");
    if (now == after.end() || pictures <= 0 || seconds <= 0) return;
    const auto was = before.find("qyn-decode");
    const ThreadUse base = was == before.end() ? ThreadUse{} : was->second;
    result->decodeCpuMs = 1000.0 * (now->second.runSeconds - base.runSeconds) / pictures;
    result->decodeQueued = (now->second.queuedSeconds - base.queuedSeconds) / seconds;
}

// One run of the RTSP road.
RoadResult runRtspRoad(const Stream& stream, int frameIntervalMs, int pictures, Run run) {
    RoadResult result;
    StreamingDevice emulated(stream, frameIntervalMs, false);
    if (!emulated.started) return result;
    BenchLibrary lib(stream);
    g_library = &lib;
    const MEDIA_PLAY_API api = benchApi();
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const bool fast = run == Run::Rate;
    {
        CRtspClient client(RtspTimings{}, api);
        client.SetParams(emulated.cfg.user, emulated.cfg.password, emulated.device->config().ip,
                         emulated.device->rtspPort(), {target, {0, 0, 309, 214}});
        if (client.Start(1) == 1) {
            const auto before = threadUse();
            const auto started = Clock::now();
            size_t picturesBefore = 0;
            {
                std::lock_guard<std::mutex> g(lib.render->lock);
                picturesBefore = lib.render->pushed.size();
            }
            // At the device's fastest pace a starved receive thread drops
            // packets (and so pictures) on a busy machine: the stream goes
            // on until the pictures are in.
            result.ok = lib.render->waitFor(
                [&] { return lib.render->pushed.size() >= static_cast<size_t>(pictures); });
            const auto after = threadUse();
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            result.stages = stageUse(before, after, seconds, pictures);
            noteDecodeUse(before, after, seconds, pictures - static_cast<int>(picturesBefore),
                          &result);
            result.framesDropped = client.framesDropped();
            client.Stop();
        }
        client.CloseLink();
    }
    emulated.fleet.stop();
    g_library = nullptr;
    if (!result.ok) return result;

    std::lock_guard<std::mutex> g(lib.render->lock);
    std::lock_guard<std::mutex> gi(lib.lock);
    const auto& times = lib.render->pushed;
    if (fast) {
        const size_t last = std::min(times.size(), static_cast<size_t>(pictures)) - 1;
        const double seconds = std::chrono::duration<double>(times[last] - times[0]).count();
        result.picturesPerSecond = seconds > 0 ? last / seconds : 0;
    } else {
        bench::Samples latencies;
        for (const auto& [n, shown] : lib.render->presented) {
            if (n >= lib.render->stamps.size()) continue;
            const auto in = lib.handed.find(lib.render->stamps[n]);
            if (in == lib.handed.end()) continue;
            latencies.add(std::chrono::duration<double, std::milli>(shown - in->second).count() /
                          frameIntervalMs);
        }
        result.latencyFrames = latencies.median();
    }
    return result;
}

// The access units of a clip as decoder records.
std::vector<_input_frameInfo> recordsOf(const Stream& stream) {
    std::vector<_input_frameInfo> records;
    for (const auto& u : cliptest::splitAnnexB(cliptest::readFile(stream.clip), stream.h265)) {
        _input_frameInfo r;
        r.keyFrame = u.key ? 1 : 0;
        r.codec = stream.h265 ? 3 : 1;
        r.length = static_cast<std::uint32_t>(u.data.size());
        r.data = qyn::newBytes(u.data.size());
        std::copy(u.data.begin(), u.data.end(), r.data.get());
        records.push_back(std::move(r));
    }
    return records;
}

// Compositions per second of a new 1080p picture into 309 x 214.
double composeRate(const Stream& stream) {
    FfmpegCodecTimings oneThread;
    oneThread.threads = 1;
    VideoDecoder decoder([&](int type) { return VideoDecoder::createCodec(type, oneThread); });
    decoder.setYuy2Output(true);
    qyn::BitmapInfoHeader input;
    input.biSize = 40;
    input.biWidth = 1920;
    input.biHeight = 1080;
    input.biPlanes = 1;
    input.biBitCount = 16;
    decoder.setInputFormat(&input);
    std::vector<_decode_frameInfo> pictures;
    for (const auto& r : recordsOf(stream)) {
        if (pictures.size() >= 25) break;
        _decode_frameInfo out;
        if (decoder.decode(&r, &out)) pictures.push_back(std::move(out));
    }
    if (pictures.empty()) return 0;
    qyn::BitmapInfoHeader format;
    decoder.getOutputFormat(&format);
    VideoD3DRender render;
    const auto target = std::make_shared<qyn::PreviewTarget>();
    const qyn::Rect rect{0, 0, 309, 214};
    render.setWindow(target, &rect);
    render.setChannelFormat(0, &format);
    double seconds = 0;
    const int passes = 200;
    for (int i = 0; i < passes; ++i) {
        if (!render.pushFrame(0, &pictures[static_cast<size_t>(i) % pictures.size()])) return 0;
        const auto start = Clock::now();
        render.draw();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        (void)target->latest();
    }
    return seconds > 0 ? passes / seconds : 0;
}

// The threads the codec gives itself for the stream, and whether they are
// frame threads.
std::pair<int, bool> codecThreads(const Stream& stream) {
    auto codec = VideoDecoder::createCodec(stream.h265 ? 3 : 1, stream.timings);
    qyn::BitmapInfoHeader input;
    input.biSize = 40;
    input.biWidth = stream.width;
    input.biHeight = stream.height;
    input.biPlanes = 1;
    input.biBitCount = 16;
    qyn::BitmapInfoHeader output;
    codec->initOutputFormat(&input, &output);
    if (codec->open(&input, &output) != 0) return {0, false};
    auto* ffmpeg = static_cast<FfmpegVideoCodec*>(codec.get());
    return {ffmpeg->threadCount(), ffmpeg->frameThreads()};
}

// FFmpeg alone on that many frame threads (1: none): units handed to
// libavcodec every interval, the median delay from a unit to its own
// picture, in intervals.
double frameThreadDelay(const Stream& stream, int threads, int intervalMs, int units) {
    const AVCodec* codec = avcodec_find_decoder(stream.h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_type = FF_THREAD_FRAME;
    context->thread_count = threads;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bench::Samples delays;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        const auto records = recordsOf(stream);
        std::vector<Clock::time_point> sent;
        const auto start = Clock::now();
        for (int i = 0; i < units && i < static_cast<int>(records.size()); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(intervalMs) * i);
            av_new_packet(packet, static_cast<int>(records[i].length));
            std::memcpy(packet->data, records[i].data.get(), records[i].length);
            packet->pts = i;
            sent.push_back(Clock::now());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                const auto n = static_cast<size_t>(frame->pts);
                if (n < sent.size())
                    delays.add(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent[n]).count() /
                        intervalMs);
                av_frame_unref(frame);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return delays.median();
}

// A core slower than this machine's: the decoder's meter reads costMs for
// each picture, and the decode thread spends what this machine's decoding
// leaves of that, shared among the frame threads it runs on (frame threads
// share a picture's work between cores). costMs 0: this machine's core.
struct SlowCore {
    double costMs = 0;
    std::int64_t lastMeasured = 0;
    std::int64_t frames = 0;

    static std::int64_t cpuNow() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    AVPlayerTimings timings() {
        AVPlayerTimings t;
        if (costMs <= 0) return t;
        t.decoder.costClock = [this](std::int64_t measured, int threads) {
            const auto cost = static_cast<std::int64_t>(costMs * 1e6);
            const std::int64_t real = std::max<std::int64_t>(0, measured - lastMeasured);
            lastMeasured = measured;
            const std::int64_t burn = std::max<std::int64_t>(0, cost - real) / std::max(1, threads);
            for (const std::int64_t until = cpuNow() + burn; cpuNow() < until;) {
            }
            return ++frames * cost;
        };
        return t;
    }
};

// A busy machine: the bench pins itself (the threads it starts from here on,
// the emulator's and FFmpeg's CLI among them) to up to kBusyCores of the
// cores it may use, and beside it on each of those cores one busy loop, a
// process of its own at the same priority, pinned there: each core gives
// the bench about half its time, with real contention and no injected cost.
// Undone when it goes.
struct BusyCores {
    static constexpr int kBusyCores = 4;
    cpu_set_t before{};
    std::vector<int> cores;
    std::vector<pid_t> loops;

    BusyCores() {
        CPU_ZERO(&before);
        if (sched_getaffinity(0, sizeof before, &before) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cores.size()) < kBusyCores; ++cpu)
            if (CPU_ISSET(cpu, &before)) cores.push_back(cpu);
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (const int cpu : cores) CPU_SET(cpu, &pinned);
        if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
            cores.clear();
            return;
        }
        for (const int cpu : cores) {
            const pid_t child = fork();
            if (child == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                (void)sched_setaffinity(0, sizeof one, &one);
                std::atomic<unsigned> spin{0};
                for (;;) spin.fetch_add(1, std::memory_order_relaxed);
            }
            if (child > 0) loops.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : loops) kill(child, SIGKILL);
        for (const pid_t child : loops) waitpid(child, nullptr, 0);
        (void)sched_setaffinity(0, sizeof before, &before);
    }
    bool ready() const { return !cores.empty() && loops.size() == cores.size(); }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
};

// Frames handed to the player by time stamp, for the binary road.
struct StampedInput : FrameInput {
    explicit StampedInput(AVPlayer& p) : player(p) {}
    bool inputFrame(const _stream_frameInfo* frame, int argument) override {
        if (frame && frame->kind == 0) {
            std::lock_guard<std::mutex> g(lock);
            handed[frame->timeStamp] = Clock::now();
        }
        return player.inputFrame(frame, argument);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return handed.size();
    }
    AVPlayer& player;
    std::mutex lock;
    std::map<std::uint64_t, Clock::time_point> handed;
};

struct KeepUpResult {
    size_t sent = 0;
    size_t shown = 0;
    // The frames shown, each by its place among those handed over.
    std::vector<size_t> order;
    double latencyMedian = 0;  // frames, handed to presented
    double latencyP90 = 0;
    int threads = 0;
    int switches = 0;
    bool ok = false;
};

constexpr int kKeepUpFrames = 500;  // 20 s at 25 fps

// The first kKeepUpFrames frames handed over: how many reached the
// renderer, in order or not, and their latency, into r.
void judgeKeepUp(const std::map<std::uint64_t, Clock::time_point>& handed, OrderedRender& render,
                 KeepUpResult* result) {
    KeepUpResult& r = *result;
    std::map<std::uint64_t, Clock::time_point> counted;
    for (const auto& [stamp, at] : handed) {
        if (counted.size() >= static_cast<size_t>(kKeepUpFrames)) break;
        counted.emplace(stamp, at);
    }
    r.sent = counted.size();
    std::map<std::uint64_t, size_t> place;
    for (const auto& [stamp, at] : counted) place.emplace(stamp, place.size());
    std::lock_guard<std::mutex> g(render.lock);
    bench::Samples latencies;
    for (size_t i = 0; i < render.stamps.size(); ++i) {
        const auto in = counted.find(render.stamps[i]);
        if (in == counted.end()) continue;
        ++r.shown;
        r.order.push_back(place[render.stamps[i]]);
        const auto shown = render.presented.find(i);
        if (shown != render.presented.end())
            latencies.add(
                std::chrono::duration<double, std::milli>(shown->second - in->second).count() /
                kLatencyPaceMs);
    }
    r.latencyMedian = latencies.median();
    std::vector<double> sorted = latencies.values();
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) r.latencyP90 = sorted[sorted.size() * 9 / 10];
    r.ok = r.sent == static_cast<size_t>(kKeepUpFrames);
}

// The binary road at 25 fps with the decoder's own queue length.
KeepUpResult keepUpRoad(const Stream& stream, SlowCore& core) {
    KeepUpResult result;
    StreamingDevice emulated(stream, kLatencyPaceMs, true);
    if (!emulated.started) return result;
    auto render = std::make_shared<OrderedRender>();
    AVPlayer player([&] { return render; }, codecsOf(stream), core.timings());
    const auto target = showOneChannel(player);
    StampedInput input(player);
    auto* wrapper = loggedIn(emulated);
    if (!wrapper) return result;
    wrapper->SetPlayer(&input);
    (void)wrapper->StartLiveStream(1);
    // A second more than counted, so that what the codec holds comes out.
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (input.count() < static_cast<size_t>(kKeepUpFrames + 25) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wrapper->StopLiveStream(1);
    const auto decoder = player.getDecoder(0);
    result.threads = decoder->decodeThreads();
    result.switches = decoder->threadSwitches();
    player.stop();
    wrapper->Release();
    emulated.fleet.stop();
    std::lock_guard<std::mutex> g(input.lock);
    judgeKeepUp(input.handed, *render, &result);
    return result;
}

// The RTSP road at 25 fps with the port's own queue length.
KeepUpResult keepUpRtspRoad(const Stream& stream, SlowCore& core) {
    KeepUpResult result;
    StreamingDevice emulated(stream, kLatencyPaceMs, false);
    if (!emulated.started) return result;
    BenchLibrary lib(stream, core.timings(), true);
    g_library = &lib;
    const MEDIA_PLAY_API api = benchApi();
    const auto target = std::make_shared<qyn::PreviewTarget>();
    {
        CRtspClient client(RtspTimings{}, api);
        client.SetParams(emulated.cfg.user, emulated.cfg.password, emulated.device->config().ip,
                         emulated.device->rtspPort(), {target, {0, 0, 309, 214}});
        if (client.Start(1) == 1) {
            const auto until = Clock::now() + std::chrono::seconds(120);
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(lib.lock);
                    if (lib.handed.size() >= static_cast<size_t>(kKeepUpFrames + 25)) break;
                }
                if (Clock::now() > until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (AVPlayer* p = lib.library.player(lib.port.load())) {
                result.threads = p->getDecoder(0)->decodeThreads();
                result.switches = p->getDecoder(0)->threadSwitches();
            }
            client.Stop();
        }
        client.CloseLink();
    }
    emulated.fleet.stop();
    g_library = nullptr;
    std::lock_guard<std::mutex> g(lib.lock);
    judgeKeepUp(lib.handed, *lib.render, &result);
    return result;
}

// Against the order one thread showed on this machine's core in this run:
// "as one thread", or where it first differs.
std::string orderBeside(const KeepUpResult& r, const KeepUpResult* oneThread) {
    if (!oneThread) return "the order of reference";
    const size_t n = std::min(r.order.size(), oneThread->order.size());
    for (size_t i = 0; i < n; ++i)
        if (r.order[i] != oneThread->order[i])
            return "order differs from one thread's at picture " + std::to_string(i);
    return "in one thread's order";
}

void printKeepUp(const char* road, const KeepUpResult& r, double own,
                 const KeepUpResult* oneThread) {
    const double beyond = r.latencyMedian - own;
    const double allowed = r.threads <= 1 ? 1.0 : (r.threads - 1) + 1.0;
    std::printf(
        "    %-6s shown/sent %zu/%zu = %.2f (goal 1.00), %s, dropped %zu (goal 0); %d thread%s "
        "(%d switch%s); latency %.2f frames (p90 %.2f), beyond FFmpeg's own %.2f (goal <= "
        "%.0f)%s\n",
        road, r.shown, r.sent, r.sent ? static_cast<double>(r.shown) / r.sent : 0.0,
        orderBeside(r, oneThread).c_str(), r.sent - std::min(r.sent, r.shown), r.threads,
        r.threads == 1 ? "" : "s", r.switches, r.switches == 1 ? "" : "es", r.latencyMedian,
        r.latencyP90, beyond, allowed, r.ok ? "" : " [stream did not run its 20 s]");
}

// Each 1080p clip at 25 fps for 20 s on both roads, the queues at the
// product's lengths: on this machine's core, and on a slower one whose one
// thread decodes the clip at the rate given (that of the slowest machine
// measured), emulated as SlowCore says.
void keepUpRuns(const std::string& dir, const std::string& codec) {
    struct Clip {
        const char* name;
        const char* encoder;
        const char* file;
        bool h265;
        int bframes;
        double slowFps;  // one thread of the slow core
    };
    const Clip clips[] = {
        {"H.264", "libx264", "/decode_1080p.h264", false, 0, 19.0},
        {"H.264 with 2 B-frames", "libx264", "/preview_1080p_bf2.h264", false, 2, 17.6},
        {"H.265", "libx265", "/decode_1080p.h265", true, 0, 24.8}};
    for (const auto& clip : clips) {
        if (!codec.empty() && codec != (clip.h265 ? "H.265" : "H.264")) continue;
        Stream stream;
        stream.clip = dir + clip.file;
        stream.h265 = clip.h265;
        if (!makeClip(stream.clip, clip.encoder, "1920x1080", kClipFrames, 20, clip.bframes)) {
            std::printf("%s: cannot make the clip\n", clip.name);
            continue;
        }
        double ffmpegCpu = 0;
        const double ffmpegFps = cliFps(stream.clip, 1, kClipFrames, &ffmpegCpu);
        const double own = frameThreadDelay(stream, 1, kLatencyPaceMs, 100);
        std::printf(
            "%s 1080p at 25 fps for 20 s, the product's queue lengths; ffmpeg -threads 1 "
            "%.1f fps (%.2f ms processor time a picture), FFmpeg alone unit to picture %.2f "
            "frames\n",
            clip.name, ffmpegFps, ffmpegCpu, own);
        SlowCore fast;
        std::printf("  this machine's core:\n");
        const auto binary = keepUpRoad(stream, fast);
        printKeepUp("binary", binary, own, nullptr);
        const auto rtsp = keepUpRtspRoad(stream, fast);
        printKeepUp("RTSP", rtsp, own, nullptr);
        SlowCore slow;
        slow.costMs = 1000.0 / clip.slowFps;
        std::printf(
            "  a core that decodes it at %.1f fps on one thread (emulated: the decoder's "
            "meter reads %.1f ms a picture, the decode thread spends it less this machine's "
            "decoding, shared among its frame threads):\n",
            clip.slowFps, slow.costMs);
        printKeepUp("binary", keepUpRoad(stream, slow), own, &binary);
        SlowCore slowRtsp;
        slowRtsp.costMs = slow.costMs;
        printKeepUp("RTSP", keepUpRtspRoad(stream, slowRtsp), own, &rtsp);
        BusyCores busy;
        if (!busy.ready()) {
            std::printf("  a busy machine: the cores cannot be pinned\n");
            continue;
        }
        const int cores = static_cast<int>(busy.cores.size());
        double busyCpu = 0;
        const double busyOne = cliFps(stream.clip, 1, kClipFrames, &busyCpu);
        const double busyAll = cliFps(stream.clip, cores, kClipFrames);
        std::printf(
            "  a busy machine: %d cores, each shared with a busy loop at the same priority; on "
            "them ffmpeg -threads 1 %.1f fps (%.2f ms processor time a picture), -threads %d "
            "%.1f fps; the stream's 25 fps over -threads 1 %.2f:\n",
            cores, busyOne, busyCpu, cores, busyAll, busyOne > 0 ? 25.0 / busyOne : 0.0);
        SlowCore machine;
        printKeepUp("binary", keepUpRoad(stream, machine), own, &binary);
        SlowCore machineRtsp;
        printKeepUp("RTSP", keepUpRtspRoad(stream, machineRtsp), own, &rtsp);
    }
}

}  // namespace

// "1080p", "keepup" or "4k" runs only those runs, and then a codec name
// ("H.264" or "H.265") only that codec, its B-frame clip included; no
// argument runs all.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string codec = argc > 2 ? argv[2] : "";
    if ((!only.empty() && only != "1080p" && only != "4k" && only != "keepup") ||
        (!codec.empty() && codec != "H.264" && codec != "H.265")) {
        std::fprintf(stderr, "usage: %s [1080p|keepup|4k [H.264|H.265]]\n", argv[0]);
        return 2;
    }
    const std::string dir = QYN_BENCH_DIR;
    std::filesystem::create_directories(dir);
    if (only.empty() || only == "keepup") keepUpRuns(dir, codec);
    if (only == "keepup") return 0;
    struct Codec {
        const char* name;
        const char* encoder;
        const char* file;
        const char* file4k;
        bool h265;
    };
    const Codec codecs[] = {
        {"H.264", "libx264", "/decode_1080p.h264", "/preview_2160p.h264", false},
        {"H.265", "libx265", "/decode_1080p.h265", "/preview_2160p.h265", true}};
    // The 1080p set: each codec without B-frames (bench_decode's clips) and
    // with them, as many cameras send.
    struct Clip1080p {
        const Codec* codec;
        const char* name;
        const char* file;
        int bframes;
    };
    const Clip1080p clips1080p[] = {
        {&codecs[0], "H.264", "/decode_1080p.h264", 0},
        {&codecs[1], "H.265", "/decode_1080p.h265", 0},
        {&codecs[0], "H.264 with 2 B-frames", "/preview_1080p_bf2.h264", 2},
        {&codecs[1], "H.265 with 3 B-frames", "/preview_1080p_bf3.h265", 3}};
    for (const auto& clip : clips1080p) {
        if (only == "4k") break;
        const Codec& c = *clip.codec;
        if (!codec.empty() && codec != c.name) continue;
        Stream stream;
        stream.clip = dir + clip.file;
        stream.h265 = c.h265;
        stream.timings.threads = 1;
        if (!makeClip(stream.clip, c.encoder, "1920x1080", kClipFrames, 20, clip.bframes)) {
            std::printf("%s: cannot make the clip (ffmpeg with %s needed)\n", clip.name, c.encoder);
            return 1;
        }
        bench::Samples cli, road, compose, latency, rtspRoad, rtspLatency, ffmpegDelay;
        bench::Samples cliCpu, roadCpu, rtspCpu, roadQueued, rtspQueued;
        std::string rtspDrops = "RTSP receiver's dropped frames, rounds";
        std::vector<std::string> rtspStages;
        for (int round = 0; round < kRounds; ++round) {
            double ffmpegCpu = 0;
            const double ffmpegFps = cliFps(stream.clip, 1, kClipFrames, &ffmpegCpu);
            cli.add(ffmpegFps);
            cliCpu.add(ffmpegCpu);
            const int feed = feedIntervalMs(ffmpegFps);
            const auto fast = runRoad(stream, feed, kClipFrames, Run::Rate);
            if (fast.ok) {
                road.add(fast.picturesPerSecond);
                roadCpu.add(fast.decodeCpuMs);
                roadQueued.add(fast.decodeQueued);
            }
            compose.add(composeRate(stream));
            const auto paced = runRoad(stream, kLatencyPaceMs, 100, Run::Latency);
            if (paced.ok) latency.add(paced.latencyFrames);
            const auto rtspFast = runRtspRoad(stream, feed, kClipFrames, Run::Rate);
            if (rtspFast.ok) {
                rtspRoad.add(rtspFast.picturesPerSecond);
                rtspCpu.add(rtspFast.decodeCpuMs);
                rtspQueued.add(rtspFast.decodeQueued);
            }
            rtspDrops.append(" ").append(std::to_string(rtspFast.framesDropped));
            rtspStages.push_back(rtspFast.stages);
            const auto rtspPaced = runRtspRoad(stream, kLatencyPaceMs, 100, Run::Latency);
            if (rtspPaced.ok) rtspLatency.add(rtspPaced.latencyFrames);
            // FFmpeg alone on one thread, B-frames and all: what any player
            // of the stream waits, from a unit to its picture.
            ffmpegDelay.add(frameThreadDelay(stream, 1, kLatencyPaceMs, 100));
        }
        if (cli.median() <= 0 || road.empty() || rtspRoad.empty()) {
            std::printf("%s: no baseline or no pictures\n", clip.name);
            return 1;
        }
        const double own = ffmpegDelay.median();
        std::printf("%s 1080p -> 309x214, %d rounds\n", clip.name, kRounds);
        std::printf("  ffmpeg -threads 1: %s; %s\n", bench::Spread(cli, 1, "fps").c_str(),
                    bench::Rounds(cli, 1).c_str());
        std::printf("  road pictures/s: %s; ratio %.3f (goal >= 0.95); %s\n",
                    bench::Spread(road, 1, "fps").c_str(), bench::Ratio(road, cli),
                    bench::Rounds(road, 1).c_str());
        std::printf("  compose capacity: %s; ratio %.1f\n",
                    bench::Spread(compose, 1, "fps").c_str(), bench::Ratio(compose, cli));
        std::printf("  FFmpeg alone, unit to picture at 25 fps: %s\n",
                    bench::Spread(ffmpegDelay, 1, "frames", "%.2f").c_str());
        std::printf("  latency at 25 fps: %s; added beyond FFmpeg's own %.2f (goal <= 1)\n",
                    bench::Spread(latency, 1, "frames", "%.2f").c_str(), latency.median() - own);
        std::printf("  RTSP road pictures/s: %s; ratio %.3f (goal >= 0.95); %s\n",
                    bench::Spread(rtspRoad, 1, "fps").c_str(), bench::Ratio(rtspRoad, cli),
                    bench::Rounds(rtspRoad, 1).c_str());
        std::printf("  %s\n", rtspDrops.c_str());
        for (size_t round = 0; round < rtspStages.size(); ++round)
            std::printf("  RTSP round %zu threads: %s\n", round + 1, rtspStages[round].c_str());
        std::printf("  RTSP latency at 25 fps: %s; added beyond FFmpeg's own %.2f (goal <= 1)\n",
                    bench::Spread(rtspLatency, 1, "frames", "%.2f").c_str(),
                    rtspLatency.median() - own);
        // Where a slow round's time went: more work per picture than FFmpeg
        // alone, or waiting for a core on a busy machine.
        std::printf(
            "  processor time per picture: ffmpeg -threads 1 %s ms; decode thread, "
            "road %s ms (ratio %.3f), RTSP %s ms (ratio %.3f)\n",
            bench::Rounds(cliCpu, 1, "%.2f").c_str(), bench::Rounds(roadCpu, 1, "%.2f").c_str(),
            bench::Ratio(roadCpu, cliCpu), bench::Rounds(rtspCpu, 1, "%.2f").c_str(),
            bench::Ratio(rtspCpu, cliCpu));
        std::printf(
            "  decode thread waiting for a core, share of the run: road %s %%, RTSP %s %%\n",
            bench::Rounds(roadQueued, 100, "%.0f").c_str(),
            bench::Rounds(rtspQueued, 100, "%.0f").c_str());
    }
    // 4K: the codec's own threading, frame threads above 1080p.
    for (const auto& c : codecs) {
        if (only == "1080p") break;
        if (!codec.empty() && codec != c.name) continue;
        Stream stream;
        stream.clip = dir + c.file4k;
        stream.h265 = c.h265;
        stream.width = 3840;
        stream.height = 2160;
        if (!makeClip(stream.clip, c.encoder, "3840x2160", k4kFrames, 6)) {
            std::printf("%s: cannot make the 4K clip (ffmpeg with %s needed)\n", c.name, c.encoder);
            return 1;
        }
        const auto [threads, frameThreads] = codecThreads(stream);
        bench::Samples cli, road, latency, rtspRoad, rtspLatency, ffmpegDelay;
        for (int round = 0; round < kRounds; ++round) {
            const double ffmpegFps = cliFps(stream.clip, threads, k4kFrames);
            cli.add(ffmpegFps);
            const int feed = feedIntervalMs(ffmpegFps);
            const auto fast = runRoad(stream, feed, k4kFrames - 10, Run::Rate);
            if (fast.ok) road.add(fast.picturesPerSecond);
            const auto paced = runRoad(stream, kLatencyPaceMs, 60, Run::Latency);
            if (paced.ok) latency.add(paced.latencyFrames);
            const auto rtspFast = runRtspRoad(stream, feed, k4kFrames - 10, Run::Rate);
            if (rtspFast.ok) rtspRoad.add(rtspFast.picturesPerSecond);
            const auto rtspPaced = runRtspRoad(stream, kLatencyPaceMs, 60, Run::Latency);
            if (rtspPaced.ok) rtspLatency.add(rtspPaced.latencyFrames);
            if (frameThreads)
                ffmpegDelay.add(frameThreadDelay(stream, threads, kLatencyPaceMs, 60));
        }
        if (cli.median() <= 0 || road.empty() || rtspRoad.empty()) {
            std::printf("%s 4K: no baseline or no pictures\n", c.name);
            return 1;
        }
        bench::Samples stream25;
        stream25.add(25);
        std::printf("%s 3840x2160 -> 309x214, %d %s threads, %d rounds\n", c.name, threads,
                    frameThreads ? "frame" : "slice", kRounds);
        std::printf("  ffmpeg -threads %d: %s\n", threads, bench::Spread(cli, 1, "fps").c_str());
        std::printf(
            "  road pictures/s: %s; ratio %.3f (goal >= 0.9); over 25 fps %.2f (goal >= 1.5); "
            "%s\n",
            bench::Spread(road, 1, "fps").c_str(), bench::Ratio(road, cli),
            bench::Ratio(road, stream25), bench::Rounds(road, 1).c_str());
        std::printf("  added latency at 25 fps: %s (goal <= 2)\n",
                    bench::Spread(latency, 1, "frames", "%.2f").c_str());
        std::printf(
            "  RTSP road pictures/s: %s; ratio %.3f (goal >= 0.9); over 25 fps %.2f (goal >= "
            "1.5); %s\n",
            bench::Spread(rtspRoad, 1, "fps").c_str(), bench::Ratio(rtspRoad, cli),
            bench::Ratio(rtspRoad, stream25), bench::Rounds(rtspRoad, 1).c_str());
        std::printf("  RTSP added latency at 25 fps: %s (goal <= 2)\n",
                    bench::Spread(rtspLatency, 1, "frames", "%.2f").c_str());
        if (frameThreads)
            std::printf("  FFmpeg's %d frame threads alone, unit to picture at 25 fps: %s\n",
                        threads, bench::Spread(ffmpegDelay, 1, "frames", "%.2f").c_str());
    }
    return 0;
}
