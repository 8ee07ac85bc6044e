// A lab state file that is damaged when the module is first loaded: the loader still
// succeeds, the registry shows no readers, and once `korsim reset` repairs the state
// the registry follows it.
#include <QFile>
#include <QtTest>

#include "tests/support/labfixture.h"
#include "tests/support/listenerstop.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// Registered names and whether each holds a card, read under the registry lock.
QStringList registered()
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    QStringList names;
    for (const auto& entry : r->mReaderMap)
        names << QString::fromStdString(entry.first) + (entry.second->GetCard() ? "+card" : "");
    return names;
}

}  // namespace

class TestDamagedLab : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(lab.plug("Before"));
        QFile state(lab.labDir() + "/state");
        QVERIFY(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(state.write("not a lab {{{\n") > 0);
    }

    void cleanupTestCase()
    {
        stopListener();
        CSmartCardReaders* r = CSmartCardReaders::GetInstance();
        CBaseLocker guard(r->lock());
        for (auto& entry : r->mReaderMap)
            delete entry.second;
        r->mReaderMap.clear();
    }

    void loadsAndShowsNoReaders()
    {
        CPkcs11* p11 = CPkcs11::GetInstance();
        QVERIFY(p11 != nullptr);
        QVERIFY(p11->mInitialized);
        CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
        QCOMPARE(readers->Init(), 0L);
        QTest::qWait(300);
        QVERIFY(readers->mRunning);  // the listener keeps polling
        QCOMPARE(registered(), QStringList());
    }

    void followsTheRepairedState()
    {
        auto& lab = CLabFixture::instance();
        QCOMPARE(lab.korsim({"reset"}), 0);
        QVERIFY(lab.plug("After"));
        QVERIFY(!lab.insert("After", {"--name", "Repaired"}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(registered(), QStringList{"After+card"}, 5000);
        std::shared_ptr<CCard> card;
        {
            CSmartCardReaders* r = CSmartCardReaders::GetInstance();
            CBaseLocker guard(r->lock());
            card = r->mReaderMap.at("After")->GetCard();
        }
        QTRY_VERIFY_WITH_TIMEOUT(card->InfoRead(), 5000);
        CBaseLocker guard(card->lock());
        QVERIFY(card->mInfoValid);
        QCOMPARE(card->mName, std::string("Repaired"));
    }
};

QTEST_GUILESS_MAIN(TestDamagedLab)
#include "tst_damagedlab.moc"
