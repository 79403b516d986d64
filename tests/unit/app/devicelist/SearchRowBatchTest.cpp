// The search's row changes gathered into batches: what each MAC's events
// come to, the pace of the batches by an injected clock, and a random churn
// whose batches, applied in turn, end with exactly the final states.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/devicelist/SearchRowBatch.h"

namespace {

using Event = SearchRowBatch::Event;

constexpr int64_t kPeriodMs = 250;

DeviceOnlivePtr record(const QString& mac, const QString& ip) {
    auto r = std::make_shared<_DEVICE_ONLIVE_INFO_>();
    r->mac = mac;
    r->ip = ip;
    r->type = QStringLiteral("IPC");
    return r;
}

struct Clocked {
    std::atomic<int64_t> now{1000};
    SearchRowBatch batch{kPeriodMs, [this] { return now.load(); }};
};

// One MAC's events within one batch, and what the batch must say of them.
struct ScriptCase {
    const char* label;
    const char* events;  // F found, C changed, G gone
    bool gone;
    bool found;
    bool wentGone;  // a gone record is kept
};
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.label;
}

class SearchRowScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(SearchRowScript, EndsInTheFinalStateWithWhatTheEventsMeant) {
    const ScriptCase& c = GetParam();
    Clocked clock;
    const QString mac = QStringLiteral("02:00:00:00:00:01");
    int n = 0;
    for (const char* e = c.events; *e != '\0'; ++e) {
        const Event event = *e == 'F' ? Event::kFound : *e == 'G' ? Event::kGone : Event::kChanged;
        // The MAC in either letter case is one device.
        const QString given = n % 2 == 0 ? mac : mac.toLower();
        (void)clock.batch.add(event, record(given, QStringLiteral("127.1.0.%1").arg(++n)));
    }
    const std::vector<SearchRowChange> batch = clock.batch.take();
    ASSERT_EQ(batch.size(), 1u);
    const SearchRowChange& change = batch.front();
    EXPECT_EQ(change.gone, c.gone);
    EXPECT_EQ(change.found, c.found);
    EXPECT_EQ(change.goneRecord != nullptr, c.wentGone);
    // The latest record wins.
    EXPECT_EQ(change.record->ip, QStringLiteral("127.1.0.%1").arg(n));
    EXPECT_TRUE(clock.batch.idle());
}

INSTANTIATE_TEST_SUITE_P(
    Events, SearchRowScript,
    ::testing::Values(ScriptCase{"found", "F", false, true, false},
                      ScriptCase{"changed", "C", false, false, false},
                      ScriptCase{"gone", "G", true, false, true},
                      ScriptCase{"found_changed", "FCC", false, true, false},
                      ScriptCase{"found_then_gone", "FG", true, true, true},
                      ScriptCase{"gone_then_found_again", "GF", false, true, true},
                      ScriptCase{"changed_gone_found_gone", "CGFG", true, true, true},
                      ScriptCase{"gone_found_changed", "GFC", false, true, true}),
    [](const ::testing::TestParamInfo<ScriptCase>& i) { return std::string(i.param.label); });

TEST(SearchRowBatch, RecordsWithoutMacAreIgnored) {
    Clocked clock;
    EXPECT_FALSE(clock.batch.add(Event::kFound, nullptr));
    EXPECT_FALSE(clock.batch.add(Event::kFound, record(QString(), QStringLiteral("127.1.0.1"))));
    EXPECT_TRUE(clock.batch.idle());
}

TEST(SearchRowBatch, AtMostOneBatchAPeriodTheFirstAtOnce) {
    Clocked clock;
    const QString a = QStringLiteral("02:00:00:00:00:0A");
    const QString b = QStringLiteral("02:00:00:00:00:0B");
    // The first event after a quiet time is due at once and asks once.
    EXPECT_TRUE(clock.batch.add(Event::kFound, record(a, QStringLiteral("127.1.0.1"))));
    EXPECT_FALSE(clock.batch.add(Event::kChanged, record(a, QStringLiteral("127.1.0.2"))));
    EXPECT_EQ(clock.batch.dueInMs(), 0);
    EXPECT_EQ(clock.batch.take().size(), 1u);
    EXPECT_TRUE(clock.batch.idle());

    // The next waits for the period's end.
    clock.now += 10;
    EXPECT_TRUE(clock.batch.add(Event::kFound, record(b, QStringLiteral("127.1.0.3"))));
    EXPECT_EQ(clock.batch.dueInMs(), kPeriodMs - 10);
    clock.now += 100;
    EXPECT_TRUE(clock.batch.take().empty());
    EXPECT_FALSE(clock.batch.idle()) << "a batch not due stays, its hand-over still arranged";
    EXPECT_FALSE(clock.batch.add(Event::kGone, record(a, QStringLiteral("127.1.0.2"))));
    EXPECT_EQ(clock.batch.dueInMs(), kPeriodMs - 110);
    clock.now += kPeriodMs - 110;
    const std::vector<SearchRowChange> batch = clock.batch.take();
    ASSERT_EQ(batch.size(), 2u);
    // In the order the MACs first came.
    EXPECT_EQ(batch[0].record->mac, b);
    EXPECT_EQ(batch[1].record->mac, a);
    EXPECT_TRUE(batch[1].gone);
}

// Random churn of many devices (fixed seeds): events from the search side,
// batches taken whenever the clock allows, applied to a model of the rows.
// The rows end exactly as the last events left them, the batches never
// outnumber the periods, and every found event reaches the batch that
// follows it.
struct ChurnCase {
    unsigned seed;
    int devices;
    int events;
};
void PrintTo(const ChurnCase& c, std::ostream* os) {
    *os << "seed " << c.seed;
}

class SearchRowChurn : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(SearchRowChurn, RowsEndAsTheLastEventsLeftThem) {
    const ChurnCase& c = GetParam();
    Clocked clock;
    const int64_t start = clock.now;
    std::mt19937 random(c.seed);
    std::map<QString, QString> truth;  // listed MAC -> its latest address
    std::map<QString, QString> rows;   // the model of the list
    std::set<QString> foundSinceTake;
    int batches = 0;
    auto apply = [&](const std::vector<SearchRowChange>& batch) {
        ++batches;
        std::set<QString> macs;
        for (const SearchRowChange& change : batch) {
            const QString mac = change.record->mac.toUpper();
            EXPECT_TRUE(macs.insert(mac).second) << "one change per MAC and batch";
            EXPECT_EQ(change.found, foundSinceTake.count(mac) == 1) << mac.toStdString();
            if (change.goneRecord) rows.erase(mac);
            if (change.gone) {
                rows.erase(mac);
            } else {
                rows[mac] = change.record->ip;
            }
        }
        EXPECT_EQ(macs.size(), batch.size());
        for (const QString& mac : foundSinceTake) EXPECT_EQ(macs.count(mac), 1u);
        foundSinceTake.clear();
    };
    for (int i = 0; i < c.events; ++i) {
        const unsigned device = random() % static_cast<unsigned>(c.devices);
        const QString mac = QStringLiteral("02:00:00:01:%1:%2")
                                .arg(device >> 8, 2, 16, QLatin1Char('0'))
                                .arg(device & 0xff, 2, 16, QLatin1Char('0'))
                                .toUpper();
        const QString ip = QStringLiteral("127.1.%1.%2").arg(i / 250 % 250).arg(i % 250 + 1);
        const unsigned roll = random() % 10;
        Event event = Event::kChanged;
        if (roll < 3) {
            event = Event::kGone;
            truth.erase(mac);
        } else {
            if (roll < 6) {
                event = Event::kFound;
                foundSinceTake.insert(mac);
            }
            truth[mac] = ip;
        }
        (void)clock.batch.add(event, record(mac, ip));
        // The clock steps a millisecond or so an event; the GUI side tries
        // now and then, early or late.
        clock.now += random() % 3;
        if (random() % 16 == 0) {
            std::vector<SearchRowChange> batch = clock.batch.take();
            if (!batch.empty()) apply(batch);
        }
    }
    clock.now += kPeriodMs;
    apply(clock.batch.take());
    EXPECT_TRUE(clock.batch.idle());
    EXPECT_EQ(rows, truth);
    const int64_t periods = (clock.now - start) / kPeriodMs;
    EXPECT_LE(batches, periods + 1) << "over " << clock.now - start << " ms";
    EXPECT_GT(batches, 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SearchRowChurn,
                         ::testing::Values(ChurnCase{1, 40, 4000}, ChurnCase{2, 300, 20000},
                                           ChurnCase{3, 6000, 30000}),
                         [](const ::testing::TestParamInfo<ChurnCase>& i) {
                             return "seed" + std::to_string(i.param.seed);
                         });

}  // namespace
