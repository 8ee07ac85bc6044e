// The module called from several threads at once, as the tool does (listener,
// card-information threads, GUI), while another process inserts and removes cards.
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "tests/lab/labmodule.h"

namespace {

// Stops and joins its threads however the test function is left, so that a failed
// check is reported instead of ending the process with threads still joinable.
class CThreadGroup {
public:
    ~CThreadGroup() { stop(); }
    template <class F> void start(F&& body)
    {
        mThreads.emplace_back([this, body] {
            while (mRunning)
                body();
        });
    }
    void stop()
    {
        mRunning = false;
        for (auto& t : mThreads)
            if (t.joinable())
                t.join();
    }

private:
    std::atomic<bool> mRunning{true};
    std::vector<std::thread> mThreads;
};

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// One card call (C_GetTokenInfo) per thread, all released at once; each thread's end time
// in ms after the release.
std::vector<qint64> callsAtOnce(const LabModule& m, const std::vector<CK_SLOT_ID>& ids)
{
    std::vector<qint64> ends(ids.size(), -1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Clock::time_point t0;
    std::atomic<int> ready{0};
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            CK_TOKEN_INFO info;
            if (m.f->C_GetTokenInfo(ids[i], &info) == CKR_OK)
                ends[i] = msSince(t0);
        });
    while (ready < int(ids.size()))
        std::this_thread::yield();
    t0 = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    return ends;
}

}  // namespace

class TestLabConcurrency : public QObject {
    Q_OBJECT

private slots:
    void threadsAndProcesses()
    {
        CLabFixture& lab = CLabFixture::instance();
        lab.reset();
        LabModule m;
        QVERIFY(m.load());
        QVERIFY(lab.plug("A") && lab.plug("B"));
        const QString id =
            lab.insert("A", {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"});
        QVERIFY(!lab.insert("B").isEmpty());
        const CK_SLOT_ID a = m.slotOf("A"), b = m.slotOf("B");
        CK_SLOT_ID s = 0;
        while (m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr) == CKR_OK) {
        }

        std::atomic<int> eventsA{0}, unexpected{0};
        std::atomic<CK_RV> lastUnexpected{0};
        auto expect = [&](CK_RV rv, std::initializer_list<CK_RV> allowed) {
            for (CK_RV ok : allowed)
                if (rv == ok)
                    return;
            ++unexpected;
            lastUnexpected = rv;
        };
        CThreadGroup threads;
        threads.start([&] {  // the listener
            CK_SLOT_ID ids[15];
            CK_ULONG n = 15;
            expect(m.f->C_GetSlotList(CK_FALSE, ids, &n), {CKR_OK});
            for (CK_ULONG i = 0; i < n; ++i) {
                CK_SLOT_INFO info;
                expect(m.f->C_GetSlotInfo(ids[i], &info), {CKR_OK});
            }
            for (int i = 0; i < 20; ++i) {
                CK_SLOT_ID ev = 0;
                const CK_RV rv = m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &ev, nullptr);
                expect(rv, {CKR_OK, CKR_NO_EVENT});
                if (rv == CKR_OK && ev == a)
                    ++eventsA;
            }
        });
        for (CK_SLOT_ID slot : {a, b})
            threads.start([&, slot] {  // card-information threads
                QByteArray rec(92, '\0');
                rec[0] = 2;
                // A card pulled out (and put in again) during the call loses it.
                expect(m.ctl(slot, KorControl::CardInfo, rec),
                       {CKR_OK, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED});
                CK_TOKEN_INFO info;
                expect(m.f->C_GetTokenInfo(slot, &info),
                       {CKR_OK, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED});
            });
        threads.start([&] {  // the GUI thread's log-ins
            CK_RV rv = CKR_OK;
            const CK_SESSION_HANDLE h = m.open(a, &rv);
            expect(rv, {CKR_OK, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED});
            if (!h)
                return;
            expect(m.login(h, CKU_USER, "1234"), {CKR_OK, CKR_DEVICE_REMOVED});
            expect(m.f->C_Logout(h), {CKR_OK, CKR_DEVICE_REMOVED, CKR_USER_NOT_LOGGED_IN});
            expect(m.f->C_CloseSession(h), {CKR_OK, CKR_DEVICE_REMOVED});
        });

        const int cycles = 8;
        for (int i = 0; i < cycles; ++i) {
            QVERIFY(lab.remove("A"));
            QVERIFY(!lab.insert("A", {"--card", id}).isEmpty());
        }
        // Let the listener see the last events, then stop everyone.
        QTRY_COMPARE_WITH_TIMEOUT(eventsA.load(), 2 * cycles, 30000);
        threads.stop();
        QVERIFY2(unexpected == 0, qPrintable(QString("%1 unexpected results, last 0x%2")
                                                 .arg(unexpected.load())
                                                 .arg(qulonglong(lastUnexpected.load()), 0, 16)));
        QCOMPARE(eventsA.load(), 2 * cycles);
        QCOMPARE(lab.card("A")->userRetries, 10);  // no log-in counted as a wrong PIN
    }

    // Readers are separate: their latencies overlap, while one reader serves one call at a
    // time. Slot information is the reader's, not a card call, and costs no latency.
    void readersOverlapCardsServeOneCall()
    {
        CLabFixture& lab = CLabFixture::instance();
        lab.reset();
        LabModule m;
        QVERIFY(m.load());
        const int latency = 500;
        std::vector<CK_SLOT_ID> four;
        for (const QString r : {"R1", "R2", "R3", "R4"}) {
            QVERIFY(lab.plug(r) && !lab.insert(r).isEmpty() && lab.latency(r, latency));
            four.push_back(m.slotOf(r));
        }
        // Four readers one after the other would take 2000 ms at least.
        std::vector<qint64> ends = callsAtOnce(m, four);
        const qint64 last = *std::max_element(ends.begin(), ends.end());
        QVERIFY2(*std::min_element(ends.begin(), ends.end()) >= latency,
                 qPrintable(QString::number(ends[0])));
        QVERIFY2(last < 4 * latency - latency,
                 qPrintable(QString("last call ended after %1 ms").arg(last)));

        // Two calls on one reader: the second is served after the first's latency.
        ends = callsAtOnce(m, {four[0], four[0]});
        QVERIFY(ends[0] >= 0 && ends[1] >= 0);
        QVERIFY2(std::abs(ends[0] - ends[1]) >= latency,
                 qPrintable(QString("ends at %1 and %2 ms").arg(ends[0]).arg(ends[1])));

        // Ten slot look-ups cost no latency, also while a card call holds the reader.
        std::thread busy([&] {
            CK_TOKEN_INFO info;
            m.f->C_GetTokenInfo(four[0], &info);
        });
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < 10; ++i) {
            CK_SLOT_INFO info;
            QCOMPARE(m.f->C_GetSlotInfo(four[0], &info), CKR_OK);
        }
        const qint64 lookups = msSince(t0);
        busy.join();
        QVERIFY2(lookups < 2 * latency, qPrintable(QString("%1 ms").arg(lookups)));
    }

    // Several processes (korsim) and the module's threads change the lab at once: every
    // change lands, no card is lost or doubled, kept or in a reader.
    void stateConsistentUnderConcurrentChanges()
    {
        CLabFixture& lab = CLabFixture::instance();
        lab.reset();
        LabModule m;
        QVERIFY(m.load());
        QVERIFY(lab.plug("P"));
        QVERIFY(!lab.insert("P", {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"})
                     .isEmpty());
        const QStringList workers{"W1", "W2", "W3"};
        for (const QString& w : workers)
            QVERIFY(lab.plug(w));
        const CK_SLOT_ID p = m.slotOf("P");

        const int cycles = 6;
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const QString& w : workers) {
            QString script;
            for (int i = 0; i < cycles; ++i)
                script += QString("\"$K\" insert '%1' >>\"$OUT\" && \"$K\" remove '%1' || exit 1\n")
                              .arg(w);
            auto proc = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("K", CLabFixture::builtKorsim());
            env.insert("OUT", lab.labDir() + "/../ids-" + w);
            proc->setProcessEnvironment(env);
            proc->start("/bin/sh", {"-c", script});
            procs.push_back(std::move(proc));
        }
        // Meanwhile: wrong user PINs from three threads, each costs one retry on the card.
        const int threads = 3, wrongEach = 3;
        std::atomic<int> incorrect{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                const CK_SESSION_HANDLE h = m.open(p);
                for (int i = 0; h && i < wrongEach; ++i)
                    if (m.login(h, CKU_USER, "9999") == CKR_PIN_INCORRECT)
                        ++incorrect;
                if (h)
                    m.f->C_CloseSession(h);
            });
        for (auto& t : pool)
            t.join();
        std::set<std::string> inserted;
        for (size_t i = 0; i < procs.size(); ++i) {
            QVERIFY(procs[i]->waitForFinished(60000));
            QCOMPARE(procs[i]->exitCode(), 0);
            QFile ids(lab.labDir() + "/../ids-" + workers[int(i)]);
            QVERIFY(ids.open(QIODevice::ReadOnly));
            for (const QByteArray& id : ids.readAll().split('\n'))
                if (!id.isEmpty())
                    inserted.insert(id.toStdString());
            ids.remove();
        }
        QCOMPARE(incorrect.load(), threads * wrongEach);
        QCOMPARE(lab.card("P")->userRetries, 10 - threads * wrongEach);  // no retry lost

        const korlab::Lab l = lab.lab();
        QCOMPARE(inserted.size(), size_t(workers.size() * cycles));
        std::set<std::string> known;
        for (const korlab::Card& c : l.cards)
            QVERIFY2(known.insert(c.id).second, c.id.c_str());  // no card twice
        for (const std::string& id : inserted)
            QVERIFY2(known.count(id), id.c_str());  // every card kept
        QCOMPARE(known.size(), inserted.size() + 1);
        // The module follows: the personalized card is still the one it sees.
        CK_TOKEN_INFO info;
        QCOMPARE(m.f->C_GetTokenInfo(p, &info), CKR_OK);
        QVERIFY(info.flags & CKF_USER_PIN_INITIALIZED);
    }
};

QTEST_GUILESS_MAIN(TestLabConcurrency)
#include "tst_labconcurrency.moc"
