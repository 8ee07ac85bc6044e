// The admin-card library counts as available only when all sixteen names resolve.
#include <QtTest>
#include <dlfcn.h>

#include "operations/adminlib.h"

class TestAdminLib : public QObject {
    Q_OBJECT
private slots:
    void availability_data();
    void availability();
};

void TestAdminLib::availability_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("available");
    QTest::newRow("all sixteen") << FAKE_ADMIN_FULL << true;
    QTest::newRow("without KORUserSetDivData, never called") << FAKE_ADMIN_NO14 << false;
    QTest::newRow("without KORServiceInit") << FAKE_ADMIN_NO0 << false;
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/korAdmin.dll") << false;
}

void TestAdminLib::availability()
{
    QFETCH(QString, path);
    QFETCH(bool, available);
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    KorAdminLib api;
    resolveAdminLib(handle, api);
    QCOMPARE(api.available, available);
    // Nothing may be called through a library that is not available.
    QCOMPARE(api.serviceInit != nullptr, available);
    QCOMPARE(api.getDivData != nullptr, available);
    if (available)
        // The fake exports every name as long(): called as what it is, through the
        // generic function pointer type.
        QCOMPARE(reinterpret_cast<long (*)()>(reinterpret_cast<void (*)()>(api.closeHandle))(),
                 15L);
}

QTEST_GUILESS_MAIN(TestAdminLib)
#include "tst_adminlib.moc"
