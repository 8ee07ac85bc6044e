// Choosing a reader without waiting and without the mouse: arrow keys, Home and End
// make a reader current as a click does; a click during the listener's pause after a
// removal shows the selection at once and the card when the pause ends; a reader whose
// name is not UTF-8 can be chosen; the row icons are made once.
#include "tests/readers/readerprobe.h"

namespace {

const std::string kA = "Key A";                                // personalized card
const std::string kB = "Key B";                                // no card
const std::string kRaw = std::string("Key \xff\xfe raw", 10);  // not UTF-8, with a card
const std::string kGone = "Key Z";                             // unplugged in the pause test

}  // namespace

class TestReaderKeys : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<MainWindowProbe> mProbe;

    MainWindowProbe& w() { return *mProbe; }
    QListView* view() { return w().ui()->listView; }

    void key(Qt::Key k) { QTest::keyClick(view(), k); }

private slots:
    void initTestCase()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug(QString::fromStdString(kA)));
        QVERIFY(lab.plug(QString::fromStdString(kB)));
        QVERIFY(!lab.insert(QString::fromStdString(kA),
                            {"--personalized", "--so-pin", "12345678", "--name", "Card A"})
                     .isEmpty());
        // korsim takes names as text; the lab's own library takes any bytes.
        QVERIFY(probe::updateLab([](korlab::Lab& l) {
            korlab::Reader r;
            r.name = kRaw;
            r.slotId = l.nextSlot++;
            l.readers.push_back(r);
            korlab::Card c;
            if (!korlab::newCard(l, std::string(), c).empty())
                return false;
            c.name = "Raw card";
            l.cards.push_back(c);
            return korlab::insertCard(l, kRaw, c.id).empty();
        }));
        mWindow = std::make_unique<MainWindow>();
        mProbe.reset(new MainWindowProbe{*mWindow});
        mWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mWindow.get()));
        QCOMPARE(w().model()->rowCount(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("Card A"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w().eventsSeen(kRaw), 1L, 5000);
    }

    void cleanupTestCase()
    {
        stopListener();
        mProbe.reset();
        mWindow.reset();
    }

    void rawNameShownLenientlyKeptExactly()
    {
        QStandardItem* row = w().model()->item(w().rowOf(kRaw));
        QCOMPARE(row->toolTip(), QString::fromUtf8("Key \xef\xbf\xbd\xef\xbf\xbd raw"));
        w().click(kRaw);
        QCOMPARE(w().current(), kRaw);
        QCOMPARE(w().cell(0), QString("Raw card"));
        QVERIFY(w().card());
        QCOMPARE(w().card(), probe::registryCard(kRaw));
        QVERIFY(w().ui()->menu_Card->isEnabled());
    }

    void arrowKeysChooseAsAClick()
    {
        w().click(kA);
        view()->setFocus();
        QCOMPARE(w().current(), kA);
        QCOMPARE(view()->currentIndex().row(), w().rowOf(kA));

        key(Qt::Key_Down);
        QCOMPARE(w().current(), kB);
        QVERIFY(w().rowSelected(w().rowOf(kB)));
        QCOMPARE(w().cell(0), QString("No card is inserted"));
        QVERIFY(!w().ui()->menu_Card->isEnabled());
        QVERIFY(!w().card());

        key(Qt::Key_End);
        QCOMPARE(w().current(), kRaw);
        QCOMPARE(w().cell(0), QString("Raw card"));
        QVERIFY(w().ui()->menu_Card->isEnabled());
        QVERIFY(!w().wipeAction()->isEnabled());  // not personalized

        key(Qt::Key_Home);
        QCOMPARE(w().current(), kA);
        QCOMPARE(w().cell(0), QString("Card A"));
        QVERIFY(w().wipeAction()->isEnabled());
        QCOMPARE(w().card(), probe::registryCard(kA));

        key(Qt::Key_Up);  // nowhere to go: nothing changes
        QCOMPARE(w().current(), kA);
        QCOMPARE(w().cell(0), QString("Card A"));
    }

    // The same picture is the same icon, before and after card events.
    void iconsMadeOnce()
    {
        const qint64 card = w().icon(kA).cacheKey();
        QCOMPARE(w().icon(kRaw).cacheKey(), card);
        auto& lab = CLabFixture::instance();
        const QString id = QString::fromStdString(lab.card(QString::fromStdString(kA))->id);
        QVERIFY(lab.remove(QString::fromStdString(kA)));
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("No card is inserted"), 5000);
        const qint64 noCard = w().icon(kA).cacheKey();
        QCOMPARE(w().icon(kB).cacheKey(), noCard);
        QVERIFY(!lab.insert(QString::fromStdString(kA), {"--card", id}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("Card A"), 5000);
        QCOMPARE(w().icon(kA).cacheKey(), card);
        QVERIFY(probe::iconShows(w().icon(kA), probe::kCard));
    }

    void clickDuringThePause()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug(QString::fromStdString(kGone)));
        QTRY_COMPARE_WITH_TIMEOUT(w().model()->rowCount(), 4, 5000);
        w().click(kB);
        QCOMPARE(w().cell(0), QString("No card is inserted"));

        QVERIFY(lab.unplug(QString::fromStdString(kGone)));
        QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);
        QTest::qWait(1000);
        QElapsedTimer clock;
        clock.start();
        w().click(kA);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(probe::listenerPausing());
        // The selection now; no card shown yet, and so none to act on.
        QCOMPARE(w().current(), kA);
        QVERIFY(w().rowSelected(w().rowOf(kA)));
        QVERIFY(!w().rowSelected(w().rowOf(kB)));
        QCOMPARE(w().column(), QStringList(QVector<QString>(8).toList()));
        QVERIFY(!w().ui()->menu_Card->isEnabled());
        QVERIFY(!w().card());

        // A key during the pause is a click during the pause.
        view()->setFocus();
        key(Qt::Key_Down);
        QCOMPARE(w().current(), kB);
        key(Qt::Key_Up);
        QCOMPARE(w().current(), kA);
        QVERIFY(probe::listenerPausing());

        // The card as soon as the registry is free, without waiting for a tick.
        w().timer()->stop();
        QTRY_COMPARE_WITH_TIMEOUT(w().cell(0), QString("Card A"), 15000);
        QVERIFY(!probe::listenerPausing());
        QVERIFY(w().ui()->menu_Card->isEnabled());
        QVERIFY(w().wipeAction()->isEnabled());
        QCOMPARE(w().card(), probe::registryCard(kA));
        w().timer()->start();
        QTRY_COMPARE_WITH_TIMEOUT(w().model()->rowCount(), 3, 5000);
    }
};

QTEST_MAIN(TestReaderKeys)
#include "tst_readerkeys.moc"
