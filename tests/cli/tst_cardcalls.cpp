// The card calls of the real binary, counted by the call-counting module put where the tool
// loads the maker's module, over the lab module: a card's objects read with one template
// each, no call whose answer the tool already has (a key pair it just made, a mechanism it
// just asked for, a signature's length), and a station making no more calls per card than
// format. Call counts do not depend on the machine's speed.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lab/callcount/callcounts.h"
#include "lab/korlab/korstate.h"
#include "profiles/passwddb.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"
#include "token/pkcs11.h"

namespace {

const QString kReader = "Calls Reader";
const QByteArray kUser = "Abcd1234";  // the stored profile's user PIN

CLabFixture& lab() { return CLabFixture::instance(); }

using Counts = std::map<std::string, unsigned long long>;

CCliRun cli(const QStringList& arguments)
{
    return runCli(QStringLiteral(NK_CLI_BINARY), arguments);
}

unsigned long long count(const Counts& counts, const char* name)
{
    const auto found = counts.find(name);
    return found == counts.end() ? 0 : found->second;
}

QByteArray text(const Counts& counts) { return NkCallCounts::cardCallText(counts).c_str(); }

}  // namespace

class TestCardCalls : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString countsFile, pinFile;

    // The calls of one run of the binary (what run starts), counted from an empty count.
    Counts counted(const std::function<CCliRun()>& run, CCliRun* result = nullptr)
    {
        Counts counts;
        if (!NkCallCounts::reset(countsFile.toStdString()))
            return counts;
        const CCliRun done = run();
        if (result)
            *result = done;
        NkCallCounts::read(countsFile.toStdString(), counts);
        return counts;
    }
    Counts counted(const QStringList& arguments, CCliRun* result = nullptr)
    {
        return counted([&] { return cli(arguments); }, result);
    }

    QStringList on(const QString& command, const QStringList& extra = {}) const
    {
        return QStringList{command, "--reader", kReader} + extra;
    }

    // pairs key pairs on the card: one made by keygen, the others its copies under ids and
    // labels of their own, written into the lab's state (keygen's processes would take
    // minutes in a sanitized build).
    bool makeKeyPairs(int pairs)
    {
        if (pairs == 0)
            return true;
        if (cli(on("keygen", {"--key", "ec-p256", "--label", "Key 0", "--pin-file", pinFile}))
                .status != 0)
            return false;
        std::string err;
        return korlab::Store(lab().labDir().toStdString())
            .update(
                [&](korlab::Lab& state) {
                    korlab::Reader* reader = state.findReader(kReader.toStdString());
                    korlab::Card* card = reader ? state.cardIn(*reader) : nullptr;
                    if (!card || card->objects.size() < 2)
                        return false;
                    const std::vector<korlab::CardObject> made(card->objects.end() - 2,
                                                               card->objects.end());
                    for (int i = 1; i < pairs; ++i)
                        for (korlab::CardObject copy : made) {
                            copy.handle = card->nextObject++;
                            copy.attrs[CKA_ID].push_back(uint8_t(i));
                            const std::string label = "Key " + std::to_string(i);
                            copy.attrs[CKA_LABEL].assign(label.begin(), label.end());
                            if (!card->addObject(copy))
                                return false;
                        }
                    return true;
                },
                &err);
    }

    // A key pair with its certificate from a CA of the test's own: three objects.
    bool makeCertifiedPair()
    {
        const QString csr = tmp.filePath("pair.csr"), cert = tmp.filePath("pair.pem");
        QFile::remove(csr);
        QFile::remove(cert);
        if (!makeTestCa(tmp.filePath("ca.key"), tmp.filePath("ca.pem"), "Calls CA") ||
            cli(on("keygen", {"--key", "rsa2048", "--label", "Certified", "--pin-file", pinFile,
                              "--subject", "/CN=Certified", "--csr", csr}))
                    .status != 0 ||
            runOutsideTool("openssl", {"x509", "-req", "-in", csr, "-CA", tmp.filePath("ca.pem"),
                                       "-CAkey", tmp.filePath("ca.key"), "-CAcreateserial", "-days",
                                       "2", "-out", cert}) != 0)
            return false;
        return cli(on("import-cert", {"--pin-file", pinFile, cert})).status == 0;
    }

private slots:
    void initTestCase()
    {
        lab();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(tmp.filePath("home")));
        qputenv("HOME", tmp.filePath("home").toUtf8());
        // The counting module in the maker's module's place, the lab module behind it.
        countsFile = tmp.filePath("counts");
        qputenv("NK_CALLCOUNT_FILE", countsFile.toUtf8());
        qputenv("NK_CALLCOUNT_MODULE", CLabFixture::builtModule().toUtf8());
        QFile::remove(lab().modulePath());
        QVERIFY(QFile::link(QStringLiteral(NK_CALLCOUNT_SHIM), lab().modulePath()));
        pinFile = tmp.filePath("user.pin");
        QFile pins(pinFile);
        QVERIFY(pins.open(QIODevice::WriteOnly));
        pins.write("User PIN: " + kUser + "\n");
        pins.close();
        QFile::setPermissions(pinFile, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
        passwdDB store;
        QVERIFY(store.writeProfile("Calls.ppf", storedPinProfile("Calls")));
    }

    void init()
    {
        lab().reset();
        QVERIFY(lab().plug(kReader));
    }

    void countsTheCallsMade()
    {
        // The module between tool and lab counts what reaches the lab, and nothing else.
        QVERIFY(!lab().insert(kReader).isEmpty());
        CCliRun run;
        const Counts counts = counted({"readers"}, &run);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(kReader.toUtf8()), run.out.constData());
        // The card's information read: control code 65 and the token information.
        QCOMPARE(NkCallCounts::cardCalls(counts), 2ULL);
        QCOMPARE(count(counts, "C_Control"), 1ULL);
        QCOMPARE(count(counts, "C_GetTokenInfo"), 1ULL);
        QVERIFY(count(counts, "C_GetSlotList") >= 1);
    }

    // Each object: its class, key type and the lengths of the rest in one call, the values
    // it needs in another; one search for all of them.
    void objectListing_data()
    {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<bool>("certified");
        QTest::addColumn<bool>("login");
        QTest::addColumn<int>("listed");
        QTest::newRow("no objects") << 0 << false << true << 0;
        QTest::newRow("5 key pairs") << 5 << false << true << 10;
        QTest::newRow("25 key pairs, public objects only") << 25 << false << false << 25;
        QTest::newRow("25 key pairs") << 25 << false << true << 50;
        QTest::newRow("24 key pairs and one with its certificate") << 24 << true << true << 51;
    }
    void objectListing()
    {
        QFETCH(int, pairs);
        QFETCH(bool, certified);
        QFETCH(bool, login);
        QFETCH(int, listed);
        QVERIFY(!lab()
                     .insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin",
                                       QString::fromLatin1(kUser)})
                     .isEmpty());
        QVERIFY(makeKeyPairs(pairs));
        if (certified && !haveOutsideTool("openssl"))
            QSKIP("openssl is needed for the certificate (scripts/setup)");
        if (certified)
            QVERIFY(makeCertifiedPair());

        CCliRun run;
        const Counts counts =
            counted(on("objects", login ? QStringList{"--json", "--login", "--pin-file", pinFile}
                                        : QStringList{"--json"}),
                    &run);
        QVERIFY2(run.status == 0, run.err.constData());
        const QJsonArray objects = QJsonDocument::fromJson(run.out).object()["objects"].toArray();
        QCOMPARE(objects.size(), listed);
        QVERIFY2(count(counts, "C_GetAttributeValue") == 2ULL * unsigned(listed), text(counts));
        QVERIFY2(count(counts, "C_FindObjectsInit") == 1 && count(counts, "C_FindObjects") == 1 &&
                     count(counts, "C_FindObjectsFinal") == 1,
                 text(counts));
        if (listed >= 50)
            QVERIFY2(NkCallCounts::cardCalls(counts) <= 2.2 * listed, text(counts));
    }

    // A key pair and its request: the card is asked nothing it has answered already.
    void keygen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("request");
        QTest::newRow("ec-p256") << "ec-p256" << false;
        QTest::newRow("ec-p256 with a request") << "ec-p256" << true;
        QTest::newRow("ec-p384 with a request") << "ec-p384" << true;
        QTest::newRow("rsa2048 with a request") << "rsa2048" << true;
    }
    void keygen()
    {
        QFETCH(QString, key);
        QFETCH(bool, request);
        QVERIFY(!lab()
                     .insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin",
                                       QString::fromLatin1(kUser)})
                     .isEmpty());
        // Objects already on the card are no business of a new key pair's.
        QVERIFY(makeKeyPairs(2));
        const QString csr = tmp.filePath(key + ".csr");
        QFile::remove(csr);
        QStringList arguments{"--key", key, "--label", "Counted", "--pin-file", pinFile};
        if (request)
            arguments << "--subject"
                      << "/CN=Counted"
                      << "--csr" << csr;
        CCliRun run;
        const Counts counts = counted(on("keygen", arguments), &run);
        QVERIFY2(run.status == 0, run.err.constData());
        if (request && haveOutsideTool("openssl"))
            QCOMPARE(runOutsideTool("openssl", {"req", "-verify", "-noout", "-in", csr}), 0);
        // The public key once (its modulus or point; its type, curve and exponent were
        // given), each mechanism once, no search, one signature.
        QVERIFY2(count(counts, "C_GetAttributeValue") == 1, text(counts));
        QVERIFY2(count(counts, "C_GetMechanismInfo") == 2, text(counts));
        QVERIFY2(NkCallCounts::sum(counts, "C_Find") == 0, text(counts));
        QVERIFY2(count(counts, "C_Sign") == (request ? 1ULL : 0ULL), text(counts));
        QVERIFY2(count(counts, "C_GenerateKeyPair") == 1 &&
                     count(counts, "C_SetAttributeValue") == 2,
                 text(counts));
    }

    // A station's card makes the calls format makes of the same card; with a key pair, the
    // key's steps add no read of the card's information and no search.
    void stationAsFormat_data()
    {
        QTest::addColumn<bool>("key");
        QTest::newRow("blank card") << false;
        QTest::newRow("blank card with a key pair and its certificate") << true;
    }
    void stationAsFormat()
    {
        QFETCH(bool, key);
        if (key && !haveOutsideTool("openssl"))
            QSKIP("openssl is needed for the sign command (scripts/setup)");
        QVERIFY(!lab().insert(kReader).isEmpty());
        CCliRun run;
        const Counts format = counted(on("format", {"--profile", "Calls.ppf"}), &run);
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY(lab().remove(kReader));

        QStringList arguments{"--profile", "Calls.ppf"};
        if (key) {
            QVERIFY(makeTestCa(tmp.filePath("sca.key"), tmp.filePath("sca.pem"), "Station CA"));
            arguments << "--key"
                      << "ec-p256"
                      << "--subject"
                      << "CN={serial}"
                      << "--sign-command"
                      << QStringLiteral("openssl x509 -req -CA '%1' -CAkey '%2' -days 2 "
                                        "-set_serial 7 2>/dev/null")
                             .arg(tmp.filePath("sca.pem"), tmp.filePath("sca.key"));
        }
        const Counts station = counted(
            [&] {
                return runStation(QStringLiteral(NK_CLI_BINARY), arguments, 1,
                                  [] { QVERIFY(!lab().insert(kReader).isEmpty()); });
            },
            &run);
        QVERIFY2(run.status == 0, (run.out + run.err).constData());
        QVERIFY2(run.out.contains("personalized"), run.out.constData());
        const QByteArray both = "format: " + text(format) + "; station: " + text(station);
        QVERIFY2(count(station, "C_GetTokenInfo") == count(format, "C_GetTokenInfo") &&
                     count(station, "C_Control") == count(format, "C_Control"),
                 both.constData());
        if (!key) {
            QVERIFY2(NkCallCounts::cardCalls(station) == NkCallCounts::cardCalls(format),
                     both.constData());
            return;
        }
        QVERIFY2(NkCallCounts::sum(station, "C_Find") == 0, both.constData());
        QVERIFY2(count(station, "C_GetAttributeValue") == 1, both.constData());
        QVERIFY2(count(station, "C_Sign") == 1 && count(station, "C_CreateObject") == 1,
                 both.constData());
    }
};

QTEST_GUILESS_MAIN(TestCardCalls)
#include "tst_cardcalls.moc"
