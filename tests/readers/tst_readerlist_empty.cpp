// The reader list when no reader is present at start-up: one reader comes, takes a
// card and goes again. The window's own timer drives the ticks.
#include <QLabel>

#include "tests/readers/readerprobe.h"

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
        stopListener();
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
        QVERIFY(w().card());

        QVERIFY(lab.remove(qSolo));
        QTRY_COMPARE_WITH_TIMEOUT(w().column(), kNoCard, 2000);
        QVERIFY(probe::iconShows(w().icon(kSolo), probe::kNoCard));
        QVERIFY(!w().card());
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
        QVERIFY(!w().card());
    }

    void namesToldApart()
    {
        // Names that differ only at their end, and one without blanks that is wider than
        // the list: each row shows its whole name (as cut to 16 characters) inside the list.
        auto& lab = CLabFixture::instance();
        const std::string one = "Nordkey Reader 1", two = "Nordkey Reader 2",
                          wide = "ACSACR38UCCIDXYZ0";
        for (const std::string& name : {one, two, wide})
            QVERIFY(lab.plug(QString::fromStdString(name)));
        QTRY_COMPARE_WITH_TIMEOUT(w().model()->rowCount(), 3, 5000);
        QListView* view = w().ui()->listView;
        QCOMPARE(view->geometry(), QRect(0, 0, 101, 291));
        QTest::qWait(100);  // laid out
        const QModelIndex wideRow = w().model()->index(w().rowOf(wide), 0);
        view->selectionModel()->setCurrentIndex(wideRow, QItemSelectionModel::NoUpdate);
        view->clearSelection();
        QCOMPARE(w().model()->item(w().rowOf(wide))->text(), QString("ACSACR38UCCIDXYZ"));
        for (const std::string& name : {one, two, wide}) {
            const QRect rect = view->visualRect(w().model()->index(w().rowOf(name), 0));
            QVERIFY2(rect.left() >= 0 && rect.right() < view->viewport()->width(),
                     qPrintable(QString("%1: %2..%3")
                                    .arg(QString::fromStdString(name))
                                    .arg(rect.left())
                                    .arg(rect.right())));
        }
        // What is painted: the two Nordkey rows differ (cut, both read "Nordkey Reader").
        const auto painted = [&](const std::string& name) {
            const QRect rect = view->visualRect(w().model()->index(w().rowOf(name), 0));
            return view->viewport()->grab(rect).toImage();
        };
        QVERIFY(painted(one) != painted(two));
        for (const std::string& name : {one, two, wide})
            QVERIFY(lab.unplug(QString::fromStdString(name)));
    }
};

QTEST_MAIN(TestReaderListEmpty)
#include "tst_readerlist_empty.moc"
