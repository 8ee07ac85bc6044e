// A station keeping 1, 2, 4 and 8 readers busy: blank cards kept in every reader (a card
// taken out as soon as its line is written, the next put in), 200 ms per card call.
// Prints the cards per minute of each, against one reader's, side by side in one run; the
// slowest card's time from its insertion to its line against its own card calls; the card
// calls per card against format's for one blank card (the floor, measured first); the RSS
// over 100 cards; and the time of `readers` and of a station's start-up at 4 readers,
// against the same with no latency.
//
//   bench_station_readers [CARDS_PER_READER] [LATENCY_MS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <pthread.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "bench/support/cardcalltimer.h"
#include "bench/support/formatfloor.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

pthread_t sListener;
std::atomic<bool> sListenerKnown{false};
std::atomic<bool> sCounting{false};
// The card calls' time on each slot, by every thread but the listener's (its look at a
// card is not the card's work).
std::mutex sSlotMutex;
std::map<unsigned long, long long> sSlotNs;

std::atomic<int> sListenerCalls{0};

bool cardCall()
{
    if (!sListenerKnown || !sCounting)
        return false;
    if (pthread_equal(pthread_self(), sListener)) {
        ++sListenerCalls;
        return false;
    }
    return true;
}

void addCall(long long ns)
{
    std::lock_guard<std::mutex> guard(sSlotMutex);
    sSlotNs[CCardCallTimer::threadSlot()] += ns;
}

long long slotNs(unsigned long slot)
{
    std::lock_guard<std::mutex> guard(sSlotMutex);
    return sSlotNs[slot];
}

// The slot of each reader the module lists, by name.
std::map<QString, unsigned long> slotsByName()
{
    std::map<QString, unsigned long> slotIds;
    CPkcs11* p11 = CPkcs11::GetInstance();
    CK_SLOT_ID ids[16];
    CK_ULONG count = 16;
    if (!p11 || p11->mFunctionList->C_GetSlotList(CK_FALSE, ids, &count) != CKR_OK)
        return slotIds;
    for (CK_ULONG i = 0; i < count && i < 16; ++i)
        slotIds[QString::fromStdString(CPkcs11::getReaderName(ids[i]))] = ids[i];
    return slotIds;
}

// The slowest card of a run: from just before it went in to its line, and its own card
// calls (its information read included).
// The lab's insertion is a process of its own, so the card is in somewhere between the
// two: wallMs counts from before it, afterMs from when it has returned.
struct Slowest {
    double wallMs = 0;
    double afterMs = 0;
    double callMs = 0;
};

long rssKb()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

QString readerName(int i) { return QStringLiteral("Station Desk %1").arg(i + 1); }

// Cards per minute of a station over readers readers, cardsEach cards in each; -1 when a
// card was not personalized.
double cardsPerMinute(CLabFixture& lab, passwdDB& store, const CCliProfile& profile,
                      const QString& home, int readers, int cardsEach, int latencyMs,
                      Slowest* slowest = nullptr, long* rssAfter10 = nullptr)
{
    lab.reset();
    for (int i = 0; i < readers; ++i)
        if (!lab.plug(readerName(i)) || !lab.latency(readerName(i), latencyMs))
            return -1;
    CCliRegistry& registry = cliRegistry();
    // The station starts once the listener knows every reader.
    for (int waited = 0; int(registry.snapshot().size()) != readers && waited < 10000; ++waited)
        QThread::msleep(1);
    // The benchmark's own look at the slots is no card's call.
    sCounting = false;
    const std::map<QString, unsigned long> slotIds = slotsByName();
    sCounting = true;

    CStation::Options options;
    options.profile = profile;
    options.count = readers * cardsEach;
    options.manifest = (home + QStringLiteral("/manifest-%1.jsonl").arg(readers)).toStdString();
    CStation station(options, store);
    std::vector<std::unique_ptr<std::atomic<int>>> done;
    std::map<QString, int> index;
    // Per reader: when its card in progress went in, and its slot's call time before it.
    std::vector<std::unique_ptr<std::atomic<qint64>>> insertedNs;
    std::vector<std::unique_ptr<std::atomic<qint64>>> insertReturnedNs;
    std::vector<long long> callsBefore(size_t(readers), 0);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < readers; ++i) {
        done.emplace_back(new std::atomic<int>(0));
        insertedNs.emplace_back(new std::atomic<qint64>(0));
        insertReturnedNs.emplace_back(new std::atomic<qint64>(0));
        index[readerName(i)] = i;
    }
    int finished = 0;
    station.onCardDone = [&](const CCardRecord& record) {
        auto found = index.find(record.reader);
        if (found == index.end())
            return;
        const size_t i = size_t(found->second);
        const qint64 now = clock.nsecsElapsed();
        const double wallMs = (now - insertedNs[i]->load()) / 1e6;
        const double afterMs = (now - insertReturnedNs[i]->load()) / 1e6;
        const auto slot = slotIds.find(record.reader);
        const long long calls = slot == slotIds.end() ? 0 : slotNs(slot->second);
        if (slowest && wallMs > slowest->wallMs)
            *slowest = Slowest{wallMs, afterMs, (calls - callsBefore[i]) / 1e6};
        callsBefore[i] = calls;
        if (++finished == 10 && rssAfter10)
            *rssAfter10 = rssKb();
        ++*done[i];
    };
    std::atomic<bool> end{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < readers; ++i)
        feeders.emplace_back([&, i] {
            const QString reader = readerName(i);
            for (int card = 0; card < cardsEach && !end; ++card) {
                insertedNs[size_t(i)]->store(clock.nsecsElapsed());
                lab.insert(reader);
                insertReturnedNs[size_t(i)]->store(clock.nsecsElapsed());
                while (done[size_t(i)]->load() <= card && !end)
                    QThread::msleep(1);
                lab.remove(reader);
                while (registry.card(reader.toStdString()) && !end)
                    QThread::msleep(1);
            }
        });
    QElapsedTimer wall;
    wall.start();
    station.run();
    const double ms = wall.nsecsElapsed() / 1e6;
    end = true;
    for (std::thread& t : feeders)
        t.join();
    if (station.personalized() != readers * cardsEach)
        return -1;
    return readers * cardsEach * 60000.0 / ms;
}

// A run of the command line: until it ends, or until its standard output says until.
double commandMs(const QStringList& arguments, const QByteArray& until = QByteArray())
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
    process.closeWriteChannel();
    if (!process.waitForStarted())
        return -1;
    QByteArray out;
    while (process.state() == QProcess::Running) {
        process.waitForReadyRead(5);
        out += process.readAllStandardOutput();
        if (!until.isEmpty() && out.contains(until))
            break;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    process.kill();
    process.waitForFinished();
    return ms;
}

// `readers` with a blank card in each of 4 readers, and a station's start-up until it
// waits for cards with 4 empty readers, at no latency and at latencyMs: the median of 5.
QStringList commandTimes(CLabFixture& lab, int latencyMs)
{
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto measure = [&](bool cards, int ms, const QStringList& arguments, const QByteArray& until) {
        lab.reset();
        for (int i = 0; i < 4; ++i) {
            lab.plug(readerName(i));
            lab.latency(readerName(i), ms);
            if (cards)
                lab.insert(readerName(i));
        }
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run)
            runs.push_back(commandMs(arguments, until));
        return median(runs);
    };
    QStringList figures;
    const QStringList readers{"readers"};
    const QStringList station{"station", "--profile", "desk.ppf", "--count", "1"};
    const double readersFloor = measure(true, 0, readers, QByteArray());
    const double readersSlow = measure(true, latencyMs, readers, QByteArray());
    const double startFloor = measure(false, 0, station, "waiting for cards");
    const double startSlow = measure(false, latencyMs, station, "waiting for cards");
    auto line = [&](const char* what, double floor, double slow) {
        return QStringLiteral("%1 at 4 readers: %2 ms with no latency, %3 ms at %4 ms per card "
                              "call: %5 card calls beyond it")
            .arg(QLatin1String(what))
            .arg(floor, 0, 'f', 1)
            .arg(slow, 0, 'f', 1)
            .arg(latencyMs)
            .arg(latencyMs > 0 ? (slow - floor) / latencyMs : 0.0, 0, 'f', 2);
    };
    figures << line("readers (a blank card in each)", readersFloor, readersSlow)
            << line("station start-up (empty readers)", startFloor, startSlow)
            << QStringLiteral("goal: no more than one card call per reader (4) beyond the floor");
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int cardsEach = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int latencyMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 200;

    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    passwdDB store;
    CCliProfile profile;
    QString error;
    // The timer goes in before the listener starts, so that no thread sees the swap.
    if (!store.writeProfile("desk.ppf", storedPinProfile("Desk")) ||
        !resolveProfile("desk.ppf", store, profile, &error) ||
        !CCardCallTimer::install(cardCall, addCall) || !cliRegistry().moduleLoaded()) {
        std::fprintf(stderr, "the card lab could not be set up %s\n", qPrintable(error));
        return 1;
    }
    std::printf("station: %d blank cards per reader, lab latency %d ms per card call\n",
                cardsEach, latencyMs);
    std::fflush(stdout);
    sListener = cliRegistry().readers()->mThread;
    sListenerKnown = true;
    lab.reset();
    if (!lab.plug(readerName(0)) || !lab.latency(readerName(0), latencyMs))
        return 1;
    const int floor = formatCallsFloor(lab, readerName(0), "desk.ppf", sCounting);
    if (floor < 0)
        return 1;
    sCounting = true;
    const long rssStart = rssKb();
    double one = 0;
    int status = 0;
    for (int readers : {1, 2, 4, 8}) {
        Slowest slowest;
        sListenerCalls = 0;
        const int callsBefore = CCardCallTimer::calls();
        const double cpm = cardsPerMinute(lab, store, profile, home.path(), readers, cardsEach,
                                          latencyMs, &slowest);
        const double perCard =
            double(CCardCallTimer::calls() - callsBefore) / double(readers * cardsEach);
        if (readers == 1)
            one = cpm;
        if (cpm < 0)
            status = 1;
        std::fprintf(stderr,
                     "%d reader(s): %.1f cards per minute (%.2f x one reader); slowest card "
                     "%.1f ms from before its insertion (%.1f ms from after), its card calls "
                     "%.1f ms: %+.2f%% (%+.2f%%); the listener's card calls %d; card calls "
                     "per card %.2f (format's %d)\n",
                     readers, cpm, one > 0 ? cpm / one : 0.0, slowest.wallMs, slowest.afterMs,
                     slowest.callMs,
                     slowest.callMs > 0 ? (slowest.wallMs / slowest.callMs - 1) * 100 : 0.0,
                     slowest.callMs > 0 ? (slowest.afterMs / slowest.callMs - 1) * 100 : 0.0,
                     sListenerCalls.load(), perCard, floor);
    }
    std::fprintf(stderr, "goals: 2 readers 1.9 x, 4 readers 3.6 x, 8 readers 7 x; the slowest "
                         "card's time over its card calls under 2%%\n");

    // The memory over 100 cards, at no latency (the station's own costs only).
    long rssAfter10 = 0;
    if (cardsPerMinute(lab, store, profile, home.path(), 4, 25, 0, nullptr, &rssAfter10) < 0)
        status = 1;
    const long rssAfter100 = rssKb();
    std::fprintf(stderr,
                 "RSS at the start %ld kB; 100 cards on 4 readers: after 10 %ld kB, after 100 "
                 "%ld kB: %+ld kB (goal: flat)\n",
                 rssStart, rssAfter10, rssAfter100, rssAfter100 - rssAfter10);
    for (const auto& figure : commandTimes(lab, latencyMs))
        std::fprintf(stderr, "%s\n", qPrintable(figure));
    CCliRegistry& registry = cliRegistry();
    registry.readers()->mRunning = false;
    pthread_join(registry.readers()->mThread, nullptr);
    ::_exit(status);
}
