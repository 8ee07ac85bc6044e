// The real binary works under any allocator that a user or a debugging tool preloads:
// glibc's malloc debugging (its strictest check), libmemusage and jemalloc. The tool's
// cleared free must hand their blocks to their own free and realloc, never to glibc's.
// A case whose library is not installed is skipped with its name.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include "profiles/passwddb.h"
#include "tests/memory/sanitizedbuild.h"
#include "tests/support/clirun.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"

namespace {

const QString kReader = QStringLiteral("Allocator Reader");
const QString kDone = QStringLiteral("Card was successfully personalized.");

CLabFixture& lab() { return CLabFixture::instance(); }

// The library as the dynamic linker's default folders hold it; empty when missing.
QString installed(const QString& name)
{
    // The folders are tried in this order and the first hit wins, so a library present in two of
    // them is taken from the earlier one.
    for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                            "/usr/lib64", "/usr/lib"}) {
        const QFileInfo file(QDir(QString::fromLatin1(dir)).filePath(name));
        if (file.exists())
            return file.absoluteFilePath();
    }
    return QString();
}

using CRun = CCliRun;

// The preload goes into the options for the child only. This test process keeps its own allocator,
// and what is exercised is the binary at NK_CLI_BINARY.
CRun runTool(const QStringList& arguments, const QString& preload, const QString& tunables)
{
    CRunOptions options;
    options.environment.insert(QStringLiteral("LD_PRELOAD"), preload);
    // With no tunables the variable is removed rather than set empty, so a setting already in the
    // options' environment cannot alter a libmemusage or jemalloc run.
    if (tunables.isEmpty())
        options.environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    else
        options.environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);
    options.timeoutMs = 120000;
    CRun run = runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options);
    // The note goes into err because preloaded() prints err when the status check fails.
    if (run.crashed)
        run.err += "\nended by signal";
    return run;
}

}  // namespace

class TestAllocators : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void preloaded_data();
    void preloaded();
};

void TestAllocators::initTestCase()
{
    lab();
    qunsetenv("KOR_DATABASE_PATH");
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    passwdDB store;
    QVERIFY(store.writeProfile("Stored.ppf", storedPinProfile("Allocators")));
}

// QtTest calls this before every data row, so each format row starts from a newly inserted card
// and cannot pass on the personalized state an earlier row left.
void TestAllocators::init()
{
    lab().reset();
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKALLOC000000001"}).isEmpty());
}

void TestAllocators::preloaded_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("tunables");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    // An empty tunables string makes runTool() drop GLIBC_TUNABLES. The library is a bare file
    // name that installed() resolves when the row runs.
    const struct {
        const char* name;
        const char* library;
        const char* tunables;
    } allocators[] = {
        {"glibc's malloc check", "libc_malloc_debug.so.0", "glibc.malloc.check=3"},
        {"libmemusage", "libmemusage.so", ""},
        {"jemalloc", "libjemalloc.so.2", ""},
    };
    // The expected text is searched for anywhere in the output, so "nordkey-format " matches
    // whatever follows it. The profile named for format is the one initTestCase() wrote.
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray expected;
    } commands[] = {
        {"--version", {"--version"}, "nordkey-format "},
        {"readers", {"readers"}, kReader.toUtf8()},
        {"format",
         {"format", "--reader", kReader, "--profile", "Stored.ppf", "--yes"},
         kDone.toUtf8()},
    };
    // Three allocators by three commands give nine rows, named like "jemalloc, format". The values
    // must be streamed in the order the columns were added.
    for (const auto& allocator : allocators)
        for (const auto& command : commands)
            QTest::addRow("%s, %s", allocator.name, command.name)
                << QString::fromLatin1(allocator.library) << QString::fromLatin1(allocator.tunables)
                << command.arguments << command.expected;
}

void TestAllocators::preloaded()
{
    QFETCH(QString, library);
    QFETCH(QString, tunables);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    if (kSanitized)
        QSKIP("the sanitizers' runtime must come first: no allocator can be preloaded");
    const QString path = installed(library);
    // QSKIP ends just this row; rows for allocators that are installed still run.
    if (path.isEmpty())
        QSKIP(qPrintable(library + " is not installed (scripts/setup installs it)"));

    const CRun run = runTool(arguments, path, tunables);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains(expected), run.out.constData());
    // The success message is only the tool's word, so the lab's card is asked as well.
    if (arguments.first() == QLatin1String("format"))
        QVERIFY(lab().card(kReader)->personalized);
}

QTEST_MAIN(TestAllocators)
#include "tst_allocators.moc"
