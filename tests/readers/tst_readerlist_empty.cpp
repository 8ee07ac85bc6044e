// The reader list when no reader is present at start-up: one reader comes, takes a
// card and goes again. The window's own timer drives the ticks.
#include <QLabel>

#include "tests/readers/windowprobe.h"

namespace {
const std::string kSolo = "Solo Reader";
const QString qSolo = QString::fromStdString(kSolo);
const QStringList kNoCard{"No card is inserted", "", "", "", "", "", "", ""};
}  // namespace

class TestReaderListEmpty : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<MainWindowProbe> mProbe;
    qint64 mOpeningMs = 0;

    MainWindowProbe& w() { return *mProbe; }

private slots:
    void initTestCase()
    {
        CLabFixture::instance();
        QElapsedTimer clock;
        clock.start();
        mWindow = std::make_unique<MainWindow>();
        mOpeningMs = clock.elapsed();
        mProbe.reset(new MainWindowProbe{*mWindow});
        mWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mWindow.get()));
    }

    void cleanupTestCase()
    {
        probe::stopListener();
        mProbe.reset();
        mWindow.reset();
    }

    void opensEmpty()
    {
        QVERIFY2(mOpeningMs >= 3900, qPrintable(QString::number(mOpeningMs)));
        QCOMPARE(w().model()->rowCount(), 0);
        // The module loaded: an empty list is only empty.
        QVERIFY(!w().ui()->listView->viewport()->findChild<QLabel*>("moduleMissingHint"));
        QCOMPARE(w().current(), std::string());
        QTest::qWait(1000);  // a few ticks change nothing
        QCOMPARE(w().model()->rowCount(), 0);
        QCOMPARE(w().column(), QStringList(QVector<QString>(8).toList()));
    }

    void aReaderWithoutCardArrives()
    {
        QVERIFY(CLabFixture::instance().plug(qSolo));
        QTRY_COMPARE_WITH_TIMEOUT(w().model()->rowCount(), 1, 5000);
        QCOMPARE(w().current(), kSolo);
        QVERIFY(probe::iconShows(w().icon(kSolo), probe::kNoCard));
        QTRY_VERIFY_WITH_TIMEOUT(w().rowSelected(0), 2000);
        QTest::qWait(1000);
        QCOMPARE(w().column(), QStringList(QVector<QString>(8).toList()));

        // The only row stays selected, tick after tick.
        w().ui()->listView->clearSelection();
        QTRY_VERIFY_WITH_TIMEOUT(w().rowSelected(0), 2000);
    }

    void insertionAndRemovalShowWithinATick()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert(qSolo, {"--name", "Solo card", "--serial", "S"}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("Solo card"), 2000);
        QCOMPARE(w().cell(2), QString("Card is not personalized"));
        QCOMPARE(w().cell(7), QString("No"));
        QVERIFY(probe::iconShows(w().icon(kSolo), probe::kCard));
        QVERIFY(w().currentCard());

        QVERIFY(lab.remove(qSolo));
        QTRY_COMPARE_WITH_TIMEOUT(w().column(), kNoCard, 2000);
        QVERIFY(probe::iconShows(w().icon(kSolo), probe::kNoCard));
        QVERIFY(!w().currentCard());
    }

    void theOnlyReaderGoes()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert(qSolo, {"--name", "Solo card"}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("Solo card"), 2000);
        QVERIFY(lab.unplug(qSolo));
        // The event loop keeps running through the listener's pause.
        QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);
        QElapsedTimer clock;
        clock.start();
        qint64 longestWait = 0;
        while (probe::listenerPausing() && clock.elapsed() < 15000) {
            const qint64 before = clock.elapsed();
            QTest::qWait(50);  // ticks run meanwhile
            longestWait = std::max(longestWait, clock.elapsed() - before);
        }
        QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
        // A tick that waited for the lock would have stalled the loop for seconds.
        QVERIFY2(longestWait < 4000, qPrintable(QString::number(longestWait)));
        QTRY_COMPARE_WITH_TIMEOUT(w().model()->rowCount(), 0, 3000);
        QCOMPARE(w().column(), kNoCard);
        QCOMPARE(w().current(), kSolo);  // keeps the name of the reader that went
        QVERIFY(!w().currentCard());
    }
};

QTEST_MAIN(TestReaderListEmpty)
#include "tst_readerlist_empty.moc"
