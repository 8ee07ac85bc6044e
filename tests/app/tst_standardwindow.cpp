// The real window on SoftHSMv2, a module without the card maker's functions: its slot as a
// reader, the card table from the token's information, and the entries standard Cryptoki
// cannot serve disabled with a tool tip that says why.
#include <QAction>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <pthread.h>

#include "app/mainwindow.h"
#include "tests/support/softhsmtokens.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

struct MainWindowProbe {
    static void click(MainWindow& w, const QModelIndex& index) { w.on_listView_clicked(index); }
};

namespace {

QAction* entry(MainWindow* window, const QString& text)
{
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

QString cell(MainWindow* window, int row)
{
    const QTableWidgetItem* item = window->findChild<QTableWidget*>("tableWidget")->item(row, 1);
    return item ? item->text() : QString();
}

}  // namespace

class TestStandardWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The listener stops before the window goes: it may still be calling the module.
    void cleanupTestCase()
    {
        CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
        if (readers->mRunning.exchange(false))
            pthread_join(readers->mThread, nullptr);
        delete mWindow;
    }
    void slotShownAsCard();
    void entriesStandardCryptokiCannotServe_data();
    void entriesStandardCryptokiCannotServe();

private:
    QTemporaryDir mRoot;
    MainWindow* mWindow = nullptr;
};

void TestStandardWindow::initTestCase()
{
    QVERIFY(mRoot.isValid());
    qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
    qputenv("HOME", QFile::encodeName(mRoot.path()));
    qunsetenv("KOR_DATABASE_PATH");
    QVERIFY(useOwnSoftHsmTokens(mRoot.path()));
    CPkcs11::ChooseModule("/usr/lib/softhsm/libsofthsm2.so");
    mWindow = new MainWindow;
    mWindow->show();
}

void TestStandardWindow::slotShownAsCard()
{
    auto* list = mWindow->findChild<QListView*>("listView");
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, 20000);
    const QModelIndex slot = list->model()->index(0, 0);
    QVERIFY2(slot.data().toString().startsWith("SoftHSM slot"), qPrintable(slot.data().toString()));
    MainWindowProbe::click(*mWindow, slot);
    QTRY_COMPARE_WITH_TIMEOUT(cell(mWindow, 0), QString("SoftHSM project SoftHSM v2"), 10000);
    QCOMPARE(cell(mWindow, 2), QString("Card is not personalized"));
    QCOMPARE(cell(mWindow, 5), QString("unknown"));
    QCOMPARE(cell(mWindow, 6), QString("unknown"));
    QCOMPARE(cell(mWindow, 7), QString("No"));
    QVERIFY(entry(mWindow, "Format")->isEnabled());
}

void TestStandardWindow::entriesStandardCryptokiCannotServe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("label") << "Change Label"
                           << "Standard Cryptoki has no call that changes a card's label: this "
                              "needs the card maker's module.";
    QTest::newRow("card settings") << "Modify Admin settings..."
                                   << "Standard Cryptoki has no call for the card settings: they "
                                      "need the card maker's module.";
    QTest::newRow("PIN program") << "Manage..."
                                 << "The PIN program works only with the card maker's module.";
}

void TestStandardWindow::entriesStandardCryptokiCannotServe()
{
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QAction* action = entry(mWindow, text);
    QVERIFY(action);
    QVERIFY(!action->isEnabled());
    QCOMPARE(action->toolTip(), toolTip);
    for (QMenu* menu : mWindow->menuBar()->findChildren<QMenu*>())
        if (menu->actions().contains(action))
            QVERIFY(menu->toolTipsVisible());
}

QTEST_MAIN(TestStandardWindow)
#include "tst_standardwindow.moc"
