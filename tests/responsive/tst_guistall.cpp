// Every card operation of the window on a card whose calls take 300 ms each: the GUI
// thread never goes as long as one call without running its event loop. A card call
// made on the GUI thread would stall it for at least 300 ms.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include "app/mainwindow.h"
#include "bench/support/heartbeat.h"
#include "os/readerlock.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "tests/support/windowprobe.h"
#include "ui_mainwindow.h"

namespace {

const QString kReader = QStringLiteral("Slow Reader");
const QString kOtherReader = QStringLiteral("Zeta Reader");
constexpr int kLatencyMs = 300;
// Far under one call, far over anything the GUI thread itself does.
constexpr double kBoundMs = 150;

}  // namespace

class TestGuiStall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operation_data();
    void operation();
    void inputDropped();
    void pinToolKeepsPainting();
    void waitsForBusyReader_data();
    void waitsForBusyReader();

private:
    CLabFixture& lab() { return CLabFixture::instance(); }
    QTemporaryDir mHome;
    MainWindow* mWindow = nullptr;
    MainWindowProbe mProbe{nullptr};
};

void TestGuiStall::initTestCase()
{
    lab();  // before anything loads the module
    QVERIFY(mHome.isValid());
    qputenv("HOME", mHome.path().toUtf8());
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    QVERIFY(passwdDB().writeProfile("slow.ppf", storedPinProfile("Slow card")));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader).isEmpty());
    QVERIFY(lab().plug(kOtherReader));
    mWindow = new MainWindow;
    mWindow->show();
    mProbe.w = mWindow;
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.card() != nullptr, 10000);
    // The window has read the card once its serial number is in the table.
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.ui()->tableWidget->item(4, 1) &&
                                 !mProbe.ui()->tableWidget->item(4, 1)->text().isEmpty(),
                             10000);
    mProbe.ui()->m_comboBox->clear();
    mProbe.ui()->m_comboBox->addItem("slow.ppf");
    QVERIFY(lab().latency(kReader, kLatencyMs));
}

void TestGuiStall::cleanupTestCase()
{
    lab().latency(kReader, 0);
    delete mWindow;
}

void TestGuiStall::operation_data()
{
    // In this order, on one card: blank, personalized, relabelled, re-configured, wiped.
    QTest::addColumn<QString>("name");
    QTest::newRow("personalization") << "format";
    QTest::newRow("label change") << "label";
    QTest::newRow("card settings") << "settings";
    QTest::newRow("wipe") << "wipe";
}

void TestGuiStall::operation()
{
    QFETCH(QString, name);
    DialogDriver driver;
    QList<int> progress;
    QMetaObject::Connection watch;
    if (name == "format") {
        watch = connect(mProbe.ui()->progressBar, &QProgressBar::valueChanged,
                        [&](int value) { progress << value; });
        driver.onMessageBox();
    } else if (name == "label") {
        lab().askpassAnswer("Abcd1234");
        driver.onDialog("setLabel", [](QDialog* d) {
            DialogDriver::setText(d, "lineEdit", "Relabelled");
            DialogDriver::click(d, "m_ok");
        });
    } else if (name == "settings") {
        lab().askpassAnswer("Wxyz9876");
        driver.onDialog("modifyAdmin", [](QDialog* d) {
            d->findChild<QCheckBox*>("m_exp")->setChecked(true);
            DialogDriver::setText(d, "DaysEdit", "45");
            DialogDriver::click(d, "m_ok");
        });
    } else {
        lab().askpassAnswer("Wxyz9876");
        driver.onMessageBox(QMessageBox::Yes);
    }

    CHeartbeat heartbeat;
    heartbeat.start();
    if (name == "format")
        mProbe.format();
    else if (name == "label")
        mProbe.changeLabel();
    else if (name == "settings")
        mProbe.modifySettings();
    else
        mProbe.wipe();
    heartbeat.stop();
    disconnect(watch);

    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(driver.pending(), 0);
    const korlab::Card card = *lab().card(kReader);
    if (name == "format") {
        QCOMPARE(driver.messages(), QStringList{"Card was successfully personalized."});
        QCOMPARE(progress, (QList<int>{10, 20, 80, 85, 95, 100}));
    } else if (name == "label") {
        QCOMPARE(lab().label(kReader), QString("Relabelled"));
    } else if (name == "settings") {
        QCOMPARE(int(card.block[60]), 45);
    } else {
        QVERIFY(!card.personalized);
    }
    QVERIFY(mWindow->isEnabled());
    QVERIFY2(heartbeat.longestStallMs() < kBoundMs,
             qPrintable(QString("the GUI thread stalled %1 ms").arg(heartbeat.longestStallMs())));
}

void TestGuiStall::inputDropped()
{
    // While the wipe runs on the slow card, a click on the other reader, the arrow keys
    // in the reader list and a click on Format reach nothing.
    QCOMPARE(QString::fromStdString(mProbe.current()), kReader);
    QListView* list = mProbe.ui()->listView;
    const QModelIndex other = mProbe.model()->index(1, 0);
    QVERIFY(other.isValid());
    DialogDriver driver;
    int pokes = 0;
    // Meanwhile the window looks busy: Close shown disabled, the busy cursor over the
    // reader list, the card table, the buttons and the menu bar.
    QStringList notBusy;
    QPushButton* close = mWindow->findChild<QPushButton*>("pushButton");
    const auto shownCursor = [this](QWidget* over) {
        QWidget* at = mWindow->childAt(over->mapTo(mWindow, over->rect().center()));
        return at ? at->cursor().shape() : mWindow->cursor().shape();
    };
    const QList<QWidget*> areas{list, mProbe.ui()->tableWidget, close, mProbe.ui()->m_format,
                                mWindow->menuBar()};
    QTimer poke;
    poke.setInterval(100);
    connect(&poke, &QTimer::timeout, [&] {
        ++pokes;
        if (close->isEnabled())
            notBusy << "Close enabled";
        for (QWidget* area : areas)
            if (shownCursor(area) != Qt::BusyCursor)
                notBusy << area->objectName() + " cursor";
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(other).center());
        QTest::keyClick(list, Qt::Key_Down);
        QTest::mouseClick(mProbe.ui()->m_format, Qt::LeftButton);
    });
    poke.start();
    mProbe.wipe();
    poke.stop();
    QVERIFY(pokes >= 3);
    QCOMPARE(notBusy, QStringList());
    QVERIFY(close->isEnabled());
    for (QWidget* area : areas)
        QCOMPARE(shownCursor(area), Qt::ArrowCursor);
    QCOMPARE(QString::fromStdString(mProbe.current()), kReader);
    QCOMPARE(driver.messages(), QStringList());
    // Afterwards the window takes input again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(other).center());
    QCOMPARE(QString::fromStdString(mProbe.current()), kOtherReader);
}

void TestGuiStall::pinToolKeepsPainting()
{
    // A PIN program that takes a second: the window waits for it, painting meanwhile.
    QListView* list = mProbe.ui()->listView;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(mProbe.model()->index(0, 0)).center());
    QCOMPARE(QString::fromStdString(mProbe.current()), kReader);
    QVERIFY(QDir().mkpath(QFileInfo(lab().pinToolPath()).path()));
    QFile::remove(lab().pinToolPath());
    QFile tool(lab().pinToolPath());
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nsleep 1\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    DialogDriver driver;
    CHeartbeat heartbeat;
    QElapsedTimer clock;
    QPushButton* close = mWindow->findChild<QPushButton*>("pushButton");
    bool closeShownDisabled = false;
    QTimer::singleShot(500, [&] { closeShownDisabled = !close->isEnabled(); });
    clock.start();
    heartbeat.start();
    mProbe.managePin();
    heartbeat.stop();
    QVERIFY(closeShownDisabled);
    QVERIFY(close->isEnabled());
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(driver.messages(), QStringList());
    QVERIFY2(heartbeat.longestStallMs() < kBoundMs,
             qPrintable(QString("the GUI thread stalled %1 ms").arg(heartbeat.longestStallMs())));
    QVERIFY(lab().setPinToolInstalled(false));
}

void TestGuiStall::waitsForBusyReader_data()
{
    // How the wait ends: the other process is done, or the box's Cancel or close button.
    QTest::addColumn<QString>("end");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("box closed") << "close";
    QTest::newRow("reader freed") << "freed";
}

void TestGuiStall::waitsForBusyReader()
{
    // Another process works on the card (here its lock, taken through another open file,
    // as another process takes it): the window's Format says that it waits for it, painting
    // meanwhile, and starts once the reader is free; Cancel gives up and leaves the card.
    QFETCH(QString, end);
    const QString waiting = "Waiting for the reader: another process is working on its card.";
    CReaderLock other(kReader.toStdString());
    QVERIFY(other.tryLock());
    const bool personalized = lab().card(kReader)->personalized;
    QList<int> progress;
    const QMetaObject::Connection watch =
        connect(mProbe.ui()->progressBar, &QProgressBar::valueChanged,
                [&](int value) { progress << value; });
    QList<int> progressWhileBusy{-1};
    QString boxName;
    DialogDriver driver;
    driver.onMessageBox([&](QMessageBox* box) {
        boxName = box->objectName();
        if (boxName != "readerWaitBox") {
            box->done(QMessageBox::Ok);  // another box came first: said below
            return;
        }
        // A while later, so that the wait is seen to go on meanwhile.
        QTimer::singleShot(1500, box, [&, box] {
            progressWhileBusy = progress;
            if (end == "cancel")
                box->button(QMessageBox::Cancel)->click();
            else if (end == "close")
                box->close();
            else
                other.unlock();
        });
    });
    if (end == "freed")
        driver.onMessageBox();
    // Should no box come to end the wait, the reader is freed all the same (and the box's
    // name below says what was missing).
    QObject bound;
    QTimer::singleShot(20000, &bound, [&] { other.unlock(); });
    CHeartbeat heartbeat;
    heartbeat.start();
    mProbe.format();
    heartbeat.stop();
    disconnect(watch);
    QCOMPARE(boxName, QString("readerWaitBox"));
    QCOMPARE(progressWhileBusy, QList<int>());
    QVERIFY2(heartbeat.longestStallMs() < kBoundMs,
             qPrintable(QString("the GUI thread stalled %1 ms").arg(heartbeat.longestStallMs())));
    QCOMPARE(driver.unexpected(), QStringList());
    if (end != "freed") {
        // Given up: no card call, no message, and the reader is still the other's.
        QCOMPARE(progress, QList<int>());
        QCOMPARE(driver.messages(), QStringList{waiting});
        QCOMPARE(lab().card(kReader)->personalized, personalized);
        QVERIFY(other.locked());
        QVERIFY(!QApplication::activeModalWidget());
        return;
    }
    QCOMPARE(progress, (QList<int>{10, 20, 80, 85, 95, 100}));
    QCOMPARE(driver.messages(), (QStringList{waiting, "Card was successfully personalized."}));
    QVERIFY(lab().card(kReader)->personalized);
}

QTEST_MAIN(TestGuiStall)
#include "tst_guistall.moc"
