// A station run of 50 blank cards on the lab with 20 ms per call: its wall time against
// the sum of the card calls made for the cards (every thread but the listener's) plus
// the time the station waited for the next card to be put in; and its RSS after 50
// cards against after 5. Prints the figures.
//
//   bench_station [CARDS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "bench/support/cardcalltimer.h"
#include "tests/support/storedpinprofile.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "token/csmartcardreaders.h"

namespace {

const char* const kReader = "Station Bench Reader";

pthread_t sListener;
std::atomic<bool> sTiming{false};

// The listener polls without pause whatever the station does; its calls are not the
// cards' calls.
bool cardCall() { return sTiming && !pthread_equal(pthread_self(), sListener); }

KORPASSWDINFO benchProfile()
{
    KORPASSWDINFO r = storedPinProfile("Station");
    r.mustChange = 1;
    return r;
}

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

}  // namespace

int main(int argc, char** argv)
{
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int cards = argc > 1 ? std::max(5, std::atoi(argv[1])) : 50;

    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    passwdDB store;
    if (!lab.plug(kReader) || !CCardCallTimer::install(cardCall) ||
        !store.writeProfile("station.ppf", benchProfile())) {
        std::fprintf(stderr, "the card lab could not be set up\n");
        return 1;
    }
    lab.latency(kReader, 20);
    CCliRegistry& registry = cliRegistry();
    sListener = registry.readers()->mThread;

    CStation::Options options;
    QString error;
    if (!resolveProfile("station.ppf", store, options.profile, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    options.count = cards;
    options.manifest = (home.path() + "/manifest.jsonl").toStdString();
    CStation station(options, store);

    // The next card goes in as soon as the station has finished the last one: the card
    // taken out, its removal seen, a new blank card put in.
    std::atomic<int> done{0};
    long rssAfter5 = 0;
    long rssAfterAll = 0;
    station.onCardDone = [&](const CCardRecord&) {
        const int n = ++done;
        if (n == 5)
            rssAfter5 = rssKb();
        if (n == cards)
            rssAfterAll = rssKb();
    };
    std::atomic<bool> feederEnd{false};
    std::thread feeder([&] {
        for (int card = 0; card < cards && !feederEnd; ++card) {
            lab.insert(kReader);
            while (done.load() <= card && !feederEnd)
                QThread::msleep(1);
            lab.remove(kReader);
            while (registry.card(kReader) && !feederEnd)
                QThread::msleep(1);
        }
    });

    std::printf("station: %d blank cards, lab latency 20 ms per call\n", cards);
    std::fflush(stdout);
    sTiming = true;
    QElapsedTimer wall;
    wall.start();
    station.run();
    const double wallMs = wall.nsecsElapsed() / 1e6;
    sTiming = false;
    feederEnd = true;
    feeder.join();

    const double callMs = CCardCallTimer::ns() / 1e6;
    const double waitMs = station.waitedNs() / 1e6;
    const double overhead = (wallMs / (callMs + waitMs) - 1) * 100;
    std::printf("personalized %d, skipped %d, failed %d\n", station.personalized(),
                station.skipped(), station.failed());
    std::printf("wall %.1f ms; %d card calls %.1f ms + insertion waits %.1f ms = %.1f ms; "
                "%.2f%% longer (goal: at most 5%%)\n",
                wallMs, CCardCallTimer::calls(), callMs, waitMs, callMs + waitMs, overhead);
    std::printf("RSS after 5 cards %ld kB, after %d cards %ld kB: %+ld kB (goal: within 2048 kB)\n",
                rssAfter5, cards, rssAfterAll, rssAfterAll - rssAfter5);
    std::fflush(stdout);
    registry.readers()->mRunning = false;
    pthread_join(sListener, nullptr);
    ::_exit(station.failed() == 0 ? 0 : 1);
}
