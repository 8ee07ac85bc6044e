// Choosing the Cryptoki module, through the real binary: --module PATH|NAME and
// NORDKEY_MODULE for the window and the subcommands, names as p11-kit's configuration has
// them, and the `modules` listing with the one in use marked.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"

namespace {

const QString kReader = "Module Reader";

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliTextRun;

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    CRunOptions options;
    options.environment = environment;
    return asText(runProgram(program, arguments, options));
}

Run cli(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return run(QStringLiteral(NK_CLI_BINARY), arguments, environment);
}

// p11-kit's own list: name -> module as its configuration writes it.
QMap<QString, QString> p11kitModules()
{
    QMap<QString, QString> modules;
    const QString tool = QStandardPaths::findExecutable("p11-kit");
    if (tool.isEmpty())
        return modules;
    const Run listed = run(tool, {"list-modules"});
    for (const QString& line : listed.out.split('\n'))
        if (!line.isEmpty() && !line.startsWith(' ')) {
            const int colon = line.indexOf(QStringLiteral(": "));
            modules.insert(line.left(colon), line.mid(colon + 2));
        }
    return modules;
}

QJsonArray
modulesJson(const QStringList& more = {},
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const Run listed = cli(QStringList{"modules", "--json"} + more, environment);
    if (listed.status != 0)
        return {};
    return QJsonDocument::fromJson(listed.out.toUtf8()).array();
}

// The rows marked in use, by name (or path when unnamed).
QStringList inUse(const QJsonArray& rows)
{
    QStringList marked;
    for (const QJsonValue& row : rows)
        if (row.toObject().value("inUse").toBool())
            marked << (row.toObject().value("name").toString().isEmpty()
                           ? row.toObject().value("path").toString()
                           : row.toObject().value("name").toString());
    return marked;
}

}  // namespace

class TestModules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { lab().reset(); }

    void listsP11KitModules();
    void marksTheOneInUse_data();
    void marksTheOneInUse();
    void chosenFileServesSubcommands();
    void chosenModuleUnusable_data();
    void chosenModuleUnusable();
    void unknownName_data();
    void unknownName();
    void windowTakesTheChoice();
    void windowOnOpenScWithoutReader();
    void makersModuleRefused();
    void configuredModuleRefused_data();
    void configuredModuleRefused();
    void adminLibRefused_data();
    void adminLibRefused();
    void stationListingFails();

private:
    QProcessEnvironment withModuleVariable(const QString& value) const;
    // The lab's module under a path of its own, outside the fixed path.
    QString movedModule() const { return mWork.path() + "/elsewhere/libKORP11.so"; }
    // A root holding no module at the fixed path.
    QString bareRoot() const { return mWork.path() + "/bare"; }
    QString notAModule() const { return mWork.path() + "/text.so"; }

    QTemporaryDir mWork;
    QMap<QString, QString> mRegistered;
};

void TestModules::initTestCase()
{
    lab();
    QVERIFY(mWork.isValid());
    QVERIFY(QDir().mkpath(mWork.path() + "/elsewhere"));
    QVERIFY(QFile::link(QFileInfo(lab().modulePath()).canonicalFilePath(), movedModule()));
    QVERIFY(QDir().mkpath(bareRoot() + "/etc/Velmora/ppf"));
    const QByteArray labRoot = qgetenv("NORDKEY_ROOT");
    qputenv("NORDKEY_ROOT", QFile::encodeName(bareRoot()));
    passwdDB store;
    const bool written = store.writeProfile("Stored.ppf", storedPinProfile("Module card"));
    qputenv("NORDKEY_ROOT", labRoot);
    QVERIFY(written);
    QFile text(notAModule());
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a shared object\n") > 0);
    text.close();
    mRegistered = p11kitModules();
    // scripts/setup installs SoftHSM, which registers itself with p11-kit.
    QVERIFY2(mRegistered.contains("softhsm2"), "p11-kit list-modules names no softhsm2");
}

QProcessEnvironment TestModules::withModuleVariable(const QString& value) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NORDKEY_ROOT", bareRoot());
    if (value.isNull())
        environment.remove("NORDKEY_MODULE");
    else
        environment.insert("NORDKEY_MODULE", value);
    return environment;
}

void TestModules::listsP11KitModules()
{
    const QJsonArray rows = modulesJson();
    QVERIFY(!rows.isEmpty());
    // The maker's module at its fixed path comes first, then p11-kit's modules in its order.
    const QJsonObject first = rows.at(0).toObject();
    QCOMPARE(first.value("default").toBool(), true);
    QCOMPARE(first.value("path").toString(), lab().modulePath());
    QStringList names;
    for (int i = 1; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        QCOMPARE(row.value("default").toBool(), false);
        const QString name = row.value("name").toString();
        names << name;
        // A bare file name in the configuration is p11-kit's module folder.
        const QString configured = mRegistered.value(name);
        const QString path = row.value("path").toString();
        QVERIFY2(configured.contains('/') ? path == configured : path.endsWith("/" + configured),
                 qPrintable(name + ": " + path));
        QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));
    }
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(sorted, QStringList(mRegistered.keys()));

    // The plain listing: one line per module, the one in use starred.
    const Run plain = cli({"modules"});
    QCOMPARE(plain.status, 0);
    const QStringList lines = plain.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows.size());
    QCOMPARE(lines.at(0), "* default\t" + lab().modulePath());
    const int softhsm = names.indexOf("softhsm2") + 1;
    QCOMPARE(lines.at(softhsm),
             "  softhsm2\t" + rows.at(softhsm).toObject().value("path").toString());
}

void TestModules::marksTheOneInUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");  // NORDKEY_MODULE; null: unset
    QTest::addColumn<QString>("marked");    // a name, or the path of an unnamed row

    QTest::newRow("default") << QStringList() << QString() << "default";
    QTest::newRow("name") << QStringList{"--module", "softhsm2"} << QString() << "softhsm2";
    QTest::newRow("name in variable") << QStringList() << "softhsm2"
                                      << "softhsm2";
    QTest::newRow("path of a registered module")
        << QStringList{"--module", "/usr/lib/softhsm/libsofthsm2.so"} << QString() << "softhsm2";
    QTest::newRow("option over variable") << QStringList{"--module", "softhsm2"} << "/nowhere/x.so"
                                          << "softhsm2";
    QTest::newRow("unregistered path")
        << QStringList{"--module", "/nowhere/libx.so"} << QString() << "/nowhere/libx.so";
}

void TestModules::marksTheOneInUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(QString, marked);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (variable.isNull())
        environment.remove("NORDKEY_MODULE");
    else
        environment.insert("NORDKEY_MODULE", variable);
    const QJsonArray rows = modulesJson(arguments, environment);
    QVERIFY(!rows.isEmpty());
    QCOMPARE(inUse(rows), QStringList{marked});
}

void TestModules::chosenFileServesSubcommands()
{
    // No module at the fixed path of this root: only the chosen file can serve the readers.
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader, {"--serial", "NKMOD00000000001"}).isEmpty());
    const QStringList listing{"readers", "--json"};
    for (const QProcessEnvironment& environment :
         {withModuleVariable(movedModule()), withModuleVariable("/nowhere/x.so")}) {
        const bool byVariable = environment.value("NORDKEY_MODULE") == movedModule();
        const Run listed = cli(
            byVariable ? listing : listing + QStringList{"--module", movedModule()}, environment);
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.err, QString());
        const QJsonArray array = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array.at(0).toObject().value("reader").toString(), kReader);
        QCOMPARE(array.at(0).toObject().value("serial").toString(), QString("NKMOD00000000001"));
    }
    // Without a choice this root has no module: the choice alone gave it one.
    const Run none = cli(listing, withModuleVariable(QString()));
    QCOMPARE(none.status, 1);
    QCOMPARE(none.err, "nordkey-format: Card maker's module not found: " + bareRoot() +
                           "/usr/lib/x64-velmora/libKORP11.so\n");
}

void TestModules::chosenModuleUnusable_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("file");    // in the line
    QTest::addColumn<QString>("reason");  // in the line

    QTest::newRow("missing file") << "/nowhere/libx.so"
                                  << "/nowhere/libx.so"
                                  << "cannot open shared object file";
    QTest::newRow("not a module") << notAModule() << notAModule() << "file too short";
}

void TestModules::chosenModuleUnusable()
{
    QFETCH(QString, module);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    // One line, naming the file and why, and no crash: for a card subcommand and the station.
    for (const QStringList& command :
         {QStringList{"readers"}, QStringList{"station", "--profile", "Stored.ppf"}}) {
        const Run result = cli(command + QStringList{"--module", module}, withModuleVariable({}));
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err.count('\n'), 1);
        QVERIFY2(result.err.startsWith("nordkey-format: Card module " + file + " cannot be used: "),
                 qPrintable(result.err));
        QVERIFY2(result.err.contains(reason), qPrintable(result.err));
    }
}

void TestModules::unknownName_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("variable");

    QTest::newRow("subcommand") << QStringList{"readers", "--module", "no-such-module"}
                                << QString();
    QTest::newRow("variable") << QStringList{"readers"} << "no-such-module";
    QTest::newRow("window") << QStringList{"--module", "no-such-module"} << QString();
    QTest::newRow("window by variable")
        << QStringList{"-platform", "offscreen"} << "no-such-module";
}

void TestModules::unknownName()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    // Refused before anything loads or any window opens: a usage error that says where the
    // names come from.
    const Run result = cli(arguments, withModuleVariable(variable));
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QString());
    // A usage error: the program's name first, and where its help is.
    const QString subcommand =
        arguments.first().startsWith('-') ? QString() : " " + arguments.first();
    QCOMPARE(result.err, QString("nordkey-format: No module named no-such-module is registered "
                                 "with p11-kit (see 'nordkey-format modules').\nTry "
                                 "'nordkey-format%1 --help'.\n")
                             .arg(subcommand));
}

void TestModules::windowTakesTheChoice()
{
    // The window loads the chosen file: its start-up line names it, then it closes cleanly on
    // a termination signal.
    QProcess window;
    QProcessEnvironment environment = withModuleVariable(QString());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(NK_CLI_BINARY), {"--module", "/nowhere/libwindow.so"});
    QVERIFY(window.waitForStarted());
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains('\n') && clock.elapsed() < 30000 && window.state() == QProcess::Running) {
        window.waitForReadyRead(100);
        err += window.readAllStandardError();
    }
    window.terminate();
    QVERIFY(window.waitForFinished(30000));
    err += window.readAllStandardError();
    QStringList lines;
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith("Card "))
            lines << QString::fromLocal8Bit(line);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith("Card module /nowhere/libwindow.so cannot be used: "),
             err.constData());
}

void TestModules::windowOnOpenScWithoutReader()
{
    // OpenSC's module where no reader is attached (as on the build machines): the window
    // starts, says nothing about its module, and leaves cleanly on a termination signal.
    QProcess window;
    QProcessEnvironment environment = withModuleVariable(QString());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(NK_CLI_BINARY), {"--module", "opensc-pkcs11"});
    QVERIFY(window.waitForStarted());
    // Past the start-up, which waits for the listener's first pass.
    QTest::qWait(6000);
    QCOMPARE(window.state(), QProcess::Running);
    window.terminate();
    QVERIFY(window.waitForFinished(30000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(!err.contains("Card module") && !err.contains("Card maker's module"), qPrintable(err));
}

namespace {

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The first line of the window's standard error that starts with "Card ", within 30 s.
QString windowStartLine(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess window;
    QProcessEnvironment env = environment;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(NK_CLI_BINARY), arguments);
    if (!window.waitForStarted())
        return QStringLiteral("the window did not start");
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    QString line;
    while (line.isEmpty() && clock.elapsed() < 30000 && window.state() == QProcess::Running) {
        window.waitForReadyRead(100);
        err += window.readAllStandardError();
        for (const QByteArray& l : err.split('\n'))
            if (l.startsWith("Card ") && err.contains(l + '\n'))
                line = QString::fromLocal8Bit(l);
    }
    window.terminate();
    if (!window.waitForFinished(30000))
        window.kill();
    window.waitForFinished();
    return line.isEmpty() ? QStringLiteral("no line within 30 s: ") + QString::fromLocal8Bit(err)
                          : line;
}

}  // namespace

void TestModules::makersModuleRefused()
{
    // The maker's module at its fixed path, found in a folder others can write: refused by
    // its path and why, not called missing.
    QTemporaryDir root;
    const QString folder = root.path() + "/usr/lib/x64-velmora";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(
        QFile::link(QFileInfo(lab().modulePath()).canonicalFilePath(), folder + "/libKORP11.so"));
    QVERIFY(setMode(folder, 0777));
    QProcessEnvironment environment = withModuleVariable(QString());
    environment.insert("NORDKEY_ROOT", root.path());
    const Run listed = cli({"readers"}, environment);
    QVERIFY(setMode(folder, 0755));
    QCOMPARE(listed.status, 1);
    QCOMPARE(listed.err, "nordkey-format: Card module " + folder +
                             "/libKORP11.so cannot be used: " + folder +
                             " can be written by every user\n");
}

void TestModules::configuredModuleRefused_data()
{
    QTest::addColumn<QString>("kept");    // the configuration's value; {open}: a folder of 0777
    QTest::addColumn<QString>("reason");  // after "Card module KEPT cannot be used: "

    QTest::newRow("a file in a folder others can write") << "{open}/mod.so"
                                                         << "{open} can be written by every user";
    // A name is a module registered with p11-kit, never a file looked for along the library
    // path (p11-kit's own proxy module is one there).
    QTest::newRow("a name p11-kit does not know, a library on the search path")
        << "libp11-kit.so.0"
        << "no module of that name is registered with p11-kit";
}

void TestModules::configuredModuleRefused()
{
    // The window's choice kept in the user's configuration is held to the same rules.
    QFETCH(QString, kept);
    QFETCH(QString, reason);
    QTemporaryDir home;
    const QString open = home.path() + "/open";
    QVERIFY(QDir().mkpath(open));
    QVERIFY(QFile::link(QFileInfo(lab().modulePath()).canonicalFilePath(), open + "/mod.so"));
    QVERIFY(setMode(open, 0777));
    kept.replace("{open}", open);
    reason.replace("{open}", open);
    QVERIFY(QDir().mkpath(home.path() + "/.config/nordkey-format"));
    QFile ini(home.path() + "/.config/nordkey-format/nordkey-format.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\ncardModule=" + QFile::encodeName(kept) + "\n");
    ini.close();
    QProcessEnvironment environment = withModuleVariable(QString());
    environment.insert("HOME", home.path());
    environment.remove("XDG_CONFIG_HOME");
    const QString line = windowStartLine(environment);
    QVERIFY(setMode(open, 0755));
    QCOMPARE(line, "Card module " + kept + " cannot be used: " + reason);
}

void TestModules::adminLibRefused_data()
{
    QTest::addColumn<bool>("openFolder");
    QTest::newRow("library in a folder others can write") << true;
    QTest::newRow("library in a folder others cannot write") << false;
}

void TestModules::adminLibRefused()
{
    // The admin-card library is loaded by the same rule: in a folder others can write it is
    // not run, and the format says why on standard error and goes on without it.
    QFETCH(bool, openFolder);
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader).isEmpty());
    QVERIFY(lab().setAdminLibInstalled(true));
    passwdDB store;
    QVERIFY(store.writeProfile("Stored.ppf", storedPinProfile("Module card")));
    const QString folder = QFileInfo(lab().adminLibPath()).path();
    QVERIFY(setMode(folder, openFolder ? 0777 : 0755));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORDKEY_MODULE");
    const Run formatted =
        cli({"format", "--reader", kReader, "--profile", "Stored.ppf"}, environment);
    QVERIFY(setMode(folder, 0755));
    QVERIFY2(formatted.status == 0, qPrintable(formatted.err));
    const QString line = "Admin-card library " + lab().adminLibPath() +
                         " cannot be used: " + folder + " can be written by every user\n";
    QCOMPARE(formatted.err, openFolder ? line : QString());
}

void TestModules::stationListingFails()
{
    // A module whose slot listing fails is said to fail, by the station at its start and while
    // it waits, never taken for a module without readers.
    QTemporaryDir dir;
    const QString failure = dir.path() + "/fail";
    const QString present = dir.path() + "/present";
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(present, "0"));
    QProcessEnvironment environment = withModuleVariable(QString());
    environment.insert("FAKE_P11_SLOTS", "Listing reader");
    environment.insert("FAKE_P11_PRESENT", present);
    environment.insert("FAKE_P11_LIST_FAIL", failure);
    const QString line = "The card module cannot list its readers: C_GetSlotList answers 0x30.";
    const QStringList arguments{"station", "--profile", "Stored.ppf", "--module",
                                QStringLiteral(FAKE_MODULE_STANDARD)};

    QVERIFY(write(failure, "30"));
    const Run atStart = cli(arguments, environment);
    QCOMPARE(atStart.status, 1);
    QCOMPARE(atStart.out, QString());
    QCOMPARE(atStart.err, "nordkey-format: " + line + "\n");

    QVERIFY(QFile::remove(failure));
    QProcess station;
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(NK_CLI_BINARY), arguments);
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("Station: profile"),
                              "the station's first line", 30000);
    QVERIFY(write(failure, "30"));
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += station.readAllStandardError()).contains(line.toLatin1()),
                              "the line on the failing listing", 30000);
    QVERIFY(::kill(pid_t(station.processId()), SIGINT) == 0);
    QVERIFY2(station.waitForFinished(30000), "the station to end on SIGINT");
    err += station.readAllStandardError();
    QCOMPARE(station.exitCode(), 0);
    QCOMPARE(err.count(line.toLatin1()), 1);
}

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
