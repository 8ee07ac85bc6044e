// The audit trail of window operations: one line per operation in ~/.kor/audit.log and
// in the system log, no secret in either, and a log that cannot be written shown once
// without stopping the operation.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <syslog.h>

#include "app/mainwindow.h"
#include "operations/audit.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "ui_mainwindow.h"

namespace {

const char* const kReader = "Audit Reader";
const QString kDone = "Card was successfully personalized.";
// The last checks of windowOperations() search the log and the captured system log lines for these
// exact bytes, so neither value may occur in a field that is logged rightly, such as the reader,
// the serial or the profile name.
const QByteArray kUserPin = "Uq7Rt2Zk";
const QByteArray kAdminPin = "Pw4Ne8Xs";

CLabFixture& lab() { return CLabFixture::instance(); }

// Lower-case hex of the profile's bytes as they lie on disk, read anew at each call. It is empty
// if the file cannot be opened.
QString profileSha256()
{
    QFile file(lab().root() + "/etc/Velmora/ppf/audit.ppf");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Filled in step by captureSyslog(), so equal indexes belong together. Nothing clears them between
// tests: windowOperations() compares the whole list and must therefore run first, and a later test
// has to count from the size it found.
QList<QByteArray> sSyslogLines;
QList<int> sSyslogPriorities;
void captureSyslog(int priority, const char* line)
{
    // QByteArray makes its own copy of the text, so the list stays valid after the caller's buffer
    // is gone.
    sSyslogPriorities << priority;
    sSyslogLines << QByteArray(line);
}

KORPASSWDINFO storedProfile()
{
    KORPASSWDINFO r = newProfileRecord();
    // The label is padded with spaces to 32 bytes and has no terminator. The PINs are copied
    // without one too, so their length fields must be set along with them: 8 for each here.
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Audited", 7);
    r.useUserPin = 1;
    std::memcpy(r.userPin, kUserPin.constData(), size_t(kUserPin.size()));
    r.userPinLen = int16_t(kUserPin.size());
    r.useUnPin = 1;
    std::memcpy(r.unPin, kAdminPin.constData(), size_t(kAdminPin.size()));
    r.unPinLen = int16_t(kAdminPin.size());
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

}  // namespace

// The slots share one window, card and home folder and run in the order declared.
// windowOperations() needs an empty log and leaves the card blank, msIsCardWorkAlone() starts from
// that blank card and blanks it again, and unwritableLogShownOnce() comes last because it puts a
// folder in the log's place.
class TestAudit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowOperations();
    void msIsCardWorkAlone();
    void unwritableLogShownOnce();

private:
    QString logPath() const { return mHome.path() + "/.kor/audit.log"; }
    // Declared before the window, so it is destroyed after it: the home folder outlives the window
    // that logs into it.
    QTemporaryDir mHome;
    std::unique_ptr<MainWindow> mWindow;
};

void TestAudit::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    // HOME and the sink are set before the window exists, so that its audit lines go to the
    // temporary folder and to captureSyslog().
    CAuditTrail::setSyslogSink(&captureSyslog);
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    passwdDB store;
    QVERIFY(store.writeProfile("audit.ppf", storedProfile()));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKAUDIT000000001"}).isEmpty());
    mWindow.reset(new MainWindow);
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    // With a single entry in the box, the test's own profile is the current choice that format()
    // uses.
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("audit.ppf");
    mWindow->show();
    // The window finds the card on its own some time after it is shown; an operation started
    // earlier would have no card to work on.
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
}

void TestAudit::windowOperations()
{
    DialogDriver driver;
    // The answer is queued before the call, since format() returns only once its message box has
    // been closed.
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    QCOMPARE(driver.messages(), QStringList{kDone});
    QVERIFY(lab().verifyPin(kReader, true, kUserPin));

    // A wipe of the now personalized card: the question, then no message.
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe(mWindow.get()).wipe();
    QVERIFY(!lab().card(kReader)->personalized);
    QCOMPARE(driver.unexpected(), QStringList());

    QFile file(logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // Without trimmed() the newline after the last line would give split() an empty fifth element.
    const QList<QByteArray> lines = log.trimmed().split('\n');
    // Each operation: a start line at its first change to the card, then its outcome.
    QCOMPARE(lines.size(), 4);
    const QJsonObject started = QJsonDocument::fromJson(lines.at(0)).object();
    const QJsonObject format = QJsonDocument::fromJson(lines.at(1)).object();
    // A start line carries the same fields as an outcome line, those not yet known being empty.
    // keys() returns them sorted, hence the alphabetical list below.
    QCOMPARE(started.keys(), format.keys());
    QCOMPARE(started.value("operation").toString(), QString("format"));
    QCOMPARE(started.value("outcome").toString(), QString("started"));
    QCOMPARE(started.value("message").toString(), QString());
    QCOMPARE(started.value("serial").toString(), QString("NKAUDIT000000001"));
    QCOMPARE(started.value("profileSha256").toString(), profileSha256());
    QCOMPARE(format.keys(),
             QStringList({"card", "host", "message", "ms", "operation", "outcome", "profile",
                          "profileSha256", "reader", "serial", "time", "user"}));
    QCOMPARE(format.value("operation").toString(), QString("format"));
    QCOMPARE(format.value("outcome").toString(), QString("personalized"));
    QCOMPARE(format.value("message").toString(), kDone);
    QCOMPARE(format.value("reader").toString(), QString(kReader));
    QCOMPARE(format.value("serial").toString(), QString("NKAUDIT000000001"));
    QCOMPARE(format.value("card").toString(), QString("Nordkey Lab Card"));
    QCOMPARE(format.value("profile").toString(), QString("audit.ppf"));
    QCOMPARE(format.value("profileSha256").toString(), profileSha256());
    QVERIFY(!format.value("user").toString().isEmpty());
    QCOMPARE(QJsonDocument::fromJson(lines.at(2)).object().value("outcome").toString(),
             QString("started"));
    const QJsonObject wipe = QJsonDocument::fromJson(lines.at(3)).object();
    QCOMPARE(wipe.value("operation").toString(), QString("wipe"));
    QCOMPARE(wipe.value("outcome").toString(), QString("done"));
    // The combo box still holds audit.ppf, but a wipe uses no profile and must not name one.
    QCOMPARE(wipe.value("profile").toString(), QString());

    // The same lines in the system log.
    QCOMPARE(sSyslogLines, lines);
    QCOMPARE(sSyslogPriorities, QList<int>({LOG_NOTICE, LOG_NOTICE, LOG_NOTICE, LOG_NOTICE}));
    QVERIFY(!log.contains(kUserPin) && !log.contains(kAdminPin));
    QVERIFY(!sSyslogLines.join().contains(kUserPin) && !sSyslogLines.join().contains(kAdminPin));
}

// A timer answers each box only after it has stood open for 4000 ms. If that wait were counted,
// the first format would log at least 4000 ms and the second, with its question and its success
// box, at least 8000.
void TestAudit::msIsCardWorkAlone()
{
    // Each box stands open far longer than the lab's card work takes.
    const int held = 4000;
    QList<QMessageBox::StandardButton> answers{QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Ok};
    QStringList texts;
    // A QPointer turns null when its box is deleted, so a later box created at the same address is
    // not mistaken for the one already handled.
    QPointer<QWidget> last;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The poll meets the same box about every 20 ms while it is held open; comparing with last
        // keeps it from using up a further answer each time.
        if (!box || box == last || answers.isEmpty())
            return;
        last = box;
        texts << box->text();
        QAbstractButton* button = box->button(answers.takeFirst());
        // With the box as context, the click is dropped if the box is destroyed before the time is
        // up.
        QTimer::singleShot(held, box, [button] { button->click(); });
    });
    poll.start(20);
    lab().askpassAnswer(kAdminPin);  // the wipe of the personalized card logs in as SO
    // The order of the answers rests on this: a blank card brings no question, so the first Ok
    // meets the success box.
    QVERIFY(!lab().card(kReader)->personalized);
    MainWindowProbe(mWindow.get()).format();
    MainWindowProbe(mWindow.get()).format();  // personalized now: the wipe question first
    QCOMPARE(texts, QStringList({kDone,
                                 "Are you sure that you want to wipe the card? all your keys and "
                                 "certificates will be lost.",
                                 kDone}));

    QFile file(logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QJsonObject> formats;
    for (const QByteArray& line : file.readAll().trimmed().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value("outcome").toString() == QLatin1String("personalized"))
            formats << object;
    }
    QVERIFY(formats.size() >= 2);
    // The log also holds the format of windowOperations(), so only the last two count: with three
    // entries, i runs over 1 and 2.
    for (int i = formats.size() - 2; i < formats.size(); ++i) {
        const qint64 ms = qint64(formats.at(i).value("ms").toDouble());
        QVERIFY2(ms >= 0 && ms < held, qPrintable(QString::number(ms)));
    }
    // The poll is still running, but its answers are used up, so it leaves this box to the driver.
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe(mWindow.get()).wipe();
    QVERIFY(!lab().card(kReader)->personalized);
}

void TestAudit::unwritableLogShownOnce()
{
    // The list still holds the lines of the earlier tests, so only its growth is checked at the
    // end.
    const int syslogLines = sSyslogLines.size();
    QVERIFY(QFile::remove(logPath()));
    // Opening a folder for writing fails even for root, whom file permissions would not stop.
    QVERIFY(QDir().mkpath(logPath()));  // a folder where the file should be
    DialogDriver driver;
    driver.onMessageBox();
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    // Said before the card work, which then goes on.
    QCOMPARE(driver.messages().size(), 2);
    QVERIFY2(
        driver.messages().at(0).startsWith("The audit log " + logPath() + " could not be written"),
        qPrintable(driver.messages().at(0)));
    QCOMPARE(driver.messages().at(1), kDone);
    QVERIFY(lab().card(kReader)->personalized);

    // Shown once: the next operation goes on without a word about it.
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe(mWindow.get()).wipe();
    QVERIFY(!lab().card(kReader)->personalized);
    QCOMPARE(driver.unexpected(), QStringList());
    // The system log still has every line: two for each operation.
    QCOMPARE(sSyslogLines.size() - syslogLines, 4);
}

QTEST_MAIN(TestAudit)
#include "tst_audit.moc"
