// What the inventory costs a card.
//  1. SQLite (WAL, synchronous FULL) on the build's disk, no latency: one card recorded
//     with its key pair, certificate and event, in one write (a station's card) and in
//     three (format, then keygen and import-cert); goal at most 5 ms a card, and at most
//     1 % of a card's 200 ms card calls (2 ms).
//  2. PostgreSQL (a server of the benchmark's own, fsync on), N processes at once
//     claiming holders and recording a card for each: cards per minute at 1, 2, 4, 8; with
//     no card time (the inventory alone), and with 20 ms a card (a lab card at no
//     latency), against 8 stations without an inventory (8 x 60000 / 20 cards a minute);
//     goal within 10 %.
// Run: bench_inventory [cards] (default 300); prints its figures beside their floors.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/figures.h"
#include "inventory/inventory.h"
#include "tests/support/pgserver.h"

namespace {

CInventoryLocation at(const QString& url)
{
    return CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option);
}

// The facts of one formatted card. The serial and the holder differ from card to card, the rest is
// the same for all. The number is padded to nine decimal digits: n = 7 gives NKBENCH000000007.
CIssue cardNumber(int n, const QString& holder)
{
    CIssue issue;
    issue.card.serial = QStringLiteral("NKBENCH%1").arg(n, 9, 10, QLatin1Char('0'));
    issue.card.model = QStringLiteral("Nordkey Lab Card");
    issue.holderId = holder;
    issue.event.operation = QStringLiteral("format");
    issue.event.outcome = QStringLiteral("personalized");
    issue.event.reader = QStringLiteral("Bench Reader 1");
    issue.event.card = issue.card.model;
    issue.event.profile = QStringLiteral("Office.ppf");
    issue.event.profileSha256 = QString(64, QLatin1Char('a'));
    issue.event.message = QStringLiteral("Card was successfully personalized.");
    issue.event.ms = 200;
    issue.event.setLocalIdentity();
    return issue;
}

// The id is n in lower-case hex, padded to 40 digits: n = 255 gives 38 zeros and ff. The same n
// gives the same id again, which certificateOf relies on.
CKeyPairFacts keyOf(int n)
{
    return {QStringLiteral("%1").arg(n, 40, 16, QLatin1Char('0')), "EC P-256"};
}

// The certificate names the key pair that keyOf makes for the same n, so the two belong together
// in the store. Serial and hash come from n too: n = 255 gives serial FF and a hash of 62 zeros
// and ff.
CCertificateFacts certificateOf(int n)
{
    CCertificateFacts c;
    c.keyId = keyOf(n).keyId;
    c.serial = QString::number(n, 16).toUpper();
    c.sha256 = QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
    c.subject = QStringLiteral("CN=Holder %1,O=Bench").arg(n);
    c.issuer = QStringLiteral("CN=Bench CA");
    c.notBefore = QDateTime::currentDateTimeUtc();
    c.notAfter = c.notBefore.addDays(365);
    return c;
}

// Times each card's records and leaves the summary in out, which is written only when every card
// was recorded. A failure prints the store's message and returns false.
bool sqliteCards(const QString& folder, int cards, bool oneWrite, CFigures* out)
{
    CInventoryError error;
    // The flag becomes 1 or 0 in the file name, so bench-1.sqlite and bench-0.sqlite keep the two
    // ways apart: both use the same serials and holder ids, and the second must not meet the first
    // one's rows.
    const QString url = QStringLiteral("sqlite://%1/bench-%2.sqlite").arg(folder).arg(oneWrite);
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    std::vector<CHolder> holders;
    for (int n = 0; n < cards; ++n) {
        CHolder h;
        h.id = QStringLiteral("h%1").arg(n);
        h.name = QStringLiteral("Holder %1").arg(n);
        holders.push_back(h);
    }
    // One holder per card is imported before any clock starts, so the import is not part of the
    // figures.
    if (!store || !store->importHolders(holders, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message));
        return false;
    }
    std::vector<double> ms;
    for (int n = 0; n < cards; ++n) {
        CIssue issue = cardNumber(n, holders[size_t(n)].id);
        QElapsedTimer clock;
        // The clock starts after the card's own facts are made. The key pair and certificate facts
        // are built inside the timed span, in both ways alike.
        clock.start();
        bool ok = true;
        if (oneWrite) {
            issue.keyPairs.push_back(keyOf(n));
            issue.certificates.push_back(certificateOf(n));
            ok = store->recordIssued(issue, &error);
        } else {
            // Both events are copies of the format event with another operation name, so reader,
            // profile and outcome stay as they were. The three writes run in order, and the first
            // failure skips the rest.
            CInventoryEvent keygen = issue.event, importCert = issue.event;
            keygen.operation = QStringLiteral("keygen");
            importCert.operation = QStringLiteral("import-cert");
            ok = store->recordIssued(issue, &error) &&
                 store->recordKeyPair(issue.card, keyOf(n), keygen, &error) &&
                 store->recordCertificate(issue.card, certificateOf(n), importCert, &error);
        }
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return false;
        }
    }
    *out = figures(ms);
    return true;
}

// N claimer processes against one database of holders; cards per minute.
bool postgresClaims(CPgServer& server, int processes, int holderCount, int cardMs,
                    double* perMinute)
{
    QString why;
    // Counts across calls, so every measurement gets a fresh database (claims1, claims2 and so on)
    // in which no holder has been claimed by an earlier run.
    static int databases = 0;
    const QString database = QStringLiteral("claims%1").arg(++databases);
    if (!server.createDatabase(database, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return false;
    }
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(server.url(database)), &error);
    std::vector<CHolder> holders;
    QStringList ids;
    for (int n = 0; n < holderCount; ++n) {
        CHolder h;
        h.id = QStringLiteral("p%1").arg(n, 5, 10, QLatin1Char('0'));
        holders.push_back(h);
        ids << h.id;
    }
    if (!store || !store->importHolders(holders, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message));
        return false;
    }
    // A moment 1.5 seconds ahead, handed to every claimer so that processes launched one after
    // another can begin together. The rate is counted from it too, so a launch that takes longer
    // than this lowers the figure.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
    std::vector<std::unique_ptr<QProcess>> claimers;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NK_CLAIMER_CARD_MS"), QString::number(cardMs));
    for (int p = 0; p < processes; ++p) {
        claimers.emplace_back(new QProcess);
        claimers.back()->setProcessEnvironment(environment);
        // Every claimer gets the whole list of holders, not a share of it: they compete for the
        // same rows, which is the contention being measured. Only the name (b0, b1, ...) differs.
        claimers.back()->start(QStringLiteral(NK_CLAIMER),
                               QStringList{server.url(database), QStringLiteral("b%1").arg(p),
                                           QString::number(start)} +
                                   ids);
    }
    int claimed = 0;
    for (auto& claimer : claimers) {
        // Waiting in launch order is enough, as the time is read after the last one has ended.
        // Each wait is limited to five minutes. On an early return the QProcess destructors kill
        // the claimers still running.
        if (!claimer->waitForFinished(300000) || claimer->exitCode() != 0) {
            std::fprintf(stderr, "a claimer failed: %s\n",
                         claimer->readAllStandardError().constData());
            return false;
        }
        claimed += claimer->readAllStandardOutput().count("claimed ");
    }
    // Runs from the common start to the exit of the last claimer. 300 cards in 6 seconds give 3000
    // a minute.
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - start) / 1000.0;
    // One card per holder is the condition for a figure: a higher total means a holder was claimed
    // twice, a lower one that some were left over.
    if (claimed != holderCount) {
        std::fprintf(stderr, "%d cards for %d holders\n", claimed, holderCount);
        return false;
    }
    *perMinute = claimed / seconds * 60.0;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least 10 cards; an argument that is not a number reads as 0 and so gives 10 as well.
    const int cards = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    // The build's own disk, as a station's home would be: not a memory file system.
    QTemporaryDir folder(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/inventory-XXXXXX"));
    if (!folder.isValid())
        return 1;
    CFigures one, three;
    if (!sqliteCards(folder.path(), cards, true, &one) ||
        !sqliteCards(folder.path(), cards, false, &three))
        return 1;
    std::printf("SQLite, %d cards, ms per card (median / p95 / mean); floor 5 ms, 1 %% of a "
                "200 ms card 2 ms\n",
                cards);
    std::printf("  card, key pair, certificate, event in one write:  %.2f / %.2f / %.2f\n",
                one.median, one.p95, one.mean);
    std::printf("  the same in three writes (format, keygen, import-cert): %.2f / %.2f / %.2f\n",
                three.median, three.p95, three.mean);

    CPgServer server;
    QString why;
    // The second argument is true when NK_BENCH_NOFSYNC is unset or empty, and false once it holds
    // a value.
    if (!server.start(&why, qEnvironmentVariableIsEmpty("NK_BENCH_NOFSYNC"))) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::printf("PostgreSQL (fsync on), %d holders claimed and issued by N processes at once\n",
                cards);
    // Set in the pass with one process, which therefore has to stay first in the list: the later
    // passes divide by it.
    double single = 0;
    for (int processes : {1, 2, 4, 8}) {
        double perMinute = 0;
        if (!postgresClaims(server, processes, cards, 0, &perMinute))
            return 1;
        if (processes == 1)
            single = perMinute;
        // The time a card is per process, not per server: 4 processes at 12000 cards a minute make
        // 3000 each, which is 20 ms a card.
        std::printf("  %d processes, no card time: %.0f cards per minute (%.2f ms a card each), "
                    "%.1f x one\n",
                    processes, perMinute, 60000.0 / (perMinute / processes), perMinute / single);
    }
    constexpr int kCardMs = 20;
    double perMinute = 0;
    if (!postgresClaims(server, 8, cards, kCardMs, &perMinute))
        return 1;
    // Calculated, not measured: 8 x 60000 / 20 = 24000 cards a minute, with nothing but card time.
    // A measured 21600 would be 10 % fewer, just at the goal.
    const double without = 8 * 60000.0 / kCardMs;
    std::printf("  8 processes, %d ms a card: %.0f cards per minute; without an inventory %.0f; "
                "%.1f %% fewer (goal at most 10 %%)\n",
                kCardMs, perMinute, without, 100.0 * (1.0 - perMinute / without));
    return 0;
}
