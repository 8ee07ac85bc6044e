// A station keeping 1, 2, 4 and 8 readers busy: blank cards kept in every reader (a card
// taken out as soon as its line is written, the next put in), 200 ms per card call.
// Prints the cards per minute of each, against one reader's, side by side in one run,
// and the RSS before and after.
//
//   bench_station_readers [CARDS_PER_READER] [LATENCY_MS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "token/csmartcardreaders.h"

namespace {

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
                      const QString& home, int readers, int cardsEach, int latencyMs)
{
    lab.reset();
    for (int i = 0; i < readers; ++i)
        if (!lab.plug(readerName(i)) || !lab.latency(readerName(i), latencyMs))
            return -1;
    CCliRegistry& registry = cliRegistry();
    // The station starts once the listener knows every reader.
    for (int waited = 0; int(registry.snapshot().size()) != readers && waited < 10000; ++waited)
        QThread::msleep(1);

    CStation::Options options;
    options.profile = profile;
    options.count = readers * cardsEach;
    options.manifest = (home + QStringLiteral("/manifest-%1.jsonl").arg(readers)).toStdString();
    CStation station(options, store);
    std::vector<std::unique_ptr<std::atomic<int>>> done;
    std::map<QString, int> index;
    for (int i = 0; i < readers; ++i) {
        done.emplace_back(new std::atomic<int>(0));
        index[readerName(i)] = i;
    }
    station.onCardDone = [&](const CCardRecord& record) {
        auto found = index.find(record.reader);
        if (found != index.end())
            ++*done[size_t(found->second)];
    };
    std::atomic<bool> end{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < readers; ++i)
        feeders.emplace_back([&, i] {
            const QString reader = readerName(i);
            for (int card = 0; card < cardsEach && !end; ++card) {
                lab.insert(reader);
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
    if (!store.writeProfile("desk.ppf", storedPinProfile("Desk")) ||
        !resolveProfile("desk.ppf", store, profile, &error) || !cliRegistry().moduleLoaded()) {
        std::fprintf(stderr, "the card lab could not be set up %s\n", qPrintable(error));
        return 1;
    }
    std::printf("station: %d blank cards per reader, lab latency %d ms per card call\n",
                cardsEach, latencyMs);
    std::fflush(stdout);
    const long rssStart = rssKb();
    double one = 0;
    int status = 0;
    for (int readers : {1, 2, 4, 8}) {
        const double cpm =
            cardsPerMinute(lab, store, profile, home.path(), readers, cardsEach, latencyMs);
        if (readers == 1)
            one = cpm;
        if (cpm < 0)
            status = 1;
        std::fprintf(stderr, "%d reader(s): %.1f cards per minute (%.2f x one reader)\n",
                     readers, cpm, one > 0 ? cpm / one : 0.0);
    }
    std::fprintf(stderr, "goals: 2 readers 1.9 x, 4 readers 3.6 x, 8 readers 7 x\n");
    std::fprintf(stderr, "RSS at the start %ld kB, at the end %ld kB\n", rssStart, rssKb());
    CCliRegistry& registry = cliRegistry();
    registry.readers()->mRunning = false;
    pthread_join(registry.readers()->mThread, nullptr);
    ::_exit(status);
}
