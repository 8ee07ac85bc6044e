// The module loader against small variant modules. The loader is final for the
// process, so each case runs in a child process of this executable.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "os/cbaselockable.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// Child side: load the module placed at the fixed path under a fresh root and
// print what the loader says, one fact per line.
int runChild(const QString& module, bool threads, bool chosen)
{
    QTemporaryDir root;
    if (chosen) {
        CPkcs11::ChooseModule(QFile::encodeName(module).toStdString());
    } else if (!module.isEmpty()) {
        QDir().mkpath(root.path() + "/usr/lib/x64-velmora");
        QFile::link(module, root.path() + "/usr/lib/x64-velmora/libKORP11.so");
    }
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    QTextStream out(stdout);

    CPkcs11* first = nullptr;
    if (threads) {
        std::vector<CPkcs11*> seen(8, nullptr);
        std::vector<std::thread> pool;
        for (int i = 0; i < 8; ++i)
            pool.emplace_back([&seen, i] { seen[i] = CPkcs11::GetInstance(); });
        for (auto& t : pool)
            t.join();
        first = seen[0];
        bool same = true;
        for (CPkcs11* p : seen)
            same = same && p == first;
        out << "same=" << (same ? 1 : 0) << "\n";
    } else {
        first = CPkcs11::GetInstance();
    }
    out << "loaded=" << (first ? 1 : 0) << "\n";
    out << "again=" << (CPkcs11::GetInstance() == first ? 1 : 0) << "\n";
    if (first)
        out << "standard=" << (first->StandardOnly() ? 1 : 0) << "\n"
            << "vendor="
            << (first->mControl && first->mControl2 && first->mGetSupportedCards &&
                        first->mInitPIN2 && first->mDeleteMF
                    ? 5
                : first->mControl || first->mControl2 || first->mGetSupportedCards ||
                        first->mInitPIN2 || first->mDeleteMF
                    ? 1
                    : 0)
            << "\n";
    for (unsigned long slot = 0; slot < 3; ++slot)
        out << "name" << slot << "=<" << QString::fromStdString(CPkcs11::getReaderName(slot))
            << ">\n";
    if (!module.isEmpty()) {
        void* handle = dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_NOLOAD);
        auto calls =
            handle ? reinterpret_cast<int (*)()>(dlsym(handle, "fake_init_calls")) : nullptr;
        out << "init_calls=" << (calls ? calls() : 0) << "\n";
    }
    return 0;
}

// Child side: the listener on a chosen module without C_WaitForSlotEvent follows the token
// going and coming back (the file presentFile says which); prints each state it saw.
int runPollChild(const QString& module, const QString& presentFile)
{
    auto setPresent = [&](bool present) {
        QFile file(presentFile);
        return file.open(QIODevice::WriteOnly) && file.write(present ? "1" : "0") == 1;
    };
    QTextStream out(stdout);
    setPresent(true);
    CPkcs11::ChooseModule(QFile::encodeName(module).toStdString());
    CSmartCardReaders* registry = CSmartCardReaders::GetInstance();
    registry->Init();
    // The card state of reader "Poll A" as the registry has it: -1 while not listed.
    auto state = [&] {
        CBaseLocker guard(registry->lock());
        auto found = registry->mReaderMap.find("Poll A");
        return found == registry->mReaderMap.end() ? -1 : found->second->mCardPresent ? 1 : 0;
    };
    auto waitFor = [&](int wanted) {
        QElapsedTimer clock;
        clock.start();
        while (state() != wanted && clock.elapsed() < 10000)
            QThread::msleep(5);
        return state() == wanted;
    };
    out << "inserted=" << (waitFor(1) ? 1 : 0) << "\n";
    setPresent(false);
    out << "removed=" << (waitFor(0) ? 1 : 0) << "\n";
    setPresent(true);
    out << "again=" << (waitFor(1) ? 1 : 0) << "\n";
    out.flush();
    registry->mRunning = false;
    pthread_join(registry->mThread, nullptr);
    return 0;
}

QStringList childRun(const QString& module, const QByteArray& slotsEnv, bool threads = false,
                     bool chosen = false)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FAKE_P11_SLOTS", QString::fromLatin1(slotsEnv));
    child.setProcessEnvironment(env);
    QStringList args{"--child", module};
    if (threads)
        args << "--threads";
    if (chosen)
        args << "--chosen";
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(30000);
    return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class TestLoader : public QObject {
    Q_OBJECT
private slots:
    void loading_data();
    void loading();
    void readerNames_data();
    void readerNames();
    void firstCreationIsSerialised();
    void pollingFollowsCards();
    void nonsenseModule();
};

void TestLoader::loading_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("initCalls");
    QTest::addColumn<bool>("chosen");   // by --module rather than at the fixed path
    QTest::addColumn<int>("standard");  // loaded through standard calls alone; -1: not loaded
    QTest::newRow("ordinary module") << FAKE_MODULE_OK << true << 1 << false << 0;
    QTest::newRow("C_Initialize answers 0x191") << FAKE_MODULE_ALREADY << true << 1 << false << 0;
    QTest::newRow("C_Initialize fails, not retried")
        << FAKE_MODULE_INITFAIL << false << 1 << false << -1;
    QTest::newRow("no C_DeleteMF") << FAKE_MODULE_NODELETEMF << false << 0 << false << -1;
    QTest::newRow("no C_GetSupportedCards") << FAKE_MODULE_NOSUPPORTED << false << 0 << false << -1;
    QTest::newRow("no module file") << QString() << false << 0 << false << -1;
    // The fixed path keeps asking for all five of the maker's functions.
    QTest::newRow("standard module at the fixed path")
        << FAKE_MODULE_STANDARD << false << 0 << false << -1;
    QTest::newRow("ordinary module chosen") << FAKE_MODULE_OK << true << 1 << true << 0;
    QTest::newRow("standard module chosen") << FAKE_MODULE_STANDARD << true << 1 << true << 1;
    // Called one call at a time, and still without the maker's functions.
    QTest::newRow("standard module that cannot lock")
        << FAKE_MODULE_STANDARDCANTLOCK << true << 2 << true << 1;
    QTest::newRow("some of the maker's functions, chosen")
        << FAKE_MODULE_NODELETEMF << false << 0 << true << -1;
}

void TestLoader::loading()
{
    QFETCH(QString, module);
    QFETCH(bool, loaded);
    QFETCH(int, initCalls);
    QFETCH(bool, chosen);
    QFETCH(int, standard);
    const QStringList out = childRun(module, "Reader one", false, chosen);
    QVERIFY2(out.contains(QStringLiteral("loaded=%1").arg(loaded ? 1 : 0)),
             qPrintable(out.join('|')));
    // A failed load stays failed: the second call gives null again, without a new attempt.
    QVERIFY(out.contains("again=1"));
    if (!module.isEmpty())
        QVERIFY2(out.contains(QStringLiteral("init_calls=%1").arg(initCalls)),
                 qPrintable(out.join('|')));
    if (!loaded)
        QVERIFY(out.contains("name0=<>"));
    if (standard >= 0) {
        QVERIFY2(out.contains(QStringLiteral("standard=%1").arg(standard)),
                 qPrintable(out.join('|')));
        QVERIFY2(out.contains(QStringLiteral("vendor=%1").arg(standard ? 0 : 5)),
                 qPrintable(out.join('|')));
    }
}

void TestLoader::readerNames_data()
{
    QTest::addColumn<QByteArray>("descriptions");
    QTest::addColumn<QStringList>("expected");
    const QByteArray sixty(60, 'r');
    QTest::newRow("60 characters and 4 blanks")
        << (sixty + "    ") << QStringList{"name0=<" + QString(sixty) + ">", "name1=<>"};
    QTest::newRow("64 characters, no blank")
        << QByteArray(64, 'x') << QStringList{"name0=<" + QString(64, 'x') + ">"};
    QTest::newRow("only blanks") << QByteArray(64, ' ') << QStringList{"name0=<>"};
    QTest::newRow("inner blanks and a tab stay")
        << QByteArray("Lab  Reader\t 0  ") << QStringList{"name0=<Lab  Reader\t 0>"};
    QTest::newRow("slot the module rejects")
        << QByteArray("A|B") << QStringList{"name0=<A>", "name1=<B>", "name2=<>"};
}

void TestLoader::readerNames()
{
    QFETCH(QByteArray, descriptions);
    QFETCH(QStringList, expected);
    const QStringList out = childRun(FAKE_MODULE_OK, descriptions);
    for (const QString& line : expected)
        QVERIFY2(out.contains(line), qPrintable(line + " not in " + out.join('|')));
}

void TestLoader::firstCreationIsSerialised()
{
    const QStringList out = childRun(FAKE_MODULE_OK, "A", true);
    QVERIFY2(out.contains("same=1"), qPrintable(out.join('|')));
    QVERIFY2(out.contains("init_calls=1"), qPrintable(out.join('|')));
}

void TestLoader::pollingFollowsCards()
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FAKE_P11_SLOTS", "Poll A");
    env.insert("FAKE_P11_PRESENT", dir.path() + "/present");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--poll-child", FAKE_MODULE_STANDARD, dir.path() + "/present"});
    QVERIFY(child.waitForFinished(60000));
    const QStringList out =
        QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(out, (QStringList{"inserted=1", "removed=1", "again=1"}));
}

void TestLoader::nonsenseModule()
{
#ifndef NK_CLI_BINARY
    QSKIP("the command line is not built");
#else
    // Slot list changing size between calls, descriptions and token fields with no blank or
    // terminator, every number unknown: the card table is still listed, nothing crashes.
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NORDKEY_ROOT", root.path());
    env.insert("HOME", root.path());
    env.insert("FAKE_P11_SLOTS", QString(64, 'A') + "|" + QString(64, 'B') + "|" + QString(64, 'C'));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(NK_CLI_BINARY), {"readers", "--json", "--module", FAKE_MODULE_NONSENSE});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.constData());
    const QJsonArray rows = QJsonDocument::fromJson(child.readAllStandardOutput()).array();
    QVERIFY2(!rows.isEmpty(), err.constData());
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.value("reader").toString().size(), 64);
        // Maker (32) and model (16) read to their edge and no further.
        QCOMPARE(row.value("name").toString(), QString(32, 'X') + " " + QString(16, 'X'));
        QCOMPARE(row.value("label").toString(), QString(32, 'X'));
        QCOMPARE(row.value("serial").toString(), QString(16, 'X'));
        QCOMPARE(row.value("totalMemory").toString(), QString("unknown"));
        QCOMPARE(row.value("totalFreeMemory").toString(), QString("unknown"));
    }
#endif
}

int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--poll-child") {
        QCoreApplication app(argc, argv);
        return runPollChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        const QStringList rest = app.arguments().mid(3);
        return runChild(QString::fromLocal8Bit(argv[2]), rest.contains("--threads"),
                        rest.contains("--chosen"));
    }
    QCoreApplication app(argc, argv);
    TestLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loader.moc"
