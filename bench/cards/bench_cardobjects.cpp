// Key generation, request and import on a lab card whose calls take 20 ms each and whose
// key generation takes 2,000 ms: each step's time against the sum of the card calls it
// makes, and what it adds (the goal: at most 2% more than its card calls), with the calls
// it makes by name. The audit line each step writes, flushed to disk, is part of the step.
// Then the listing of a card with 50 objects: its calls per object against at most 2.2.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/support/benchca.h"
#include "bench/support/cardcalltimer.h"
#include "lab/callcount/callcounts.h"
#include "operations/cardobjects.h"
#include "tests/support/labfixture.h"
#include "token/cpkcs11.h"

namespace {

const QString kReader = "Bench Keys Reader";
const QByteArray kPin = "1234";

constexpr int kListedObjects = 50;
constexpr double kListGoalPerObject = 2.2;

void report(const char* step, qint64 wallNs)
{
    const double calls = CCardCallTimer::ns() / 1e6, wall = wallNs / 1e6;
    std::printf("%-28s %9.1f ms  card calls %9.1f ms (%3d)  added %6.1f ms = %5.2f%%\n", step, wall,
                calls, CCardCallTimer::calls(), wall - calls,
                calls > 0 ? 100.0 * (wall - calls) / calls : 0.0);
    std::printf("    %s\n", NkCallCounts::cardCallText(CCardCallTimer::byName()).c_str());
}

// A card with kListedObjects objects (EC key pairs made at no latency), listed at 20 ms a
// call: the calls per object against the goal.
bool listObjects(CLabFixture& lab, CK_SLOT_ID slot)
{
    lab.korsim({"latency", kReader, "0", "--keygen", "0"});
    CCardObjects objects(slot);
    if (objects.open(true) != CKR_OK || objects.login(&kPin) != CKR_OK)
        return false;
    std::vector<CCardObject> all;
    if (objects.list(all) != CKR_OK)
        return false;
    for (size_t n = all.size(); n < size_t(kListedObjects); n += 2) {
        CCardKeyPair key;
        if (!objects.generate(ECardKeyType::EcP256, "Listed", key, nullptr))
            return false;
    }
    lab.latency(kReader, 20);
    CCardCallTimer::reset();
    QElapsedTimer t;
    t.start();
    if (objects.list(all) != CKR_OK)
        return false;
    const qint64 ns = t.nsecsElapsed();
    std::printf("listing %zu objects %9.1f ms  card calls %9.1f ms (%3d): %.2f calls per object "
                "(goal: at most %.1f)\n",
                all.size(), ns / 1e6, CCardCallTimer::ns() / 1e6, CCardCallTimer::calls(),
                all.empty() ? 0.0 : double(CCardCallTimer::calls()) / all.size(),
                kListGoalPerObject);
    std::printf("    %s\n", NkCallCounts::cardCallText(CCardCallTimer::byName()).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    CLabFixture& lab = CLabFixture::instance();
    lab.plug(kReader);
    lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", kPin});
    if (lab.korsim({"latency", kReader, "20", "--keygen", "2000"}) != 0 ||
        !CCardCallTimer::install([] { return true; })) {
        std::fprintf(stderr, "the lab could not be set up\n");
        return 1;
    }
    korlab::Lab now = lab.lab();
    const CK_SLOT_ID slot = now.findReader(kReader.toStdString())->slotId;
    std::printf("20 ms a card call, 2,000 ms a key generation\n");
    for (ECardKeyType type : {ECardKeyType::EcP256, ECardKeyType::Rsa2048}) {
        CCardObjects objects(slot);
        objects.setAudit(kReader, "BENCH", "Lab card");
        if (objects.open(true) != CKR_OK || objects.login(&kPin) != CKR_OK)
            return 1;
        QElapsedTimer t;
        QString error;
        CCardKeyPair key;
        CCardCallTimer::reset();
        t.start();
        if (!objects.generate(type, "Bench", key, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        report(qPrintable("key generation " + cardKeyTypeName(type)), t.nsecsElapsed());
        QByteArray pem;
        CCardCallTimer::reset();
        t.restart();
        if (!objects.makeRequest(key.id, "/CN=Bench/O=Nordkey", pem, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        report(qPrintable("request " + cardKeyTypeName(type)), t.nsecsElapsed());
        // A throw-away CA for each certificate.
        EVP_PKEY* ca = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        const QByteArray cert = benchCertificate(pem, ca, 7, 1);
        EVP_PKEY_free(ca);
        CCardObject written;
        CCardCallTimer::reset();
        t.restart();
        if (!objects.importCertificate(cert, false, written, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        report(qPrintable("import " + cardKeyTypeName(type)), t.nsecsElapsed());
    }
    if (!listObjects(lab, slot)) {
        std::fprintf(stderr, "the card's objects could not be made or listed\n");
        return 1;
    }
    return 0;
}
