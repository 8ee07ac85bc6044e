// A module that moves a token to a new slot, under a new name, as soon as it is initialized
// and then offers a fresh free slot: the station follows the card by its serial number, so
// that the moved token is not taken for a card put in, and goes on with the free slots.
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "profiles/passwddb.h"
#include "tests/support/jsonlines.h"
#include "tests/support/storedpinprofile.h"

class TestMovingToken : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(mRoot.isValid());
        qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
        qputenv("HOME", QFile::encodeName(mRoot.path()));
        qunsetenv("NORDKEY_MODULE");
        QVERIFY(QDir().mkpath(mRoot.path() + "/etc/Velmora/ppf"));
        passwdDB store;
        QVERIFY(store.writeProfile("Moving.ppf", storedPinProfile("Moved card")));
    }

    void stationFollowsMovedTokens()
    {
        const QString manifest = mRoot.path() + "/issued.jsonl";
        QProcess station;
        station.start(QStringLiteral(NK_CLI_BINARY),
                      {"station", "--module", FAKE_MODULE_MOVING, "--profile", "Moving.ppf",
                       "--include-free-slots", "--count", "3", "--manifest", manifest});
        QVERIFY(station.waitForStarted());
        QVERIFY(station.waitForFinished(60000));
        const QByteArray err = station.readAllStandardError();
        QCOMPARE(station.exitCode(), 0);
        // Three free slots issued one after the other; none of the moved tokens came back
        // as a card to skip.
        const QList<QJsonObject> lines = jsonLines(manifest);
        QCOMPARE(lines.size(), 3);
        QSet<QString> serials;
        QSet<QString> readers;
        for (const QJsonObject& line : lines) {
            QVERIFY2(line.value("outcome").toString() == "personalized", err.constData());
            serials.insert(line.value("serial").toString());
            readers.insert(line.value("reader").toString());
        }
        QCOMPARE(serials.size(), 3);
        QVERIFY(!serials.contains(QString()));
        QCOMPARE(readers.size(), 3);
    }

private:
    QTemporaryDir mRoot;
};

QTEST_GUILESS_MAIN(TestMovingToken)
#include "tst_movingtoken.moc"
