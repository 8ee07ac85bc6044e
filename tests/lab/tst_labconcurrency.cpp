// The module called from several threads at once, as the tool does (listener,
// card-information threads, GUI), while another process inserts and removes cards.
#include <QtTest>
#include <atomic>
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
                expect(m.ctl(slot, KorControl::CardInfo, rec), {CKR_OK, CKR_TOKEN_NOT_PRESENT});
                CK_TOKEN_INFO info;
                expect(m.f->C_GetTokenInfo(slot, &info), {CKR_OK, CKR_TOKEN_NOT_PRESENT});
            });
        threads.start([&] {  // the GUI thread's log-ins
            CK_RV rv = CKR_OK;
            const CK_SESSION_HANDLE h = m.open(a, &rv);
            expect(rv, {CKR_OK, CKR_TOKEN_NOT_PRESENT});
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
};

QTEST_GUILESS_MAIN(TestLabConcurrency)
#include "tst_labconcurrency.moc"
