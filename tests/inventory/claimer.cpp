// A station's share of the holders, as one process: opens the inventory, waits for a
// common moment, then claims holder after holder and records a card issued to each,
// until every holder holds an active card. One line per card on standard output:
//   claimed HOLDER SERIAL
// Used by the inventory tests (two at once) and benchmark (N at once).
//   inventory_claimer URL NAME START_MS HOLDER...     START_MS: epoch milliseconds
// NK_CLAIMER_CARD_MS: the card's own time, waited between the claim and the record, as
// a station personalizes the card meanwhile (none when unset).
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "inventory/inventory.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: inventory_claimer URL NAME START_MS HOLDER...\n");
        return 2;
    }
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(
        CInventoryLocation::fromUrl(args.at(1), CInventoryLocation::Source::Option), &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message));
        return 1;
    }
    const QString name = args.at(2);
    const qint64 start = args.at(3).toLongLong();
    const QStringList holders = args.mid(4);
    const int cardMs = qEnvironmentVariableIntValue("NK_CLAIMER_CARD_MS");
    std::fprintf(stdout, "ready\n");
    std::fflush(stdout);
    while (QDateTime::currentMSecsSinceEpoch() < start)
        QThread::usleep(200);

    QElapsedTimer busyFor;
    busyFor.start();
    for (int n = 1;; ++n) {
        CHolderClaim claim;
        const CInventory::EClaim result =
            store->claimNextHolder(holders, name, 300, &claim, &error);
        if (result == CInventory::EClaim::AllIssued)
            return 0;
        if (result == CInventory::EClaim::Failed) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return 1;
        }
        if (result == CInventory::EClaim::AllBusy) {
            // The others' cards are on their way; bounded, should one of them hang.
            if (busyFor.hasExpired(60000)) {
                std::fprintf(stderr, "holders claimed by others for 60 s\n");
                return 1;
            }
            QThread::msleep(5);
            continue;
        }
        if (cardMs > 0)
            QThread::msleep(unsigned(cardMs));
        CIssue issue;
        issue.card.serial = QStringLiteral("%1-%2").arg(name).arg(n);
        issue.card.model = QStringLiteral("Claimer Card");
        issue.holderId = claim.holderId;
        issue.claimId = claim.claimId;
        issue.event.operation = QStringLiteral("format");
        issue.event.outcome = QStringLiteral("personalized");
        issue.event.station = name;
        issue.event.setLocalIdentity();
        if (!store->recordIssued(issue, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return 1;
        }
        std::fprintf(stdout, "claimed %s %s\n", qPrintable(claim.holderId),
                     qPrintable(issue.card.serial));
        std::fflush(stdout);
        busyFor.restart();
    }
}
