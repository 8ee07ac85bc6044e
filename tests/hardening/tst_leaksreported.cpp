// The leak suppressions of the suite hide only what Qt and fontconfig keep by design:
// a leak made in one of our slots, under Qt's frames, is still reported. Built in the
// sanitizer build only; the child inherits the suite's LSAN_OPTIONS.
#include <QProcess>
#include <QtTest>

class TestLeaksReported : public QObject {
    Q_OBJECT
private slots:
    void leaks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("reported");
        QTest::newRow("window without a leak of ours") << QStringList() << false;
        QTest::newRow("leak in our timer slot") << QStringList{"--leak"} << true;
    }
    void leaks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, reported);
        QVERIFY2(qEnvironmentVariable("LSAN_OPTIONS").contains("suppressions="),
                 "run through ctest, which passes the suppressions");
        QProcess child;
        child.start(QStringLiteral(NK_LEAKY_SLOT), arguments);
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(err.contains("detected memory leaks"), reported);
        QCOMPARE(err.contains("leakInOurSlot"), reported);
        QCOMPARE(child.exitCode() != 0, reported);
    }
};

QTEST_GUILESS_MAIN(TestLeaksReported)
#include "tst_leaksreported.moc"
