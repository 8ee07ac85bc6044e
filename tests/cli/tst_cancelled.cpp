// A cancelled prompt is recorded as "cancelled", never as "failed": the module's own PIN
// prompt, a response or PIN whose input ended at the terminal, the Set PIN dialog and a
// question answered No, for every operation, through the real binary and in the window.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "app/keysdialog.h"
#include "app/mainwindow.h"
#include "app/operationrunner.h"
#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/windowprobe.h"
#include "token/ccard.h"
#include "ui_mainwindow.h"

namespace {

const QString kCliReader = "Cancel Reader C";
const QString kWindowReader = "Cancel Reader W";
const QByteArray kSoPin = "So246810";
const QByteArray kUserPin = "1357";
const QString kAdminKey = "0123456789ABCDEFFEDCBA9876543210";
const QString kWipeQuestion =
    "Are you sure that you want to wipe the card? all your keys and certificates will be lost.";
// Longer than any operation of the lab takes; a run still going then is hung.
constexpr int kHungMs = 60000;

CLabFixture& lab() { return CLabFixture::instance(); }

// The two use flags decide whether PINs are taken from the profile or asked for. With typed set
// they are 0 although the PIN bytes and lengths are still filled in, which is what brings up the
// Set PIN dialog.
KORPASSWDINFO profileRecord(bool typed)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Cancelled", 9);
    r.useUserPin = typed ? 0 : 1;
    r.useUnPin = typed ? 0 : 1;
    std::memcpy(r.userPin, "Cn5Uv8Wx", 8);
    r.userPinLen = 8;
    std::memcpy(r.unPin, "Cn7Ad3Mn", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

using Run = CCliRun;

// The binary with input on its standard input, which then ends.
Run cli(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    // With the default empty input, standard input ends at once, so a prompt that reads it meets
    // the end of input: that is the cancel at the terminal.
    return runCli(QStringLiteral(NK_CLI_BINARY), arguments, input, kHungMs);
}

// "operation outcome" of each line.
QStringList outcomes(const QList<QJsonObject>& lines)
{
    // An object with operation "wipe" and outcome "started" becomes "wipe started". Comparing the
    // whole list catches a surplus or missing line as well as a wrong outcome.
    QStringList seen;
    for (const QJsonObject& line : lines)
        seen << line.value("operation").toString() + " " + line.value("outcome").toString();
    return seen;
}

// Maps the card column of the tables to options for inserting a card. The "key" card has an admin
// key in place of an SO PIN, so its administrator log-in asks for a response instead of a PIN. Any
// other word than "blank" or "key" gives the SO PIN card.
QStringList cardOptions(const QString& card)
{
    if (card == "blank")
        return {};
    if (card == "key")
        return {"--personalized", "--admin-key", kAdminKey, "--user-pin",
                QString::fromLatin1(kUserPin)};
    return {"--personalized", "--so-pin", QString::fromLatin1(kSoPin), "--user-pin",
            QString::fromLatin1(kUserPin)};
}

}  // namespace

// Each test resets the lab and puts in its own card, sets up what the row needs, and only then
// makes the prompts cancel. After the operation it compares the audit log with the row's lines and
// checks that the card is as it was. The command line and the keys dialog use one reader and the
// main window another.
class TestCancelled : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandLine_data();
    void commandLine();
    void window_data();
    void window();
    void keysDialog_data();
    void keysDialog();

private:
    QString auditLog() const { return mHome.path() + "/.kor/audit.log"; }
    QString pinFile() const { return mWork.path() + "/user.pin"; }
    // A key pair on the card in reader, made through the real binary; its id.
    QString keyPairOn(const QString& reader);
    // The window on a fresh card in its reader, once it shows that card.
    void windowOn(const QStringList& options);

    QTemporaryDir mHome;
    QTemporaryDir mWork;
    // Made by the first windowOn() and kept for the later rows, which only change the card under
    // it.
    std::unique_ptr<MainWindow> mWindow;
};

// The PIN file is written once for all rows. It lets keygen and delete-key log in without a
// prompt, so that a row can reach the one prompt it wants to cancel.
void TestCancelled::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    QFile file(pinFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("User PIN: " + kUserPin + "\n") > 0);
    // A PIN file others may read is refused.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

// Runs before each row. Removing the log means that the lines found afterwards belong to this row
// alone.
void TestCancelled::init()
{
    const QString profiles = lab().root() + "/etc/Velmora/ppf";
    QVERIFY(QDir().mkpath(profiles));
    passwdDB store;
    QVERIFY(store.writeProfile("Stored.ppf", profileRecord(false)));
    QVERIFY(store.writeProfile("Typed.ppf", profileRecord(true)));
    QFile::remove(auditLog());
}

// Must be called before askpassCancel() or a fault is set, as it needs a key generation that
// succeeds. An empty result means that it failed.
QString TestCancelled::keyPairOn(const QString& reader)
{
    const Run made =
        cli({"keygen", "--reader", reader, "--key", "ec-p256", "--pin-file", pinFile()});
    if (made.status != 0)
        return QString();
    // The id alone.
    QFile::remove(auditLog());
    return QString::fromLatin1(made.out.trimmed());
}

void TestCancelled::commandLine_data()
{
    QTest::addColumn<QString>("card");           // "blank", "so" (SO PIN) or "key" (3DES key)
    QTest::addColumn<QStringList>("arguments");  // READER, PINFILE, KEYID, CERT stand in
    QTest::addColumn<QByteArray>("input");       // the terminal's, which then ends
    QTest::addColumn<QString>("fault");          // a call made to fail first
    QTest::addColumn<QStringList>("lines");      // the audit log's outcomes
    QTest::addColumn<QString>("message");        // of the cancelled line

    const QStringList reader{"--reader", "READER"};
    // There is no "format started" line: a start line is written at the first change to the card,
    // and this prompt is cancelled before that.
    QTest::newRow("format, SO PIN prompt")
        << "so" << QStringList{"format"} + reader + QStringList{"--profile", "Stored.ppf", "--yes"}
        << QByteArray() << "" << QStringList{"format cancelled"} << "Format canceled";
    // The message still reads like an error; only the outcome tells that the user cancelled.
    QTest::newRow("format, response")
        << "key" << QStringList{"format"} + reader + QStringList{"--profile", "Stored.ppf", "--yes"}
        << QByteArray() << "" << QStringList{"format cancelled"} << "Unknown error occurred";
    // The card would not delete itself: the SO PIN is asked after the first change.
    QTest::newRow("wipe, SO PIN prompt")
        << "so" << QStringList{"wipe"} + reader + QStringList{"--yes"} << QByteArray()
        << "C_DeleteMF" << QStringList{"wipe started", "wipe cancelled"}
        << "An error occurred while wiping the card";
    QTest::newRow("unblock, SO PIN prompt")
        << "so" << QStringList{"unblock"} + reader + QStringList{"--profile", "Stored.ppf", "--yes"}
        << QByteArray() << "" << QStringList{"unblock cancelled"} << "Unblock canceled";
    QTest::newRow("unblock, response")
        << "key"
        << QStringList{"unblock"} + reader + QStringList{"--profile", "Stored.ppf", "--yes"}
        << QByteArray() << "" << QStringList{"unblock cancelled"} << "The operation was canceled";
    // A label change that is cancelled leaves an empty message, unlike the PIN rows below.
    QTest::newRow("label, user PIN prompt")
        << "so" << QStringList{"label"} + reader + QStringList{"--label", "Other"} << QByteArray()
        << "" << QStringList{"label cancelled"} << "";
    QTest::newRow("keygen, user PIN")
        << "so" << QStringList{"keygen"} + reader + QStringList{"--key", "ec-p256"} << QByteArray()
        << "" << QStringList{"keygen cancelled"} << "PIN is not valid";
    QTest::newRow("csr, user PIN")
        << "so" << QStringList{"csr"} + reader + QStringList{"--id", "KEYID", "--subject", "/CN=x"}
        << QByteArray() << "" << QStringList{"csr cancelled"} << "PIN is not valid";
    QTest::newRow("import-cert, user PIN")
        << "so" << QStringList{"import-cert"} + reader + QStringList{"CERT"} << QByteArray() << ""
        << QStringList{"import-cert cancelled"} << "PIN is not valid";
    // The PIN comes from the file, so the question is the only thing left to cancel, and "n"
    // answers it.
    QTest::newRow("delete-key, question")
        << "so"
        << QStringList{"delete-key"} + reader +
               QStringList{"--id", "KEYID", "--pin-file", "PINFILE"}
        << QByteArray("n\n") << "" << QStringList{"delete-key cancelled"} << "";
}

void TestCancelled::commandLine()
{
    QFETCH(QString, card);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);

    lab().reset();
    QVERIFY(lab().plug(kCliReader));
    QVERIFY(!lab().insert(kCliReader, cardOptions(card)).isEmpty());
    // The match is case-sensitive, so in {"--reader", "READER"} only the second string changes, to
    // "Cancel Reader C".
    arguments.replaceInStrings("READER", kCliReader);
    arguments.replaceInStrings("PINFILE", pinFile());
    // The pair is made on this row's card because the reset above left no earlier one. This has to
    // precede the fault and the cancelled prompts set below.
    if (arguments.contains("KEYID")) {
        const QString id = keyPairOn(kCliReader);
        QVERIFY(!id.isEmpty());
        arguments.replaceInStrings("KEYID", id);
    }
    if (arguments.contains("CERT")) {
        // QSKIP leaves out this row only; the others need no certificate.
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        const QString cert = mWork.path() + "/any.pem";
        // Each run makes a new file, so a certificate left by an earlier one cannot hide a failure
        // of openssl.
        QFile::remove(cert);
        QByteArray out;
        QVERIFY2(
            runOutsideTool("openssl",
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", mWork.path() + "/any.key", "-subj", "/CN=Any",
                            "-days", "30", "-out", cert},
                           &out) == 0,
            out.constData());
        arguments.replaceInStrings("CERT", cert);
    }
    // A C_DeleteMF that fails drives the wipe to its other way, which logs in as SO and so reaches
    // the prompt.
    if (!fault.isEmpty())
        QVERIFY(lab().fail(kCliReader, fault));
    lab().askpassCancel();

    const Run run = cli(arguments, input);
    QVERIFY2(run.status == 1, run.err.constData());
    const QList<QJsonObject> logged = jsonLines(auditLog());
    // QCOMPARE leaves the test on a mismatch and each row expects at least one line, so last()
    // below is not reached with an empty list.
    QCOMPARE(outcomes(logged), lines);
    QCOMPARE(logged.last().value("message").toString(), message);
    QCOMPARE(logged.last().value("serial").toString(),
             QString::fromStdString(lab().card(kCliReader)->serial));
    // Nothing was done to the card that the answer kept from it.
    QCOMPARE(lab().card(kCliReader)->personalized, card != "blank");
}

// Swaps the card under the running window and returns once the window shows the new one, so that
// the operation that follows cannot act on what it knew of the previous row's card.
void TestCancelled::windowOn(const QStringList& options)
{
    // The reader is plugged only if the lab does not have it already, and before the first window
    // is made.
    if (!lab().lab().findReader(kWindowReader.toStdString()))
        QVERIFY(lab().plug(kWindowReader));
    if (!mWindow) {
        mWindow.reset(new MainWindow);
        mWindow->show();
    }
    lab().remove(kWindowReader);
    // Waiting for the window to drop the old card keeps the change from passing unnoticed when one
    // card quickly follows another.
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() == nullptr, 10000);
    QVERIFY(!lab().insert(kWindowReader, options).isEmpty());
    const QString serial = QString::fromStdString(lab().card(kWindowReader)->serial);
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    // Row 4, column 1 shows the serial. The cell may not exist until the card has been read, so
    // the item is tested before its text.
    QTRY_VERIFY_WITH_TIMEOUT(ui->tableWidget->item(4, 1) &&
                                 ui->tableWidget->item(4, 1)->text().trimmed() == serial,
                             10000);
}

void TestCancelled::window_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("command");  // "format", "wipe" or "unblock"
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("messages");  // the boxes shown, in order

    const QString unblockQuestion = "Set a new user PIN for this card? The current user PIN stops "
                                    "working; the card's keys, certificates and label stay.";
    // A personalized card brings the wipe question first. It is answered Yes, so the cancel
    // recorded is that of the SO PIN prompt behind it.
    QTest::newRow("format, SO PIN prompt")
        << "so"
        << "format"
        << "Stored.ppf"
        << "" << QStringList{"format cancelled"} << QStringList{kWipeQuestion, "Format canceled"};
    // A blank card has nothing to lose, so no question comes. The Set PIN dialog is not a message
    // box and is therefore not in the list.
    QTest::newRow("format, Set PIN dialog")
        << "blank"
        << "format"
        << "Typed.ppf"
        << "" << QStringList{"format cancelled"} << QStringList{"PIN is not valid"};
    QTest::newRow("wipe, SO PIN prompt")
        << "so"
        << "wipe"
        << "Stored.ppf"
        << "C_DeleteMF" << QStringList{"wipe started", "wipe cancelled"}
        << QStringList{kWipeQuestion, "50", "An error occurred while wiping the card"};
    QTest::newRow("unblock, SO PIN prompt") << "so"
                                            << "unblock"
                                            << "Stored.ppf"
                                            << "" << QStringList{"unblock cancelled"}
                                            << QStringList{unblockQuestion, "Unblock canceled"};
}

void TestCancelled::window()
{
    QFETCH(QString, card);
    QFETCH(QString, command);
    QFETCH(QString, profile);
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, messages);

    lab().reset();
    windowOn(cardOptions(card));
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    ui->m_comboBox->clear();
    // As the only entry it is the current one, which decides between stored and typed PINs.
    ui->m_comboBox->addItem(profile);
    if (!fault.isEmpty())
        QVERIFY(lab().fail(kWindowReader, fault));
    // Set after windowOn(), so just the operation under test meets the cancelled prompt.
    lab().askpassCancel();

    DialogDriver driver;
    // The dialog comes before the message box that reports its cancel, so its answer is queued
    // first.
    if (card == "blank")
        driver.onDialog("setPin", [](QDialog* d) { DialogDriver::click(d, "m_can"); });
    // One answer for each expected box. On a personalized card the first is the question: the wipe
    // row's three boxes get Yes, Ok, Ok, while the blank card's single box gets Ok.
    for (int i = 0; i < messages.size(); ++i)
        driver.onMessageBox(i == 0 && card != "blank" ? QMessageBox::Yes : QMessageBox::Ok);
    if (command == "format")
        MainWindowProbe(mWindow.get()).format();
    else if (command == "wipe")
        MainWindowProbe(mWindow.get()).wipe();
    else
        MainWindowProbe(mWindow.get()).unblock();
    QCOMPARE(driver.messages(), messages);

    const QList<QJsonObject> logged = jsonLines(auditLog());
    QCOMPARE(outcomes(logged), lines);
    // The text the user saw last must be the one on record.
    QCOMPARE(logged.last().value("message").toString(), messages.last());
    QCOMPARE(lab().card(kWindowReader)->personalized, card != "blank");
}

// The button column holds the object name that keysDialog() looks up and clicks, and it also
// selects which dialogs are answered there.
void TestCancelled::keysDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("generate, user PIN prompt") << "m_generate" << QStringList{"keygen cancelled"};
    QTest::newRow("delete, question") << "m_delete" << QStringList{"delete-key cancelled"};
}

void TestCancelled::keysDialog()
{
    QFETCH(QString, button);
    QFETCH(QStringList, lines);

    lab().reset();
    QVERIFY(lab().plug(kCliReader));
    QVERIFY(!lab().insert(kCliReader, cardOptions("so")).isEmpty());
    const QString id = keyPairOn(kCliReader);
    QVERIFY(!id.isEmpty());
    // Kept in a local variable so that the reader pointer taken from it stays usable in the lines
    // below.
    korlab::Lab now = lab().lab();
    const korlab::Reader* reader = now.findReader(kCliReader.toStdString());
    QVERIFY(reader);
    auto card = std::make_shared<CCard>(static_cast<unsigned long>(reader->slotId));
    {
        // The lock is held for this block only. It must be free again before the dialog starts
        // card work, which runs on another thread.
        CBaseLocker guard(card->lock());
        card->SetBasicCardInfo();
    }
    lab().askpassCancel();

    // The dialog takes the way to run its card work as a callback. This one runs it off the GUI
    // thread, with a queue and an error text that live for a single call.
    CKeysDialog dialog(
        card, kCliReader.toStdString(), [](QWidget* window, const std::function<void()>& work) {
            CGuiThreadQueue queue;
            QString error;
            return runOnReaderOffGuiThread(window, queue, kCliReader.toStdString(), work, &error);
        });
    dialog.show();
    dialog.refresh();
    auto* table = dialog.findChild<QTableWidget*>("m_objects");
    QVERIFY(table && table->rowCount() == 1);  // the public half, before a log-in
    // Deletion acts on the selected row, whose id is compared with the log at the end.
    table->selectRow(0);

    DialogDriver driver;
    // Accepting both dialogs as they open leaves the user PIN prompt as the only step that can
    // cancel the generation. For the deletion, the answer No is the cancel itself.
    if (button == "m_generate") {
        driver.onDialog("keyTypeDialog", [](QDialog* d) { d->accept(); });
        driver.onDialog("keyLabelDialog", [](QDialog* d) { d->accept(); });
    } else {
        driver.onMessageBox(QMessageBox::No);
    }
    dialog.findChild<QPushButton*>(button)->click();
    QCOMPARE(driver.unexpected(), QStringList());
    // No answer may be left over: a dialog that was never shown would otherwise go unnoticed.
    QCOMPARE(driver.pending(), 0);

    const QList<QJsonObject> logged = jsonLines(auditLog());
    QCOMPARE(outcomes(logged), lines);
    QCOMPARE(logged.last().value("serial").toString(),
             QString::fromStdString(lab().card(kCliReader)->serial));
    // Only a deletion can name the key, since the cancelled generation made none.
    if (button == "m_delete")
        QCOMPARE(logged.last().value("keyId").toString(), id);
    QCOMPARE(int(lab().card(kCliReader)->objects.size()), 2);  // the key pair as it was
}

// Makes a QApplication, which the main window and the keys dialog need as widgets.
QTEST_MAIN(TestCancelled)
#include "tst_cancelled.moc"
