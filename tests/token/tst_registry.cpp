// The reader registry and its listener against the lab module, through the real loader.
// One listener per process: the cases run in order and build on the lab they leave.
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "lab/korlab/korstate.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

CSmartCardReaders* registry() { return CSmartCardReaders::GetInstance(); }

// What the registry holds for one reader, read under its lock.
struct ReaderView {
    bool registered = false;
    long events = 0;
    bool cardPresent = false;
    std::shared_ptr<CCard> card;
};

ReaderView view(const std::string& name)
{
    ReaderView v;
    CBaseLocker guard(registry()->lock());
    auto found = registry()->mReaderMap.find(name);
    if (found == registry()->mReaderMap.end())
        return v;
    v.registered = true;
    v.events = found->second->mEventCount;
    v.cardPresent = found->second->mCardPresent;
    v.card = found->second->GetCard();
    return v;
}

size_t registeredCount()
{
    CBaseLocker guard(registry()->lock());
    return registry()->mReaderMap.size();
}

bool updateLab(const std::function<bool(korlab::Lab&)>& change)
{
    std::string err;
    return korlab::Store(CLabFixture::instance().labDir().toStdString()).update(change, &err);
}

// A slot the lab's command line would refuse (a repeated or blank description).
uint64_t plugRaw(const std::string& name)
{
    uint64_t slot = 0;
    const bool ok = updateLab([&](korlab::Lab& lab) {
        korlab::Reader r;
        r.name = name;
        r.slotId = slot = lab.nextSlot++;
        lab.readers.push_back(r);
        return true;
    });
    return ok ? slot : 0;
}

bool setSlotCard(uint64_t slot, bool inserted)
{
    return updateLab([&](korlab::Lab& lab) {
        korlab::Reader* r = lab.findSlot(slot);
        if (!r || r->cardId.empty() != inserted)
            return false;
        if (inserted) {
            korlab::Card card;
            if (!korlab::newCard(lab, std::string(), card).empty())
                return false;
            card.insertSeq = lab.nextInsert++;
            lab.cards.push_back(card);
            r->cardId = card.id;
        } else {
            r->cardId.clear();
        }
        ++r->events;
        return true;
    });
}

// Waits for the listener to start its pause after a removal; the time it started, or -1.
qint64 waitForPauseStart(QElapsedTimer& clock, int timeoutMs)
{
    while (clock.elapsed() < timeoutMs) {
        if (!registry()->lock()->TryLock())
            return clock.elapsed();
        registry()->lock()->Free();
        QTest::qSleep(1);
    }
    return -1;
}

}  // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug("Lab A"));
        QVERIFY(lab.plug("Lab B"));
        QVERIFY(!lab.insert("Lab A", {"--name", "Start-up card"}).isEmpty());
        QCOMPARE(registry()->Init(), 0L);
        QTRY_VERIFY_WITH_TIMEOUT(view("Lab A").registered && view("Lab B").registered, 5000);
    }

    void cleanupTestCase()
    {
        registry()->mRunning = false;
        pthread_join(registry()->mThread, nullptr);
        // The program never tears the registry down; here its cards go, so that their
        // finished information threads are joined before the process ends.
        CBaseLocker guard(registry()->lock());
        for (auto& entry : registry()->mReaderMap)
            delete entry.second;
        registry()->mReaderMap.clear();
    }

    void readersPresentAtStartUp()
    {
        const ReaderView a = view("Lab A");
        QCOMPARE(a.events, 1L);
        QVERIFY(a.cardPresent);
        QVERIFY(a.card);
        {
            CBaseLocker guard(registry()->lock());
            QVERIFY(a.card->mThreadStarted);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                CBaseLocker guard(a.card->lock());
                return a.card->mInfoValid && a.card->mName == "Start-up card";
            }(),
            5000);

        const ReaderView b = view("Lab B");
        QCOMPARE(b.events, 0L);
        QVERIFY(!b.cardPresent);
        QVERIFY(!b.card);
        QCOMPARE(registeredCount(), size_t(2));
    }

    void insertionAndRemovalCount()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert("Lab B", {"--name", "Second"}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, 1L, 5000);
        QVERIFY(view("Lab B").card);
        QVERIFY(lab.remove("Lab B"));
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, 2L, 5000);
        QVERIFY(!view("Lab B").card);
        QVERIFY(!view("Lab B").cardPresent);
        QCOMPARE(view("Lab A").events, 1L);
    }

    // Whoever holds a card that is pulled out keeps a valid object, and its information
    // thread ends before the card goes.
    void cardPulledWhileInUse()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.latency("Lab B", 300));
        QVERIFY(!lab.insert("Lab B").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, 3L, 5000);
        std::shared_ptr<CCard> held = view("Lab B").card;
        QVERIFY(held);
        QVERIFY(lab.remove("Lab B"));
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, 4L, 5000);
        QVERIFY(!view("Lab B").card);
        {
            CBaseLocker guard(held->lock());
            QVERIFY(held->SetBasicCardInfo() != CKR_OK);
            QVERIFY(!held->mInfoValid);
        }
        held.reset();
        QVERIFY(lab.latency("Lab B", 0));
    }

    void sameDescriptionIsOneReader()
    {
        const uint64_t first = plugRaw("Twin");
        const uint64_t second = plugRaw("Twin");
        QVERIFY(first && second);
        QTRY_VERIFY_WITH_TIMEOUT(view("Twin").registered, 5000);
        QTest::qWait(200);
        QCOMPARE(registeredCount(), size_t(3));

        QVERIFY(setSlotCard(second, true));
        QTRY_COMPARE_WITH_TIMEOUT(view("Twin").events, 1L, 5000);
        QCOMPARE(view("Twin").card->mSlotId, static_cast<unsigned long>(second));
        QVERIFY(setSlotCard(second, false));
        QTRY_COMPARE_WITH_TIMEOUT(view("Twin").events, 2L, 5000);
        QVERIFY(setSlotCard(first, true));
        QTRY_COMPARE_WITH_TIMEOUT(view("Twin").events, 3L, 5000);
        QCOMPARE(view("Twin").card->mSlotId, static_cast<unsigned long>(first));
    }

    void blankDescriptionIsEmptyName()
    {
        QVERIFY(plugRaw(""));
        QTRY_VERIFY_WITH_TIMEOUT(view("").registered, 5000);
        QCOMPARE(registeredCount(), size_t(4));
    }

    // More than 15 slots: every listing fails, so nothing changes until one goes.
    void sixteenSlotsFreezeTheRegistry()
    {
        auto& lab = CLabFixture::instance();
        // Listed now: Lab A, Lab B, Twin, Twin, blank.
        for (int i = 1; i <= 10; ++i)
            QVERIFY(lab.plug(QString("Fill %1").arg(i, 2, 10, QLatin1Char('0'))));
        QTRY_COMPARE_WITH_TIMEOUT(registeredCount(), size_t(14), 5000);

        QVERIFY(lab.plug("Sixteenth"));
        // A pass that listed the slots before the plug ends first: it would still see Lab A go.
        QTest::qWait(1000);
        QVERIFY(lab.remove("Lab A"));
        QTest::qWait(1000);
        QVERIFY(!view("Sixteenth").registered);
        QCOMPARE(registeredCount(), size_t(14));
        QCOMPARE(view("Lab A").events, 1L);
        QVERIFY(view("Lab A").card);

        QVERIFY(lab.unplug("Sixteenth"));
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab A").events, 2L, 5000);
        QVERIFY(!view("Sixteenth").registered);
    }

    void removalPausesTheListener()
    {
        auto& lab = CLabFixture::instance();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(lab.unplug("Fill 01"));
        const qint64 pauseStart = waitForPauseStart(clock, 5000);
        QVERIFY(pauseStart >= 0);
        // A card inserted meanwhile is followed once the pause is over.
        QVERIFY(!lab.insert("Lab B").isEmpty());
        registry()->lock()->Lock();
        const qint64 pauseEnd = clock.elapsed();
        const bool gone = registry()->mReaderMap.count("Fill 01") == 0;
        registry()->lock()->Free();
        QVERIFY(gone);
        QVERIFY2(pauseEnd - pauseStart >= 7500, qPrintable(QString::number(pauseEnd - pauseStart)));
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, 5L, 5000);
    }

    void twoUnpluggedGoEightSecondsApart()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.unplug("Fill 02"));
        QVERIFY(lab.unplug("Fill 03"));
        QElapsedTimer clock;
        clock.start();
        const qint64 firstPause = waitForPauseStart(clock, 5000);
        QVERIFY(firstPause >= 0);

        registry()->lock()->Lock();
        const qint64 between = clock.elapsed();
        const size_t left =
            registry()->mReaderMap.count("Fill 02") + registry()->mReaderMap.count("Fill 03");
        registry()->lock()->Free();
        QVERIFY2(between - firstPause >= 7500, qPrintable(QString::number(between - firstPause)));
        // This thread usually gets the lock between the two pauses; when the listener takes
        // it first, it gets it only after the second pause.
        if (between - firstPause < 15000)
            QCOMPARE(left, size_t(1));
        else
            QCOMPARE(left, size_t(0));

        QTRY_VERIFY_WITH_TIMEOUT(!view("Fill 02").registered && !view("Fill 03").registered, 12000);
        QVERIFY2(clock.elapsed() - firstPause >= 15000,
                 qPrintable(QString::number(clock.elapsed() - firstPause)));
    }

    // A card pulled and another put in within one pass (the lab's swap is one commit): the
    // slot holds a token at every look, yet the card is counted as gone and another come.
    void swapWithinOnePass_data()
    {
        QTest::addColumn<bool>("sameCard");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<long>("events");
        QTest::addColumn<QString>("serial");
        QTest::newRow("same card put back") << true << false << 0L << QString();
        QTest::newRow("another card") << false << false << 2L << "SWAP-READABLE";
        QTest::newRow("another card that cannot be read") << false << true << 2L << "SWAP-UNREAD";
    }
    void swapWithinOnePass()
    {
        QFETCH(bool, sameCard);
        QFETCH(bool, unreadable);
        QFETCH(long, events);
        QFETCH(QString, serial);
        auto& lab = CLabFixture::instance();
        const ReaderView before = view("Lab B");
        QVERIFY(before.card);
        QTRY_VERIFY_WITH_TIMEOUT(before.card->InfoRead(), 5000);
        const std::optional<korlab::Card> inLab = lab.card("Lab B");
        QVERIFY(inLab);

        if (unreadable)
            QVERIFY(lab.fail("Lab B", "C_GetTokenInfo"));
        const QString id =
            lab.swap("Lab B", sameCard ? QStringList{"--card", QString::fromStdString(inLab->id)}
                                       : QStringList{"--serial", serial});
        QVERIFY(!id.isEmpty());
        if (events == 0)
            QTest::qWait(300);
        QTRY_COMPARE_WITH_TIMEOUT(view("Lab B").events, before.events + events, 5000);
        // The lab reports the removal and the insertion each: one swap, counted once.
        QTest::qWait(300);
        const ReaderView after = view("Lab B");
        QCOMPARE(after.events, before.events + events);
        QVERIFY(after.cardPresent);
        QVERIFY(after.card);
        QCOMPARE(after.card == before.card, sameCard);
        if (!sameCard) {
            QTRY_VERIFY_WITH_TIMEOUT(after.card->InfoRead(), 5000);
            CBaseLocker guard(after.card->lock());
            QCOMPARE(after.card->mInfoValid, !unreadable);
            if (!unreadable)
                QCOMPARE(QString::fromStdString(after.card->mSerialNumber).trimmed(), serial);
        }
        if (unreadable)
            QVERIFY(lab.clearFault("Lab B", "C_GetTokenInfo"));
    }

    // A card's information read is a change of its own: whoever sleeps on the change count
    // wakes once the card is read, not at the end of the sleep. The card's calls are slow,
    // so that its read ends well after its insertion was reported.
    void cardReadWakesTheWaiters()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug("Lab C"));
        QTRY_VERIFY_WITH_TIMEOUT(view("Lab C").registered, 5000);
        QVERIFY(lab.latency("Lab C", 300));
        QVERIFY(!lab.insert("Lab C").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view("Lab C").card, 5000);
        const std::shared_ptr<CCard> card = view("Lab C").card;
        for (;;) {
            const unsigned long long seen = registry()->changes();
            if (card->InfoRead())
                break;
            registry()->waitForChange(seen, 10000);
            QVERIFY2(registry()->changes() != seen,
                     "no change was reported within 10 s while the card's information was read");
        }
        QVERIFY(lab.latency("Lab C", 0));
    }

    // The reader pulled and plugged again between two looks comes back on another slot,
    // without its card: the registry must not keep the card of the slot that went. Last: it
    // empties the lab.
    void readerBackOnAnotherSlot()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug("Comeback"));
        QVERIFY(!lab.insert("Comeback").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view("Comeback").card, 5000);
        const long before = view("Comeback").events;
        // The lab emptied and the reader plugged again at once, as a reset of the lab does.
        QVERIFY(updateLab([](korlab::Lab& state) {
            state.readers.clear();
            state.cards.clear();
            korlab::Reader r;
            r.name = "Comeback";
            r.slotId = state.nextSlot++;
            state.readers.push_back(r);
            return true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(!view("Comeback").card, 5000);
        QVERIFY(view("Comeback").events > before);
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
