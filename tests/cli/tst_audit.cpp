// The audit trail of window operations: one line per operation in ~/.kor/audit.log and
// in the system log, no secret in either, and a log that cannot be written shown once
// without stopping the operation.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <syslog.h>

#include "app/mainwindow.h"
#include "operations/audit.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "ui_mainwindow.h"

struct MainWindowProbe {
    static Ui::MainWindow* ui(MainWindow* w) { return w->ui; }
    static void format(MainWindow* w) { w->on_m_format_clicked(); }
    static void wipe(MainWindow* w) { w->OnWipeCard(); }
    static std::shared_ptr<CCard> card(MainWindow* w) { return w->currentCard(); }
};

namespace {

const char* const kReader = "Audit Reader";
const QString kDone = "Card was successfully personalized.";
const QByteArray kUserPin = "Uq7Rt2Zk";
const QByteArray kAdminPin = "Pw4Ne8Xs";

CLabFixture& lab() { return CLabFixture::instance(); }

QList<QByteArray> sSyslogLines;
QList<int> sSyslogPriorities;
void captureSyslog(int priority, const char* line)
{
    sSyslogPriorities << priority;
    sSyslogLines << QByteArray(line);
}

KORPASSWDINFO storedProfile()
{
    KORPASSWDINFO r = newProfileRecord();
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

class TestAudit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowOperations();
    void unwritableLogShownOnce();

private:
    QString logPath() const { return mHome.path() + "/.kor/audit.log"; }
    QTemporaryDir mHome;
    std::unique_ptr<MainWindow> mWindow;
};

void TestAudit::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    CAuditTrail::setSyslogSink(&captureSyslog);
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    passwdDB store;
    QVERIFY(store.writeProfile("audit.ppf", storedProfile()));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKAUDIT000000001"}).isEmpty());
    mWindow.reset(new MainWindow);
    Ui::MainWindow* ui = MainWindowProbe::ui(mWindow.get());
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("audit.ppf");
    mWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe::card(mWindow.get()) != nullptr, 10000);
}

void TestAudit::windowOperations()
{
    DialogDriver driver;
    driver.onMessageBox();
    MainWindowProbe::format(mWindow.get());
    QCOMPARE(driver.messages(), QStringList{kDone});
    QVERIFY(lab().verifyPin(kReader, true, kUserPin));

    // A wipe of the now personalized card: the question, then no message.
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe::wipe(mWindow.get());
    QVERIFY(!lab().card(kReader)->personalized);
    QCOMPARE(driver.unexpected(), QStringList());

    QFile file(logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    const QList<QByteArray> lines = log.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject format = QJsonDocument::fromJson(lines.at(0)).object();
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
    QCOMPARE(format.value("profileSha256").toString(),
             fileSha256(lab().root() + "/etc/Velmora/ppf/audit.ppf"));
    QVERIFY(!format.value("user").toString().isEmpty());
    const QJsonObject wipe = QJsonDocument::fromJson(lines.at(1)).object();
    QCOMPARE(wipe.value("operation").toString(), QString("wipe"));
    QCOMPARE(wipe.value("outcome").toString(), QString("done"));
    QCOMPARE(wipe.value("profile").toString(), QString());

    // The same lines in the system log.
    QCOMPARE(sSyslogLines, lines);
    QCOMPARE(sSyslogPriorities, QList<int>({LOG_NOTICE, LOG_NOTICE}));
    QVERIFY(!log.contains(kUserPin) && !log.contains(kAdminPin));
    QVERIFY(!sSyslogLines.join().contains(kUserPin) && !sSyslogLines.join().contains(kAdminPin));
}

void TestAudit::unwritableLogShownOnce()
{
    QVERIFY(QFile::remove(logPath()));
    QVERIFY(QDir().mkpath(logPath()));  // a folder where the file should be
    DialogDriver driver;
    driver.onMessageBox();
    driver.onMessageBox();
    MainWindowProbe::format(mWindow.get());
    // Said before the card work, which then goes on.
    QCOMPARE(driver.messages().size(), 2);
    QVERIFY2(
        driver.messages().at(0).startsWith("The audit log " + logPath() + " could not be written"),
        qPrintable(driver.messages().at(0)));
    QCOMPARE(driver.messages().at(1), kDone);
    QVERIFY(lab().card(kReader)->personalized);

    // Shown once: the next operation goes on without a word about it.
    driver.onMessageBox(QMessageBox::Yes);
    MainWindowProbe::wipe(mWindow.get());
    QVERIFY(!lab().card(kReader)->personalized);
    QCOMPARE(driver.unexpected(), QStringList());
    QCOMPARE(sSyslogLines.size(), 4);  // the system log still has every line
}

QTEST_MAIN(TestAudit)
#include "tst_audit.moc"
