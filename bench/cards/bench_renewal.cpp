// A renewal in place on a lab card whose calls take 20 ms each and whose key generation
// takes 2,000 ms: the whole renewal (new key pair, request, certificate written, old key
// pair deleted, with every audit line flushed and every step recorded in an SQLite
// inventory) against the sum of its card calls and the CA's answer, and what the tool adds
// beside them (the goal: at most 1%).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/support/benchca.h"
#include "bench/support/cardcalltimer.h"
#include "inventory/inventorylocation.h"
#include "operations/cardobjects.h"
#include "operations/inventoryrecorder.h"
#include "operations/renewal.h"
#include "tests/support/labfixture.h"
#include "token/cpkcs11.h"

namespace {

const QString kReader = "Bench Renew Reader";
const QByteArray kPin = "1234";
constexpr int kRounds = 5;
constexpr double kFloorPercent = 1.0;

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    CLabFixture& lab = CLabFixture::instance();
    lab.plug(kReader);
    lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", kPin, "--serial",
                         "NKBENCH1"});
    EVP_PKEY* ca = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!ca || lab.korsim({"latency", kReader, "20", "--keygen", "2000"}) != 0 ||
        !CCardCallTimer::install([] { return true; })) {
        std::fprintf(stderr, "the lab could not be set up\n");
        return 1;
    }
    CInventoryRecorder inventory(
        CInventoryLocation::resolve("sqlite://" + home.filePath("inventory.db")));
    QString error;
    if (!inventory.open(&error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
    const CK_SLOT_ID slot = lab.lab().findReader(kReader.toStdString())->slotId;
    long serial = 1;
    std::printf("20 ms a card call, 2,000 ms a key generation; %d renewals of an EC P-256 key "
                "pair each way\n",
                kRounds);
    // The tool's own cost with its records: the audit log alone, and beside it the SQLite
    // inventory (each step's record one transaction, synced to disk).
    for (const bool recorded : {true, false}) {
        CCardObjects objects(slot);
        objects.setAudit(kReader, "NKBENCH1", "Lab card");
        if (recorded)
            objects.setInventory(&inventory);
        if (objects.open(true) != CKR_OK || objects.login(&kPin) != CKR_OK)
            return 1;
        if (serial == 1) {
            // The key pair renewed first, with a certificate.
            CCardKeyPair pair;
            QByteArray pem;
            CCardObject written;
            if (!objects.generate(ECardKeyType::EcP256, "Bench", pair, &error) ||
                !objects.makeRequest(pair.id, "/CN=Bench/O=Nordkey", pem, &error) ||
                !objects.importCertificate(benchCertificate(pem, ca, serial++, 30), false, written,
                                           &error))
                return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        }
        std::vector<double> added;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer t;
            qint64 caNs = 0;
            const CRenewal::Certify certify = [&](CCardObjects& on, const QByteArray& id,
                                                  const QByteArray& request, CCardObject& written,
                                                  QString* why) {
                Q_UNUSED(id);
                QElapsedTimer answer;
                answer.start();
                const QByteArray cert = benchCertificate(request, ca, serial++, 30);
                caNs += answer.nsecsElapsed();
                return on.importCertificate(cert, false, written, why);
            };
            CCardCallTimer::reset();
            t.start();
            std::vector<CCardObject> all;
            CRenewal::CPlan plan;
            CRenewal::CResult result;
            if (objects.list(all) != CKR_OK || !CRenewal::choose(all, QByteArray(), plan, &error) ||
                !CRenewal::namesOf(plan.old, plan.subject, plan.extensions, nullptr, &error) ||
                !CRenewal::renew(objects, plan, certify, result, &error))
                return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
            const double wall = t.nsecsElapsed() / 1e6, calls = CCardCallTimer::ns() / 1e6,
                         answer = caNs / 1e6;
            const double own = wall - calls - answer;
            added.push_back(100.0 * own / (calls + answer));
            std::printf("renewal %d %9.1f ms  card calls %9.1f ms (%3d)  CA %5.1f ms  added "
                        "%6.1f ms = %5.2f%%\n",
                        round + 1, wall, calls, CCardCallTimer::calls(), answer, own, added.back());
        }
        std::sort(added.begin(), added.end());
        const double median = added[added.size() / 2];
        std::printf("%s: the tool's own cost, median %.2f%% beyond the card calls and the CA's "
                    "answer (floor %.2f%%): %s\n",
                    recorded ? "audit log and SQLite inventory" : "audit log alone", median,
                    kFloorPercent, median <= kFloorPercent ? "within" : "OVER");
    }
    EVP_PKEY_free(ca);
    return 0;
}
