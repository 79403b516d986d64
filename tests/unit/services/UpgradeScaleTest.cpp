// A batch upgrade of a mixed fleet on the whole road: healthy devices and
// devices that fail in each of the ways the run tells apart, all at once on
// the manager's pool, with compressed settings and timings. Built twice: a
// fleet of 64 (UPGRADE_MIX_DEVICES 64) and one of 8 that also runs under the
// thread sanitizer.
#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "UpgradeRoadSupport.h"

#ifndef UPGRADE_MIX_DEVICES
#define UPGRADE_MIX_DEVICES 8
#endif

namespace {

using namespace std::chrono_literals;
using namespace upgradetest;
using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;

// One kind of device in the fleet and what its upgrade must end with.
struct Group {
    const char* name;
    int count64;  // devices in the fleet of 64
    int count8;   // devices in the fleet of 8
    int expected;
    int attempts;
    enum Image { kNone, kPayload, kWholePackage } image;
};

const Group kGroups[] = {
    {"healthy", 44, 2, UPGRADE_STATE_SUCCESS, 1, Group::kPayload},
    {"wrong password", 4, 1, UPGRADE_STATE_USERPWD_ERROR, 5, Group::kNone},
    {"link dropped at block 1 twice", 4, 1, UPGRADE_STATE_SUCCESS, 3, Group::kPayload},
    {"link dropped at block 50", 4, 1, UPGRADE_STATE_DISCONNECTED, 1, Group::kNone},
    {"block 1 never acknowledged", 2, 0, UPGRADE_STATE_TIMEOUT, 5, Group::kNone},
    {"restart into upgrade mode", 2, 1, UPGRADE_STATE_SUCCESS, 2, Group::kPayload},
    {"DVR", 2, 1, UPGRADE_STATE_SUCCESS, 1, Group::kWholePackage},
    {"same version after the restart", 2, 1, UPGRADE_STATE_SUCCESS, 1, Group::kPayload},
};

std::size_t Entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Open descriptors and threads of the process, less the directory stream
// that counts them.
struct Resources {
    std::size_t fds = 0;
    std::size_t threads = 0;
    static Resources now() { return {Entries("/proc/self/fd") - 1, Entries("/proc/self/task")}; }
};

class UpgradeMix : public UpgradeRoad {
protected:
    static int countOf(const Group& g) { return UPGRADE_MIX_DEVICES == 64 ? g.count64 : g.count8; }

    // The device config and faults of one group member.
    static devemu::DeviceConfig configFor(const Group& g) {
        devemu::DeviceConfig c = Camera();
        if (std::string(g.name) == "DVR") {
            c.series = "QYN_DVR";
            c.model = "DVR";
        }
        return c;
    }
    static void plantFaults(const Group& g, devemu::EmulatedDevice& d) {
        const std::string name = g.name;
        // Message 1 is the log-in, message 2 block 1.
        if (name == "link dropped at block 1 twice") {
            d.faults().onAttempt(Road::Binary, 1, {FaultKind::DropLink, 2});
            d.faults().onAttempt(Road::Binary, 2, {FaultKind::DropLink, 2});
        } else if (name == "link dropped at block 50") {
            d.faults().onAttempt(Road::Binary, 1, {FaultKind::DropLink, 51});
        } else if (name == "block 1 never acknowledged") {
            d.faults().always(Road::Binary, {FaultKind::NoAckAtBlock, 1});
        } else if (name == "restart into upgrade mode") {
            d.faults().onAttempt(Road::Binary, 1, {FaultKind::ErrorPush, 10, 22});
        } else if (name == "same version after the restart") {
            d.faults().onAttempt(Road::Binary, 1, {FaultKind::RebootSameVersion});
        }
    }
};

TEST_F(UpgradeMix, EveryDeviceEndsInItsStateWithinThePoolsBound) {
    std::vector<devemu::DeviceConfig> configs;
    std::vector<const Group*> groupOf;
    for (const Group& g : kGroups) {
        for (int i = 0; i < countOf(g); ++i) {
            configs.push_back(device(static_cast<int>(configs.size()), configFor(g)));
            groupOf.push_back(&g);
        }
    }
    ASSERT_EQ(configs.size(), static_cast<std::size_t>(UPGRADE_MIX_DEVICES));
    auto& f = startDevices(configs);
    const auto devices = f.devices();
    for (std::size_t i = 0; i < devices.size(); ++i) plantFaults(*groupOf[i], *devices[i]);

    // Acknowledgements come at once on loopback: the progress wait only has
    // to end the device that never acknowledges block 1 (twice this).
    Waits w;
    w.progress = 4;
    w.complete = 30;
    startSearch(w);
    const Resources before = Resources::now();

    const Bytes image = Payload(20000, 11);
    const Bytes package = SoftwarePackage(image);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string name = groupOf[i]->name;
        if (name == "wrong password") {
            addTask(*devices[i], 0, 0, "Wrong#1234");
        } else if (name == "DVR") {
            // The search's records carry the series where the model goes; the
            // DVR road is chosen by the model, as the device reports it.
            addTask(*devices[i], 0, 0, "", [](qyn::DeviceInfo& r) { r.productModel = "DVR"; });
        } else {
            addTask(*devices[i]);
        }
    }
    ASSERT_EQ(start(writePackage(package)), 0);
    ASSERT_TRUE(listener_.waitFinished(devices.size(), 600s))
        << listener_.finished().size() << " of " << devices.size() << " finished";
    EXPECT_FALSE(manager_->isUpgrading());
    // Every worker has ended: no final result can follow.
    manager_->stop();

    const auto finished = listener_.finished();
    EXPECT_EQ(finished.size(), devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Group& g = *groupOf[i];
        auto& d = *devices[i];
        SCOPED_TRACE(std::string(g.name) + " " + d.mac());
        const auto it = finished.find(d.mac());
        ASSERT_NE(it, finished.end());
        EXPECT_EQ(it->second, std::vector<int>{g.expected}) << "one final result";
        EXPECT_EQ(attempts(d), g.attempts);
        switch (g.image) {
            case Group::kNone:
                EXPECT_EQ(count(d, "firmware complete"), 0u);
                break;
            case Group::kPayload:
                EXPECT_EQ(count(d, "firmware complete"), 1u);
                EXPECT_EQ(d.state().firmware, image);
                break;
            case Group::kWholePackage:
                EXPECT_EQ(count(d, "end DVR upgrade"), 1u);
                EXPECT_EQ(count(d, "firmware complete"), 1u);
                EXPECT_EQ(d.state().firmware, package);
                break;
        }
        EXPECT_FALSE(d.state().inUpgradeMode);
    }
    const int peak = listener_.peakActive();
    EXPECT_LE(peak, 32);
    EXPECT_GE(peak, 1);
    EXPECT_FALSE(manager_->isUpgrading());

    // The connections and their threads are gone; the devices' own sessions
    // end once they see the close.
    Resources after;
    EXPECT_TRUE(waitFor(
        [&] {
            after = Resources::now();
            return after.fds <= before.fds && after.threads <= before.threads;
        },
        60s))
        << "fds " << before.fds << " -> " << after.fds << ", threads " << before.threads << " -> "
        << after.threads;
}

}  // namespace
