// devemu --fleet fleet.json: plays the devices of a fleet file on loopback
// until interrupted, printing each device's addresses and ports, and the
// transcript as it grows when asked.
#include "devemu/Fleet.h"
#include "devemu/FleetFile.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_quit = 0;
void onSignal(int) {
    g_quit = 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::string path;
    bool transcript = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fleet") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--transcript") == 0) {
            transcript = true;
        } else {
            std::fprintf(stderr, "usage: %s --fleet fleet.json [--transcript]\n", argv[0]);
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s --fleet fleet.json [--transcript]\n", argv[0]);
        return 2;
    }
    devemu::FleetPlan plan;
    std::string error;
    if (!devemu::loadFleetFile(path, plan, error)) {
        std::fprintf(stderr, "devemu: %s\n", error.c_str());
        return 1;
    }
    devemu::Fleet fleet(plan.options);
    devemu::populate(fleet, plan);
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "devemu: %s\n", error.c_str());
        return 1;
    }
    std::printf("group %s:%u\n", plan.options.group.c_str(), fleet.groupPort());
    for (auto* d : fleet.devices())
        std::printf("%s %s/%s search %u data %u http %u rtsp %u\n", d->mac().c_str(),
                    d->config().ip.c_str(), d->config().ip2.c_str(), d->dspPort(), d->dataPort(),
                    d->httpPort(), d->rtspPort());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The transcript goes out as it grows, so that a reader of the output
    // sees a request while the fleet still runs.
    std::size_t written = 0;
    const auto writeTranscript = [&] {
        if (!transcript) return;
        std::fputs(fleet.transcript().toText(written, &written).c_str(), stdout);
        std::fflush(stdout);
    };
    while (!g_quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeTranscript();
    }
    fleet.stop();
    writeTranscript();
    return 0;
}
