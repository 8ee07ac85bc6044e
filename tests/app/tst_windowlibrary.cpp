// The program and its window library: a subcommand maps no Qt Gui or Widgets library, the
// window comes from the library at its one place beside the program, and a program without
// it says so.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "tests/support/clirun.h"

namespace {

const QRegularExpression kWindowQt(QStringLiteral("libQt[56](Gui|Widgets)\\.so"));

// The libraries the dynamic loader initialized, as LD_DEBUG=libs reports them.
QStringList initializedLibraries(const QByteArray& loaderOutput)
{
    QStringList libraries;
    static const QRegularExpression init(QStringLiteral("calling init: (\\S+)"));
    for (auto it = init.globalMatch(QString::fromLocal8Bit(loaderOutput)); it.hasNext();)
        libraries << it.next().captured(1);
    return libraries;
}

// An empty root: no module, so the window says why at once and keeps running.
QProcessEnvironment windowEnvironment(const QString& root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NORDKEY_ROOT", root);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LD_DEBUG", "libs,bindings");
    return environment;
}

}  // namespace

class TestWindowLibrary : public QObject {
    Q_OBJECT

private slots:
    void subcommandMapsNoWindowLibrary_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--version") << QStringList{"--version"};
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("unknown option") << QStringList{"--no-such-option"};
        QTest::newRow("profiles") << QStringList{"profiles"};
        QTest::newRow("readers") << QStringList{"readers"};
        QTest::newRow("modules") << QStringList{"modules"};
    }

    void subcommandMapsNoWindowLibrary()
    {
        QFETCH(QStringList, arguments);
        qputenv("LD_DEBUG", "libs");
        const CCliRun run = runCli(NK_CLI_BINARY, arguments);
        qunsetenv("LD_DEBUG");
        QVERIFY2(run.status >= 0, run.err.constData());
        const QStringList libraries = initializedLibraries(run.err);
        // QtCore is there: the loader's report was read.
        QVERIFY2(libraries.filter(QRegularExpression("libQt[56]Core\\.so")).size() == 1,
                 qPrintable(libraries.join('\n')));
        QVERIFY2(libraries.filter(kWindowQt).isEmpty(), qPrintable(libraries.join('\n')));
        QVERIFY2(libraries.filter("nordkey-format-window").isEmpty(),
                 qPrintable(libraries.join('\n')));
    }

    // Started by its own name or through a link elsewhere (as a user's ~/bin may hold it):
    // the library is found beside the program's own file.
    void windowOpensFromItsLibrary_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the program") << false;
        QTest::newRow("a link to it") << true;
    }

    void windowOpensFromItsLibrary()
    {
        QFETCH(bool, throughLink);
        QTemporaryDir root;
        const QString program = throughLink ? root.filePath("nordkey-format") : NK_CLI_BINARY;
        if (throughLink)
            QVERIFY(QFile::link(NK_CLI_BINARY, program));
        QProcess window;
        window.setProcessEnvironment(windowEnvironment(root.path()));
        window.start(program, QStringList());
        QVERIFY2(window.waitForStarted(10000), "the window's process did not start in 10 s");
        const QByteArray said = "Card maker's module not found: " + QFile::encodeName(root.path());
        QByteArray err;
        QElapsedTimer waited;
        waited.start();
        // The loader's report is long: each piece is searched once.
        int searched = 0;
        bool saidIt = false;
        while (!saidIt && window.state() == QProcess::Running && !waited.hasExpired(60000)) {
            window.waitForReadyRead(200);
            err += window.readAllStandardError();
            saidIt = err.indexOf(said, std::max(0, searched - int(said.size()))) >= 0;
            searched = int(err.size());
        }
        const bool running = window.state() == QProcess::Running;
        window.kill();
        window.waitForFinished(10000);
        QVERIFY2(saidIt, "the window did not say within 60 s why no module is in use");
        QVERIFY2(running, "the window did not keep running");
        const QStringList libraries = initializedLibraries(err);
        QVERIFY2(libraries.contains(QFileInfo(NK_WINDOW_LIBRARY_FILE).canonicalFilePath()) ||
                     libraries.contains(QStringLiteral(NK_WINDOW_LIBRARY_FILE)),
                 qPrintable(libraries.join('\n')));
        QVERIFY2(!libraries.filter(kWindowQt).isEmpty(), qPrintable(libraries.join('\n')));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Freed heap is cleared in the window too: its free is the program's (a sanitizer
        // build has the sanitizer's allocator instead).
        const QRegularExpression freeBinding(
            QStringLiteral("binding file \\S*libnordkey-format-window\\.so \\[0\\] to %1 \\[0\\]: "
                           "normal symbol `free'")
                .arg(QRegularExpression::escape(program)));
        QVERIFY2(freeBinding.match(QString::fromLocal8Bit(err)).hasMatch(),
                 "the window library's free is not the program's");
#endif
    }

    // A copy of the program where no window library lies beside it: the window says so, and
    // the library of the build is not looked for elsewhere, not even on LD_LIBRARY_PATH.
    void windowLibraryMissing_data()
    {
        QTest::addColumn<QByteArray>("placed");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("not a library") << QByteArray("not a shared object\n");
    }

    void windowLibraryMissing()
    {
        QFETCH(QByteArray, placed);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("bin")));
        const QString program = dir.filePath("bin/nordkey-format");
        QVERIFY(QFile::copy(NK_CLI_BINARY, program));
        // Where the build's library lies relative to the build's program.
        const QString relative =
            QDir(QFileInfo(NK_CLI_BINARY).path()).relativeFilePath(NK_WINDOW_LIBRARY_FILE);
        const QString expected = QDir::cleanPath(dir.filePath("bin") + '/' + relative);
        if (!placed.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(expected).path()));
            QFile file(expected);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(placed);
        }
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NORDKEY_ROOT", dir.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LD_LIBRARY_PATH", QFileInfo(NK_WINDOW_LIBRARY_FILE).path());
        environment.insert("LANGUAGE", "en");
        window.setProcessEnvironment(environment);
        window.start(program, QStringList());
        QVERIFY2(window.waitForFinished(30000), "the copy without its library ran for 30 s");
        const QString err = QString::fromLocal8Bit(window.readAllStandardError());
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 1);
        QVERIFY2(err.startsWith(
                     "The window cannot open: its library cannot be loaded: " + expected + ": "),
                 qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestWindowLibrary)
#include "tst_windowlibrary.moc"
