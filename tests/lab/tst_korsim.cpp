// korsim's command line, its state file, and the lab's admin-card library.
#include <dlfcn.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "lab/korlab/korcrypto.h"
#include "tests/support/labfixture.h"
#include "token/koradminapi.h"

class TestKorsim : public QObject {
    Q_OBJECT
    CLabFixture* lab = nullptr;

    QJsonObject show(const QString& reader)
    {
        QString out;
        if (lab->korsim({"show", reader, "--json"}, &out) != 0)
            return {};
        return QJsonDocument::fromJson(out.toUtf8())["readers"][0].toObject();
    }

private slots:
    void initTestCase() { lab = &CLabFixture::instance(); }
    void init() { lab->reset(); }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList() << "usage";
        QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command";
        QTest::newRow("plug without name") << QStringList{"plug"} << "usage: korsim plug";
        QTest::newRow("plug twice") << QStringList{"plug", "R"} << "plugged already";
        QTest::newRow("trailing blank") << QStringList{"plug", "X "} << "blank";
        QTest::newRow("name too long") << QStringList{"plug", QString(65, 'x')} << "64";
        QTest::newRow("unplug unknown") << QStringList{"unplug", "Nope"} << "no reader";
        QTest::newRow("insert unknown reader") << QStringList{"insert", "Nope"} << "no reader";
        QTest::newRow("unknown option")
            << QStringList{"insert", "R", "--colour", "red"} << "unknown option";
        QTest::newRow("option without value")
            << QStringList{"insert", "R", "--label"} << "needs a value";
        QTest::newRow("label too long")
            << QStringList{"insert", "R", "--label", QString(33, 'l')} << "32";
        QTest::newRow("firmware") << QStringList{"insert", "R", "--firmware", "2"} << "MAJ.MIN";
        QTest::newRow("memory") << QStringList{"insert", "R", "--free-memory", "-5"}
                                << "whole number";
        QTest::newRow("free above total")
            << QStringList{"insert", "R", "--free-memory", "9", "--total-memory", "8"} << "exceeds";
        QTest::newRow("PIN without personalized")
            << QStringList{"insert", "R", "--so-pin", "1"} << "need --personalized";
        QTest::newRow("personalized without admin")
            << QStringList{"insert", "R", "--personalized"} << "needs --so-pin";
        QTest::newRow("both credentials")
            << QStringList{"insert", "R",           "--personalized",  "--so-pin",
                           "1",      "--admin-key", "0011223344556677"}
            << "not both";
        QTest::newRow("odd key") << QStringList{"insert", "R", "--personalized", "--admin-key",
                                                "0011"}
                                 << "hexadecimal digits";
        QTest::newRow("user PIN breaks rules")
            << QStringList{"insert", "R", "--personalized", "--so-pin", "1", "--user-pin", "12"}
            << "rule";
        QTest::newRow("remove from empty reader") << QStringList{"remove", "R"} << "holds no card";
        QTest::newRow("swap in empty reader") << QStringList{"swap", "R"} << "holds no card";
        QTest::newRow("response, bad digits")
            << QStringList{"response", "R", "0011"} << "16 hexadecimal";
        QTest::newRow("fail unknown call")
            << QStringList{"fail", "R", "C_Nothing"} << "unknown call";
        QTest::newRow("fail code on C_Login")
            << QStringList{"fail", "R", "C_Login:3"} << "control code";
        QTest::newRow("fail bad rv")
            << QStringList{"fail", "R", "C_Login", "--rv", "xyz"} << "hexadecimal";
        QTest::newRow("fail zero times")
            << QStringList{"fail", "R", "C_Login", "--times", "0"} << "at least 1";
        QTest::newRow("latency not a number")
            << QStringList{"latency", "R", "soon"} << "whole number";
        QTest::newRow("verify who") << QStringList{"verify", "R", "admin", "1"} << "user or so";
        QTest::newRow("reset with argument") << QStringList{"reset", "now"} << "usage";
        QTest::newRow("option twice")
            << QStringList{"insert", "R", "--label", "a", "--label", "b"} << "given twice";
        QTest::newRow("value for a flag") << QStringList{"show", "--json=yes"} << "takes no value";
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QVERIFY(lab->plug("R"));
        const auto before = lab->lab().readers.size();
        QString out, err;
        QCOMPARE(lab->korsim(args, &out, &err), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(lab->lab().readers.size(), before);
    }

    void insertOptionsShow()
    {
        QVERIFY(lab->plug("R"));
        const QString id = lab->insert("R", {"--card",
                                             "team-7",
                                             "--personalized",
                                             "--label",
                                             "Team 7",
                                             "--serial",
                                             "S7",
                                             "--name",
                                             "Nordkey ID",
                                             "--firmware",
                                             "2.1",
                                             "--os-version",
                                             "1.30",
                                             "--total-memory",
                                             "100000",
                                             "--free-memory",
                                             "5000",
                                             "--admin-key",
                                             "00112233445566778899AABBCCDDEEFF",
                                             "--user-pin",
                                             "4321",
                                             "--admin-card",
                                             "--biometrics"});
        QCOMPARE(id, QString("team-7"));
        const QJsonObject c = show("R")["card"].toObject();
        QCOMPARE(c["label"].toString(), QString("Team 7"));
        QCOMPARE(c["serial"].toString(), QString("S7"));
        QCOMPARE(c["name"].toString(), QString("Nordkey ID"));
        QCOMPARE(c["firmware"].toString(), QString("2.1"));
        QCOMPARE(c["osVersion"].toString(), QString("1.30"));
        QCOMPARE(c["freeMemory"].toInt(), 5000);
        QCOMPARE(c["adminKind"].toString(), QString("key"));
        QCOMPARE(c["adminKeyLength"].toInt(), 16);
        QCOMPARE(c["userPin"].toObject()["length"].toInt(), 4);
        QVERIFY(c["adminCard"].toBool() && c["biometrics"].toBool() && c["personalized"].toBool());
        QCOMPARE(c["block"].toString().mid(54, 2), QString("01"));  // byte 27: key admin
        QVERIFY(lab->verifyPin("R", true, "4321"));
        QVERIFY(lab->verifyPin("R", false, "00112233445566778899AABBCCDDEEFF"));
        QCOMPARE(lab->korsim({"verify", "R", "user", "4321"}), 0);
        QCOMPARE(lab->korsim({"verify", "R", "user", "4322"}), 1);
        // Text output names the same card.
        QString text;
        QCOMPARE(lab->korsim({"show"}, &text), 0);
        QVERIFY(text.contains("team-7") && text.contains("3DES key (16 bytes)"));
    }

    void pinsNeverInClear()
    {
        QVERIFY(lab->plug("R"));
        QVERIFY(!lab->insert("R", {"--personalized", "--so-pin", "SoSecret42", "--user-pin",
                                   "UsrSecret7"})
                     .isEmpty());
        QFile f(lab->labDir() + "/state");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray state = f.readAll();
        QString json, text;
        lab->korsim({"show", "--json"}, &json);
        lab->korsim({"show"}, &text);
        for (const QByteArray& secret : {QByteArray("SoSecret42"), QByteArray("UsrSecret7")}) {
            QVERIFY(!state.contains(secret) && !state.contains(secret.toHex().toUpper()));
            QVERIFY(!json.contains(secret) && !text.contains(secret));
        }
        QCOMPARE(int(f.permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
    }

    void keptCardsAndReset()
    {
        QVERIFY(lab->plug("R") && lab->plug("S"));
        const QString id = lab->insert("R", {"--label", "Kept"});
        QVERIFY(lab->remove("R"));
        QString out;
        QCOMPARE(lab->korsim({"show", "--json"}, &out), 0);
        QCOMPARE(QJsonDocument::fromJson(out.toUtf8())["kept"][0]["label"].toString(),
                 QString("Kept"));
        QVERIFY(!lab->insert("S", {"--card", id}).isEmpty());
        QCOMPARE(lab->label("S"), QString("Kept"));
        QString err;
        QCOMPARE(lab->korsim({"insert", "R", "--card", id}, nullptr, &err), 2);
        QVERIFY(err.contains("is in reader"));
        QCOMPARE(lab->korsim({"insert", "R", "--card", id, "--label", "x"}, nullptr, &err), 2);
        QVERIFY(lab->unplug("S"));
        QCOMPARE(lab->lab().readers.size(), size_t(1));
        QCOMPARE(lab->korsim({"reset"}), 0);
        QVERIFY(lab->lab().readers.empty() && lab->lab().cards.empty());
    }

    // A swap is a removal and an insertion in one commit: no look at the lab between them
    // sees the reader empty.
    void swapInOneCommit()
    {
        QVERIFY(lab->plug("R"));
        const QString first = lab->insert("R", {"--serial", "FIRST"});
        QVERIFY(!first.isEmpty());
        auto events = [&] { return lab->lab().findReader("R")->events; };
        QCOMPARE(events(), uint64_t(1));

        QString out, err;
        QCOMPARE(lab->korsim({"swap", "R", "--serial", "SECOND"}, &out), 0);
        const QString second = out.trimmed();
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(lab->card("R")->id, second.toStdString());
        QCOMPARE(lab->card("R")->serial, std::string("SECOND"));
        QCOMPARE(events(), uint64_t(3));
        QVERIFY(lab->lab().findCard(first.toStdString()));  // kept by its ID

        // A swap that is refused leaves the card in: nothing was taken out.
        QCOMPARE(lab->korsim({"swap", "R", "--firmware", "2"}, nullptr, &err), 2);
        QVERIFY2(err.contains("MAJ.MIN"), qPrintable(err));
        QCOMPARE(lab->card("R")->id, second.toStdString());
        QCOMPARE(events(), uint64_t(3));

        QCOMPARE(lab->korsim({"swap", "R", "--card", first}, &out), 0);
        QCOMPARE(out.trimmed(), first);
        QCOMPARE(lab->card("R")->serial, std::string("FIRST"));
        QCOMPARE(events(), uint64_t(5));
    }

    // Texts that are not ASCII reach a JSON reader as the characters they are.
    void jsonKeepsUtf8()
    {
        QVERIFY(lab->plug(QString::fromUtf8("Leser Ä")));
        QVERIFY(!lab->insert(QString::fromUtf8("Leser Ä"),
                             {"--label", QString::fromUtf8("Büro"), "--name", "Karte 1"})
                     .isEmpty());
        const QJsonObject r = show(QString::fromUtf8("Leser Ä"));
        QCOMPARE(r["name"].toString(), QString::fromUtf8("Leser Ä"));
        QCOMPARE(r["card"]["label"].toString(), QString::fromUtf8("Büro"));
        QCOMPARE(r["card"]["name"].toString(), QString("Karte 1"));
    }

    void faultsAndLatencyShown()
    {
        QVERIFY(lab->plug("R"));
        QVERIFY(lab->fail("R", "C_Control:65", 0xA0, 3));
        QVERIFY(lab->latency("R", 25));
        const QJsonObject r = show("R");
        QCOMPARE(r["latencyMs"].toInt(), 25);
        QCOMPARE(r["faults"][0]["call"].toString(), QString("C_Control:65"));
        QCOMPARE(r["faults"][0]["rv"].toString(), QString("0xA0"));
        QCOMPARE(r["faults"][0]["times"].toInt(), 3);
    }

    void adminLibrary()
    {
        QVERIFY(lab->setAdminLibInstalled(true));
        void* lib = dlopen(lab->adminLibPath().toUtf8().constData(), RTLD_NOW);
        QVERIFY2(lib, dlerror());
        for (const char* name :
             {"KORServiceInit", "KORServiceFinalize", "KORAdminIsAdmin", "KORUserSetHandle",
              "KORUserGetAdminID", "KORUserGetDivData", "KORUserCloseHandle", "KORAdminFindAdmin",
              "KORAdminOpenSession", "KORAdminCardLogon", "KORAdminGetResponse",
              "KORAdminCardLogoff", "KORAdminCloseSession", "KORAdminCreateKey",
              "KORUserSetAdminID", "KORUserSetDivData"})
            QVERIFY2(dlsym(lib, name), name);
        auto isAdmin = reinterpret_cast<KORAdminIsAdmin_t>(dlsym(lib, "KORAdminIsAdmin"));
        auto setHandle = reinterpret_cast<KORUserSetHandle_t>(dlsym(lib, "KORUserSetHandle"));
        auto getDiv = reinterpret_cast<KORUserGetDivData_t>(dlsym(lib, "KORUserGetDivData"));
        auto close = reinterpret_cast<KORUserCloseHandle_t>(dlsym(lib, "KORUserCloseHandle"));
        auto open = reinterpret_cast<KORAdminOpenSession_t>(dlsym(lib, "KORAdminOpenSession"));
        auto logon = reinterpret_cast<KORAdminCardLogon_t>(dlsym(lib, "KORAdminCardLogon"));
        auto respond = reinterpret_cast<KORAdminGetResponse_t>(dlsym(lib, "KORAdminGetResponse"));
        auto closeSession =
            reinterpret_cast<KORAdminCloseSession_t>(dlsym(lib, "KORAdminCloseSession"));

        QVERIFY(lab->plug("Admin") && lab->plug("User"));
        QVERIFY(!lab->insert("Admin", {"--admin-card", "--personalized", "--so-pin", "99999999",
                                       "--user-pin", "2468"})
                     .isEmpty());
        QVERIFY(!lab->insert("User").isEmpty());
        QCOMPARE(int(isAdmin("Admin")), 1);
        QCOMPARE(int(isAdmin("User")), 0);
        QCOMPARE(int(isAdmin("Nope")), 0);

        void *h1 = nullptr, *h2 = nullptr, *h3 = nullptr;
        QCOMPARE(setHandle("User", &h1, &h2, &h3), 0L);
        unsigned char div[128];
        uint32_t len = 128;
        QCOMPARE(getDiv(h1, h3, div, &len), 0L);
        QCOMPARE(len, 8u);
        const auto card = lab->card("User");
        QCOMPARE(QByteArray(reinterpret_cast<char*>(div), 8),
                 QByteArray(reinterpret_cast<const char*>(card->divData.data()), 8));
        QVERIFY(getDiv(h1, h2, div, &len) != 0);  // h2 is not the div data handle
        QCOMPARE(close(h1), 0L);
        QVERIFY(close(h1) != 0);

        // The admin card answers for a card whose admin is an admin card.
        const QByteArray ch = QByteArray::fromHex("0102030405060708");
        void* session = nullptr;
        unsigned char resp[8];
        QCOMPARE(open("Admin", &session), 0L);
        QVERIFY(respond(session, reinterpret_cast<const unsigned char*>(ch.data()), div, 8,
                        resp) != 0);  // not logged on
        QVERIFY(logon(session, reinterpret_cast<const unsigned char*>("1111"), 4) != 0);
        QCOMPARE(lab->card("Admin")->userRetries, 9);
        QCOMPARE(logon(session, reinterpret_cast<const unsigned char*>("2468"), 4), 0L);
        QCOMPARE(respond(session, reinterpret_cast<const unsigned char*>(ch.data()), div, 8, resp),
                 0L);
        QCOMPARE(closeSession(session), 0L);
        // Same bytes the lab derives for that div data.
        korlab::Lab l = lab->lab();
        const korlab::Bytes key = korlab::deriveKey(l.masterKey, div, 8);
        uint8_t want[8];
        QVERIFY(korlab::tdesEncrypt(key, reinterpret_cast<const uint8_t*>(ch.data()), want));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(resp), 8),
                 QByteArray(reinterpret_cast<char*>(want), 8));
    }
};

QTEST_GUILESS_MAIN(TestKorsim)
#include "tst_korsim.moc"
