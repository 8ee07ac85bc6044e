// The window's Format with a holder: the field offers the inventory's holders, the card is
// issued to the one typed, and a second active card for that holder is refused with a
// message naming the store, before the card is touched; Wipe card revokes the certificates of
// an active card through the settings file's revoke command.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/holdercompletion.h"
#include "app/mainwindow.h"
#include "inventory/inventory.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "tests/support/windowprobe.h"
#include "ui_mainwindow.h"

namespace {

const char* const kReader = "Window Reader";
// Compared whole against the recorded messages, so a reworded success text in the window has to be
// changed here too.
const QString kDone = "Card was successfully personalized.";

CLabFixture& lab() { return CLabFixture::instance(); }

// Gives an empty string while the window holds no card, so a polled comparison keeps waiting
// instead of dereferencing null.
QString cardSerial(MainWindow* window)
{
    const std::shared_ptr<CCard> card = MainWindowProbe(window).card();
    if (!card)
        return QString();
    // Held until the return, so the serial is copied out under the card's lock. The length is
    // passed explicitly, and trimming drops padding around the serial.
    CBaseLocker guard(card->lock());
    return QString::fromLatin1(card->mSerialNumber.data(), int(card->mSerialNumber.size()))
        .trimmed();
}

}  // namespace

// Qt Test runs the slots in declaration order, and they share one window, one store and one
// reader. The setup leaves card NKWINDOW00000001 inserted; formatWithHolder replaces it with
// NKWINDOW00000002, refused and still blank; wipeRevokesThroughSettings starts from that second
// card. Reordering the slots, or running the last one alone, therefore breaks its first wait.
class TestInventoryWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void formatWithHolder();
    void wipeRevokesThroughSettings();

private:
    QTemporaryDir mRevoked;  // what the revoke command was given
    std::unique_ptr<CInventory> mStore;
    // Declared last so that it is destroyed first, before the store handle and the folder the
    // revoke command writes to.
    std::unique_ptr<MainWindow> mWindow;
};

void TestInventoryWindow::initTestCase()
{
    lab();
    // An inventory named in the caller's environment, or settings left by an earlier run, must not
    // steer this test.
    qunsetenv("NORDKEY_INVENTORY");
    QFile::remove(CInventoryLocation::settingsFile());
    QVERIFY(mRevoked.isValid());
    {
        // The inner scope matters: QSettings writes its pending changes at the latest when it is
        // destroyed, so the file is complete before the window is created.
        QSettings settings(CInventoryLocation::settingsFile(), QSettings::IniFormat);
        // The shell command copies its standard input to "in" and its environment to "env", which
        // wipeRevokesThroughSettings reads back.
        settings.setValue("revoke-command",
                          QStringLiteral("cat > '%1'/in && env > '%1'/env").arg(mRevoked.path()));
    }
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    passwdDB profiles;
    QVERIFY(profiles.writeProfile("window.ppf", storedPinProfile("Window")));
    // The default store, as the window finds it.
    CInventoryError error;
    mStore = CInventory::open(CInventoryLocation::resolve(QString()), &error);
    QVERIFY2(mStore, qPrintable(error.message));
    // The holders go in before the window exists; formatWithHolder later expects exactly these two
    // ids to be offered.
    std::vector<CHolder> holders(2);
    holders[0].id = "w1";
    holders[0].name = "Wanda";
    holders[1].id = "w2";
    holders[1].name = "Walter";
    QVERIFY(mStore->importHolders(holders, nullptr, nullptr, &error));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKWINDOW00000001"}).isEmpty());
    mWindow.reset(new MainWindow);
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    // The first item added to an empty combo box becomes the current one, so window.ppf is the
    // selected profile.
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("window.ppf");
    mWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
}

void TestInventoryWindow::formatWithHolder()
{
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    // Beside the profile chooser, named and reached by its label.
    QVERIFY(ui->m_holder->isVisible());
    QCOMPARE(ui->m_holder->accessibleName(), QString("Holder"));
    QCOMPARE(ui->holderLabel->buddy(), ui->m_holder);
    QTRY_COMPARE_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).completion()->offered(),
                              QStringList({"w1", "w2"}), 10000);

    ui->m_holder->setText("w1");
    DialogDriver driver;
    // The box is announced before format() runs, because the messages are checked as soon as that
    // call returns.
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    QCOMPARE(driver.messages(), QStringList{kDone});
    QVERIFY(lab().card(kReader)->personalized);
    // The card is the holder's: the field is free for the next.
    QCOMPARE(ui->m_holder->text(), QString());
    QVERIFY(ui->m_holder->isVisible());
    CCardDetail detail;
    CInventoryError error;
    QVERIFY2(mStore->show("NKWINDOW00000001", &detail, &error), qPrintable(error.message));
    QCOMPARE(detail.card.state, QString("active"));
    QCOMPARE(detail.card.holderId, QString("w1"));
    QCOMPARE(int(detail.events.size()), 1);
    QCOMPARE(detail.events.front().holderId, QString("w1"));

    // Another card for the same holder: refused, with the store named; the card untouched.
    QVERIFY(lab().remove(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKWINDOW00000002"}).isEmpty());
    // Waiting for the serial, not just for a card, keeps the second format from running on the
    // card that was just removed.
    QTRY_COMPARE_WITH_TIMEOUT(cardSerial(mWindow.get()), QString("NKWINDOW00000002"), 10000);
    ui->m_holder->setText("w1");
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    // The driver is the one from the first format, so its list holds that success message and now
    // the refusal.
    QCOMPARE(driver.messages().size(), 2);
    QVERIFY2(driver.messages().back().contains("The holder w1 holds the active card "
                                               "NKWINDOW00000001 in the inventory " +
                                               CInventoryLocation::defaultPath()),
             qPrintable(driver.messages().back()));
    QCOMPARE(driver.unexpected(), QStringList());
    QVERIFY(!lab().card(kReader)->personalized);
    // A refusal keeps the typed holder, while a success clears it. The store has no record of the
    // second card either, hence NotFound below.
    QCOMPARE(ui->m_holder->text(), QString("w1"));
    QCOMPARE(mStore->show("NKWINDOW00000002", &detail, &error), false);
    QCOMPARE(error.kind, CInventoryError::Kind::NotFound);
}

void TestInventoryWindow::wipeRevokesThroughSettings()
{
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    QTRY_COMPARE_WITH_TIMEOUT(cardSerial(mWindow.get()), QString("NKWINDOW00000002"), 10000);
    // Holder w2 has no active card yet, so this format is accepted where the one for w1 was
    // refused.
    ui->m_holder->setText("w2");
    DialogDriver driver;
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    QCOMPARE(driver.messages(), QStringList{kDone});
    CCardFacts card;
    card.serial = "NKWINDOW00000002";
    CCertificateFacts certificate;
    certificate.serial = "0D0E";
    certificate.sha256 = "bb01";
    certificate.notAfter = QDateTime::currentDateTimeUtc().addDays(30);
    certificate.pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    CInventoryEvent event;
    event.operation = "import-cert";
    event.outcome = "done";
    CInventoryError error;
    // The certificate is recorded straight into the store under the card's serial, with no key
    // generation or import on the card itself.
    QVERIFY2(mStore->recordCertificate(card, certificate, event, &error),
             qPrintable(error.message));

    // The question, then no message: the certificate is revoked.
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe(mWindow.get()).wipe();
    QVERIFY(!lab().card(kReader)->personalized);
    QCOMPARE(driver.unexpected(), QStringList());
    QFile in(mRevoked.filePath("in")), env(mRevoked.filePath("env"));
    QVERIFY(in.open(QIODevice::ReadOnly) && env.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(in.readAll()), certificate.pem);
    const QStringList environment = QString::fromUtf8(env.readAll()).split('\n');
    // Whole lines are compared, so a longer value that merely starts with the expected one does
    // not pass.
    QVERIFY(environment.contains("NK_REVOKE_REASON=cessationOfOperation"));
    QVERIFY(environment.contains("NK_CERT_SERIAL=0D0E"));
    CCardDetail detail;
    QVERIFY2(mStore->show("NKWINDOW00000002", &detail, &error), qPrintable(error.message));
    // The wipe turns the card blank but keeps its certificate in the record, now marked revoked.
    QCOMPARE(detail.card.state, QString("blank"));
    QCOMPARE(int(detail.certificates.size()), 1);
    QCOMPARE(detail.certificates.front().revocation, QString("revoked"));
}

QTEST_MAIN(TestInventoryWindow)
#include "tst_inventorywindow.moc"
