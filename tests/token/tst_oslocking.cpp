// The module asked to lock on its own, and called one call at a time when it cannot.
// The loader is final for the process, so each case loads the lab module in a child
// process of this executable, with the lab refusing or taking CKF_OS_LOCKING_OK.
#include <QProcess>
#include <QtTest>
#include <chrono>
#include <thread>

#include "tests/support/labfixture.h"
#include "token/cpkcs11.h"

namespace {

const int kLatencyMs = 400;

CK_SLOT_ID slotNamed(CPkcs11& p11, const std::string& name)
{
    CK_SLOT_ID ids[8];
    CK_ULONG n = 8;
    if (p11.mFunctionList->C_GetSlotList(CK_FALSE, ids, &n) != CKR_OK)
        return ~CK_SLOT_ID(0);
    for (CK_ULONG i = 0; i < n; ++i)
        if (CPkcs11::getReaderName(ids[i]) == name)
            return ids[i];
    return ~CK_SLOT_ID(0);
}

// Child side: a standard call on one reader and a vendor call on the other, at once.
int runChild()
{
    QTextStream out(stdout);
    CPkcs11* p11 = CPkcs11::GetInstance();
    out << "loaded=" << (p11 ? 1 : 0) << "\n";
    if (!p11)
        return 0;
    out << "serialized=" << (p11->mSerialized ? 1 : 0) << "\n";
    const CK_SLOT_ID a = slotNamed(*p11, "R1"), b = slotNamed(*p11, "R2");
    CK_RV rvA = CKR_GENERAL_ERROR, rvB = CKR_GENERAL_ERROR;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread first([&] {
        CK_TOKEN_INFO info;
        rvA = p11->mFunctionList->C_GetTokenInfo(a, &info);
    });
    std::thread second([&] {
        CK_BYTE data[92] = {2};  // the request form of card information
        CK_ULONG len = sizeof data;
        rvB = p11->mControl(b, KorControl::CardInfo, data, &len);
    });
    first.join();
    second.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    out << "rv=" << rvA << "," << rvB << "\n";
    out << "elapsed=" << ms << "\n";
    p11->DeInit();
    return 0;
}

}  // namespace

class TestOsLocking : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CLabFixture& lab = CLabFixture::instance();
        for (const QString r : {"R1", "R2"})
            QVERIFY(lab.plug(r) && !lab.insert(r).isEmpty() && lab.latency(r, kLatencyMs));
    }

    void initialization_data()
    {
        QTest::addColumn<QString>("labMode");
        QTest::addColumn<bool>("serialized");
        QTest::newRow("module locks on its own") << QString() << false;
        QTest::newRow("module answers CKR_CANT_LOCK") << "refuse" << true;
        QTest::newRow("module rejects the arguments") << "reject" << true;
    }

    void initialization()
    {
        QFETCH(QString, labMode);
        QFETCH(bool, serialized);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KORSIM_OS_LOCKING");
        if (!labMode.isEmpty())
            env.insert("KORSIM_OS_LOCKING", labMode);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--child"});
        QVERIFY(child.waitForFinished(60000));
        const QStringList out =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QString all = out.join('|');
        QVERIFY2(out.contains("loaded=1"), qPrintable(all));
        QVERIFY2(out.contains(QString("serialized=%1").arg(serialized ? 1 : 0)), qPrintable(all));
        QVERIFY2(out.contains("rv=0,0"), qPrintable(all));
        qint64 elapsed = -1;
        for (const QString& line : out)
            if (line.startsWith("elapsed="))
                elapsed = line.mid(8).toLongLong();
        QVERIFY(elapsed >= kLatencyMs);
        // Two readers' calls overlap when the module locks; one after the other when not.
        if (serialized)
            QVERIFY2(elapsed >= 2 * kLatencyMs, qPrintable(all));
        else
            QVERIFY2(elapsed < 2 * kLatencyMs, qPrintable(all));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "--child")
        return runChild();
    TestOsLocking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_oslocking.moc"
