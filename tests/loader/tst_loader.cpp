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
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os/cbaselockable.h"
#include "tests/support/clirun.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// Child side: load the module placed at the fixed path under a fresh root and
// print what the loader says, one fact per line.
int runChild(const QString& module, bool threads, bool chosen)
{
    QTemporaryDir root;
    // The choice has to be made before the first GetInstance(), because the load happens there
    // once. In this mode nothing is placed under root, so a load can't have come from the fixed
    // path.
    if (chosen) {
        CPkcs11::ChooseModule(QFile::encodeName(module).toStdString());
    } else if (!module.isEmpty()) {
        // A symbolic link, not a copy: the loader opens the very file that module names, so the
        // dlopen() further down, given the original path, finds the same loaded object and its
        // counter.
        QDir().mkpath(root.path() + "/usr/lib/x64-velmora");
        QFile::link(module, root.path() + "/usr/lib/x64-velmora/libKORP11.so");
    }
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    QTextStream out(stdout);

    CPkcs11* first = nullptr;
    if (threads) {
        // The vector has its full size before the threads start, so it isn't reallocated while
        // they run. Each thread writes just its own element, which needs no lock.
        std::vector<CPkcs11*> seen(8, nullptr);
        std::vector<std::thread> pool;
        for (int i = 0; i < 8; ++i)
            pool.emplace_back([&seen, i] { seen[i] = CPkcs11::GetInstance(); });
        // The join makes the threads' writes to seen visible here, so the results are read only
        // after it.
        for (auto& t : pool)
            t.join();
        first = seen[0];
        // Eight null pointers also give same=1. The test therefore checks init_calls as well.
        bool same = true;
        for (CPkcs11* p : seen)
            same = same && p == first;
        out << "same=" << (same ? 1 : 0) << "\n";
    } else {
        first = CPkcs11::GetInstance();
    }
    out << "loaded=" << (first ? 1 : 0) << "\n";
    // Two nulls compare equal too, so again=1 holds after a failed load provided that the second
    // call gives null again.
    out << "again=" << (CPkcs11::GetInstance() == first ? 1 : 0) << "\n";
    // The standard and vendor lines exist only for a loaded module. The vendor value is a class,
    // not a count: 5 when the five pointers are all set, 0 when none is, and 1 for any mixture, be
    // it one pointer or four.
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
    // Asked even when the load failed; the loading test then expects an empty name0. The angle
    // brackets make blanks at either end of a name visible to the comparison.
    for (unsigned long slot = 0; slot < 3; ++slot)
        out << "name" << slot << "=<" << QString::fromStdString(CPkcs11::getReaderName(slot))
            << ">\n";
    if (!module.isEmpty()) {
        // RTLD_NOLOAD gives a handle only if the object is already in the process, so the question
        // itself loads nothing. A module that isn't in memory any more is reported as 0 calls.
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
    // Opening for writing truncates the file, so it holds a single character afterwards. The QFile
    // closes when the lambda returns, which puts the character on disk before the caller begins to
    // wait.
    auto setPresent = [&](bool present) {
        QFile file(presentFile);
        return file.open(QIODevice::WriteOnly) && file.write(present ? "1" : "0") == 1;
    };
    QTextStream out(stdout);
    // Written before the module is chosen and the registry initialised, so that the first look at
    // the slot already finds a token.
    setPresent(true);
    CPkcs11::ChooseModule(QFile::encodeName(module).toStdString());
    CSmartCardReaders* registry = CSmartCardReaders::GetInstance();
    registry->Init();
    // The card state of reader "Poll A" as the registry has it: -1 while not listed.
    auto state = [&] {
        // The guard is held until the lambda returns, so it covers the use of the iterator as well
        // as the search. Without it the listener could change the map in between.
        CBaseLocker guard(registry->lock());
        auto found = registry->mReaderMap.find("Poll A");
        // An unlisted reader is kept apart from an empty one. If both gave 0, waitFor(0) would
        // succeed when the reader vanished from the map instead of losing its card.
        return found == registry->mReaderMap.end() ? -1 : found->second->mCardPresent ? 1 : 0;
    };
    auto waitFor = [&](int wanted) {
        // Looks about every 5 ms for at most 10 s, and takes the lock anew for each look so that
        // the listener can get in between. The three waits add up to 30 s at most, within the 60 s
        // the parent allows.
        QElapsedTimer clock;
        clock.start();
        while (state() != wanted && clock.elapsed() < 10000)
            QThread::msleep(5);
        return state() == wanted;
    };
    out << "inserted=" << (waitFor(1) ? 1 : 0) << "\n";
    // Each change is made only after the previous state was seen or its wait ran out. Two quick
    // writes could fall between two polls and go unnoticed.
    setPresent(false);
    out << "removed=" << (waitFor(0) ? 1 : 0) << "\n";
    setPresent(true);
    out << "again=" << (waitFor(1) ? 1 : 0) << "\n";
    // Flushed before the join, which blocks until the listener ends; the three results are then
    // out however long that takes.
    out.flush();
    // Cleared before the join, as the listener is told to stop by this flag. Returning without the
    // join would let the process tear down while the thread still uses the registry.
    registry->mRunning = false;
    pthread_join(registry->mThread, nullptr);
    return 0;
}

// Starts this executable again with --child and returns what runChild printed, one entry per line.
// With no module the empty string is still passed as an argument, so argc stays 3 and main()
// recognises the mode.
QStringList childRun(const QString& module, const QByteArray& slotsEnv, bool threads = false,
                     bool chosen = false)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // One description per slot, separated by '|': "A|B" makes two slots.
    env.insert("FAKE_P11_SLOTS", QString::fromLatin1(slotsEnv));
    child.setProcessEnvironment(env);
    QStringList args{"--child", module};
    // The flags go behind the module, since main() looks for them from the fourth argument on.
    if (threads)
        args << "--threads";
    if (chosen)
        args << "--chosen";
    child.start(QCoreApplication::applicationFilePath(), args);
    // The result isn't looked at. A child that didn't start or finish in 30 s leaves lines out,
    // and the callers fail on the line they miss, with the output they got as the message.
    child.waitForFinished(30000);
    return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

#ifdef NK_CLI_BINARY
using CliRun = CCliTextRun;

// The real binary under a root and home of its own, one reader "A" on the fake module.
CliRun fakeCli(const QStringList& arguments, const QProcessEnvironment& extra = {},
               const QString& workingFolder = {})
{
    // Lives until this function returns, so the folder is there for the whole run and is removed
    // afterwards.
    QTemporaryDir root;
    CRunOptions options;
    options.environment.insert("NORDKEY_ROOT", root.path());
    options.environment.insert("HOME", root.path());
    // A module set in the environment of whoever runs the tests must not have a say in which
    // module the program takes.
    options.environment.remove("NORDKEY_MODULE");
    options.environment.insert("FAKE_P11_SLOTS", "A");
    // Applied last, so a caller's value replaces a default from above: slotListing() puts its own
    // FAKE_P11_SLOTS in place of "A".
    for (const QString& key : extra.keys())
        options.environment.insert(key, extra.value(key));
    options.workingFolder = workingFolder;
    return asText(runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options));
}

// The readers readers --json lists.
QStringList listedReaders(const CliRun& run)
{
    // Output that isn't a JSON array gives an empty list, and a row without "reader" gives an
    // empty name. Either way the caller's comparison fails instead of this function.
    QStringList names;
    for (const QJsonValue& row : QJsonDocument::fromJson(run.out.toUtf8()).array())
        names << row.toObject().value("reader").toString();
    return names;
}

// Copies the variant module to folder/relative, making the folders on the way.
bool placeModule(const QString& folder, const QString& relative, const QString& module)
{
    // A copy, so that a test can change mode, owner or place without touching the built module.
    // QFile::copy() doesn't overwrite, so a target that already exists gives false.
    const QString target = folder + "/" + relative;
    return QDir().mkpath(QFileInfo(target).path()) && QFile::copy(module, target);
}

// Uses chmod() directly because QFile's permissions have no sticky bit, which 01777 needs. Unlike
// the mode given when a folder is made, this one isn't reduced by the umask.
bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// An access control list that lets the user uid write, beside the mode 0755's own entries.
bool grantWrite(const QString& path, uid_t uid)
{
    // Built by hand in the layout of the extended attribute: a 4-byte version, then entries of 8
    // bytes, each with tag, permissions and id, low byte first. Five entries make 4 + 5 * 8 = 44
    // bytes.
    QByteArray acl;
    // Lowest byte first whatever the machine's own order: 2 becomes 02 00 00 00.
    auto add32 = [&acl](quint32 v) {
        for (int i = 0; i < 4; ++i)
            acl.append(char(v >> (8 * i) & 0xff));
    };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        acl.append(char(tag & 0xff)).append(char(tag >> 8));
        acl.append(char(perm & 0xff)).append(char(perm >> 8));
        add32(id);
    };
    add32(2);                     // the list's version
    // The id counts only in the entry that names a user; the others carry 0xffffffff, meaning
    // none. The kernel wants the entries in this order of rising tags.
    entry(0x01, 7, 0xffffffffu);  // owner
    entry(0x02, 7, uid);          // the other user
    entry(0x04, 5, 0xffffffffu);  // owning group
    // The mask limits the named user and the owning group: with 5 here the other user would lose
    // the write bit again. It also shows as the group bits of the mode, so the folder reads as
    // 0775 although its group entry stays at 5.
    entry(0x10, 7, 0xffffffffu);  // mask
    entry(0x20, 5, 0xffffffffu);  // others
    // Fails where the file system keeps no such lists; the caller then skips the row instead of
    // failing it.
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access",
                      acl.constData(), size_t(acl.size()), 0) == 0;
}
#endif

}  // namespace

// Qt Test runs each test slot once for every row its _data slot adds. The tests that look at the
// loader itself use childRun() or the poll child; those about the module file, the slot listing
// and the senseless module run the command line program and are skipped when it isn't built.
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
    void exactFile_data();
    void exactFile();
    void unsafeModule_data();
    void unsafeModule();
    void slotListing_data();
    void slotListing();
};

// The count of C_Initialize calls tells how far a load got: 0 means the module was turned down
// before it was initialised, 1 with loaded false means that C_Initialize itself failed and wasn't
// tried again.
void TestLoader::loading_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("initCalls");
    QTest::addColumn<bool>("chosen");   // by --module rather than at the fixed path
    QTest::addColumn<int>("standard");  // loaded through standard calls alone; -1: not loaded
    QTest::newRow("ordinary module") << FAKE_MODULE_OK << true << 1 << false << 0;
    // 0x191 is CKR_CRYPTOKI_ALREADY_INITIALIZED, an error code that has to count as success here.
    QTest::newRow("C_Initialize answers 0x191") << FAKE_MODULE_ALREADY << true << 1 << false << 0;
    QTest::newRow("C_Initialize fails, not retried")
        << FAKE_MODULE_INITFAIL << false << 1 << false << -1;
    // Expects 0 calls: the missing function must be noticed before C_Initialize, not after it.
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
    // The module of the "no C_DeleteMF" row again, this time chosen. Having some of the five
    // functions isn't taken as having none, so it is refused rather than used through standard
    // calls.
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
    // One slot is enough here, as the rows differ in the module and in the way it is named.
    const QStringList out = childRun(module, "Reader one", false, chosen);
    QVERIFY2(out.contains(QStringLiteral("loaded=%1").arg(loaded ? 1 : 0)),
             qPrintable(out.join('|')));
    // A failed load stays failed: the second call gives null again, without a new attempt.
    QVERIFY(out.contains("again=1"));
    // Without a module the child has no file to ask for its counter and prints no init_calls line.
    if (!module.isEmpty())
        QVERIFY2(out.contains(QStringLiteral("init_calls=%1").arg(initCalls)),
                 qPrintable(out.join('|')));
    if (!loaded)
        QVERIFY(out.contains("name0=<>"));
    // Rows with -1 expect no instance, for which the child prints neither line. For the others
    // standard=0 goes with vendor=5 and standard=1 with vendor=0; the mixed value 1 fails both.
    if (standard >= 0) {
        QVERIFY2(out.contains(QStringLiteral("standard=%1").arg(standard)),
                 qPrintable(out.join('|')));
        QVERIFY2(out.contains(QStringLiteral("vendor=%1").arg(standard ? 0 : 5)),
                 qPrintable(out.join('|')));
    }
}

// A slot description is a field of 64 characters, padded with blanks and without a terminator. The
// rows cover the padding, a field filled to its edge and a slot number that doesn't exist.
void TestLoader::readerNames_data()
{
    QTest::addColumn<QByteArray>("descriptions");
    QTest::addColumn<QStringList>("expected");
    const QByteArray sixty(60, 'r');
    QTest::newRow("60 characters and 4 blanks")
        << (sixty + "    ") << QStringList{"name0=<" + QString(sixty) + ">", "name1=<>"};
    // With no blank and no terminator the length of the field is the only stop. One character read
    // beyond it would come before the closing bracket and spoil the match.
    QTest::newRow("64 characters, no blank")
        << QByteArray(64, 'x') << QStringList{"name0=<" + QString(64, 'x') + ">"};
    QTest::newRow("only blanks") << QByteArray(64, ' ') << QStringList{"name0=<>"};
    QTest::newRow("inner blanks and a tab stay")
        << QByteArray("Lab  Reader\t 0  ") << QStringList{"name0=<Lab  Reader\t 0>"};
    // Two slots exist, numbered 0 and 1, while the child asks for 0 to 2. The third name must come
    // back empty.
    QTest::newRow("slot the module rejects")
        << QByteArray("A|B") << QStringList{"name0=<A>", "name1=<B>", "name2=<>"};
}

void TestLoader::readerNames()
{
    QFETCH(QByteArray, descriptions);
    QFETCH(QStringList, expected);
    const QStringList out = childRun(FAKE_MODULE_OK, descriptions);
    // Whole lines are compared, so a name that is longer or shorter than expected doesn't pass.
    for (const QString& line : expected)
        QVERIFY2(out.contains(line), qPrintable(line + " not in " + out.join('|')));
}

// Eight threads ask for the instance at once. Both checks are needed: equal pointers alone could
// all be null, and a single C_Initialize call alone wouldn't show that the threads got the same
// object.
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
    // The same path goes to the module through the environment and to the child as an argument.
    // The child writes the file and the module answers by it, which stands for moving a card.
    env.insert("FAKE_P11_PRESENT", dir.path() + "/present");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--poll-child", FAKE_MODULE_STANDARD, dir.path() + "/present"});
    QVERIFY(child.waitForFinished(60000));
    const QStringList out =
        QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The whole output is compared, so a further line or another order fails as well.
    QCOMPARE(out, (QStringList{"inserted=1", "removed=1", "again=1"}));
}

// Runs the program on the module whose slot list alternates between one slot and all of them, and
// checks that each fixed-width field is cut at its own width.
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
    // Three names, each filling the 64 characters of a description with no room for a blank.
    env.insert("FAKE_P11_SLOTS",
               QString(64, 'A') + "|" + QString(64, 'B') + "|" + QString(64, 'C'));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(NK_CLI_BINARY),
                {"readers", "--json", "--module", FAKE_MODULE_NONSENSE});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray err = child.readAllStandardError();
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.constData());
    const QJsonArray rows = QJsonDocument::fromJson(child.readAllStandardOutput()).array();
    // The number of rows isn't fixed: a list call of the module gives one slot or three in turn,
    // so it depends on how many calls the program makes.
    QVERIFY2(!rows.isEmpty(), err.constData());
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.value("reader").toString().size(), 64);
        // Maker (32) and model (16) read to their edge and no further.
        QCOMPARE(row.value("name").toString(), QString(32, 'X') + " " + QString(16, 'X'));
        // In the token structure label, maker, model and serial number lie one after the other,
        // and here they all hold 'X'. Reading past the label's 32 characters would therefore give
        // a longer string of the same letter, which the exact length catches.
        QCOMPARE(row.value("label").toString(), QString(32, 'X'));
        QCOMPARE(row.value("serial").toString(), QString(16, 'X'));
        // The module gives CK_UNAVAILABLE_INFORMATION for these numbers. It must come out as a
        // word and not be added up or shown as a huge amount of memory.
        QCOMPARE(row.value("totalMemory").toString(), QString("unknown"));
        QCOMPARE(row.value("totalFreeMemory").toString(), QString("unknown"));
    }
#endif
}

// Each row sets a twin where a library search could find it. The twin puts "twin " before its slot
// names, so the listing tells which file was loaded.
void TestLoader::exactFile_data()
{
    QTest::addColumn<QStringList>("files");  // folder-relative path=variant
    QTest::addColumn<QString>("module");     // as --module names it, in the folder
    QTest::addColumn<bool>("loads");         // else the load fails on the missing file

    // The dynamic linker tries such hardware folders first when it searches a directory for a
    // library name.
    QTest::newRow("haswell/ beside the module")
        << QStringList{"mod.so=standard", "haswell/mod.so=twin"} << "mod.so" << true;
    QTest::newRow("glibc-hwcaps/ beside the module")
        << QStringList{"mod.so=standard", "glibc-hwcaps/x86-64-v3/mod.so=twin",
                       "glibc-hwcaps/x86-64-v2/mod.so=twin"}
        << "mod.so" << true;
    QTest::newRow("lib-prefixed twin beside the module")
        << QStringList{"modx.so=standard", "libmodx.so=twin"} << "modx.so" << true;
    // The named file doesn't exist here, so the right result is a failure, not the neighbour with
    // the similar name.
    QTest::newRow("lib-prefixed twin of a missing file")
        << QStringList{"libmodx.so=twin"} << "modx.so" << false;
    QTest::newRow("suffixed twin of a name without suffix")
        << QStringList{"modx.so=twin", "libmodx.so=twin"} << "modx" << false;
}

void TestLoader::exactFile()
{
#ifndef NK_CLI_BINARY
    QSKIP("the command line is not built");
#else
    // The file named and no other: a twin in a hardware-capability folder, under a "lib"
    // prefix or with a suffix is never loaded.
    QFETCH(QStringList, files);
    QFETCH(QString, module);
    QFETCH(bool, loads);
    QTemporaryDir folder;
    for (const QString& file : files) {
        // "haswell/mod.so=twin" gives the path haswell/mod.so and the variant twin; placeModule()
        // then makes the haswell folder.
        const QStringList parts = file.split('=');
        QVERIFY(placeModule(folder.path(), parts.at(0),
                            parts.at(1) == "twin" ? FAKE_MODULE_TWIN : FAKE_MODULE_STANDARD));
    }
    const QString path = folder.path() + "/" + module;
    const CliRun run = fakeCli({"readers", "--json", "--module", path});
    if (loads) {
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // Had the twin been loaded, the list would hold "twin A".
        QCOMPARE(listedReaders(run), QStringList{"A"});
    } else {
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QString());
        // The second part is the dynamic linker's wording for a file that isn't there. It shows
        // that the load failed on the missing file and not on something in a twin.
        QVERIFY2(run.err.startsWith("nordkey-format: Card module " + path + " cannot be used: ") &&
                     run.err.contains("cannot open shared object file"),
                 qPrintable(run.err));
    }
#endif
}

void TestLoader::unsafeModule_data()
{
    // In a folder of the test's own, w: the module at m/mod.so unless a row moves it.
    QTest::addColumn<QString>("arrangement");
    QTest::addColumn<QString>("module");    // relative to w
    QTest::addColumn<QString>("offender");  // relative to w; empty: the module is used
    QTest::addColumn<QString>("reason");

    const QString all = "can be written by every user";
    QTest::newRow("folder writable by all") << "open m"
                                            << "m/mod.so"
                                            << "m" << all;
    // Accepted: with the sticky bit others may add files to the folder, but can't rename or delete
    // one that isn't theirs.
    QTest::newRow("folder writable by all, with the sticky bit")
        << "sticky m"
        << "m/mod.so" << QString() << QString();
    QTest::newRow("file writable by all") << "open file"
                                          << "m/mod.so"
                                          << "m/mod.so" << all;
    // The sticky bit guards the name, not the content: a file with mode 0666 can still be
    // rewritten in place.
    QTest::newRow("file writable by all in a sticky folder") << "sticky m, open file"
                                                             << "m/mod.so"
                                                             << "m/mod.so" << all;
    // Here m itself is 0755, but whoever can write to up could rename m and put another folder in
    // its place.
    QTest::newRow("a folder further up writable by all") << "open up"
                                                         << "up/m/mod.so"
                                                         << "up" << all;
    // The link lies in a closed folder and its target in an open one, so the folders of both paths
    // have to be looked at. The next row has it the other way round.
    QTest::newRow("a link to a file in a folder writable by all") << "link to open"
                                                                  << "m/link.so"
                                                                  << "open" << all;
    QTest::newRow("a link in a folder writable by all") << "link in open"
                                                        << "open/link.so"
                                                        << "open" << all;
    QTest::newRow("a relative name, its folder writable by all") << "open m, relative"
                                                                 << "m/mod.so"
                                                                 << "m" << all;
    QTest::newRow("access list lets another user write")
        << "access list m"
        << "m/mod.so"
        << "m"
        << "can be written by other users through its access control list";
    QTest::newRow("safe folders and file") << ""
                                           << "m/mod.so" << QString() << QString();
    // Owners and groups can be changed by root alone.
    if (geteuid() != 0)
        return;
    // Where the account or its group is missing, the rows that need them are left out and the rest
    // still run.
    passwd* nobody = getpwnam("nobody");
    group* nogroup = nobody ? getgrgid(nobody->pw_gid) : nullptr;
    if (!nobody || !nogroup)
        return;
    const QString owned = QString("belongs to another user (%1)").arg(nobody->pw_name);
    QTest::newRow("file owned by another user") << "nobody's file"
                                                << "m/mod.so"
                                                << "m/mod.so" << owned;
    QTest::newRow("folder owned by another user") << "nobody's m"
                                                  << "m/mod.so"
                                                  << "m" << owned;
    // In a sticky folder the owner of a link may replace it, so the link itself is the offender,
    // although its target is in order.
    QTest::newRow("a link of another user's in a sticky folder") << "nobody's link in sticky"
                                                                 << "sticky/link.so"
                                                                 << "sticky/link.so" << owned;
    // Accepted, unlike the row before: a link can't be rewritten in place, and replacing it takes
    // write permission on m, which its owner doesn't have.
    QTest::newRow("a link of another user's in a safe folder")
        << "nobody's link in m"
        << "m/link.so" << QString() << QString();
    QTest::newRow("folder writable by a group with another member")
        << "group m"
        << "m/mod.so"
        << "m" << QString("can be written by the members of the group %1").arg(nogroup->gr_name);
    QTest::newRow("folder writable by root's group alone") << "root's group m"
                                                           << "m/mod.so" << QString() << QString();
}

// Builds a module in order, applies the row's steps to it and runs the program. An empty offender
// expects the reader list; otherwise the whole error text is compared.
void TestLoader::unsafeModule()
{
#ifndef NK_CLI_BINARY
    QSKIP("the command line is not built");
#else
    // As ssh with key files: a module that someone other than root and the user running the
    // tool could change is refused, with the path and the reason.
    QFETCH(QString, arrangement);
    QFETCH(QString, module);
    QFETCH(QString, offender);
    QFETCH(QString, reason);
    QTemporaryDir work;
    const QString w = work.path();
    const bool up = module.startsWith("up/");
    const QString m = w + (up ? "/up/m" : "/m");
    QVERIFY(placeModule(m, "mod.so", FAKE_MODULE_STANDARD));
    // Set outright because a new folder's mode follows the umask: with 002 it would be 0775, and
    // rows that expect no offence could fail.
    QVERIFY(setMode(m, 0755));
    const QByteArray target = QFile::encodeName(m + "/mod.so");
    passwd* nobody = getpwnam("nobody");
    // The number stands in where there is no such account. Of the steps only "access list m" can
    // then still use it, as the owner and group rows weren't added.
    const uid_t other = nobody ? nobody->pw_uid : 65534;
    const gid_t otherGroup = nobody ? nobody->pw_gid : 65534;
    // The steps are carried out in the order written: "sticky m, open file" gives two, and the
    // empty arrangement none.
    const QStringList steps = arrangement.split(", ", Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (step == "open m")
            QVERIFY(setMode(m, 0777));
        else if (step == "sticky m")
            QVERIFY(setMode(m, 01777));
        else if (step == "open file")
            QVERIFY(setMode(m + "/mod.so", 0666));
        else if (step == "open up")
            QVERIFY(setMode(w + "/up", 0777));
        else if (step == "link to open") {
            QVERIFY(QDir().mkpath(w + "/open") && setMode(w + "/open", 0777));
            // Moved rather than copied, so that m holds nothing but the link.
            QVERIFY(QFile::rename(m + "/mod.so", w + "/open/real.so"));
            QVERIFY(QFile::link(w + "/open/real.so", m + "/link.so"));
        } else if (step == "link in open") {
            QVERIFY(QDir().mkpath(w + "/open") && setMode(w + "/open", 0777));
            QVERIFY(QFile::link(m + "/mod.so", w + "/open/link.so"));
        } else if (step == "access list m") {
            if (!grantWrite(m, other))
                QSKIP("this file system keeps no access control lists");
        } else if (step == "nobody's file")
            QVERIFY(::chown(target.constData(), other, gid_t(-1)) == 0);
        else if (step == "nobody's m")
            QVERIFY(::chown(QFile::encodeName(m).constData(), other, gid_t(-1)) == 0);
        else if (step == "nobody's link in sticky" || step == "nobody's link in m") {
            const QString folder = step.endsWith("sticky") ? w + "/sticky" : m;
            QVERIFY(QDir().mkpath(folder));
            if (step.endsWith("sticky"))
                QVERIFY(setMode(folder, 01777));
            QVERIFY(QFile::link(m + "/mod.so", folder + "/link.so"));
            // lchown() changes the link itself. chown() would follow it and give away mod.so,
            // which is another row's offence.
            QVERIFY(::lchown(QFile::encodeName(folder + "/link.so").constData(), other,
                             gid_t(-1)) == 0);
        } else if (step == "group m") {
            // uid_t(-1) leaves the owner as it is, so the group is the only thing the program can
            // object to.
            QVERIFY(::chown(QFile::encodeName(m).constData(), uid_t(-1), otherGroup) == 0);
            QVERIFY(setMode(m, 0775));
        } else if (step == "root's group m") {
            QVERIFY(::chown(QFile::encodeName(m).constData(), uid_t(-1), 0) == 0);
            QVERIFY(setMode(m, 0775));
        } else if (step != "relative")
            QFAIL(qPrintable("unknown step " + step));
    }
    const bool relative = steps.contains("relative");
    // A relative name counts from the program's working folder, which is set to w for that row
    // alone.
    const QString given = relative ? module : w + "/" + module;
    const CliRun run =
        fakeCli({"readers", "--json", "--module", given}, {}, relative ? w : QString());
    // Closed again, so that the folder can be removed.
    QVERIFY(setMode(m, 0755));
    if (offender.isEmpty()) {
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(listedReaders(run), QStringList{"A"});
        return;
    }
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    // The module is quoted as it was given, the offender with its full path. For "open m,
    // relative" the text names m/mod.so first and then w's path followed by "/m".
    QCOMPARE(run.err, "nordkey-format: Card module " + given + " cannot be used: " + w + "/" +
                          offender + " " + reason + "\n");
#endif
}

// The slot counts lie around 15, the room given to the maker's module: 15 fit, 16 must be reported
// as an error, and the standard module has to list 16 and 40 in full.
void TestLoader::slotListing_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<QString>("failure");  // the module's answer to every listing; empty: none
    QTest::addColumn<QString>("error");    // empty: every slot is listed

    // 0x150 is CKR_BUFFER_TOO_SMALL.
    const QString tooSmall =
        "nordkey-format: The card module cannot list its readers: C_GetSlotList answers 0x150.\n";
    QTest::newRow("maker's module, 15 slots") << FAKE_MODULE_OK << 15 << QString() << QString();
    // Asked with room for 15, as the maker's module always is: said, not taken for no reader.
    QTest::newRow("maker's module, 16 slots") << FAKE_MODULE_OK << 16 << QString() << tooSmall;
    QTest::newRow("standard module, 16 slots")
        << FAKE_MODULE_STANDARD << 16 << QString() << QString();
    QTest::newRow("standard module, 40 slots")
        << FAKE_MODULE_STANDARD << 40 << QString() << QString();
    // The text 30 has to come back as 0x30, so it is a hexadecimal number.
    QTest::newRow("standard module whose listing fails")
        << FAKE_MODULE_STANDARD << 2 << "30"
        << "nordkey-format: The card module cannot list its readers: C_GetSlotList answers 0x30.\n";
}

void TestLoader::slotListing()
{
#ifndef NK_CLI_BINARY
    QSKIP("the command line is not built");
#else
    QFETCH(QString, module);
    QFETCH(int, slotCount);
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QStringList names;
    // Two digits with a leading zero, "Reader 00" to "Reader 39" at most. The names are later
    // compared in slot order, not just counted.
    for (int i = 0; i < slotCount; ++i)
        names << QString("Reader %1").arg(i, 2, 10, QChar('0'));
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert("FAKE_P11_SLOTS", names.join('|'));
    if (!failure.isEmpty()) {
        // The file closes at the end of this block, so its content is written out before the
        // program starts.
        QFile file(dir.path() + "/fail");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(failure.toLatin1()) > 0);
        // The module gets the name of the file, not the code itself.
        env.insert("FAKE_P11_LIST_FAIL", file.fileName());
    }
    // A file chosen by its path: the maker's functions decide how the slots are asked for.
    const CliRun run = fakeCli({"readers", "--json", "--module", module}, env);
    if (error.isEmpty()) {
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(listedReaders(run), names);
    } else {
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, error);
    }
#endif
}

// The executable plays three parts. The child modes are picked out before Qt Test sees the
// arguments, since it would reject options it doesn't know.
int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--poll-child") {
        QCoreApplication app(argc, argv);
        return runPollChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 3 && QByteArray(argv[1]) == "--child") {
        QCoreApplication app(argc, argv);
        // Skips the program name, --child and the module. With no flags the list is empty and both
        // options stay false.
        const QStringList rest = app.arguments().mid(3);
        return runChild(QString::fromLocal8Bit(argv[2]), rest.contains("--threads"),
                        rest.contains("--chosen"));
    }
    QCoreApplication app(argc, argv);
    TestLoader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loader.moc"
