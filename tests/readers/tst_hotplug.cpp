// A hot-plug storm: hundreds of insertions and removals over four readers, one reader
// unplugged and plugged again, clicks on the rows, all while the window's timer ticks.
// Afterwards the window must show what the lab holds.
#include <QRandomGenerator>

#include "tests/readers/readerprobe.h"

namespace {

constexpr int kReaders = 4;
constexpr int kCycles = 520;

std::string readerName(int i) { return "Storm " + std::to_string(i + 1); }

// One insertion or removal through the lab's own library (a child process per change
// would make the storm slow).
bool setCard(int reader, const std::string& cardId, bool inserted)
{
    return probe::updateLab([&](korlab::Lab& lab) {
        const std::string name = readerName(reader);
        const korlab::Reader* r = lab.findReader(name);
        if (!r || r->cardId.empty() != inserted)
            return false;
        return inserted ? korlab::insertCard(lab, name, cardId).empty()
                        : korlab::removeCard(lab, name).empty();
    });
}

}  // namespace

class TestHotplug : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<MainWindowProbe> mProbe;
    std::vector<std::string> mCardIds;
    std::vector<std::string> mCardNames;

    MainWindowProbe& w() { return *mProbe; }

    // Registry and window agree with the lab for every reader.
    bool settled()
    {
        korlab::Lab lab = CLabFixture::instance().lab();
        CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
        CBaseLocker guard(readers->lock());
        for (int i = 0; i < kReaders; ++i) {
            const korlab::Reader* labReader = lab.findReader(readerName(i));
            auto found = readers->mReaderMap.find(readerName(i));
            if (!labReader || found == readers->mReaderMap.end())
                return false;
            if (found->second->mCardPresent == labReader->cardId.empty())
                return false;
            if (w().eventsSeen(readerName(i)) != found->second->mEventCount)
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        auto& lab = CLabFixture::instance();
        for (int i = 0; i < kReaders; ++i) {
            QVERIFY(lab.plug(QString::fromStdString(readerName(i))));
            const QString name = QString("Storm card %1").arg(i + 1);
            const QString id = lab.insert(QString::fromStdString(readerName(i)), {"--name", name});
            QVERIFY(!id.isEmpty());
            QVERIFY(lab.remove(QString::fromStdString(readerName(i))));
            mCardIds.push_back(id.toStdString());
            mCardNames.push_back(name.toStdString());
        }
        mWindow = std::make_unique<MainWindow>();
        mProbe.reset(new MainWindowProbe{*mWindow});
        mWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mWindow.get()));
        QCOMPARE(w().model()->rowCount(), kReaders);
    }

    void cleanupTestCase()
    {
        stopListener();
        mProbe.reset();
        mWindow.reset();
    }

    void storm()
    {
        auto& lab = CLabFixture::instance();
        QRandomGenerator random(20261231);
        bool replugged = false;
        int changes = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int reader = static_cast<int>(random.bounded(kReaders));
            if (!setCard(reader, mCardIds[reader], true))
                continue;  // Storm 4 while it is unplugged
            ++changes;
            QTest::qWait(static_cast<int>(random.bounded(4)));
            QVERIFY(setCard(reader, mCardIds[reader], false));
            ++changes;
            QTest::qWait(static_cast<int>(random.bounded(4)));

            if (cycle % 41 == 0)
                w().click(readerName(static_cast<int>(random.bounded(kReaders))));
            if (!replugged && cycle == kCycles / 2) {
                // Plugged again while the listener pauses after the removal.
                QVERIFY(lab.unplug(QString::fromStdString(readerName(3))));
                QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);
                QVERIFY(lab.plug(QString::fromStdString(readerName(3))));
                replugged = true;
                // The storm goes on once the listener is back, so that the new reader
                // takes events too (the pause is the listener's; the window never waits it out).
                QTRY_VERIFY_WITH_TIMEOUT(!probe::listenerPausing(), 15000);
            }
        }
        QVERIFY(replugged);
        QVERIFY2(changes >= 1000, qPrintable(QString::number(changes)));

        // End with cards in the first and third reader.
        QVERIFY(setCard(0, mCardIds[0], true));
        QVERIFY(setCard(2, mCardIds[2], true));
    }

    void windowMatchesTheLab()
    {
        // Ticks work through one event per reader each; drive them faster than the timer.
        QElapsedTimer clock;
        clock.start();
        while (!settled() && clock.elapsed() < 60000) {
            w().tick();
            QTest::qWait(2);
        }
        QVERIFY(settled());
        w().tick();

        korlab::Lab lab = CLabFixture::instance().lab();
        QCOMPARE(w().model()->rowCount(), kReaders);
        QCOMPARE(int(w().items().size()), kReaders);
        for (int i = 0; i < kReaders; ++i) {
            const std::string name = readerName(i);
            const bool hasCard = !lab.findReader(name)->cardId.empty();
            QCOMPARE(hasCard, i == 0 || i == 2);
            QVERIFY2(probe::iconShows(w().icon(name), hasCard ? probe::kCard : probe::kNoCard),
                     name.c_str());
            w().click(name);
            QCOMPARE(w().current(), name);
            QCOMPARE(w().cell(0), hasCard ? QString::fromStdString(mCardNames[i])
                                          : QString("No card is inserted"));
            QCOMPARE(w().ui()->menu_Card->isEnabled(), hasCard);
        }
    }

    // A reader plugged again during the pause returns with its count started over, below
    // what the window has seen: the window follows the new reader all the same.
    void pluggedAgainDuringThePause()
    {
        auto& lab = CLabFixture::instance();
        const std::string name = readerName(3);
        const QString qName = QString::fromStdString(name);
        QVERIFY(setCard(3, mCardIds[3], true));
        QTRY_VERIFY_WITH_TIMEOUT((w().tick(), settled()), 5000);
        QVERIFY(w().eventsSeen(name) > 1);
        QVERIFY(probe::iconShows(w().icon(name), probe::kCard));

        QVERIFY(lab.unplug(qName));
        QTRY_VERIFY_WITH_TIMEOUT(probe::listenerPausing(), 5000);
        QVERIFY(lab.plug(qName));
        QTRY_VERIFY_WITH_TIMEOUT(!probe::listenerPausing(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(probe::registryEvents(name), 0L, 5000);

        QTRY_VERIFY_WITH_TIMEOUT((w().tick(), settled()), 5000);
        QCOMPARE(w().eventsSeen(name), 0L);
        QVERIFY(probe::iconShows(w().icon(name), probe::kNoCard));
        w().click(name);
        QCOMPARE(w().cell(0), QString("No card is inserted"));
    }
};

QTEST_MAIN(TestHotplug)
#include "tst_hotplug.moc"
