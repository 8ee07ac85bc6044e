// Without a loadable module nothing may call through the loader.
#include <QtTest>

#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

// The reverse of the lab tests: no fixture is set up and the loader must yield null. Under that
// condition each card wrapper has to return an error of its own, a card has to stay unread, and
// the listener thread has to end by itself.
class TestNoLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(CPkcs11::GetInstance() == nullptr); }

    void wrappersRefuse_data()
    {
        QTest::addColumn<int>("which");
        const char* names[] = {"C_Control",     "C_Control2",     "C_Login",     "C_Logout",
                               "C_OpenSession", "C_CloseSession", "C_InitToken", "C_InitPIN2",
                               "C_SetPIN",      "C_DeleteMF"};
        // The index is the case number in wrappersRefuse(), so the names must keep the order of
        // that switch.
        for (int i = 0; i < 10; ++i)
            QTest::newRow(names[i]) << i;
    }

    void wrappersRefuse()
    {
        QFETCH(int, which);
        CCard card(1);
        unsigned char data[92] = {2};
        unsigned long len = sizeof data;
        unsigned long session = 1;
        // Starts as success, so an index without a case would fail the final comparison.
        CK_RV rv = CKR_OK;
        switch (which) {
        case 0:
            rv = card.runC_Control(65, data, &len);
            break;
        case 1:
            rv = card.runC_Control2("Reader", 17, data, &len);
            break;
        case 2:
            rv = card.runC_Login(CKU_USER, session, data, 4);
            break;
        case 3:
            rv = card.runC_Logout(session);
            break;
        case 4:
            rv = card.runC_OpenSession(CKF_SERIAL_SESSION, &session);
            break;
        case 5:
            rv = card.runC_CloseSession(session);
            break;
        case 6:
            rv = card.runC_InitToken(data, 4, data);
            break;
        case 7:
            rv = card.runC_InitPIN2(session, data, 4, false);
            break;
        case 8:
            rv = card.runC_SetPIN(session, data, 4, data, 4);
            break;
        case 9:
            rv = card.runC_DeleteMF();
            break;
        }
        QCOMPARE(rv, CK_RV(CKR_GENERAL_ERROR));
    }

    void cardStaysUnread()
    {
        CCard card(1);
        // Init() reports 0 even without a module; the failure shows only in the reading and in
        // mInfoValid.
        QCOMPARE(card.Init(), 0L);
        // Declared after the card, so the lock is released before the card is destroyed.
        CBaseLocker guard(card.lock());
        QVERIFY(card.SetBasicCardInfo() != CKR_OK);
        QVERIFY(!card.mInfoValid);
        QVERIFY(card.mName.empty());
    }

    void listenerEndsAtOnce()
    {
        CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
        QCOMPARE(readers->Init(), 0L);
        // mRunning is not cleared first, so a listener that kept polling would hang this join.
        QCOMPARE(pthread_join(readers->mThread, nullptr), 0);
        CBaseLocker guard(readers->lock());
        QVERIFY(readers->mReaderMap.empty());
    }
};

QTEST_GUILESS_MAIN(TestNoLoader)
#include "tst_noloader.moc"
