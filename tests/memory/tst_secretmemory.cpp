// No PIN, SO PIN, key or response stays in the tool's memory after an operation: a core
// image taken after each operation is searched for every secret the operation handled,
// as ASCII and as UTF-16LE. The window's operations run in this process (which links
// the tool's cleared free and is dumped by a gdb it starts); the command line's run in
// the real binary under gdb, dumped where it calls _exit. The processes are dumpable
// only through NORDKEY_ALLOW_DUMP=1; dumpable() checks that without it they are not.
//
// The memory checks need the normal build: ASan and TSan replace malloc and keep freed
// blocks as they were, so there they are skipped (dumpable() still runs).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "app/mainwindow.h"
#include "os/secretmemory.h"
#include "profiles/passwddb.h"
#include "tests/memory/sanitizedbuild.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "ui_mainwindow.h"

namespace {

const char* const kSanitizedSkip = "the sanitizers' allocators keep freed blocks as they were: "
                                   "the memory checks run in the normal build only";

const char* const kWindowReader = "Memory Reader W";
const char* const kCliReader = "MemoryReaderC";
const QString kDone = "Card was successfully personalized.";

CLabFixture& lab() { return CLabFixture::instance(); }

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString& text)
{
    if (!text.isEmpty() && text.isDetached())
        std::fill(text.data(), text.data() + text.size(), QChar(0));
    text.clear();
}

// A secret as this test keeps it: masked, so that the test's own copy is not what the
// core image search finds.
class CMasked {
public:
    // window: how many of its characters in a row count as a find; 0: all of them.
    explicit CMasked(const QString& name = QString(), int window = kPinWindow)
        : mName(name), mWindow(window)
    {
    }
    CMasked(const QString& name, QByteArray& plain, int window = kPinWindow) : CMasked(name, window)
    {
        take(plain);
    }
    void take(QByteArray& plain)
    {
        mMasked.resize(plain.size());
        for (int i = 0; i < plain.size(); ++i)
            mMasked[i] = char(plain.at(i) ^ kMask);
        wipe(plain);
    }
    void take(QString& plain)
    {
        QByteArray latin = plain.toLatin1();
        wipe(plain);
        take(latin);
    }
    QByteArray plain() const
    {
        QByteArray out(mMasked.size(), '\0');
        for (int i = 0; i < mMasked.size(); ++i)
            out[i] = char(mMasked.at(i) ^ kMask);
        return out;
    }
    QString name() const { return mName; }
    int window() const { return mWindow > 0 ? qMin(mWindow, mMasked.size()) : mMasked.size(); }
    bool isEmpty() const { return mMasked.isEmpty(); }

    // Eight letters or digits in a row, or twelve hexadecimal digits, are a PIN's or a
    // key's part, not chance, in a few hundred megabytes.
    static constexpr int kPinWindow = 8;
    static constexpr int kHexWindow = 12;

private:
    static constexpr char kMask = char(0xA5);
    QString mName;
    int mWindow;
    QByteArray mMasked;
};

// Letters and digits, drawn here: no PIN of this test is a constant of its binary.
QByteArray randomText(int length, const char* alphabet)
{
    const int n = int(std::strlen(alphabet));
    QByteArray text(length, '\0');
    for (int i = 0; i < length; ++i)
        text[i] = alphabet[QRandomGenerator::system()->bounded(n)];
    return text;
}

CMasked randomPin(const QString& name)
{
    QByteArray pin = randomText(12, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    return CMasked(name, pin);
}

QByteArray utf16(const QByteArray& ascii)
{
    QByteArray out(ascii.size() * 2, '\0');
    for (int i = 0; i < ascii.size(); ++i)
        out[2 * i] = ascii.at(i);
    return out;
}

// What of a core image is searched. Besides the memory, its notes hold each thread's
// registers: glibc's string functions move data through vector registers (ymm16 and
// up) that little other code uses, so the last bytes a large copy moved stay there.
enum class ECoreParts { Everything, Memory };

// A run of the core file that holds memory at consecutive addresses.
struct CCoreRange {
    size_t offset;
    size_t size;
};

// The process's memory in an ELF core image: its PT_LOAD segments, joined where one
// follows another both in the file and in memory. Empty when it is no such image.
QList<CCoreRange> memoryRanges(const uchar* image, size_t size)
{
    Elf64_Ehdr header;
    if (size < sizeof header)
        return {};
    std::memcpy(&header, image, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_CORE ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return {};
    QList<CCoreRange> ranges;
    uint64_t lastEnd = 0;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        const uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        if (at > size || size - at < sizeof(Elf64_Phdr))
            return {};
        Elf64_Phdr segment;
        std::memcpy(&segment, image + at, sizeof segment);
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0)
            continue;
        if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)
            return {};
        if (!ranges.isEmpty() && ranges.last().offset + ranges.last().size == segment.p_offset &&
            lastEnd == segment.p_vaddr)
            ranges.last().size += segment.p_filesz;
        else
            ranges << CCoreRange{size_t(segment.p_offset), size_t(segment.p_filesz)};
        lastEnd = segment.p_vaddr + segment.p_memsz;
    }
    return ranges;
}

// Where the core image holds a secret, as "name as FORM at offset N". A part of it
// counts (window() characters in a row): a freed block that a shorter string took
// over keeps the tail of what it held.
QStringList foundIn(const QString& corePath, const QList<CMasked>& secrets,
                    ECoreParts parts = ECoreParts::Everything)
{
    QStringList found;
    QFile core(corePath);
    if (!core.open(QIODevice::ReadOnly))
        return {"the core image " + corePath + " cannot be read"};
    const uchar* mapped = core.map(0, core.size());
    if (!mapped)
        return {"the core image cannot be mapped"};
    const size_t size = size_t(core.size());
    const QList<CCoreRange> ranges =
        parts == ECoreParts::Memory ? memoryRanges(mapped, size) : QList<CCoreRange>{{0, size}};
    if (ranges.isEmpty()) {
        core.unmap(const_cast<uchar*>(mapped));
        return {"the core image " + corePath + " holds no memory segments"};
    }
    // The first place of part in the searched ranges, nullptr when there is none.
    auto search = [&](const QByteArray& part) -> const uchar* {
        for (const CCoreRange& range : ranges)
            if (const void* at = ::memmem(mapped + range.offset, range.size, part.constData(),
                                          size_t(part.size())))
                return static_cast<const uchar*>(at);
        return nullptr;
    };
    for (const CMasked& secret : secrets) {
        QByteArray plain = secret.plain();
        const int window = secret.window();
        for (const bool wide : {false, true}) {
            // Every start in a PIN or key; in a long block, sixteen spread over it.
            const int starts = plain.size() - window + 1;
            const int step = starts > 64 ? starts / 16 : 1;
            for (int from = 0; from < starts; from += step) {
                QByteArray part = plain.mid(from, window);
                if (wide)
                    part = utf16(part);
                const uchar* at = search(part);
                wipe(part);
                if (at) {
                    found << QString("%1 as %2 at offset %3")
                                 .arg(secret.name(), wide ? "UTF-16LE" : "ASCII")
                                 .arg(at - mapped);
                    break;
                }
            }
        }
        wipe(plain);
    }
    core.unmap(const_cast<uchar*>(mapped));
    return found;
}

// gdb refuses or fails in ways that only a test of this machine's ptrace rules can see.
QString ptraceRefusal(const QString& gdbOutput)
{
    for (const char* sign : {"ptrace: Operation not permitted", "Could not trace the inferior",
                             "Could not attach", "not permitted to trace"})
        if (gdbOutput.contains(QLatin1String(sign)))
            return "ptrace is refused here (Yama's ptrace_scope, or no CAP_SYS_PTRACE): " +
                   gdbOutput.section('\n', -4).trimmed();
    return QString();
}

QString gdbPath() { return QStandardPaths::findExecutable("gdb"); }

// gdb without its init files, network look-ups or pauses, running commands.
QStringList gdbRunning(const QStringList& commands)
{
    QStringList arguments{"-nx", "-batch", "-q"};
    for (const QString& command :
         QStringList{"set debuginfod enabled off", "set pagination off"} + commands)
        arguments << "-ex" << command;
    return arguments;
}

// The tool under gdb: stopped at stopAt, where prctl(PR_GET_DUMPABLE) is read and, with a
// corePath, a core image taken; then killed.
struct CGdbRun {
    QProcess gdb;
    QString output;

    void start(const QStringList& toolArguments, const QString& stopAt, const QString& corePath,
               const QProcessEnvironment& environment, const QString& terminal = QString())
    {
        QStringList commands{"set startup-with-shell off", "set breakpoint pending on"};
        if (!terminal.isEmpty())
            commands << "tty " + terminal;
        commands << "break " + stopAt << "run"
                 << "print (int)prctl(3, 0, 0, 0, 0)";
        if (!corePath.isEmpty())
            commands << "gcore " + corePath;
        commands << "kill";
        gdb.setProcessEnvironment(environment);
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(gdbPath(),
                  gdbRunning(commands) + QStringList{"--args", NK_CLI_BINARY} + toolArguments);
    }
    void read() { output += QString::fromLocal8Bit(gdb.readAll()); }
    bool finish(int ms = 120000)
    {
        const bool done = gdb.waitForFinished(ms);
        read();
        if (!done) {
            gdb.kill();
            gdb.waitForFinished();
        }
        return done;
    }
    bool stopped() const { return output.contains(QRegularExpression("Breakpoint 1(\\.\\d+)?, ")); }
    // prctl's answer as gdb printed it, -1 when it did not get that far.
    int dumpable() const
    {
        const QRegularExpressionMatch m = QRegularExpression("\\$1 = (-?\\d+)").match(output);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

QProcessEnvironment toolEnvironment(const QString& allowDump)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORDKEY_ALLOW_DUMP");
    if (!allowDump.isNull())
        environment.insert("NORDKEY_ALLOW_DUMP", allowDump);
    environment.insert("DEBUGINFOD_URLS", "");
    return environment;
}

}  // namespace

class TestSecretMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dumpable_data();
    void dumpable();
    void freedHeap();
    void windowOperations_data();
    void windowOperations();
    void commandLine_data();
    void commandLine();

private:
    void useProfile(const QString& name, const KORPASSWDINFO& record);
    // A fresh card in the window's reader, once the window shows it.
    void newWindowCard(const QStringList& options);
    // Takes a core image of this process at path; gdb's output.
    QString dumpThisProcess(const QString& path);

    QTemporaryDir mHome;
    QTemporaryDir mWork;
    std::unique_ptr<MainWindow> mWindow;
};

void TestSecretMemory::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
    // As the tool starts, with dumps allowed so that the test can take its core images.
    qputenv("NORDKEY_ALLOW_DUMP", "1");
    QVERIFY(NkSecretMemory::protectProcess());
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    QVERIFY2(!gdbPath().isEmpty(), "gdb is missing (scripts/setup installs it)");
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    QVERIFY(lab().plug(kWindowReader));
}

void TestSecretMemory::useProfile(const QString& name, const KORPASSWDINFO& record)
{
    passwdDB store;
    QVERIFY(store.writeProfile(name.toStdString(), record));
}

void TestSecretMemory::dumpable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QString>("allowDump");  // null: not set
    QTest::addColumn<int>("dumpable");
    const QStringList window{"-platform", "offscreen"};
    const QString windowStop = "QApplication::exec";
    QTest::newRow("window") << window << windowStop << QString() << 0;
    QTest::newRow("window, dumps allowed") << window << windowStop << "1" << 1;
    QTest::newRow("command line") << QStringList{"readers"} << "_exit" << QString() << 0;
    QTest::newRow("command line, other value") << QStringList{"readers"} << "_exit"
                                               << "yes" << 0;
    QTest::newRow("command line, dumps allowed") << QStringList{"readers"} << "_exit"
                                                 << "1" << 1;
}

void TestSecretMemory::dumpable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, stopAt);
    QFETCH(QString, allowDump);
    QFETCH(int, dumpable);
    CGdbRun run;
    run.start(arguments, stopAt, QString(), toolEnvironment(allowDump));
    QVERIFY2(run.finish(), qPrintable(run.output));
    const QString refused = ptraceRefusal(run.output);
    if (!refused.isEmpty())
        QSKIP(qPrintable(refused));
    QVERIFY2(run.stopped(), qPrintable(run.output));
    QCOMPARE(run.dumpable(), dumpable);
}

void TestSecretMemory::freedHeap()
{
    // What Qt and the standard library free without clearing: strings of the sizes
    // that glibc's per-thread cache takes (where M_PERTURB clears nothing) and larger
    // ones, and a buffer that realloc moved as it grew.
    if (kSanitized)
        QSKIP(kSanitizedSkip);
    const char* const alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // What the search must find: a grown block still in use. Grown first, so that it
    // does not take over the blocks the secrets below leave.
    QByteArray keptPlain = randomText(3000, alphabet);
    QByteArray kept;
    for (const char c : keptPlain)
        kept.append(c);
    const CMasked control("a grown block in use", keptPlain, 0);
    QList<CMasked> secrets;
    for (const int size : {12, 40, 700, 3000, 200000}) {
        QByteArray plain = randomText(size, alphabet);
        {
            const QString text = QString::fromLatin1(plain);
        }
        {
            const std::string bytes(plain.constData(), size_t(plain.size()));
        }
        secrets << CMasked(QString("a freed block of %1 characters").arg(size), plain);
    }
    QByteArray plain = randomText(3000, alphabet);
    {
        QByteArray grown;
        for (const char c : plain)
            grown.append(c);
    }
    secrets << CMasked("a grown block", plain);
    NkSecretMemory::wipeUnusedStack();

    const QString core = mWork.path() + "/freed.core";
    const QString gdbOutput = dumpThisProcess(core);
    wipe(kept);
    if (!ptraceRefusal(gdbOutput).isEmpty())
        QSKIP(qPrintable(ptraceRefusal(gdbOutput)));
    QVERIFY2(QFile::exists(core), qPrintable(gdbOutput));
    // This thread grew and copied the blocks itself: its registers may hold their last
    // bytes, which are no freed heap.
    const QString controls = foundIn(core, {control}, ECoreParts::Memory).join("; ");
    QVERIFY2(controls.contains("in use as ASCII"),
             qPrintable("the search misses a block in use " + controls));
    const QStringList found = foundIn(core, secrets, ECoreParts::Memory);
    QFile::remove(core);
    QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
}

void TestSecretMemory::newWindowCard(const QStringList& options)
{
    if (!mWindow) {
        mWindow.reset(new MainWindow);
        mWindow->show();
    }
    lab().remove(kWindowReader);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() == nullptr, 10000);
    QVERIFY(!lab().insert(kWindowReader, options).isEmpty());
    const QString serial = QString::fromStdString(lab().card(kWindowReader)->serial);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        MainWindowProbe(mWindow.get()).ui()->tableWidget->item(4, 1) &&
            MainWindowProbe(mWindow.get()).ui()->tableWidget->item(4, 1)->text().trimmed() ==
                serial,
        10000);
}

QString TestSecretMemory::dumpThisProcess(const QString& path)
{
    // Yama's ptrace_scope 1 lets only ancestors trace: this process invites its gdb.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.setProcessEnvironment(toolEnvironment("1"));
    gdb.start(gdbPath(), QStringList{"-p", QString::number(::getpid())} +
                             gdbRunning({"gcore " + path, "detach"}));
    if (!gdb.waitForFinished(180000))
        gdb.kill();
    gdb.waitForFinished();
    return QString::fromLocal8Bit(gdb.readAll());
}

void TestSecretMemory::windowOperations_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("typed PINs") << "typed";
    QTest::newRow("generated PINs") << "generated";
    QTest::newRow("response dialog") << "response";
}

void TestSecretMemory::windowOperations()
{
    if (kSanitized)
        QSKIP(kSanitizedSkip);
    QFETCH(QString, how);
    QList<CMasked> secrets;
    CMasked userPin = randomPin("user PIN");
    CMasked adminPin = randomPin("SO PIN");
    CMasked key;
    CMasked response("response", CMasked::kHexWindow);

    KORPASSWDINFO record = newProfileRecord();
    std::memset(record.cardLabel, ' ', 32);
    std::memcpy(record.cardLabel, "Memory", 6);
    record.wipe = 1;
    record.pinType = 1;
    if (how == "typed") {
        record.useUserPin = 0;
        record.useUnPin = 0;
    } else if (how == "generated") {
        record.useUserPin = 2;
        record.useUnPin = 2;
    } else {
        // Stored in the profile: these are read from its file.
        record.useUserPin = 1;
        record.useUnPin = 1;
        QByteArray user = userPin.plain();
        QByteArray admin = adminPin.plain();
        std::memcpy(record.userPin, user.constData(), size_t(user.size()));
        record.userPinLen = int16_t(user.size());
        std::memcpy(record.unPin, admin.constData(), size_t(admin.size()));
        record.unPinLen = int16_t(admin.size());
        wipe(user);
        wipe(admin);
    }
    useProfile("memory.ppf", record);
    explicit_bzero(&record, sizeof record);

    QStringList cardOptions;
    if (how == "response") {
        QByteArray hex = randomText(32, "0123456789ABCDEF");
        cardOptions << "--personalized"
                    << "--admin-key" << QString::fromLatin1(hex);
        key = CMasked("card's 3DES key", hex, CMasked::kHexWindow);
    }
    newWindowCard(cardOptions);
    cardOptions.clear();
    Ui::MainWindow* ui = MainWindowProbe(mWindow.get()).ui();
    ui->m_comboBox->clear();
    ui->m_comboBox->addItem("memory.ppf");

    auto typeInto = [](QDialog* d, const char* name, const CMasked& secret) {
        QString text = QString::fromLatin1(secret.plain());
        QTest::keyClicks(d->findChild<QLineEdit*>(name), text);
        wipe(text);
    };
    DialogDriver driver;
    if (how == "response") {
        driver.onMessageBox(QMessageBox::Yes);
        driver.onDialog("resp", [&](QDialog* d) {
            const QString challenge = DialogDriver::text(d, "chalE");
            QString out;
            lab().korsim({"response", kWindowReader, challenge}, &out);
            out = out.trimmed();
            response.take(out);
            typeInto(d, "respE", response);
            DialogDriver::click(d, "m_ok");
        });
    } else {
        driver.onDialog("setPin", [&](QDialog* d) {
            if (how == "typed") {
                typeInto(d, "userE", userPin);
                typeInto(d, "userEC", userPin);
                typeInto(d, "adminE", adminPin);
                typeInto(d, "adminEC", adminPin);
            } else {
                QString user = d->findChild<QLineEdit*>("userE")->text();
                QString admin = d->findChild<QLineEdit*>("adminE")->text();
                userPin.take(user);
                adminPin.take(admin);
            }
            DialogDriver::click(d, "m_set");
        });
    }
    driver.onMessageBox();
    MainWindowProbe(mWindow.get()).format();
    QVERIFY2(driver.messages().contains(kDone), qPrintable(driver.messages().join("; ")));
    NkSecretMemory::wipeUnusedStack();  // this test's own calls

    // What the search must find: a secret this test still holds, as bytes and as text.
    QByteArray canaryBytes = randomText(12, "0123456789abcdef");
    QString canaryText = QString::fromLatin1(canaryBytes) + "#";
    QByteArray canaryCopy = canaryBytes;
    CMasked canary("canary", canaryCopy, 0);
    QByteArray canaryTextCopy = canaryText.toLatin1();
    CMasked canaryString("canary text", canaryTextCopy, 0);

    const QString core = mWork.path() + "/window-" + how + ".core";
    const QString gdbOutput = dumpThisProcess(core);
    if (!ptraceRefusal(gdbOutput).isEmpty())
        QSKIP(qPrintable(ptraceRefusal(gdbOutput)));
    QVERIFY2(QFile::exists(core), qPrintable(gdbOutput));
    const QString controls = foundIn(core, {canary, canaryString}).join("; ");
    QVERIFY2(controls.contains("canary as ASCII") && controls.contains("canary text as UTF-16LE"),
             qPrintable(controls));
    wipe(canaryBytes);
    wipe(canaryText);

    secrets << userPin << adminPin;
    if (how == "response") {
        secrets << key << response;
        // As the card's library and the dialog may have written them.
        QByteArray lowerKey = key.plain().toLower();
        QByteArray lowerResponse = response.plain().toLower();
        QByteArray rawKey = QByteArray::fromHex(key.plain());
        QByteArray rawResponse = QByteArray::fromHex(response.plain());
        secrets << CMasked("card's 3DES key, lower case", lowerKey, CMasked::kHexWindow)
                << CMasked("response, lower case", lowerResponse, CMasked::kHexWindow)
                << CMasked("card's 3DES key, bytes", rawKey, 0)
                << CMasked("response, bytes", rawResponse, 0);
    }
    const QStringList found = foundIn(core, secrets);
    QFile::remove(core);
    QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));

    // The secrets searched for are the ones the card got.
    QVERIFY(!userPin.isEmpty() && !adminPin.isEmpty());
    QVERIFY(lab().verifyPin(kWindowReader, true, userPin.plain()));
    QVERIFY(lab().verifyPin(kWindowReader, false, adminPin.plain()));
}

void TestSecretMemory::commandLine_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("format, PINs typed on a pipe") << "pipe";
    QTest::newRow("format, PINs typed on a terminal") << "terminal";
    QTest::newRow("station, generated PINs") << "station";
    // Taken as the station starts its sign command for the card's request: the user PIN that
    // logged the key step in is gone by then.
    QTest::newRow("station, key pair, at its sign command") << "station key";
}

void TestSecretMemory::commandLine()
{
    if (kSanitized)
        QSKIP(kSanitizedSkip);
    QFETCH(QString, how);
    CMasked userPin = randomPin("user PIN");
    CMasked adminPin = randomPin("SO PIN");

    KORPASSWDINFO record = newProfileRecord();
    std::memset(record.cardLabel, ' ', 32);
    std::memcpy(record.cardLabel, "Memory", 6);
    record.wipe = 1;
    record.pinType = 1;
    const bool station = how.startsWith("station");
    const bool keyStep = how == "station key";
    record.useUserPin = station ? 2 : 0;
    record.useUnPin = station ? 2 : 0;
    // Unique, so that the search's control finds the tool's own copies of it.
    const QString profile =
        "cli-" + QString::fromLatin1(randomText(8, "0123456789abcdef")) + ".ppf";
    useProfile(profile, record);

    if (!lab().card(kCliReader) && lab().lab().findReader(kCliReader) == nullptr)
        QVERIFY(lab().plug(kCliReader));
    lab().remove(kCliReader);
    if (!station)
        QVERIFY(!lab().insert(kCliReader).isEmpty());
    const QString tag = QString(how).replace(' ', '-');
    const QString pins = mWork.path() + "/pins-" + tag;
    QDir(pins).removeRecursively();
    const QString core = mWork.path() + "/cli-" + tag + ".core";
    QFile::remove(core);

    QStringList arguments;
    if (station)
        arguments << "station"
                  << "--profile" << profile << "--pins" << pins << "--count"
                  << "1";
    else
        arguments << "format"
                  << "--reader" << kCliReader << "--profile" << profile;
    if (keyStep) {
        // A command of one word: gdb hands the arguments on split at their blanks.
        const QString sign = mWork.path() + "/sign-slowly";
        QFile script(sign);
        QVERIFY(script.open(QIODevice::WriteOnly));
        QVERIFY(script.write("#!/bin/sh\ncat > /dev/null\nsleep 4\n") > 0);
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        arguments << "--key"
                  << "ec-p256"
                  << "--subject"
                  << "/CN=memory"
                  << "--sign-command" << sign;
    }
    const QStringList answers{"User PIN: ", "User PIN again: ", "Admin PIN: ", "Admin PIN again: "};
    auto lineFor = [&](int i) { return (i < 2 ? userPin : adminPin).plain() + "\n"; };

    CGdbRun run;
    if (how == "terminal") {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        run.start(arguments, "_exit", core, toolEnvironment("1"),
                  QString::fromLocal8Bit(::ptsname(master)));
        QByteArray seen;
        int from = 0;
        for (int i = 0; i < answers.size(); ++i) {
            // Typed only once the prompt has turned echo off: doing so flushes the input.
            QElapsedTimer timer;
            timer.start();
            int at = -1;
            bool quiet = false;
            while (timer.elapsed() < 60000 && !(at >= 0 && quiet)) {
                struct pollfd p = {master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                    char buffer[512];
                    const ssize_t n = ::read(master, buffer, sizeof buffer);
                    if (n > 0)
                        seen.append(buffer, int(n));
                }
                at = seen.indexOf(answers.at(i).toLatin1(), from);
                struct termios t;
                quiet = ::tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO);
                run.read();
            }
            QVERIFY2(at >= 0 && quiet, qPrintable(run.output + QString::fromLocal8Bit(seen)));
            from = at + answers.at(i).size();
            QByteArray line = lineFor(i);
            QCOMPARE(::write(master, line.constData(), size_t(line.size())), ssize_t(line.size()));
            wipe(line);
        }
        QVERIFY2(run.finish(), qPrintable(run.output));
        ::close(master);
    } else {
        run.start(arguments, keyStep ? "posix_spawn" : "_exit", core, toolEnvironment("1"));
        QVERIFY(run.gdb.waitForStarted());
        if (station) {
            QTRY_VERIFY2_WITH_TIMEOUT((run.read(), run.output.contains("waiting for cards")),
                                      qPrintable("the station never waited: " + run.output), 60000);
            QVERIFY(!lab().insert(kCliReader).isEmpty());
        } else {
            for (int i = 0; i < answers.size(); ++i) {
                QByteArray line = lineFor(i);
                run.gdb.write(line);
                wipe(line);
            }
        }
        run.gdb.closeWriteChannel();
        QVERIFY2(run.finish(), qPrintable(run.output));
    }
    const QString refused = ptraceRefusal(run.output);
    if (!refused.isEmpty())
        QSKIP(qPrintable(refused));
    QVERIFY2(run.stopped() && QFile::exists(core), qPrintable(run.output));
    QVERIFY2(!run.output.contains("exited with code"), qPrintable(run.output));

    if (station) {
        QFile pinFile(pins + "/" + QString::fromStdString(lab().card(kCliReader)->serial) + ".pin");
        QVERIFY(pinFile.open(QIODevice::ReadOnly));
        QByteArray text = pinFile.readAll();
        for (const QByteArray& line : text.split('\n')) {
            QByteArray value;
            if (line.startsWith("User PIN: "))
                userPin.take(value = line.mid(10));
            else if (line.startsWith("Admin PIN: "))
                adminPin.take(value = line.mid(11));
        }
        wipe(text);
    }

    // The search sees the tool's memory: the profile's name is there as bytes and as text.
    QByteArray profileName = profile.toLatin1();
    const QStringList controls = foundIn(core, {CMasked("profile name", profileName, 0)});
    QVERIFY2(controls.size() == 2, qPrintable(controls.join("; ")));
    const QStringList found = foundIn(core, {userPin, adminPin});
    QFile::remove(core);
    QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));

    QVERIFY(!userPin.isEmpty() && !adminPin.isEmpty());
    QVERIFY(lab().verifyPin(kCliReader, true, userPin.plain()));
    QVERIFY(lab().verifyPin(kCliReader, false, adminPin.plain()));
}

QTEST_MAIN(TestSecretMemory)
#include "tst_secretmemory.moc"
