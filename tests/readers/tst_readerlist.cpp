// The reader list and the card table with two readers at start-up, one holding a
// personalized card. Ticks are driven by hand; the cases run in order on one window.
#include "tests/readers/readerprobe.h"

namespace {

const std::string kA = "Reader A";
const std::string kLong = "Reader B with a long name";  // 25 characters
// Objects in one source file are initialized in order of definition, so these two copies must stay
// below the std::string names they are made from.
const QString qA = QString::fromStdString(kA);
const QString qLong = QString::fromStdString(kLong);

}  // namespace

// Qt Test runs the private slots in the order they are declared, and each case starts from the
// state the one before left. The registry's count for Reader A carries through: 1 after start-up,
// 3 after a removal and an insertion, 5 after the next pair, 6 after the removal in
// clickSetsTheMenus. Moving or dropping a case breaks the literal counts in later ones.
class TestReaderList : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<MainWindowProbe> mProbe;
    // Taken in initTestCase around the window's constructor and checked in startUp.
    qint64 mOpeningMs = 0;
    QString mCardA;  // the lab's ID of the card in Reader A

    MainWindowProbe& w() { return *mProbe; }

private slots:
    void initTestCase()
    {
        auto& lab = CLabFixture::instance();
        // Both readers and the card are in place before the window exists, so the window meets
        // them at start-up and not as later events.
        QVERIFY(lab.plug(qA));
        QVERIFY(lab.plug(qLong));
        mCardA = lab.insert(qA, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234",
                                 "--label", "Team", "--serial", "SN-0042", "--name", "Alpha card",
                                 "--firmware", "2.1", "--os-version", "4.26", "--total-memory",
                                 "131072", "--free-memory", "70000"});
        QVERIFY(!mCardA.isEmpty());

        QElapsedTimer clock;
        clock.start();
        mWindow = std::make_unique<MainWindow>();
        mOpeningMs = clock.elapsed();
        mProbe.reset(new MainWindowProbe{*mWindow});
        // Stopped before the wait below runs the event loop; a timer tick there would take the
        // first card event, and startUp expects it still unseen.
        w().timer()->stop();  // ticks by hand from here on
        mWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mWindow.get()));
    }

    void cleanupTestCase()
    {
        // The listener stops while the window still exists, and the probe goes before the window
        // it was built on.
        stopListener();
        mProbe.reset();
        mWindow.reset();
    }

    void startUp()
    {
        // 4 seconds, and 2 more for the one reader with a card.
        QVERIFY2(mOpeningMs >= 5900, qPrintable(QString::number(mOpeningMs)));
        QCOMPARE(w().model()->rowCount(), 2);
        QCOMPARE(w().current(), kA);
        QVERIFY(w().rowSelected(0));

        QStandardItem* a = w().model()->item(w().rowOf(kA));
        QStandardItem* b = w().model()->item(w().rowOf(kLong));
        QCOMPARE(a->text(), qA);
        // The row text is cut to 16 characters, here "Reader B with a " with its trailing space;
        // the tooltip keeps all 25.
        QCOMPARE(b->text(), qLong.left(16));
        QCOMPARE(b->toolTip(), qLong);
        QCOMPARE(a->toolTip(), qA);
        QCOMPARE(b->font().family(), QString("Helvetica"));
        QCOMPARE(b->font().pointSize(), 9);
        QVERIFY(probe::iconShows(w().icon(kA), probe::kCard));
        QVERIFY(probe::iconShows(w().icon(kLong), probe::kNoCard));

        // The table waits for the first tick; the reader with the card is one event behind.
        QCOMPARE(w().column(), QStringList(QVector<QString>(8).toList()));
        // The window's count trails the registry's by one, and that difference is what makes the
        // next tick read the card.
        QCOMPARE(w().eventsSeen(kA), 0L);
        QCOMPARE(probe::registryEvents(kA), 1L);
    }

    void firstTickShowsTheCard()
    {
        w().tick();
        QCOMPARE(w().eventsSeen(kA), 1L);
        QCOMPARE(w().eventsSeen(kLong), 0L);
        // Label and serial keep their fixed widths: "Team" is followed by 28 spaces to make 32,
        // "SN-0042" by 9 to make 16. The version cell comes from the OS version 4.26 with the
        // minor part in hexadecimal: 26 is 1a, so "4.1a".
        const QStringList expected{"Alpha card",
                                   probe::padded("Team", 32),
                                   "Personalized",
                                   "4.1a",
                                   probe::padded("SN-0042", 16),
                                   "131072 Bytes",
                                   "70000 Bytes",
                                   "Yes"};
        QCOMPARE(w().column(), expected);
        for (int row = 0; row < 8; ++row)
            QCOMPARE(w().cellFlags(row), Qt::ItemFlags(Qt::ItemIsEnabled));
        w().tick();
        QCOMPARE(w().column(), expected);  // nothing new: nothing read again
    }

    void removalAndInsertionInTheCurrentReader()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.remove(qA));
        // A tick handles what the registry has already counted, so the test waits for the listener
        // to record the removal before it ticks by hand.
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), 2L, 5000);
        w().tick();
        QCOMPARE(w().column(), QStringList({"No card is inserted", "", "", "", "", "", "", ""}));
        QVERIFY(probe::iconShows(w().icon(kA), probe::kNoCard));

        // A removed card stays in the lab, and its ID puts the same card back with its name and
        // label unchanged.
        QVERIFY(!lab.insert(qA, {"--card", mCardA}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), 3L, 5000);
        w().tick();
        QCOMPARE(w().cell(0), QString("Alpha card"));
        QVERIFY(probe::iconShows(w().icon(kA), probe::kCard));
    }

    // A removal and an insertion between two ticks: two ticks, both show the card.
    void twoEventsBetweenTicks()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.remove(qA));
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), 4L, 5000);
        QVERIFY(!lab.insert(qA, {"--card", mCardA}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), 5L, 5000);
        QCOMPARE(w().eventsSeen(kA), 3L);

        // This tick takes event 4, the removal, yet the table shows a card: it is filled from what
        // the registry holds now, not from what the event was. The second tick takes event 5 and
        // finds the same card.
        w().tick();
        QCOMPARE(w().eventsSeen(kA), 4L);
        QCOMPARE(w().cell(0), QString("Alpha card"));
        QCOMPARE(w().cell(2), QString("Personalized"));
        w().tick();
        QCOMPARE(w().eventsSeen(kA), 5L);
        QCOMPARE(w().cell(0), QString("Alpha card"));
    }

    void clickSetsTheMenus()
    {
        auto& lab = CLabFixture::instance();
        w().click(kLong);
        QCOMPARE(w().current(), kLong);
        QCOMPARE(w().cell(0), QString("No card is inserted"));
        QVERIFY(!w().ui()->menu_Card->isEnabled());
        QVERIFY(!w().ui()->menu_Card->menuAction()->isEnabled());
        QVERIFY(!w().ui()->menu_PIN->isEnabled());
        QVERIFY(!w().modifyAdminAction()->isEnabled());

        QVERIFY(!lab.insert(qLong, {"--name", "Blank card"}).isEmpty());
        // The card's data is filled in by a thread, so a click straight after the insertion could
        // come too early. No tick is needed here, as the click itself fills the table and sets the
        // menus.
        QTRY_VERIFY_WITH_TIMEOUT(probe::cardRead(kLong), 5000);
        w().click(kLong);
        QCOMPARE(w().cell(0), QString("Blank card"));
        QCOMPARE(w().cell(2), QString("Card is not personalized"));
        QVERIFY(w().ui()->menu_Card->isEnabled());
        QVERIFY(w().ui()->menu_PIN->isEnabled());
        QVERIFY(w().formatAction()->isEnabled());
        // A blank card can be formatted, but changing the label, wiping and modifying the admin
        // need a personalized one, as Reader A shows below.
        QVERIFY(!w().changeLabelAction()->isEnabled());
        QVERIFY(!w().wipeAction()->isEnabled());
        QVERIFY(!w().modifyAdminAction()->isEnabled());

        w().click(kA);
        QCOMPARE(w().current(), kA);
        QCOMPARE(w().cell(0), QString("Alpha card"));
        QVERIFY(w().formatAction()->isEnabled());
        QVERIFY(w().changeLabelAction()->isEnabled());
        QVERIFY(w().wipeAction()->isEnabled());
        QVERIFY(w().modifyAdminAction()->isEnabled());

        // Ticks and card events leave the menus as the last click set them.
        QVERIFY(lab.remove(qA));
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), 6L, 5000);
        w().tick();
        QCOMPARE(w().cell(0), QString("No card is inserted"));
        QVERIFY(w().ui()->menu_Card->isEnabled());
        QVERIFY(w().wipeAction()->isEnabled());
    }

    void unreadableTokenIsUnknown()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.remove(qLong));
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kLong), 2L, 5000);
        // The fault is set while the reader is empty, so that the first read of the next card
        // already meets it.
        QVERIFY(lab.fail(qLong, "C_GetTokenInfo"));
        QVERIFY(!lab.insert(qLong, {"--name", "Unreadable"}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kLong), 3L, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(probe::cardRead(kLong), 5000);
        // Two events are waiting, removal 2 and insertion 3, and a tick takes one per reader.
        w().tick();
        w().tick();
        QCOMPARE(w().eventsSeen(kLong), 3L);
        QVERIFY(probe::iconShows(w().icon(kLong), probe::kUnknown));

        w().click(kLong);
        QCOMPARE(w().column(), QStringList({"Unknown card", "", "", "", "", "", "", ""}));
        QVERIFY(probe::iconShows(w().icon(kLong), probe::kUnknown));
        QVERIFY(lab.clearFault(qLong, "C_GetTokenInfo"));
    }

    // The current reader of two goes; the other, without a card, becomes current. Ticks
    // during the listener's pause give up at once instead of freezing the window.
    void unplugTheCurrentOfTwo()
    {
        auto& lab = CLabFixture::instance();
        QCOMPARE(w().current(), kLong);
        QVERIFY(lab.unplug(qLong));
        QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);

        QElapsedTimer clock;
        clock.start();
        w().tick();
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // The tick could not get the registry, so the unplugged reader keeps its row until a tick
        // after the pause.
        QCOMPARE(w().model()->rowCount(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(!probe::listenerPausing(), 15000);
        w().tick();
        QCOMPARE(w().model()->rowCount(), 1);
        QCOMPARE(w().current(), kA);
        QCOMPARE(w().rowOf(kLong), -1);
        // Reader A has been empty since clickSetsTheMenus took its card out.
        QCOMPARE(w().column(), QStringList({"No card is inserted", "", "", "", "", "", "", ""}));
        QVERIFY(w().rowSelected(0));
    }

    // A card pulled and another put in before the listener's next look: the table shows
    // the new card, and the card commands act on it.
    void swapWithinOnePass()
    {
        auto& lab = CLabFixture::instance();
        QCOMPARE(w().current(), kA);
        // Counts are relative from here: with 6 at the start, the insertion makes 7 and the swap
        // 9.
        const long events = probe::registryEvents(kA);
        QVERIFY(!lab.insert(qA, {"--card", mCardA}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), events + 1, 5000);
        w().tick();
        QCOMPARE(w().cell(4), probe::padded("SN-0042", 16));

        QVERIFY(!lab.swap(qA, {"--serial", "SN-0099", "--name", "Beta card"}).isEmpty());
        // A swap counts as two events, a removal and an insertion, even when the listener never
        // saw the reader empty. The window is then two behind, and both ticks must show the new
        // card, with nothing left of the old one.
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(kA), events + 3, 5000);
        for (int tick = 0; tick < 2; ++tick) {
            w().tick();
            QCOMPARE(w().cell(0), QString("Beta card"));
            QCOMPARE(w().cell(2), QString("Card is not personalized"));
            QCOMPARE(w().cell(4), probe::padded("SN-0099", 16));
        }
        QCOMPARE(w().eventsSeen(kA), events + 3);
        const std::shared_ptr<CCard> acted = w().card();
        QVERIFY(acted);
        // Shared pointers compare by address, so this asks for the very same card object in window
        // and registry, not just equal data.
        QCOMPARE(acted, probe::registryCard(kA));
        QCOMPARE(w().shownCard(kA), acted);
        // The card's fields are read under its own lock. It is taken after registryCard has
        // released the registry lock; cardRead locks the registry first and then the card, and
        // asking for the registry while holding the card would reverse that order.
        CBaseLocker guard(acted->lock());
        QCOMPARE(acted->mSerialNumber, probe::padded("SN-0099", 16).toStdString());
    }
};

// The class is declared in a source file, so the moc output has to be included after it for
// Q_OBJECT to link.
QTEST_MAIN(TestReaderList)
#include "tst_readerlist.moc"
