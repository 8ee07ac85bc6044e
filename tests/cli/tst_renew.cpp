// Renewal in place through the real binary, loader and card lab: a key pair's certificate
// from the test's own OpenSSL CA renewed with a new key pair and the same names, the old
// key pair and certificate deleted only once the new certificate is on the card; a renewal
// that fails leaves the old ones and takes the new key pair away; a certificate not due is
// left alone; the station renews the due cards put in. The inventory holds both.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "profiles/passwddb.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"
#include "token/pkcs11.h"

namespace {

const QString kReader = "Renew Reader";
const QByteArray kUser = "Kz4321";
const char kSubject[] = "/CN=Ann Example/O=Nordkey";
const char kSan[] = "email:ann@corp.example,upn:ann@corp.example";

CLabFixture& lab() { return CLabFixture::instance(); }

CCliRun cli(const QStringList& arguments)
{
    return runCli(QStringLiteral(NK_CLI_BINARY), arguments, QByteArray(), 90000);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() &&
           f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// The card's objects as the lab keeps them: class and CKA_ID (hexadecimal), sorted.
QStringList objectsOn(const QString& reader)
{
    QStringList out;
    const auto card = lab().card(reader);
    for (const korlab::CardObject& o : card ? card->objects : std::vector<korlab::CardObject>()) {
        CK_OBJECT_CLASS cls = 0;
        const auto c = o.attrs.find(CKA_CLASS);
        if (c != o.attrs.end() && c->second.size() == sizeof cls)
            std::memcpy(&cls, c->second.data(), sizeof cls);
        const auto id = o.attrs.find(CKA_ID);
        const QByteArray idBytes =
            id == o.attrs.end() ? QByteArray()
                                : QByteArray(reinterpret_cast<const char*>(id->second.data()),
                                             int(id->second.size()));
        out << QStringLiteral("%1 %2")
                   .arg(qulonglong(cls))
                   .arg(QString::fromLatin1(idBytes.toHex()));
    }
    out.sort();
    return out;
}

// The audit log's lines of one operation, as "outcome" words in order.
QStringList outcomesOf(const QByteArray& log, const QString& operation)
{
    QStringList out;
    for (const QByteArray& bytes : log.split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(bytes).object();
        if (line.value("operation").toString() == operation)
            out << line.value("outcome").toString();
    }
    return out;
}

}  // namespace

class TestRenew : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString caKey, caCert, pinFile;
    QString cardId;  // the lab's card in the reader, kept while it is out

    QString path(const QString& name) const { return tmp.filePath(name); }
    QString inventory() const { return "sqlite://" + path("inventory.db"); }
    QString auditLog() const { return path("home/.kor/audit.log"); }
    // The test's CA as a sign command: the request's extensions kept, a fresh serial.
    QString caCommand(int days = 365) const
    {
        return QStringLiteral("openssl x509 -req -CA '%1' -CAkey '%2' -days %3 -copy_extensions "
                              "copy -set_serial 0x$(openssl rand -hex 8)")
            .arg(caCert, caKey)
            .arg(days);
    }
    QStringList on(const QString& command, const QStringList& args = {}) const
    {
        return QStringList{command, "--reader",    kReader,    "--pin-file",
                           pinFile, "--inventory", inventory()} +
               args;
    }

    // A key pair with a certificate of the CA valid for days, on the card; its id.
    QString issued(const QString& type, int days)
    {
        const QString csr = path("old.csr");
        QFile::remove(csr);
        const CCliRun made =
            cli(on("keygen", {"--key", type, "--label", "Login", "--subject", kSubject, "--san",
                              kSan, "--eku", "clientAuth,smartcardLogon", "--key-usage",
                              "digitalSignature", "--csr", csr}));
        // keygen prints the id alone on standard output.
        const QString id =
            QRegularExpression("^([0-9a-f]{40})\n$").match(QString::fromUtf8(made.out)).captured(1);
        if (made.status != 0 || id.isEmpty())
            return QString();
        const QString cert = path("old.crt");
        QFile::remove(cert);
        if (runOutsideTool("openssl", {"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey,
                                       "-days", QString::number(days), "-copy_extensions", "copy",
                                       "-set_serial", "0x0123456789abcdef", "-out", cert}) != 0)
            return QString();
        return cli(on("import-cert", {cert})).status == 0 ? id : QString();
    }

    QJsonObject shown(const QString& serial)
    {
        const CCliRun r = cli({"inventory", "show", serial, "--json", "--inventory", inventory()});
        return QJsonDocument::fromJson(r.out).object();
    }

    // The certificate of key pair id, exported and checked with openssl: verifies against
    // the CA; its text.
    QString verifiedText(const QString& id)
    {
        const QString cert = path("new.crt");
        QFile::remove(cert);
        if (cli({"export-cert", "--reader", kReader, "--id", id, "--out", cert}).status != 0)
            return QString();
        QByteArray out;
        if (runOutsideTool("openssl", {"verify", "-CAfile", caCert, cert}, &out) != 0)
            return QString();
        runOutsideTool("openssl", {"x509", "-in", cert, "-noout", "-text"}, &out);
        return QString::fromUtf8(out);
    }

private slots:
    void initTestCase()
    {
        lab();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(path("home")));
        qputenv("HOME", QFile::encodeName(path("home")));
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        caKey = path("ca.key");
        caCert = path("ca.pem");
        QVERIFY(makeTestCa(caKey, caCert, "Renew Test CA"));
        pinFile = path("NKRENEW1.pin");
        QVERIFY(writeFile(pinFile, "User PIN: " + kUser + "\n"));
    }
    void init()
    {
        lab().reset();
        QFile::remove(path("inventory.db"));
        QFile::remove(auditLog());
        QVERIFY(lab().plug(kReader));
        cardId = lab().insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin",
                                        kUser, "--serial", "NKRENEW1", "--label", "Desk"});
        QVERIFY(!cardId.isEmpty());
    }

    // The new key pair (same type unless --key) gets a certificate with the old one's names
    // that verifies; the old key pair and certificate are gone, the inventory has both.
    void renews_data()
    {
        QTest::addColumn<QString>("oldType");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("newType");
        QTest::addColumn<QString>("subject");
        QTest::newRow("same type") << "ec-p256" << QStringList() << "EC P-256"
                                   << "CN = Ann Example, O = Nordkey";
        QTest::newRow("due within days")
            << "ec-p256" << QStringList{"--days-before", "40"} << "EC P-256"
            << "CN = Ann Example, O = Nordkey";
        QTest::newRow("other type and subject")
            << "ec-p256" << QStringList{"--key", "rsa2048", "--subject", "/CN={serial}/O=Nordkey"}
            << "RSA 2048"
            << "CN = NKRENEW1, O = Nordkey";
    }
    void renews()
    {
        QFETCH(QString, oldType);
        QFETCH(QStringList, extra);
        QFETCH(QString, newType);
        QFETCH(QString, subject);
        const QString oldId = issued(oldType, 30);
        QVERIFY(!oldId.isEmpty());
        const CCliRun r = cli(on("renew", QStringList{"--sign-command", caCommand()} + extra));
        QVERIFY2(r.status == 0, r.err.constData());
        // The key pair made is said beside the result, which is on standard output.
        const QString newId = QRegularExpression("Key pair ([0-9a-f]{40}) \\(" + newType + "\\)")
                                  .match(QString::fromUtf8(r.err))
                                  .captured(1);
        QVERIFY2(!newId.isEmpty() && newId != oldId, r.err.constData());
        QVERIFY2(r.out.contains("of key pair " + newId.toLatin1()), r.out.constData());
        QVERIFY(r.out.contains("is renewed as certificate"));
        QVERIFY(!r.out.contains(kUser) && !r.err.contains(kUser));

        // Only the new key pair and its certificate are on the card.
        const QStringList objects = objectsOn(kReader);
        QCOMPARE(objects.filter(oldId).size(), 0);
        QCOMPARE(objects.filter(newId).size(), 3);
        QCOMPARE(objects.size(), 3);
        const QString text = verifiedText(newId);
        QVERIFY2(!text.isEmpty(), "the new certificate does not verify against the CA");
        QVERIFY2(text.contains("Subject: " + subject), qPrintable(text));
        QVERIFY(text.contains("email:ann@corp.example"));
        QVERIFY(text.contains("TLS Web Client Authentication"));
        QVERIFY(text.contains("Microsoft Smartcard Login"));
        QVERIFY(text.contains("Digital Signature"));

        // The inventory: the old key pair and certificate removed, the new ones held, and the
        // renewal's event; the audit log has its started line first.
        const QJsonObject record = shown("NKRENEW1");
        QStringList keys;
        for (const QJsonValue& k : record.value("keyPairs").toArray())
            keys << k.toObject().value("keyId").toString() + " " +
                        (k.toObject().value("removed").isNull() ? "held" : "removed");
        keys.sort();
        QStringList expected{oldId + " removed", newId + " held"};
        expected.sort();
        QCOMPARE(keys, expected);
        QStringList certificates;
        for (const QJsonValue& c : record.value("certificates").toArray())
            certificates << c.toObject().value("keyId").toString() + " " +
                                (c.toObject().value("removed").isNull() ? "held" : "removed");
        certificates.sort();
        QCOMPARE(certificates, expected);
        QStringList renewEvents;
        for (const QJsonValue& e : record.value("events").toArray())
            if (e.toObject().value("operation").toString() == "renew")
                renewEvents << e.toObject().value("outcome").toString() + " " +
                                   e.toObject().value("keyId").toString();
        QCOMPARE(renewEvents, QStringList{"done " + newId});
        QCOMPARE(outcomesOf(readAll(auditLog()), "renew"), QStringList({"started", "done"}));
    }

    // The old certificate, off the card, is superseded: revoked with --revoke-command (its
    // PEM on the command's input, reason superseded), else left pending revocation in the
    // inventory, and said.
    void oldCertificateSuperseded_data()
    {
        QTest::addColumn<bool>("command");
        QTest::addColumn<QString>("revocation");
        QTest::newRow("revoke command") << true << "revoked";
        QTest::newRow("none configured") << false << "pending";
    }
    void oldCertificateSuperseded()
    {
        QFETCH(bool, command);
        QFETCH(QString, revocation);
        const QString oldId = issued("ec-p256", 30);
        QVERIFY(!oldId.isEmpty());
        const QByteArray oldPem = readAll(path("old.crt"));
        const QString seen = path("revoked.txt");
        QFile::remove(seen);
        QStringList args{"--sign-command", caCommand()};
        if (command)
            args
                << "--revoke-command"
                << QString("{ echo \"$NK_REVOKE_REASON $NK_CERT_SERIAL\"; cat; } > '%1'").arg(seen);
        const CCliRun r = cli(on("renew", args));
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(r.err.contains("is pending revocation (superseded)"), !command);
        QString certSerial, state, reason;
        for (const QJsonValue& c : shown("NKRENEW1").value("certificates").toArray())
            if (c.toObject().value("keyId").toString() == oldId) {
                certSerial = c.toObject().value("serial").toString();
                state = c.toObject().value("revocation").toString();
                reason = c.toObject().value("revocationReason").toString();
            }
        QCOMPARE(state, revocation);
        QCOMPARE(reason, QString("superseded"));
        if (command) {
            const QByteArray given = readAll(seen);
            QVERIFY2(given.startsWith("superseded " + certSerial.toLatin1() + "\n"),
                     given.constData());
            QVERIFY(given.contains(oldPem.trimmed()));
        }
    }

    // A failure at any step leaves the old key pair and certificate as they were, takes the
    // new key pair away (when one was made) and says so, exit 1.
    void failureLeavesTheOld_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");  // a card call made to fail
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("state");
        QTest::newRow("sign command fails")
            << "cat > /dev/null; echo 'CA offline' >&2; exit 3" << QString()
            << "The sign command failed (status 3): CA offline"
            << "are as they were; the new key pair [0-9a-f]{40} was removed.";
        QTest::newRow("no certificate")
            << "cat > /dev/null; echo garbage" << QString()
            << "The sign command printed no certificate for the card's key."
            << "are as they were; the new key pair [0-9a-f]{40} was removed.";
        QTest::newRow("key generation refused")
            << caCommand() << "C_GenerateKeyPair" << QString() << "are as they were.$";
    }
    void failureLeavesTheOld()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(QString, state);
        const QString oldId = issued("ec-p256", 30);
        QVERIFY(!oldId.isEmpty());
        const QStringList before = objectsOn(kReader);
        if (!fault.isEmpty())
            QVERIFY(lab().fail(kReader, fault));
        const CCliRun r = cli(on("renew", {"--sign-command", command}));
        if (!fault.isEmpty())
            QVERIFY(lab().clearFault(kReader, fault));
        QCOMPARE(r.status, 1);
        const QString err = QString::fromUtf8(r.err).trimmed();
        QVERIFY2(err.contains(reason), qPrintable(err));
        QVERIFY2(err.contains(QRegularExpression("The old key pair " + oldId +
                                                 " and its certificate " + state)),
                 qPrintable(err));
        QCOMPARE(objectsOn(kReader), before);
        // The new key pair, made and removed, in the inventory as such; the old one held.
        const QJsonObject record = shown("NKRENEW1");
        for (const QJsonValue& k : record.value("keyPairs").toArray())
            QCOMPARE(k.toObject().value("removed").isNull(),
                     k.toObject().value("keyId").toString() == oldId);
        QCOMPARE(outcomesOf(readAll(auditLog()), "renew"), QStringList({"started", "failed"}));
    }

    // The new certificate written but the old key pair not deleted: both stay, and it is
    // said, exit 1.
    void oldKeyPairNotDeleted()
    {
        const QString oldId = issued("ec-p256", 30);
        QVERIFY(!oldId.isEmpty());
        QVERIFY(lab().fail(kReader, "C_DestroyObject"));
        const CCliRun r = cli(on("renew", {"--sign-command", caCommand()}));
        QVERIFY(lab().clearFault(kReader, "C_DestroyObject"));
        QCOMPARE(r.status, 1);
        const QString newId = QRegularExpression("Key pair ([0-9a-f]{40}) ")
                                  .match(QString::fromUtf8(r.err))
                                  .captured(1);
        QVERIFY2(!newId.isEmpty(), r.err.constData());
        QVERIFY2(r.err.contains("is on the card next to the key pair " + newId.toLatin1() +
                                ", but the old key pair " + oldId.toLatin1() +
                                " could not be deleted"),
                 r.err.constData());
        QCOMPARE(objectsOn(kReader).filter(newId).size(), 3);
        QCOMPARE(objectsOn(kReader).filter(oldId).size(), 3);
        QVERIFY(!verifiedText(newId).isEmpty());
        QCOMPARE(outcomesOf(readAll(auditLog()), "renew"), QStringList({"started", "failed"}));
    }

    // --days-before: a certificate beyond it is "not due", exit 0, the card unchanged.
    void notDue()
    {
        const QString oldId = issued("ec-p256", 30);
        QVERIFY(!oldId.isEmpty());
        const QStringList before = objectsOn(kReader);
        const CCliRun r = cli(on("renew", {"--sign-command", caCommand(), "--days-before", "10"}));
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.out.startsWith("not due"), r.out.constData());
        QVERIFY(r.out.contains(oldId.toLatin1()));
        QCOMPARE(objectsOn(kReader), before);
        QCOMPARE(outcomesOf(readAll(auditLog()), "renew"), QStringList());
        // With --json, the one object says so.
        const CCliRun json =
            cli(on("renew", {"--sign-command", caCommand(), "--days-before", "10", "--json"}));
        QCOMPARE(json.status, 0);
        const QJsonObject result = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(result.value("outcome").toString(), QString("not due"));
        QCOMPARE(result.value("keyId").toString(), oldId);
        QCOMPARE(objectsOn(kReader), before);
    }

    // Without --id, a card with two key pairs with certificates: --id asked for, both named.
    void severalAskForId()
    {
        const QString first = issued("ec-p256", 30);
        const QString second = issued("ec-p256", 30);
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
        const QStringList before = objectsOn(kReader);
        CCliRun r = cli(on("renew", {"--sign-command", caCommand()}));
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("give --id") && r.err.contains(first.toLatin1()) &&
                     r.err.contains(second.toLatin1()),
                 r.err.constData());
        QCOMPARE(objectsOn(kReader), before);
        r = cli(on("renew", {"--sign-command", caCommand(), "--id", second}));
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(objectsOn(kReader).filter(first).size(), 3);
        QCOMPARE(objectsOn(kReader).filter(second).size(), 0);
    }

    // The station renews a due card of the inventory put in, and leaves a card not due as it
    // is, saying so.
    void stationRenews_data()
    {
        QTest::addColumn<int>("daysBefore");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("due") << 40 << "renewed";
        QTest::newRow("not due") << 10 << "skipped";
    }
    void stationRenews()
    {
        QFETCH(int, daysBefore);
        QFETCH(QString, outcome);
        const QString oldId = issued("ec-p256", 30);
        QVERIFY(!oldId.isEmpty());
        const QStringList before = objectsOn(kReader);
        const QString profiles = lab().root() + "/etc/Velmora/ppf";
        QVERIFY(QDir().mkpath(profiles));
        passwdDB store;
        QVERIFY(store.writeProfile("Stored.ppf", storedPinProfile("Issued")));
        QDir(path("pins")).removeRecursively();
        QVERIFY(QDir().mkpath(path("pins")));
        QFile::setPermissions(path("pins"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFile::copy(pinFile, path("pins/NKRENEW1.pin")));
        QFile::remove(path("m.jsonl"));
        QVERIFY(lab().remove(kReader));
        const CCliRun r = runStation(
            QStringLiteral(NK_CLI_BINARY),
            {"--profile", "Stored.ppf", "--pins", path("pins"), "--manifest", path("m.jsonl"),
             "--inventory", inventory(), "--renew", "--days-before", QString::number(daysBefore),
             "--sign-command", caCommand()},
            1,
            [this] {
                lab().insert(kReader, {"--card", cardId});
            },
            90000);
        QVERIFY2(r.status == 0, r.err.constData());
        const QJsonObject line = QJsonDocument::fromJson(readAll(path("m.jsonl"))).object();
        QCOMPARE(line.value("outcome").toString(), outcome);
        if (outcome == "skipped") {
            QVERIFY2(r.out.contains("left as it is: not due"), r.out.constData());
            QCOMPARE(objectsOn(kReader), before);
            return;
        }
        QVERIFY(line.value("ms").toDouble() > 0);
        const QString newId = line.value("keyId").toString();
        QVERIFY(!newId.isEmpty() && newId != oldId);
        QCOMPARE(objectsOn(kReader).filter(oldId).size(), 0);
        QCOMPARE(objectsOn(kReader).filter(newId).size(), 3);
        QVERIFY2(!verifiedText(newId).isEmpty(), "the new certificate does not verify");
        QVERIFY(r.out.contains("1 renewed"));
    }
};

QTEST_GUILESS_MAIN(TestRenew)
#include "tst_renew.moc"
