// A module that takes long in C_Initialize (its reader or daemon does not answer): the
// window opens all the same, says in its reader list that it waits for the module, and
// lists the readers once the module has started, the first one chosen as at start-up.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/readers/readerprobe.h"
#include "token/cpkcs11.h"

namespace {
// Far over the window's own 4-second pause at start-up, far under the module's hold.
constexpr qint64 kOpenBoundMs = 30000;
constexpr int kHoldLimitS = 120;
}  // namespace

static QAction* cardModuleAction(MainWindow& window)
{
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == QLatin1String("Card Module..."))
            return action;
    return nullptr;
}

class TestSlowModule : public QObject {
    Q_OBJECT

    QTemporaryDir mTmp;
    QString mHold;
    std::thread mReleaser;
    std::atomic<bool> mReleased{false};

    void release()
    {
        mReleased = true;
        QFile::remove(mHold);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(mTmp.isValid());
        mHold = mTmp.filePath("hold");
        QFile hold(mHold);
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        qputenv("NORDKEY_ROOT", QFile::encodeName(mTmp.filePath("root")));
        qputenv("HOME", QFile::encodeName(mTmp.path()));
        qputenv("FAKE_P11_SLOTS", "Slow Reader A|Slow Reader B");
        qputenv("FAKE_P11_HOLD", QFile::encodeName(mHold));
        CPkcs11::ChooseModule(FAKE_MODULE_HANGING);
        // Should the window wait for the module, the module is let go in the end: the test
        // then fails on the time, and never hangs.
        mReleaser = std::thread([this] {
            for (int s = 0; s < kHoldLimitS * 10 && !mReleased; ++s)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QFile::remove(mHold);
        });
    }

    void cleanupTestCase()
    {
        release();
        mReleaser.join();
        stopListener();
    }

    void opensAndListsOnceStarted()
    {
        QElapsedTimer clock;
        clock.start();
        MainWindow window;
        const qint64 openingMs = clock.elapsed();
        MainWindowProbe w{window};
        window.show();
        QVERIFY2(openingMs < kOpenBoundMs,
                 qPrintable(QString("the window waited %1 ms for the module").arg(openingMs)));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* waiting = w.ui()->listView->viewport()->findChild<QLabel*>("moduleWaitHint");
        QVERIFY(waiting);
        QVERIFY(waiting->isVisible());
        QCOMPARE(waiting->text(), QString("Waiting for the card module to start"));
        QCOMPARE(waiting->toolTip(), QString(FAKE_MODULE_HANGING));
        QCOMPARE(w.model()->rowCount(), 0);
        QTest::qWait(1000);  // ticks meanwhile change nothing
        QCOMPARE(w.model()->rowCount(), 0);
        // The loader is busy with this module: no other may be chosen yet.
        QAction* cardModule = cardModuleAction(window);
        QVERIFY(cardModule);
        QVERIFY(!cardModule->isEnabled());

        release();
        QTRY_COMPARE_WITH_TIMEOUT(w.model()->rowCount(), 2, 20000);
        QVERIFY(!w.ui()->listView->viewport()->findChild<QLabel*>("moduleWaitHint"));
        QVERIFY(!w.ui()->listView->viewport()->findChild<QLabel*>("moduleMissingHint"));
        QCOMPARE(w.current(), std::string("Slow Reader A"));
        QTRY_VERIFY_WITH_TIMEOUT(w.rowSelected(0), 2000);
        QVERIFY(!w.rowSelected(1));
        QVERIFY(cardModule->isEnabled());
    }
};

QTEST_MAIN(TestSlowModule)
#include "tst_slowmodule.moc"
