// The listener's idle pass allocates nothing, in the tool or in the lab module: the shipped
// binary clears every block it frees, so each allocation of a pass that runs without pause
// would cost it CPU for nothing. The heap calls of the listener thread are counted here by
// this process's own malloc family, standing in front of glibc's.
#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <cstddef>
#include <pthread.h>

#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/csmartcardreaders.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NK_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NK_OWN_ALLOCATOR 1
#endif
#endif

namespace {

std::atomic<bool> gWatching{false};
pthread_t gWatched;
std::atomic<long> gAllocations{0};

// Unused where a sanitizer keeps its own malloc family.
[[maybe_unused]] void noteAllocation()
{
    if (gWatching.load(std::memory_order_acquire) && pthread_equal(pthread_self(), gWatched))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifndef NK_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    noteAllocation();
    return __libc_realloc(block, size);
}
}  // extern "C"
#endif

class TestIdlePass : public QObject {
    Q_OBJECT

private slots:
    void idlePassAllocatesNothing()
    {
#ifdef NK_OWN_ALLOCATOR
        QSKIP("a sanitizer brings its own allocator");
#endif
        auto& lab = CLabFixture::instance();
        // Names longer than a string keeps in place, as the demo's readers have.
        const QString a = "Nordkey Reader 1", b = "Nordkey Reader 2";
        QVERIFY(lab.plug(a) && lab.plug(b));
        QVERIFY(!lab.insert(a).isEmpty());
        CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
        QCOMPARE(readers->Init(), 0L);
        std::shared_ptr<CCard> card;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                CBaseLocker guard(readers->lock());
                if (readers->mReaderMap.size() != 2)
                    return false;
                card = readers->mReaderMap.begin()->second->GetCard();
                return card && card->InfoRead();
            }(),
            10000);
        card.reset();
        // The card's information thread is joined by a pass after it ended.
        QTest::qWait(200);

        gWatched = readers->mThread;
        gAllocations = 0;
        gWatching.store(true, std::memory_order_release);
        // At least a hundred passes of 20 pauses of 100 µs, on a slow machine too.
        QTest::qWait(1000);
        gWatching = false;
        QCOMPARE(gAllocations.load(), 0L);

        readers->mRunning = false;
        pthread_join(readers->mThread, nullptr);
        CBaseLocker guard(readers->lock());
        for (auto& entry : readers->mReaderMap)
            delete entry.second;
        readers->mReaderMap.clear();
    }
};

QTEST_GUILESS_MAIN(TestIdlePass)
#include "tst_idlepass.moc"
