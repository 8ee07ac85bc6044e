// Every test runs with folders of its own: running the suite never appends to the real
// ~/.kor/audit.log or touches the real lab of whoever runs it.
#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/readerlock.h"

class TestOwnHome : public QObject {
    Q_OBJECT
private slots:
    void foldersAreTheTestsOwn_data();
    void foldersAreTheTestsOwn();
    void homeStartsEmpty();
    void readerLocksAreTheTestsOwn();
};

void TestOwnHome::foldersAreTheTestsOwn_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("HOME") << QByteArray("HOME") << true;
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("XDG_CONFIG_HOME") << false;
    QTest::newRow("XDG_RUNTIME_DIR") << QByteArray("XDG_RUNTIME_DIR") << true;
    QTest::newRow("KORSIM_DIR") << QByteArray("KORSIM_DIR") << false;
}

void TestOwnHome::foldersAreTheTestsOwn()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, isPrivate);
    const QString path = QString::fromLocal8Bit(qgetenv(variable.constData()));
    QVERIFY2(!path.isEmpty(), variable.constData());

    const struct passwd* user = getpwuid(geteuid());
    QVERIFY(user && user->pw_dir);
    const QString realHome = QDir(QString::fromLocal8Bit(user->pw_dir)).canonicalPath();
    // Inside this test's own folder, which is named after the test, never under the user's
    // real home folder's configuration.
    QVERIFY2(path.contains(QStringLiteral("/tst_ownhome/")), qPrintable(path));
    QVERIFY2(QDir(path).absolutePath() != realHome, qPrintable(path));

    if (isPrivate) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
}

void TestOwnHome::homeStartsEmpty()
{
    // Made afresh for each run: nothing an earlier run left behind.
    const QDir home(QString::fromLocal8Bit(qgetenv("HOME")));
    QVERIFY(home.exists());
    QCOMPARE(home.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QFile marker(home.filePath(QStringLiteral("left-by-this-run")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
}

void TestOwnHome::readerLocksAreTheTestsOwn()
{
    // Under the test's own root: never the lock files of whoever runs the suite, nor those of
    // another test running at once with the same reader names.
    std::string error;
    const QString folder = QString::fromStdString(CReaderLock::folder(&error));
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY2(folder.startsWith(QString::fromLocal8Bit(qgetenv("NORDKEY_ROOT")) + "/"),
             qPrintable(folder));
    QVERIFY2(folder.contains(QStringLiteral("/tst_ownhome/")), qPrintable(folder));
}

QTEST_APPLESS_MAIN(TestOwnHome)
#include "tst_ownhome.moc"
