// The window's Format with ~/.kor/audit.log a FIFO: reported once, before the card work,
// and the card personalized; the window never waits for a reader of the FIFO. Its own
// process, since the audit log's failure is shown once per process.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "ui_mainwindow.h"

namespace {

const char* const kReader = "Audit FIFO Reader";
const QString kDone = "Card was successfully personalized.";

CLabFixture& lab() { return CLabFixture::instance(); }

KORPASSWDINFO storedProfile()
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Audited", 7);
    r.useUserPin = 1;
    std::memcpy(r.userPin, "Uq7Rt2Zk", 8);
    r.userPinLen = 8;
    r.useUnPin = 1;
    std::memcpy(r.unPin, "Pw4Ne8Xs", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

}  // namespace

class TestAuditFifo : public QObject {
    Q_OBJECT

private slots:
    void formatWithFifoLog();
};

void TestAuditFifo::formatWithFifoLog()
{
    lab();
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    const QByteArray log = QFile::encodeName(home.path() + "/.kor/audit.log");
    QVERIFY(QDir().mkpath(home.path() + "/.kor"));
    QCOMPARE(::mkfifo(log.constData(), 0600), 0);
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    passwdDB store;
    QVERIFY(store.writeProfile("audit.ppf", storedProfile()));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKAUDITFIFO00001"}).isEmpty());
    MainWindow window;
    MainWindowProbe(&window).ui()->m_comboBox->clear();
    MainWindowProbe(&window).ui()->m_comboBox->addItem("audit.ppf");
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(&window).card() != nullptr, 10000);

    // A window that waits on the FIFO is let go after a while, so that the test fails
    // rather than hangs.
    int rescuer = -1;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout,
                     [&] { rescuer = ::open(log.constData(), O_RDONLY | O_NONBLOCK); });
    rescue.start(15000);
    DialogDriver driver;
    driver.onMessageBox();
    driver.onMessageBox();
    MainWindowProbe(&window).format();
    rescue.stop();
    if (rescuer >= 0)
        ::close(rescuer);
    QVERIFY2(rescuer < 0, "the window waited for a reader of the FIFO");

    const QString warning = "The audit log " + QString::fromLocal8Bit(log) +
                            " could not be written: not a regular file of yours";
    QCOMPARE(driver.messages(), QStringList({warning, kDone}));
    QVERIFY(lab().card(kReader)->personalized);
    struct stat st;
    QCOMPARE(::lstat(log.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

QTEST_MAIN(TestAuditFifo)
#include "tst_auditfifo.moc"
