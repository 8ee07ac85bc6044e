// A station run of 50 blank cards on the lab with 20 ms per call: its wall time against
// the sum of the card calls made for the cards (every thread but the listener's) plus
// the time the station waited for the next card to be put in; its card calls per card
// against format's for one blank card (the floor, measured first); and its RSS after 50
// cards against after 5. Prints the figures.
//
//   bench_station [CARDS] [--keys]
//
// --keys: each card also gets an EC P-256 key pair, its request (written to a folder) and a
// certificate from a local OpenSSL CA through the sign command, as a desk issuing ready
// cards runs it (the goal then is RSS within 2 MB of the fifth card over 20 cards).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "bench/support/cardcalltimer.h"
#include "bench/support/formatfloor.h"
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
    bool keys = false;
    int cards = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keys")
            keys = true;
        else
            cards = std::max(5, std::atoi(argv[i]));
    }
    if (cards == 0)
        cards = keys ? 20 : 50;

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
    int csrDirFd = -1;
    if (keys) {
        const QString ca = home.path() + "/ca";
        const QString csrs = home.path() + "/csr";
        QDir().mkpath(ca);
        QDir().mkdir(csrs);
        const QString makeCa =
            QStringLiteral("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                           "-keyout '%1/ca.key' -subj '/CN=Bench CA' -days 30 -out '%1/ca.pem' "
                           "2>/dev/null")
                .arg(ca);
        csrDirFd = ::open(QFile::encodeName(csrs).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (std::system(makeCa.toLocal8Bit().constData()) != 0 || csrDirFd < 0) {
            std::fprintf(stderr, "the local CA could not be made (openssl)\n");
            return 1;
        }
        options.key = true;
        options.keyType = ECardKeyType::EcP256;
        options.subject = QStringLiteral("CN={serial}");
        options.csrDir = csrs;
        options.csrDirFd = csrDirFd;
        options.signCommand =
            QStringLiteral("openssl x509 -req -CA '%1/ca.pem' -CAkey '%1/ca.key' -days 30 "
                           "-set_serial 0x$(openssl rand -hex 8) 2>/dev/null")
                .arg(ca);
    }
    std::string floorText;
    const int floor = formatCallsFloor(lab, kReader, "station.ppf", sTiming, &floorText);
    if (floor < 0)
        return 1;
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

    std::printf("station: %d blank cards%s, lab latency 20 ms per call\n", cards,
                keys ? " with a key pair, request and certificate each" : "");
    std::fflush(stdout);
    CCardCallTimer::reset();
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
                "%.2f%% longer (%s)\n",
                wallMs, CCardCallTimer::calls(), callMs, waitMs, callMs + waitMs, overhead,
                keys ? "the sign commands' own time included" : "goal: at most 5%");
    const double perCard = double(CCardCallTimer::calls()) / std::max(1, cards);
    std::printf("card calls per card %.2f; format's for a blank card %d, the floor%s: %+.2f\n",
                perCard, floor, keys ? " of the personalization" : "", perCard - floor);
    std::printf("    format: %s\n    station, all cards: %s\n", floorText.c_str(),
                NkCallCounts::cardCallText(CCardCallTimer::byName()).c_str());
    std::printf("RSS after 5 cards %ld kB, after %d cards %ld kB: %+ld kB (goal: within 2048 kB)\n",
                rssAfter5, cards, rssAfterAll, rssAfterAll - rssAfter5);
    std::fflush(stdout);
    if (csrDirFd >= 0)
        ::close(csrDirFd);
    registry.readers()->mRunning = false;
    pthread_join(sListener, nullptr);
    ::_exit(station.failed() == 0 ? 0 : 1);
}
