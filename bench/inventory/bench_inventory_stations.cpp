// Eight stations on one PostgreSQL against eight stations without an inventory: each a
// process of its own with its own card lab, home and lock folder, one reader kept busy with
// blank cards at no latency (a card taken out as soon as its line is written, the next put
// in), all starting at one moment. With the inventory every station issues its cards to the
// holders of one shared list (--holders), as a site does; without, the same station code
// runs with no inventory at all. Prints the cards per minute of both, side by side, round
// after round; goal: within 10 %.
//   bench_inventory_stations [CARDS_PER_STATION] [ROUNDS] [STATIONS]     (default 30, 5, 8)
// The stations are this program again:
//   bench_inventory_stations --station CARDS START_MS [URL NAME HOLDER...]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "bench/inventory/cardfeeder.h"
#include "inventory/inventory.h"
#include "operations/inventoryrecorder.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "tests/support/pgserver.h"
#include "tests/support/storedpinprofile.h"
#include "token/csmartcardreaders.h"

namespace {

int sStations = 8;

// One station: cards blank cards through its one reader, from startMs on; prints
// "end MS personalized N".
int station(const QStringList& args)
{
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const int cards = args.value(2).toInt();
    const qint64 startMs = args.value(3).toLongLong();
    std::unique_ptr<CInventoryRecorder> inventory;
    CStation::Options options;
    if (args.size() > 5) {
        inventory.reset(new CInventoryRecorder(
            CInventoryLocation::fromUrl(args.at(4), CInventoryLocation::Source::Option)));
        QString why;
        if (!inventory->open(&why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        options.inventory = inventory.get();
        options.stationName = args.at(5);
        options.holderIds = args.mid(6);
        options.holdersFile = QStringLiteral("site.csv");
    }
    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    passwdDB store;
    QString error;
    const QString reader = QStringLiteral("Station Reader");
    if (!store.writeProfile("desk.ppf", storedPinProfile("Desk")) ||
        !resolveProfile("desk.ppf", store, options.profile, &error) || !lab.plug(reader) ||
        !cliRegistry().moduleLoaded()) {
        std::fprintf(stderr, "the card lab could not be set up %s\n", qPrintable(error));
        return 1;
    }
    CCliRegistry& registry = cliRegistry();
    for (int waited = 0; registry.snapshot().empty() && waited < 10000; ++waited)
        QThread::msleep(1);
    options.count = cards;
    CStation run(options, store);
    std::atomic<int> done{0};
    run.onCardDone = [&](const CCardRecord&) { ++done; };
    while (QDateTime::currentMSecsSinceEpoch() < startMs)
        QThread::usleep(200);
    std::thread feeder([&] { feedCards(lab, registry, reader, cards, done); });
    run.run();
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch();
    feeder.join();
    std::printf("end %lld personalized %d\n", static_cast<long long>(endMs), run.personalized());
    std::fflush(stdout);
    registry.readers()->mRunning = false;
    pthread_join(registry.readers()->mThread, nullptr);
    // The process ends without its destructors (the module stays loaded): its folders go now.
    home.remove();
    QDir(QFileInfo(lab.root()).path()).removeRecursively();
    ::_exit(run.personalized() == cards ? 0 : 1);
}

// sStations stations at once, with the inventory at url (none when empty); cards per minute,
// -1 when a station failed.
double round(int cards, const QString& url, const QStringList& holders)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 4000;
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int s = 0; s < sStations; ++s) {
        QStringList args{"--station", QString::number(cards), QString::number(start)};
        if (!url.isEmpty())
            args << url << QStringLiteral("station%1").arg(s + 1) << holders;
        stations.emplace_back(new QProcess);
        stations.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stations.back()->start(QCoreApplication::applicationFilePath(), args);
    }
    qint64 end = 0;
    int personalized = 0;
    for (auto& process : stations) {
        if (!process->waitForFinished(600000) || process->exitCode() != 0)
            return -1;
        // Its last line; the station's own lines come before it.
        const QList<QByteArray> words =
            process->readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (words.size() != 4 || words.at(0) != "end")
            return -1;
        end = std::max(end, words.at(1).toLongLong());
        personalized += words.at(3).toInt();
    }
    return personalized * 60000.0 / double(end - start);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--station"))
        return station(args);
    const int cards = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    sStations = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    CPgServer server;
    QString why;
    if (!server.start(&why, true)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::printf("%d stations, %d blank cards each, no latency; PostgreSQL with fsync on\n",
                sStations, cards);
    double without = 0, with = 0;
    std::vector<double> fewer;  // per round, in %
    for (int r = 1; r <= rounds; ++r) {
        const QString database = QStringLiteral("site%1").arg(r);
        if (!server.createDatabase(database, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        CInventoryError error;
        std::unique_ptr<CInventory> store = CInventory::open(
            CInventoryLocation::fromUrl(server.url(database), CInventoryLocation::Source::Option),
            &error);
        std::vector<CHolder> holders(size_t(sStations * cards));
        QStringList ids;
        for (size_t n = 0; n < holders.size(); ++n) {
            holders[n].id = QStringLiteral("p%1").arg(n, 5, 10, QLatin1Char('0'));
            ids << holders[n].id;
        }
        if (!store || !store->importHolders(holders, nullptr, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return 1;
        }
        // Each goes first every other round.
        double none = 0, site = 0;
        if (r % 2) {
            none = round(cards, QString(), QStringList());
            site = round(cards, server.url(database), ids);
        } else {
            site = round(cards, server.url(database), ids);
            none = round(cards, QString(), QStringList());
        }
        if (none <= 0 || site <= 0) {
            std::fprintf(stderr, "a station failed\n");
            return 1;
        }
        without += none;
        with += site;
        fewer.push_back(100.0 * (1.0 - site / none));
        std::printf("  round %d: without an inventory %.0f cards per minute, on one PostgreSQL "
                    "%.0f: %.1f %% fewer\n",
                    r, none, site, 100.0 * (1.0 - site / none));
        std::fflush(stdout);
    }
    // Other work on the machine moves both figures between rounds: each round compares two
    // runs made one after the other.
    std::sort(fewer.begin(), fewer.end());
    std::printf("  mean: without %.0f, with %.0f cards per minute: %.1f %% fewer; the rounds' "
                "median %.1f %% fewer (goal at most 10 %%)\n",
                without / rounds, with / rounds, 100.0 * (1.0 - with / without),
                fewer[fewer.size() / 2]);
    return 0;
}
