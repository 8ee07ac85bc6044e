// The real window on SoftHSMv2, a module without the card maker's functions: its slots as
// readers told apart, the card table from the token's information, and the entries standard
// Cryptoki cannot serve disabled with a tool tip that says why.
#include <QAction>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <pthread.h>

#include "app/mainwindow.h"
#include "tests/support/listenerstop.h"
#include "tests/support/softhsmtokens.h"
#include "tests/support/windowprobe.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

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
        stopListener();
        delete mWindow;
    }
    void slotShownAsCard();
    void entriesStandardCryptokiCannotServe_data();
    void entriesStandardCryptokiCannotServe();
    void slotsToldApart();

private:
    QTemporaryDir mRoot;
    MainWindow* mWindow = nullptr;
    QString mFreeSlot;    // the free slot's name
    QStringList mTokens;  // the rows the two tokens should show, in order
};

void TestStandardWindow::initTestCase()
{
    QVERIFY(mRoot.isValid());
    qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
    qputenv("HOME", QFile::encodeName(mRoot.path()));
    qunsetenv("KOR_DATABASE_PATH");
    QVERIFY(useOwnSoftHsmTokens(mRoot.path()));
    // Two tokens of the same label beside the free slot, made as an administrator would.
    for (int i = 0; i < 2; ++i) {
        QProcess util;
        util.start("softhsm2-util", {"--init-token", "--free", "--label", "Office card", "--so-pin",
                                     "12345678", "--pin", "1234"});
        QVERIFY2(util.waitForFinished(30000) && util.exitCode() == 0,
                 "softhsm2-util --init-token did not finish (scripts/setup installs softhsm2)");
    }
    QProcess show;
    show.start("softhsm2-util", {"--show-slots"});
    QVERIFY2(show.waitForFinished(30000) && show.exitCode() == 0, "softhsm2-util --show-slots");
    // "Description: SoftHSM slot ID 0x..." and, for a token, "Serial number: ...".
    QString description;
    for (const QString& line : QString::fromUtf8(show.readAllStandardOutput()).split('\n')) {
        const QString value = line.section(':', 1).trimmed();
        if (line.trimmed().startsWith("Description:"))
            description = value;
        else if (line.trimmed().startsWith("Serial number:") && !value.isEmpty())
            mTokens << "Office card " + value;
        else if (line.trimmed().startsWith("Initialized:") && value == "no")
            mFreeSlot = description;
    }
    mTokens.sort();
    QCOMPARE(mTokens.size(), 2);
    QVERIFY(!mFreeSlot.isEmpty());
    CPkcs11::ChooseModule("/usr/lib/softhsm/libsofthsm2.so");
    mWindow = new MainWindow;
    mWindow->show();
}

void TestStandardWindow::slotShownAsCard()
{
    auto* list = mWindow->findChild<QListView*>("listView");
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 3, 20000);
    const QModelIndexList free =
        list->model()->match(list->model()->index(0, 0), Qt::ToolTipRole, mFreeSlot);
    QCOMPARE(free.size(), 1);
    const QModelIndex slot = free.constFirst();
    QVERIFY2(slot.data().toString().startsWith("SoftHSM slot"), qPrintable(slot.data().toString()));
    MainWindowProbe(*mWindow).listClicked(slot);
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

// Slots named alike ("SoftHSM slot ID 0x..."), two of them holding tokens of the same label:
// each row says what sets it apart, in the text a screen reader reads.
void TestStandardWindow::slotsToldApart()
{
    auto* list = mWindow->findChild<QListView*>("listView");
    QAbstractItemModel* model = list->model();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 3, 20000);
    QStringList tokens;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString text = index.data().toString();
        const QString name = index.data(Qt::ToolTipRole).toString();
        QVERIFY2(name.startsWith("SoftHSM slot ID 0x"), qPrintable(name));
        if (name == mFreeSlot)
            QCOMPARE(text, name);  // whole, the slot id at its end
        else
            tokens << text;
    }
    tokens.sort();
    QCOMPARE(tokens, mTokens);
}

QTEST_MAIN(TestStandardWindow)
#include "tst_standardwindow.moc"
