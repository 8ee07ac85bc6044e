// Format in the window on a software token, which offers a fresh free slot once its token
// is initialized: the table keeps showing the card just formatted, the free slot comes as
// another reader and does not take the selection. Built twice: on SoftHSMv2, whose token
// keeps its slot within the process, and on a module that moves the token to a new slot
// (NK_FOLLOW_MOVING), where the window follows the card there by its serial.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <pthread.h>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/listenerstop.h"
#include "tests/support/softhsmtokens.h"
#include "tests/support/storedpinprofile.h"
#include "tests/support/windowprobe.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

namespace {

#ifdef NK_FOLLOW_MOVING
const QString kModule = QStringLiteral(NK_FOLLOW_MOVING);
const QString kSlotPrefix = QStringLiteral("Moving slot ID 0x");
const QString kCardName = QStringLiteral("Fake maker Moving token");
#else
const QString kModule = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
const QString kSlotPrefix = QStringLiteral("SoftHSM slot ID 0x");
const QString kCardName = QStringLiteral("SoftHSM project SoftHSM v2");
#endif
const QString kFirstSlot = kSlotPrefix + "0";
const QString kFreeSlot = kSlotPrefix + "1";
const char* const kLabel = "Follow card";
const QString kDone = "Card was successfully personalized.\nThe card does not enforce the "
                      "profile's retry and expiry settings: only the card maker's module can "
                      "set them.";

// A reader the listener's removal pause (8 s) may stand between the Format and the table.
constexpr int kMoveTimeoutMs = 30000;

// The row of the reader named name, -1 when it is not listed.
int rowOf(const MainWindowProbe& probe, const QString& name)
{
    for (int row = 0; row < probe.model()->rowCount(); ++row)
        if (probe.model()->item(row)->toolTip() == name)
            return row;
    return -1;
}

// The window has seen every reader of the registry and all their card events.
bool settled(const MainWindowProbe& probe)
{
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    if (!readers->lock()->TryLock())
        return false;  // the listener's pause
    bool seen = readers->mReaderMap.size() == probe.items().size();
    for (const auto& entry : probe.items()) {
        auto found = readers->mReaderMap.find(entry.first);
        seen = seen && found != readers->mReaderMap.end() &&
               entry.second->mEventsSeen == found->second->mEventCount;
    }
    readers->lock()->Free();
    return seen;
}

bool onlySelected(const MainWindowProbe& probe, int row)
{
    const QModelIndexList rows = probe.ui()->listView->selectionModel()->selectedIndexes();
    return rows.size() == 1 && rows.first().row() == row;
}

}  // namespace

class TestFollowCard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // The listener stops before the window goes: it may still be calling the module.
    void cleanupTestCase()
    {
        stopListener();
        delete mWindow;
    }
    void formatKeepsTheCard();

private:
    QTemporaryDir mRoot;
    MainWindow* mWindow = nullptr;
    MainWindowProbe mProbe{nullptr};
};

void TestFollowCard::initTestCase()
{
    QVERIFY(mRoot.isValid());
    qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
    qputenv("HOME", QFile::encodeName(mRoot.path()));
    qunsetenv("KOR_DATABASE_PATH");
    qunsetenv("NORDKEY_MODULE");
    QVERIFY(useOwnSoftHsmTokens(mRoot.path()));
    QVERIFY2(QFileInfo::exists(kModule), qPrintable(kModule + " is missing"));
    QVERIFY(QDir().mkpath(mRoot.path() + "/etc/Velmora/ppf"));
    QVERIFY(passwdDB().writeProfile("Follow.ppf", storedPinProfile(kLabel)));

    CPkcs11::ChooseModule(kModule.toStdString());
    mWindow = new MainWindow;
    mWindow->show();
    mProbe.w = mWindow;
    mProbe.ui()->m_comboBox->clear();
    mProbe.ui()->m_comboBox->addItem("Follow.ppf");
}

void TestFollowCard::formatKeepsTheCard()
{
    // The free slot, blank, its card read.
    QTRY_COMPARE_WITH_TIMEOUT(mProbe.model()->rowCount(), 1, 20000);
    QCOMPARE(mProbe.model()->item(0)->toolTip(), kFirstSlot);
    mProbe.listClicked(mProbe.model()->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(mProbe.cell(0), kCardName, 10000);
    QCOMPARE(mProbe.cell(2), QString("Card is not personalized"));
    QVERIFY(mProbe.cell(4).trimmed().isEmpty());  // a blank token has no serial yet

    DialogDriver driver;
    driver.onMessageBox();
    mProbe.format();
    QCOMPARE(driver.messages(), QStringList{kDone});
    QCOMPARE(driver.unexpected(), QStringList());
    const QString serial = mProbe.cell(4);
    QVERIFY2(!serial.trimmed().isEmpty(), "the table shows no serial after Format");

    // Where the formatted token is now: the same slot, or one named by its serial.
#ifdef NK_FOLLOW_MOVING
    const QString formattedSlot =
        kSlotPrefix + QString::number(serial.trimmed().toULongLong(nullptr, 16), 16);
    QVERIFY(formattedSlot != kFirstSlot);
    QTRY_COMPARE_WITH_TIMEOUT(mProbe.model()->rowCount(), 2, kMoveTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(mProbe.current()), formattedSlot,
                              kMoveTimeoutMs);
    QCOMPARE(rowOf(mProbe, kFirstSlot), -1);
#else
    const QString formattedSlot = kFirstSlot;
    QTRY_COMPARE_WITH_TIMEOUT(mProbe.model()->rowCount(), 2, kMoveTimeoutMs);
#endif
    // The fresh free slot is listed; the selection stays with the card just formatted.
    QVERIFY(rowOf(mProbe, kFreeSlot) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(mProbe, formattedSlot) >= 0, kMoveTimeoutMs);
    // Once the window has worked through every reader's card, the free slot's included.
    QTRY_VERIFY_WITH_TIMEOUT(settled(mProbe), 5000);
    QCOMPARE(QString::fromStdString(mProbe.current()), formattedSlot);
    QTRY_VERIFY_WITH_TIMEOUT(onlySelected(mProbe, rowOf(mProbe, formattedSlot)), 5000);
    QCOMPARE(mProbe.cell(0), kCardName);
    QCOMPARE(mProbe.cell(1).trimmed(), QString(kLabel));
    QCOMPARE(mProbe.cell(2), QString("Personalized"));
    QCOMPARE(mProbe.cell(4), serial);
    QVERIFY(mProbe.ui()->menu_Card->isEnabled());

    // The free slot holds the other, blank token.
    mProbe.listClicked(mProbe.model()->index(rowOf(mProbe, kFreeSlot), 0));
    QTRY_COMPARE_WITH_TIMEOUT(mProbe.cell(2), QString("Card is not personalized"), 10000);
    QVERIFY(mProbe.cell(4).trimmed().isEmpty());
}

QTEST_MAIN(TestFollowCard)
#include "tst_followcard.moc"
