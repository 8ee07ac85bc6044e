// What recording a card in the inventory costs a station, against the card's own time.
//  1. The inventory's calls for one card, made as the station makes them, through the one
//     recorder of the tool, on SQLite (WAL, synchronous FULL) on the build's disk: the
//     check before the card, the personalization's check with its holder, and its record
//     (which ends the holder's claim); the claim itself, taken while the card before it is
//     personalized, beside it; and a card with a key step (keygen, csr and import-cert
//     recorded too). Goal: at most 5 ms a card.
//  2. The card's own time: cards personalized by a station on the card lab at 200 ms a
//     card call (the audit line's ms, the card work alone). Goal: recording at most 1 % of it.
// Run: bench_inventory_cards [cards] (default 300); prints its figures beside their floors.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/cli/cliregistry.h"
#include "app/cli/holderqueue.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "bench/inventory/cardfeeder.h"
#include "bench/support/figures.h"
#include "inventory/inventory.h"
#include "operations/audit.h"
#include "operations/inventoryrecorder.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "token/csmartcardreaders.h"

namespace {

// A card's line as the station writes it.
CCardRecord lineOf(int n, const QString& operation, const QString& outcome)
{
    CCardRecord record;
    record.time = QDateTime::currentDateTimeUtc();
    record.operation = operation;
    record.reader = QStringLiteral("Bench Reader 1");
    record.serial = QStringLiteral("NKBENCH%1").arg(n, 9, 10, QLatin1Char('0'));
    record.card = QStringLiteral("Nordkey Lab Card");
    record.profile = QStringLiteral("Office.ppf");
    record.profileSha256 = QString(64, QLatin1Char('a'));
    record.outcome = outcome;
    record.message = QStringLiteral("Card was successfully personalized.");
    record.ms = 200;
    return record;
}

struct CCardCosts {
    CFigures card, claim, keyed;
};

// The recorder's calls for cards cards issued to as many holders, timed per card.
bool recordingCosts(const QString& folder, int cards, CCardCosts* out)
{
    CInventoryRecorder recorder(
        CInventoryLocation::fromUrl(QStringLiteral("sqlite://%1/cards.sqlite").arg(folder),
                                    CInventoryLocation::Source::Option));
    QString why;
    CInventoryError error;
    std::vector<CHolder> holders(size_t(2 * cards));
    QStringList ids;
    for (size_t n = 0; n < holders.size(); ++n) {
        holders[n].id = QStringLiteral("h%1").arg(n);
        holders[n].name = QStringLiteral("Holder %1").arg(n);
        ids << holders[n].id;
    }
    if (!recorder.open(&why) ||
        !recorder.store()->importHolders(holders, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "%s%s\n", qPrintable(why), qPrintable(error.message));
        return false;
    }
    CHolderQueue queue(*recorder.store(), ids, QStringLiteral("bench"), 900);
    std::vector<double> cardMs, claimMs, keyedMs;
    for (int n = 0; n < 2 * cards; ++n) {
        const bool keyed = n >= cards;
        QElapsedTimer clock;
        clock.start();
        CHolderClaim claim;
        if (queue.take(&claim, &error, nullptr, false) != CHolderQueue::ETake::Claimed) {
            std::fprintf(stderr, "no claim: %s\n", qPrintable(error.message));
            return false;
        }
        const double claimed = clock.nsecsElapsed() / 1e6;
        clock.restart();
        CIssueTo to;
        to.holderId = claim.holderId;
        to.claimId = claim.claimId;
        to.station = QStringLiteral("bench");
        if (keyed)
            to.completedBy = QStringLiteral("import-cert");
        const CCardRecord format =
            lineOf(n, QStringLiteral("format"), QStringLiteral("personalized"));
        CRecordFacts facts;
        facts.issue = &to;
        bool ok = recorder.ready(format.serial, nullptr, &why) &&
                  recorder.ready(format.serial, &to, &why) && recorder.record(format, facts, &why);
        if (keyed) {
            const CKeyPairFacts pair{QStringLiteral("%1").arg(n, 40, 16, QLatin1Char('0')),
                                     QStringLiteral("EC P-256")};
            CCertificateFacts certificate;
            certificate.keyId = pair.keyId;
            certificate.serial = QString::number(n, 16);
            certificate.sha256 = QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
            certificate.subject = QStringLiteral("CN=Holder %1").arg(n);
            certificate.issuer = QStringLiteral("CN=Bench CA");
            certificate.notBefore = QDateTime::currentDateTimeUtc();
            certificate.notAfter = certificate.notBefore.addDays(365);
            CRecordFacts keygen, csr, imported;
            keygen.issue = csr.issue = imported.issue = &to;
            keygen.keyPair = &pair;
            imported.certificate = &certificate;
            ok = ok &&
                 recorder.record(lineOf(n, QStringLiteral("keygen"), QStringLiteral("done")),
                                 keygen, &why) &&
                 recorder.record(lineOf(n, QStringLiteral("csr"), QStringLiteral("done")), csr,
                                 &why) &&
                 recorder.record(lineOf(n, QStringLiteral("import-cert"), QStringLiteral("done")),
                                 imported, &why);
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return false;
        }
        (keyed ? keyedMs : cardMs).push_back(ms);
        claimMs.push_back(claimed);
    }
    out->card = figures(cardMs);
    out->claim = figures(claimMs);
    out->keyed = figures(keyedMs);
    return true;
}

// The card work (the line's ms) of cards personalized by a station at latencyMs per call.
double cardMs(CLabFixture& lab, passwdDB& store, const CCliProfile& profile, int latencyMs)
{
    constexpr int kCards = 2;
    const QString reader = QStringLiteral("Bench Desk");
    if (!lab.plug(reader) || !lab.latency(reader, latencyMs))
        return -1;
    CCliRegistry& registry = cliRegistry();
    for (int waited = 0; registry.snapshot().empty() && waited < 10000; ++waited)
        QThread::msleep(1);
    CStation::Options options;
    options.profile = profile;
    options.count = kCards;
    CStation station(options, store);
    std::atomic<int> done{0};
    std::atomic<qint64> ms{0};
    station.onCardDone = [&](const CCardRecord& record) {
        ms += record.ms;
        ++done;
    };
    std::thread feeder([&] { feedCards(lab, registry, reader, kCards, done); });
    station.run();
    feeder.join();
    return station.personalized() == kCards ? double(ms) / kCards : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int cards = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    // The build's own disk, as a station's home would be: not a memory file system.
    QTemporaryDir folder(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/inventory-cards-XXXXXX"));
    CCardCosts costs;
    if (!folder.isValid() || !recordingCosts(folder.path(), cards, &costs))
        return 1;

    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    passwdDB store;
    CCliProfile profile;
    QString error;
    if (!store.writeProfile("desk.ppf", storedPinProfile("Desk")) ||
        !resolveProfile("desk.ppf", store, profile, &error) || !cliRegistry().moduleLoaded()) {
        std::fprintf(stderr, "the card lab could not be set up %s\n", qPrintable(error));
        return 1;
    }
    const double slowCard = cardMs(lab, store, profile, 200);
    if (slowCard <= 0)
        return 1;
    std::printf("Recording a card on SQLite, %d cards, ms per card (median / p95 / mean); floor "
                "5 ms\n",
                cards);
    std::printf("  the checks before the card and its record:  %.2f / %.2f / %.2f\n",
                costs.card.median, costs.card.p95, costs.card.mean);
    std::printf("  its holder's claim (taken while the card before it is made):  %.2f / %.2f / "
                "%.2f\n",
                costs.claim.median, costs.claim.p95, costs.claim.mean);
    std::printf("  a card with a key step (keygen, csr, import-cert too):  %.2f / %.2f / %.2f\n",
                costs.keyed.median, costs.keyed.p95, costs.keyed.mean);
    std::printf("A card's own time at 200 ms a card call: %.0f ms; the record's mean with its "
                "claim %.2f ms = %.3f %% of it (floor 1 %%)\n",
                slowCard, costs.card.mean + costs.claim.mean,
                100.0 * (costs.card.mean + costs.claim.mean) / slowCard);
    std::fflush(stdout);
    CCliRegistry& registry = cliRegistry();
    registry.readers()->mRunning = false;
    pthread_join(registry.readers()->mThread, nullptr);
    // The process ends without its destructors (the module stays loaded): its folders go now.
    folder.remove();
    home.remove();
    QDir(QFileInfo(lab.root()).path()).removeRecursively();
    ::_exit(0);
}
