// A reader unplugged and plugged again during the listener's 8-second pause after the
// removal: the window never sees it gone, and must follow the reader that is there now
// whatever its event count. Each row costs one pause, so the table runs in two parts
// (NK_REPLUG_PART 1 and 2), one window each. Ticks are driven by hand.
//
// A reader that had a card has an odd count and one without a card an even one, so "no
// card, equal" cannot happen: a re-plugged reader without a card differs in its count.
#include "tests/readers/readerprobe.h"

namespace {

const std::string kReader = "Replug";
const QString qReader = QString::fromStdString(kReader);

// Waits until the listener has counted one more event than before.
bool nextEvent(long before)
{
    QElapsedTimer clock;
    clock.start();
    while (probe::registryEvents(kReader) != before + 1 && clock.elapsed() < 5000)
        QTest::qWait(5);
    return probe::registryEvents(kReader) == before + 1;
}

}  // namespace

class TestReplug : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<MainWindowProbe> mProbe;
    QString mOffice;  // the card in the reader before each re-plug
    int mBlanks = 0;

    MainWindowProbe& w() { return *mProbe; }
    CLabFixture& lab() { return CLabFixture::instance(); }

    // Ticks until the window has worked through the reader's events.
    bool settle()
    {
        for (int i = 0; i < 200; ++i) {
            w().tick();
            if (w().eventsSeen(kReader) == probe::registryEvents(kReader) &&
                w().registration(kReader) == probe::registryRegistration(kReader))
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    // One removal and one insertion of the card in the reader (or the other way round
    // for an empty reader), each counted before the next.
    bool pair()
    {
        const auto card = lab().card(qReader);
        long events = probe::registryEvents(kReader);
        if (card) {
            if (!lab().remove(qReader) || !nextEvent(events++))
                return false;
            return !lab().insert(qReader, {"--card", QString::fromStdString(card->id)}).isEmpty() &&
                   nextEvent(events);
        }
        const QString blank = lab().insert(qReader, {"--name", "Passing card"});
        return !blank.isEmpty() && nextEvent(events++) && lab().remove(qReader) &&
               nextEvent(events);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(lab().plug(qReader));
        mOffice = lab().insert(qReader, {"--name", "Office card", "--serial", "OFFICE-1"});
        QVERIFY(!mOffice.isEmpty());
        mWindow = std::make_unique<MainWindow>();
        mProbe.reset(new MainWindowProbe{*mWindow});
        w().timer()->stop();
        mWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mWindow.get()));
        QVERIFY(settle());
        QCOMPARE(w().cell(0), QString("Office card"));
    }

    void cleanupTestCase()
    {
        stopListener();
        mProbe.reset();
        mWindow.reset();
    }

    void replugged_data()
    {
        QTest::addColumn<QString>("newCard");  // none, same, another
        QTest::addColumn<int>("relation");     // new count against the seen one: -1, 0, 1

#if NK_REPLUG_PART == 1
        QTest::newRow("no card, count below") << "none" << -1;
        QTest::newRow("no card, count above") << "none" << 1;
        QTest::newRow("same card, count equal") << "same" << 0;
        QTest::newRow("same card, count above") << "same" << 1;
#else
        QTest::newRow("another card, count equal") << "another" << 0;
        QTest::newRow("another card, count above") << "another" << 1;
        QTest::newRow("another card, count below") << "another" << -1;
#endif
    }

    void replugged()
    {
        QFETCH(QString, newCard);
        QFETCH(int, relation);
        const long base = newCard == "none" ? 0 : 1;  // the new reader's count at registration

        // The office card in the reader, seen by the window; a count above the new
        // reader's first one when the row wants it below.
        if (lab().card(qReader) && QString::fromStdString(lab().card(qReader)->id) != mOffice)
            QVERIFY(lab().remove(qReader));
        if (!lab().card(qReader))
            QVERIFY(!lab().insert(qReader, {"--card", mOffice}).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(probe::cardRead(kReader), 5000);
        QVERIFY(settle());
        if (relation < 0 && w().eventsSeen(kReader) <= base)
            QVERIFY(pair());
        QVERIFY(settle());
        QCOMPARE(w().cell(4), QString("OFFICE-1").leftJustified(16, ' '));
        const long seen = w().eventsSeen(kReader);
        const unsigned long long before = probe::registryRegistration(kReader);

        QVERIFY(lab().unplug(qReader));
        QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);
        QVERIFY(lab().plug(qReader));
        QString name = "No card is inserted";
        if (newCard == "same") {
            QVERIFY(!lab().insert(qReader, {"--card", mOffice}).isEmpty());
            name = "Office card";
        } else if (newCard == "another") {
            name = QString("Blank card %1").arg(++mBlanks);
            QVERIFY(!lab().insert(qReader, {"--name", name}).isEmpty());
        }
        w().tick();  // gives up during the pause
        QCOMPARE(w().registration(kReader), before);
        QTRY_VERIFY_WITH_TIMEOUT(!probe::listenerPausing(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(probe::registryRegistration(kReader) > before, 5000);
        if (newCard != "none")
            QTRY_VERIFY_WITH_TIMEOUT(probe::cardRead(kReader), 5000);
        // Each pair adds 2: to the seen count (equal) or past it (above).
        const long pairs = relation < 0 ? 0 : (seen - base) / 2 + (relation > 0 ? 1 : 0);
        for (long i = 0; i < pairs; ++i)
            QVERIFY(pair());
        const long count = probe::registryEvents(kReader);
        QCOMPARE(count < seen ? -1 : count > seen ? 1 : 0, relation);

        QVERIFY(settle());
        QCOMPARE(w().cell(0), name);
        QCOMPARE(w().eventsSeen(kReader), count);
        QCOMPARE(w().shownCard(kReader), probe::registryCard(kReader));
        QVERIFY(
            probe::iconShows(w().icon(kReader), newCard == "none" ? probe::kNoCard : probe::kCard));
        if (newCard == "same")
            QCOMPARE(w().cell(4), QString("OFFICE-1").leftJustified(16, ' '));
        else if (newCard == "another")
            QVERIFY(!w().cell(4).startsWith("OFFICE-1"));
    }
};

QTEST_MAIN(TestReplug)
#include "tst_replug.moc"
