/*
 * Builds a small SQLite inventory of fixed holders and cards, with the times taken as whole-day
 * offsets from one moment. make opens the store and hands it to fill, which imports the holders,
 * then takes the cards one by one: it records the issue first and then any later event or change
 * of state. shared runs make once per process and returns the same location to each caller. A
 * failed store call ends the filling at once, and its message goes out through the error pointer,
 * which must not be null.
 */
#include "tests/support/sampleinventory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace SampleInventory {
namespace {

// Two hex digits stand for one byte, so digits = 16 keeps the first 8 bytes of the hash. The
// result depends on the text alone, so a serial gives the same ids in every run.
QString hexOf(const QString& text, QCryptographicHash::Algorithm algorithm, int digits)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), algorithm).toHex().left(digits));
}

CInventoryEvent eventAt(const QDateTime& time, const QString& operation, const QString& outcome)
{
    CInventoryEvent e;
    e.time = time;
    e.operation = operation;
    e.outcome = outcome;
    e.reader = QStringLiteral("Nordkey Reader 1");
    e.card = QStringLiteral("Nordkey Lab Card");
    e.user = QStringLiteral("admin");
    e.host = QStringLiteral("helpdesk-01");
    e.ms = 2400;
    return e;
}

// Days count back from now for the issue and forward for notAfter: 720 and -10 mean issued 720
// days ago with a certificate that ran out 10 days ago.
struct CSampleCard {
    const char* serial;
    const char* holder;  // empty: issued to nobody
    int issuedDaysAgo;
    int notAfterDays;   // from now; 0: no certificate
    int temporaryDays;  // above 0: a temporary card
    const char* keyType;
};

}  // namespace

CInventoryLocation locationOf(const QString& path)
{
    return CInventoryLocation::fromUrl(QStringLiteral("sqlite://") +
                                           QString::fromUtf8(QUrl::toPercentEncoding(path, "/")),
                                       CInventoryLocation::Source::Option);
}

bool fill(CInventory& store, const QDateTime& now, QString* error)
{
    CInventoryError failure;
    // Captures by reference, so it reads the message that the store call just before it left in
    // failure.
    const auto failed = [&] {
        *error = failure.message;
        return false;
    };
    // The size must match the rows of people, because the loop below runs to holders.size() and
    // indexes both.
    std::vector<CHolder> holders(5);
    const char* const people[][3] = {{"h1001", "Anna Berg", "anna.berg"},
                                     {"h1002", "Jonas Keller", "jonas.keller"},
                                     {"h1003", "Marie Lund", "marie.lund"},
                                     {"h1004", "Peter Nyström", "peter.nystrom"},
                                     {"h1005", "Sofia Albers", "sofia.albers"}};
    for (size_t i = 0; i < holders.size(); ++i) {
        holders[i].id = QString::fromUtf8(people[i][0]);
        holders[i].name = QString::fromUtf8(people[i][1]);
        const QString user = QString::fromUtf8(people[i][2]);
        holders[i].email = user + QStringLiteral("@example.org");
        holders[i].upn = user + QStringLiteral("@corp.example.org");
        holders[i].extra.insert("department", QStringLiteral("Helpdesk"));
    }
    int added = 0, replaced = 0;
    // Goes before the cards, which name their holders by these ids.
    if (!store.importHolders(holders, &added, &replaced, &failure))
        return failed();

    // In the order of their lives: a holder's card lost, retired or suspended before the
    // next one is issued to them.
    const CSampleCard cards[] = {
        {"NKDEMO0000000008", "h1002", 720, -10, 0, "RSA 2048"},
        {"NKDEMO0000000001", "h1001", 345, 20, 0, "EC P-256"},
        {"NKDEMO0000000003", "h1003", 300, 90, 0, "EC P-256"},
        {"NKDEMO0000000006", "h1004", 200, 300, 0, "EC P-384"},
        {"NKDEMO0000000002", "h1002", 165, 200, 0, "RSA 3072"},
        {"NKDEMO0000000004", "h1003", 14, 365, 0, "EC P-256"},
        {"NKDEMO0000000007", "", 60, 0, 0, ""},
        {"NKDEMO0000000009", "", 3, 0, 0, ""},
        {"NKDEMO0000000005", "h1004", 0, 0, 7, ""},
    };
    // The event brings only its time and the common fields; the new state and the reason are
    // passed separately.
    const auto mark = [&](const char* serial, ECardState to, int daysAgo, const char* reason) {
        CInventoryEvent e = eventAt(now.addDays(-daysAgo), QString(), QString());
        return store.mark(QString::fromLatin1(serial), to, QString::fromUtf8(reason), e, &failure);
    };
    for (const CSampleCard& c : cards) {
        const QString serial = QString::fromLatin1(c.serial);
        CIssue issue;
        issue.card.serial = serial;
        issue.card.model = QStringLiteral("Nordkey Lab Card");
        issue.holderId = QString::fromLatin1(c.holder);
        issue.temporaryDays = c.temporaryDays;
        issue.complete = serial != QLatin1String("NKDEMO0000000009");
        issue.event =
            eventAt(now.addDays(-c.issuedDaysAgo), QStringLiteral("format"),
                    issue.complete ? QStringLiteral("personalized") : QStringLiteral("failed"));
        issue.event.profile = QStringLiteral("Office.ppf");
        if (!issue.complete)
            issue.event.message = QStringLiteral("The key pair could not be generated.");
        // Negative values count too: they give an expired certificate. With 0 the card gets
        // neither key pair nor certificate.
        if (c.notAfterDays != 0) {
            // The key pair and the certificate carry the same id, which ties them together.
            const QString keyId = hexOf(serial, QCryptographicHash::Sha1, 16);
            issue.keyPairs.push_back({keyId, QString::fromLatin1(c.keyType)});
            CCertificateFacts certificate;
            certificate.keyId = keyId;
            certificate.serial = hexOf(serial, QCryptographicHash::Md5, 12).toUpper();
            certificate.sha256 = hexOf(serial, QCryptographicHash::Sha256, 64);
            const CHolder* holder = nullptr;
            for (const CHolder& h : holders)
                if (h.id == issue.holderId)
                    holder = &h;
            certificate.subject =
                QStringLiteral("CN=%1,O=Nordkey Lab").arg(holder ? holder->name : serial);
            certificate.issuer = QStringLiteral("CN=Nordkey Lab Issuing CA,O=Nordkey Lab");
            // Validity starts at the issue: for NKDEMO0000000001 it runs from 345 days ago to 20
            // days ahead, 365 days in all.
            certificate.notBefore = issue.event.time;
            certificate.notAfter = now.addDays(c.notAfterDays);
            issue.certificates.push_back(certificate);
        }
        if (!store.recordIssued(issue, &failure))
            return failed();
        CCardFacts facts;
        facts.serial = serial;
        facts.model = issue.card.model;
        // Stays true for cards that need no further step. The days below must be fewer than the
        // card's issuedDaysAgo and fit the holder's next card: NKDEMO0000000003 is lost 15 days
        // ago, and h1003 gets NKDEMO0000000004 14 days ago.
        bool ok = true;
        if (serial == QLatin1String("NKDEMO0000000008"))
            ok = mark(c.serial, ECardState::Retired, 400, "Replaced by a card with a longer key");
        else if (serial == QLatin1String("NKDEMO0000000003"))
            ok = store.recordEvent(facts, eventAt(now.addDays(-200), "label", "done"), &failure) &&
                 mark(c.serial, ECardState::Lost, 15, "Reported lost by its holder");
        else if (serial == QLatin1String("NKDEMO0000000006"))
            ok = mark(c.serial, ECardState::Suspended, 1, "Left at home; a temporary card given");
        else if (serial == QLatin1String("NKDEMO0000000007"))
            ok = store.recordWiped(facts, eventAt(now.addDays(-30), "wipe", "done"), &failure);
        if (!ok)
            return failed();
    }
    return true;
}

bool make(const QString& path, QString* error)
{
    CInventoryError failure;
    std::unique_ptr<CInventory> store = CInventory::open(locationOf(path), &failure);
    if (!store) {
        *error = failure.message;
        return false;
    }
    // The clock is read once, so all offsets share one base; in UTC no daylight-saving change
    // shifts them.
    return fill(*store, QDateTime::currentDateTimeUtc(), error);
}

CInventoryLocation shared()
{
    // Declared before location, whose initializer uses it. Qt replaces the XXXXXX with random
    // letters, so test processes running side by side get separate folders, and removes the folder
    // when the static is destroyed at exit.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nordkey-sample-XXXXXX"));
    // Initialized on the first call only, so a failure is kept as well: later calls return the
    // same invalid location without another try.
    static const CInventoryLocation location = [] {
        const QString path = folder.filePath(QStringLiteral("inventory.sqlite"));
        // Reported only when the folder is invalid, as make is then skipped; a failing make
        // overwrites it.
        QString why = QStringLiteral("no temporary folder");
        if (!folder.isValid() || !make(path, &why)) {
            CInventoryLocation invalid;
            invalid.problem = why;
            return invalid;
        }
        return locationOf(path);
    }();
    return location;
}

}  // namespace SampleInventory
