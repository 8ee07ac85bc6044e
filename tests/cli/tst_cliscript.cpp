// The command line as a script and a newcomer meet it, through the real binary and the card
// lab: options before the subcommand, PINs from files and descriptors, no terminal, status,
// results as JSON, --quiet and --verbose, help and usage lines, the shell's completion, the
// key generation's working line, and a PIN folder that gets a card again.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/stat.h>

#include "profiles/passwddb.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"

namespace {

// Runs the command line binary in child processes against a lab of emulated cards and compares
// exit status, both output streams and the card's state afterwards. Before a test row, init()
// resets the lab, writes three profiles and plugs two readers; the test then inserts the card it
// needs, often with personalizedCard(), and runs the binary through cli(). Tables in the _data
// functions describe cases as argument lists, where words such as USER, SO or CERT stand for paths
// filled in later. The work folder and the environment outlast a single test, so variables set for
// one case are unset again and reused files are written anew.
const QString kReader = "Script Reader A";
const QString kOther = "Script Reader B";
// Given to the lab explicitly because the tests need it in advance: it is expected in the status
// and JSON output, and a PIN file in a --pins folder is named after it, SERIAL.pin.
const QString kSerial = "NKS0000000000001";
const QByteArray kUser = "User4711";
const QByteArray kSo = "So123456";
// Differs from kSo and from the admin PIN the stored profiles set, so when the card accepts it, it
// must have come from the file given on the command line.
const QByteArray kTypedAdmin = "Admin987";

// One lab is shared by the whole run. What a test does to its cards and readers is undone by the
// reset in init(), not by the test itself.
CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliTextRun;

// With the default empty input the child's standard input ends at once, so a question it asks
// there gets no answer. Tests that want a question answered pass the lines here, with their line
// ends.
Run cli(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    return asText(runCli(QStringLiteral(NK_CLI_BINARY), arguments, input));
}

// The subcommand with file descriptor 3 open on file, as a script gives `3<file`.
Run cliWithFd3(const QStringList& arguments, const QString& file)
{
    // The path travels in the environment and not inside the shell text, so a blank or quote in it
    // needs no escaping. In the command, $0 is the binary and "$@" its arguments, since sh takes
    // the first word after the -c text as $0. The exec replaces the shell, so the status that
    // comes back is the binary's own.
    qputenv("NK_FD3", QFile::encodeName(file));
    const Run r = asText(runCli("/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" 3<\"$NK_FD3\"",
                                                       QStringLiteral(NK_CLI_BINARY)} +
                                               arguments));
    // Unset at once, so that children started later do not inherit the variable.
    qunsetenv("NK_FD3");
    return r;
}

// Creates the file anew with exactly this content and mode; false if opening, writing or setting
// the mode fails. The steps are joined by &&, so the first failure stops the rest. The QFile
// closes when the function returns, which means a child started afterwards reads the complete
// content.
bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions mode)
{
    // An earlier row may have left the file with another mode. Removing it first gives a new file
    // that takes nothing over from the old one; the result is ignored because the file is often
    // not there yet.
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() &&
           file.setPermissions(mode);
}

// Mode 0600, the one a PIN file has in the rows of userPinSources_data() that succeed.
const QFile::Permissions kMine = QFile::ReadOwner | QFile::WriteOwner;

// Text that is not a JSON object, an array included, gives an empty object. Its missing members
// then read as an empty string, 0 or false, so a comparison with a real value fails without a
// separate parse check.
QJsonObject jsonObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The user PIN's tries left on the lab card, which no test may spend by mistake.
int userRetries(const QString& reader)
{
    // The number comes from the lab's own record of the card and not from the binary, so reading
    // it costs no try. Without a card the result is -1, which keeps an empty reader apart from a
    // locked PIN, whose count is 0.
    const std::optional<korlab::Card> card = lab().card(reader);
    return card ? card->userRetries : -1;
}

}  // namespace

// Qt Test runs the private slots: initTestCase() once, then for each test its _data function, and
// init() before each row. A _data function therefore runs before the init() of its own rows and
// can use only what initTestCase() or the lab itself provides. Helpers must stay out of the slots
// section, or they would be run as tests.
class TestCliScript : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void leadingOptions_data();
    void leadingOptions();
    void userPinSources_data();
    void userPinSources();
    void noPromptOfTheModule_data();
    void noPromptOfTheModule();
    void typedPinsFromFiles();
    void pinFromFileAsTyped_data();
    void pinFromFileAsTyped();
    void pinNotUsed();
    void noTerminal_data();
    void noTerminal();
    void status();
    void lockedPinShown();
    void jsonResults_data();
    void jsonResults();
    void jsonPromptCancelled_data();
    void jsonPromptCancelled();
    void jsonKeyCommands();
    void quietAndVerbose();
    void help_data();
    void help();
    void completion_data();
    void completion();
    void keygenWorkingLine();
    void pinFileOfWipedCard_data();
    void pinFileOfWipedCard();
    void stationPinFileOfWipedCard();
    void stationSoPinOfStandardModule();

private:
    void useProfile(const QString& name, const KORPASSWDINFO& record);
    void personalizedCard(const QString& reader = kReader);
    // A key pair made on the card; its id.
    QString keyPair();
    // Builds the name only; nothing is created. The folder is shared by all tests, so two tests
    // that use the same name, such as admin.pin, each write their own content first.
    QString path(const QString& name) const { return mWork.filePath(name); }
    // Lies inside the lab's root, so init() may delete the whole folder without touching profiles
    // installed on the machine.
    QString profileDir() const { return lab().root() + "/etc/Velmora/ppf"; }

    // Serves as HOME and holds XDG_DATA_HOME for the children, which keeps what they store there
    // away from the account that runs the tests. QTemporaryDir deletes it with the test object.
    QTemporaryDir mHome;
    QTemporaryDir mWork;
    QString mUserPinFile;  // kUser alone, 0600
    QString mSoPinFile;    // kSo alone, 0600
};

// Prepares what stays the same for the whole run: the environment the children inherit and the two
// PIN files. The files are written once here, so a test may read them but must not change them;
// tests that need other content use their own names.
void TestCliScript::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    // Set in this process, because the children inherit its environment. It has to happen before
    // the first call of cli().
    qputenv("HOME", QFile::encodeName(mHome.path()));
    // No inventory but the one a test names.
    qunsetenv("NORDKEY_INVENTORY");
    qputenv("XDG_DATA_HOME", QFile::encodeName(mHome.path() + "/data"));
    mUserPinFile = path("user.pin");
    mSoPinFile = path("so.pin");
    QVERIFY(writeFile(mUserPinFile, kUser + "\n", kMine));
    QVERIFY(writeFile(mSoPinFile, kSo + "\n", kMine));
}

// Gives every row the same start: no cards, two plugged readers and exactly three profiles.
// Stored.ppf and Generated.ppf bring the admin PIN themselves, while Typed.ppf leaves both PINs to
// be given by the caller.
void TestCliScript::init()
{
    lab().reset();
    // The folder is removed as a whole and made again, so a profile left by an earlier run cannot
    // show up in a later test. The result is not checked, since the folder may not exist yet;
    // mkpath on the next line is.
    QDir(profileDir()).removeRecursively();
    QVERIFY(QDir().mkpath(profileDir()));
    useProfile("Stored.ppf", storedPinProfile("Script card"));
    useProfile("Generated.ppf", generatedUserPinProfile("Script card", "Wxyz9876"));
    // Starts as the stored profile, with both flags that make it use its own PINs set to 0.
    // Everything else, the complexity rules included, stays the same as in Stored.ppf.
    KORPASSWDINFO typed = storedPinProfile("Script card");
    typed.useUserPin = 0;
    typed.useUnPin = 0;
    useProfile("Typed.ppf", typed);
    // Keep kReader first: leadingOptions() expects it as number 1 in the listing, and
    // lockedPinShown() takes element 0 of the JSON list to be this reader.
    QVERIFY(lab().plug(kReader));
    QVERIFY(lab().plug(kOther));
}

// Writes through the program's own profile store instead of composing the file by hand, so the
// record reaches the binary in the format the program itself uses.
void TestCliScript::useProfile(const QString& name, const KORPASSWDINFO& record)
{
    passwdDB store;
    QVERIFY(store.writeProfile(name.toStdString(), record));
}

// Inserts a card that already has a known serial, label, SO PIN and user PIN, as if it had been
// issued before. A failed QVERIFY in here records the failure but returns from this helper alone;
// the calling test goes on with its next line.
void TestCliScript::personalizedCard(const QString& reader)
{
    QVERIFY(
        !lab()
             .insert(reader, {"--personalized", "--serial", kSerial, "--label", "Desk", "--so-pin",
                              QString::fromLatin1(kSo), "--user-pin", QString::fromLatin1(kUser)})
             .isEmpty());
}

// Generates an EC P-256 pair through the binary and returns what it printed on standard output,
// which is the id and a line end. The result is empty if the command failed, so callers check for
// that.
QString TestCliScript::keyPair()
{
    const Run r =
        cli({"keygen", "--reader", kReader, "--key", "ec-p256", "--pin-file", mUserPinFile});
    return r.status == 0 ? r.out.trimmed() : QString();
}

// An empty err column is itself an expectation: standard error must then be empty. An empty out
// column means that standard output is not looked at.
void TestCliScript::leadingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");  // a line it holds
    QTest::addColumn<QString>("err");  // a text it holds, or that it is empty

    const QString module = lab().modulePath();
    const QString inventory = "sqlite://" + QDir(mWork.path()).filePath("leading.sqlite");
    QTest::newRow("--module before readers")
        << QStringList{"--module", module, "readers"} << 0 << "1\t" + kReader << QString();
    QTest::newRow("--module=FILE before readers")
        << QStringList{"--module=" + module, "readers"} << 0 << "1\t" + kReader << QString();
    QTest::newRow("an unknown module before readers")
        << QStringList{"--module", "no-such-module", "readers"} << 2 << QString()
        << "No module named no-such-module is registered with p11-kit";
    // The same value twice is refused as well: the check is about the option being repeated, not
    // about the two values contradicting each other.
    QTest::newRow("given before and after")
        << QStringList{"--module", module, "readers", "--module", module} << 2 << QString()
        << "The option --module is given more than once.";
    QTest::newRow("--verbose before readers")
        << QStringList{"--verbose", "readers"} << 0 << "1\t" + kReader << "C_GetSlotList: CKR_OK";
    QTest::newRow("-q before status")
        << QStringList{"-q", "status", "--reader", kReader} << 0 << "Serial number" << QString();
    QTest::newRow("--inventory before inventory list")
        << QStringList{"--inventory", inventory, "inventory", "list", "--json"} << 0 << "["
        << QString();
    // The file does not exist, and that is the point: the error names /nowhere.pem, which shows
    // that the leading option and its value did not shift the positional argument.
    QTest::newRow("--module before a positional argument")
        << QStringList{"--module", module, "import-cert", "--reader", kReader, "/nowhere.pem"} << 2
        << QString() << "/nowhere.pem cannot be read";
}

void TestCliScript::leadingOptions()
{
    // The options every subcommand takes, also before its name, as git and ykman take theirs.
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    personalizedCard();
    // The same personalized card is in the reader for all rows, those that fail before reaching it
    // included, so a row differs from the next in its arguments alone.
    const Run r = cli(arguments);
    QVERIFY2(r.status == status, qPrintable(r.err));
    // The text may be a part of a line: the listing's row gives number and name, "1", a tab and
    // the reader, while the real line goes on with more columns.
    if (!out.isEmpty())
        QVERIFY2(r.out.split('\n').contains(out) || r.out.contains(out), qPrintable(r.out));
    if (err.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

// Covers three groups: content that yields a PIN, files refused for their mode or content, and one
// PIN that is well formed but wrong. The last row alone gets as far as a log-in that fails, which
// is why userPinSources() treats its count of tries differently.
void TestCliScript::userPinSources_data()
{
    QTest::addColumn<QString>("kind");  // file, fd, both
    QTest::addColumn<QByteArray>("content");
    // The column holds the number itself: the C++ literal 0644 is octal, goes to chmod unchanged
    // and shows up in the message as "mode 0644".
    QTest::addColumn<int>("mode");  // of the file, octal digits as in chmod
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");  // on standard error; FILE for the file's path

    QTest::newRow("the PIN alone") << "file" << kUser + "\n" << 0600 << 0 << QString();
    QTest::newRow("without a line end") << "file" << kUser << 0600 << 0 << QString();
    // A file with labels may hold both PINs; the log-in takes the one behind "User PIN:" and the
    // admin line does no harm.
    QTest::newRow("a PIN file as --pins writes it")
        << "file"
        << "User PIN: " + kUser + "\nAdmin PIN: " + kSo + "\n"
        << 0600 << 0 << QString();
    QTest::newRow("a descriptor") << "fd" << kUser + "\n" << 0600 << 0 << QString();
    QTest::newRow("open to others")
        << "file" << kUser + "\n"
        << 0644 << 1
        << "The PIN file FILE cannot be read: others may read or change it (mode 0644): allow its "
           "owner alone (chmod 600)";
    QTest::newRow("open to the group")
        << "file" << kUser + "\n"
        << 0640 << 1
        << "The PIN file FILE cannot be read: others may read or change it (mode 0640)";
    QTest::newRow("empty") << "file" << QByteArray() << 0600 << 1
                           << "The PIN file FILE cannot be read: it is empty";
    QTest::newRow("no User PIN line")
        << "file"
        << "Admin PIN: " + kSo + "\n"
        << 0600 << 1 << "The PIN file FILE holds no \"User PIN:\" line.";
    // Without labels there is no telling which line is the PIN, so two bare lines are refused and
    // the first is not simply taken.
    QTest::newRow("several lines") << "file" << QByteArray("one\ntwo\n") << 0600 << 1
                                   << "The PIN file FILE holds more than one line";
    QTest::newRow("both") << "both" << kUser + "\n"
                          << 0600 << 2 << "Give --pin-file or --pin-fd, not both.";
    QTest::newRow("a wrong PIN") << "file" << QByteArray("Wrong999\n") << 0600 << 1
                                 << "The user PIN is wrong.";
}

// Runs keygen, a command that needs the user PIN, with the PIN from the source the row names. On
// success the id on standard output proves that the log-in worked; on failure the message and the
// tries left show where it was stopped.
void TestCliScript::userPinSources()
{
    // The user PIN of a log-in by file or descriptor, checked before the card is touched.
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(int, status);
    QFETCH(QString, message);
    personalizedCard();
    const QString file = path("given.pin");
    QVERIFY(writeFile(file, content, kMine));
    // Written with the owner's mode first and then changed with chmod, which sets the bits exactly
    // as given, whatever the umask is. The next row's writeFile() removes the file, so an open
    // mode does not carry over.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    // Taken before the command runs, as the base for the comparison at the end. The test needs no
    // knowledge of how many tries a new lab card starts with.
    const int retries = userRetries(kReader);
    QStringList arguments{"keygen", "--reader", kReader, "--key", "ec-p256"};
    Run r;
    // For "fd" the shell opens the file as descriptor 3. For "both" the descriptor is open as
    // well, so the refusal can only be about giving two sources, not about a descriptor that is
    // missing.
    if (kind == "fd")
        r = cliWithFd3(arguments + QStringList{"--pin-fd", "3"}, file);
    else if (kind == "both")
        r = cliWithFd3(arguments + QStringList{"--pin-file", file, "--pin-fd", "3"}, file);
    else
        r = cli(arguments + QStringList{"--pin-file", file});
    QVERIFY2(r.status == status, qPrintable(r.err));
    // Checked for failures too: a message about a PIN file may name the file, but must not repeat
    // the PIN in it.
    QVERIFY(!r.out.contains(QString::fromLatin1(kUser)) &&
            !r.err.contains(QString::fromLatin1(kUser)));
    if (status == 0) {
        // The pattern covers the whole output, 40 lowercase hex digits and one line end. A script
        // can thus capture the id without cutting anything off.
        QVERIFY2(QRegularExpression("^[0-9a-f]{40}\n$").match(r.out).hasMatch(), qPrintable(r.out));
        return;
    }
    message.replace("FILE", file);
    QVERIFY2(r.err.startsWith("nordkey-format: " + message), qPrintable(r.err));
    // Refused before the card: no try spent, but by the wrong PIN itself.
    QCOMPARE(userRetries(kReader), message.contains("wrong") ? retries - 1 : retries);
}

// USER, SO and PINS are filled in by the test: the user PIN's file, the SO PIN's file and a file
// with both labelled lines. The done column is the start of the line expected on standard output.
void TestCliScript::noPromptOfTheModule_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("done");
    const QStringList reader{"--reader", kReader};
    QTest::newRow("label, the user PIN")
        << QStringList{"label"} + reader + QStringList{"--label", "Filed", "--pin-file", "USER"}
        << "The card's label is now Filed.";
    QTest::newRow("wipe, the SO PIN")
        << QStringList{"wipe"} + reader + QStringList{"--yes", "--so-pin-file", "SO"}
        << "The card was wiped: it is not personalized now.";
    // The counterpart of the labelled file for the user PIN: here the SO PIN has to be taken from
    // the "Admin PIN:" line, although a user PIN line comes before it.
    QTest::newRow("wipe, the SO PIN of a PIN file")
        << QStringList{"wipe"} + reader + QStringList{"--yes", "--so-pin-file", "PINS"}
        << "The card was wiped: it is not personalized now.";
    QTest::newRow("format again, the SO PIN")
        << QStringList{"format"} + reader +
               QStringList{"--profile", "Stored.ppf", "--yes", "--so-pin-file", "SO"}
        << "Card was successfully personalized.";
    QTest::newRow("unblock, the SO PIN")
        << QStringList{"unblock"} + reader +
               QStringList{"--profile", "Stored.ppf", "--yes", "--so-pin-file", "SO"}
        << "The user PIN was unblocked and set.";
}

void TestCliScript::noPromptOfTheModule()
{
    // The card maker's module asks the PIN of a log-in in its own prompt; a PIN given by file
    // is handed to the log-in instead, and the prompt never shows.
    QFETCH(QStringList, arguments);
    QFETCH(QString, done);
    personalizedCard();
    // The card erases itself only after the admin's log-in.
    QVERIFY(lab().fail(kReader, "C_DeleteMF", 0x101));
    const QString pins = path("card.pins");
    QVERIFY(writeFile(pins, "User PIN: " + kUser + "\nAdmin PIN: " + kSo + "\n", kMine));
    // The pattern is anchored at both ends, so an argument is replaced only if it is the
    // placeholder as a whole. Option names and labels that merely contain the letters stay as they
    // are.
    arguments.replaceInStrings(QRegularExpression("^USER$"), mUserPinFile);
    arguments.replaceInStrings(QRegularExpression("^SO$"), mSoPinFile);
    arguments.replaceInStrings(QRegularExpression("^PINS$"), pins);
    const Run r = cli(arguments);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.out.startsWith(done), qPrintable(r.out));
    // The lab keeps a list of the prompts the module showed. It must be empty; a successful
    // command alone would not prove that no prompt appeared on the way.
    QCOMPARE(lab().askpassPrompts(), QStringList());
}

void TestCliScript::typedPinsFromFiles()
{
    // A profile whose PINs are typed takes them from files, checked as typed ones: the user
    // PIN from --pin-file, the admin PIN from --so-pin-file; no terminal is needed.
    QVERIFY(!lab().insert(kReader).isEmpty());
    const QString admin = path("admin.pin");
    // The file has the admin line and nothing else, which --so-pin-file accepts; a "User PIN:"
    // line is not required there.
    QVERIFY(writeFile(admin, "Admin PIN: " + kTypedAdmin + "\n", kMine));
    Run r = cli({"format", "--reader", kReader, "--profile", "Typed.ppf", "--pin-file",
                 mUserPinFile, "--so-pin-file", admin});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Asks the card itself. The log-in is tried with both PINs because a successful exit would not
    // show which file ended up as which PIN.
    QVERIFY(lab().verifyPin(kReader, true, kUser));
    QVERIFY(lab().verifyPin(kReader, false, kTypedAdmin));

    // One that breaks the profile's rules is refused before the card, and not asked again.
    QVERIFY(lab().remove(kReader));
    QVERIFY(!lab().insert(kReader).isEmpty());
    const QString shortPin = path("short.pin");
    QVERIFY(writeFile(shortPin, "1\n", kMine));
    r = cli({"format", "--reader", kReader, "--profile", "Typed.ppf", "--pin-file", shortPin,
             "--so-pin-file", admin});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.startsWith("nordkey-format: The PIN does not comply with the complexity rules"),
             qPrintable(r.err));
    // This text would be the prompt for the PIN. Its absence shows that a bad PIN from a file ends
    // the command instead of falling back to a question.
    QVERIFY(!r.err.contains("User PIN:"));
    QVERIFY(!lab().card(kReader)->personalized);
}

void TestCliScript::pinFromFileAsTyped_data()
{
    QTest::addColumn<bool>("byFile");
    QTest::newRow("typed") << false;
    QTest::newRow("from a file") << true;
}

// Sets the same PIN once from a file and once through standard input and expects the card to
// accept the same bytes in both cases.
void TestCliScript::pinFromFileAsTyped()
{
    // A PIN from a file is the PIN typed at the terminal, letters beyond ASCII too.
    QFETCH(bool, byFile);
    QVERIFY(!lab().insert(kReader).isEmpty());
    const QString admin = path("admin.pin");
    QVERIFY(writeFile(admin, kTypedAdmin + "\n", kMine));
    // Nine characters, but eleven bytes in UTF-8, since ü and ß take two bytes each. The two
    // encodings therefore give different PINs on the card if they are mixed up.
    const QByteArray pin = QString::fromUtf8("Grüße4711").toUtf8();
    QStringList arguments{"format",    "--reader", kReader,         "--profile",
                          "Typed.ppf", "--yes",    "--so-pin-file", admin};
    QByteArray input;
    if (byFile) {
        QVERIFY(writeFile(path("umlaut.pin"), pin + "\n", kMine));
        arguments << "--pin-file" << path("umlaut.pin");
    } else {
        // Two lines, because a new PIN is asked twice. Standard input is no terminal here either,
        // yet it has lines to read; noTerminal() covers the case where it has none.
        input = pin + "\n" + pin + "\n";
    }
    const Run r = cli(arguments, input);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The card is checked against the Latin-1 form, one byte per character and so nine bytes, not
    // the eleven that stood in the file or the input.
    QVERIFY(lab().verifyPin(kReader, true, QString::fromUtf8(pin).toLatin1()));
}

void TestCliScript::pinNotUsed()
{
    // A user PIN given for a profile that never asks for one is refused, so that nobody takes
    // it for the card's new PIN.
    QVERIFY(!lab().insert(kReader).isEmpty());
    const Run r =
        cli({"format", "--reader", kReader, "--profile", "Stored.ppf", "--pin-file", mUserPinFile});
    QCOMPARE(r.status, 2);
    // Compared as a whole text, the hint at the help included, so nothing else may be on standard
    // error. Status 2 marks a wrong call, in contrast to the 1 of a PIN that is refused.
    QCOMPARE(r.err,
             QString("nordkey-format: The profile Stored.ppf does not ask for the user PIN: "
                     "--pin-file would not be used.\nTry 'nordkey-format format --help'.\n"));
    QVERIFY(!lab().card(kReader)->personalized);
}

// None of the rows names a PIN source, and each command needs the user PIN. The format row passes
// --yes, so that the PIN is the first thing it has to ask for.
void TestCliScript::noTerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList reader{"--reader", kReader};
    QTest::newRow("keygen") << QStringList{"keygen"} + reader + QStringList{"--key", "ec-p256"};
    QTest::newRow("import-cert") << QStringList{"import-cert"} + reader + QStringList{"CERT"};
    QTest::newRow("objects --login") << QStringList{"objects"} + reader + QStringList{"--login"};
    QTest::newRow("format, typed PINs")
        << QStringList{"format"} + reader + QStringList{"--profile", "Typed.ppf", "--yes"};
}

void TestCliScript::noTerminal()
{
    // Standard input that is no terminal and ends: the PIN cannot be asked, and that is said
    // with the option that gives it, not "PIN is not valid".
    QFETCH(QStringList, arguments);
    personalizedCard();
    const QString key = path("ca.key");
    const QString cert = path("ca.crt");
    // Made for all rows, though the import-cert row alone uses it. The certificate has to be
    // readable there, or the command would stop at the file and not at the PIN.
    QVERIFY(makeTestCa(key, cert, "Script CA"));
    arguments.replaceInStrings(QRegularExpression("^CERT$"), cert);
    const int retries = userRetries(kReader);
    const Run r = cli(arguments);
    QCOMPARE(r.status, 1);
    // The end of the text is compared, since a prompt may have been written before the command
    // noticed that nothing can be read.
    QVERIFY2(r.err.endsWith("nordkey-format: no terminal to ask the user PIN: use --pin-file\n"),
             qPrintable(r.err));
    QVERIFY2(!r.err.contains("PIN is not valid"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(userRetries(kReader), retries);
    // Matters for the format row above all: the card still accepts its old user PIN, so it was not
    // initialized again before the missing PIN was noticed.
    QVERIFY(lab().verifyPin(kReader, true, kUser));
}

// Reads a personalized card as text, then as JSON after a key pair was added, then a blank card
// and at last an empty reader. Expected counts come from the lab's record of the card, so they
// need no change if the lab's defaults do.
void TestCliScript::status()
{
    personalizedCard();
    QVERIFY(!lab().insert(kOther).isEmpty());
    Run r = cli({"status", "--reader", kReader});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QStringList lines = r.out.split('\n');
    // Finds the value of one line of the text form. The two blanks after the name keep a longer
    // name with the same start from matching: "Reader" finds "Reader  Script Reader A" but not
    // "Reader index". A missing line gives an empty string, which fails the comparison. It works
    // on lines, a copy, so the later change of r does not matter.
    const auto row = [&lines](const QString& name) {
        for (const QString& line : lines)
            if (line.startsWith(name + "  "))
                return line.mid(name.size()).trimmed();
        return QString();
    };
    QCOMPARE(row("Reader"), kReader);
    QCOMPARE(row("Label"), QString("Desk"));
    QCOMPARE(row("Serial number"), kSerial);
    QCOMPARE(row("Flags"), QString("initialized, user PIN set"));
    QCOMPARE(row("User PIN tries left"), QString::number(userRetries(kReader)));
    QCOMPARE(row("SO PIN tries left"), QString::number(lab().card(kReader)->soRetries));
    QCOMPARE(row("Public objects"), QString("0"));
    QVERIFY2(r.out.contains("\n  CKM_EC_KEY_PAIR_GEN"), qPrintable(r.out));

    // As data, without a log-in: the key pair's public key counts.
    QVERIFY(!keyPair().isEmpty());
    r = cli({"status", "--reader", kReader, "--json"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QJsonObject status = jsonObject(r.out);
    QCOMPARE(status.value("reader").toString(), kReader);
    QCOMPARE(status.value("token").toObject().value("serial").toString(), kSerial);
    // The whole object is compared, so a flag that is added, dropped or renamed fails here as well
    // as one with the wrong value. Scripts may depend on the set of names.
    QCOMPARE(status.value("flags").toObject(), (QJsonObject{{"initialized", true},
                                                            {"userPinInitialized", true},
                                                            {"userPinCountLow", false},
                                                            {"userPinFinalTry", false},
                                                            {"userPinLocked", false},
                                                            {"userPinToBeChanged", false},
                                                            {"soPinLocked", false}}));
    QCOMPARE(status.value("triesLeft").toObject().value("user").toInt(), userRetries(kReader));
    // The text form showed 0 before the key pair was made. It is 1 now and not 2, because the
    // private key is not visible without a log-in.
    QCOMPARE(status.value("objects").toInt(), 1);
    bool ecKeys = false;
    // The order of the mechanisms is not fixed by the test: it searches for the name and keeps the
    // verdict. The flag stays false if the mechanism is missing, so absence and wrong limits fail
    // in the same place.
    for (const QJsonValue& m : status.value("mechanisms").toArray())
        if (m["name"] == "CKM_EC_KEY_PAIR_GEN")
            ecKeys = m["minKeySize"].toInt() == 256 && m["maxKeySize"].toInt() == 384 &&
                     m["uses"].toArray().contains("generate-key-pair");
    QVERIFY2(ecKeys, qPrintable(r.out));

    // A blank card says so; an empty reader has nothing to say.
    r = cli({"status", "--reader", kOther, "--json"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(jsonObject(r.out).value("flags").toObject().value("initialized").toBool(), false);
    QVERIFY(lab().remove(kOther));
    r = cli({"status", "--reader", kOther});
    // An empty reader has a status of its own, apart from the 1 of a failed action and the 2 of a
    // wrong call, so a script can wait for a card and try again.
    QCOMPARE(r.status, 3);
    QCOMPARE(r.err, QString("nordkey-format: No card is inserted\n"));
}

void TestCliScript::lockedPinShown()
{
    // A user PIN locked by wrong tries: said by readers, by its JSON and by status.
    personalizedCard();
    const QString wrong = path("wrong.pin");
    QVERIFY(writeFile(wrong, "Wrong999\n", kMine));
    // The count to 20 is a stop for the case that wrong PINs do not lower the tries; normally the
    // second condition ends the loop. A card with 3 tries left goes through it three times. It
    // also ends if the card is gone, as the count is then -1.
    for (int tries = 0; tries < 20 && userRetries(kReader) > 0; ++tries)
        QCOMPARE(cli({"objects", "--reader", kReader, "--login", "--pin-file", wrong}).status, 1);
    QCOMPARE(userRetries(kReader), 0);

    Run r = cli({"readers"});
    QVERIFY2(r.out.contains("\tPersonalized, user PIN locked\t"), qPrintable(r.out));
    r = cli({"readers", "--json"});
    // Element 0 is kReader, the reader plugged first in init().
    const QJsonObject reader = QJsonDocument::fromJson(r.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(reader.value("cardState").toString(), QString("personalized"));
    QCOMPARE(reader.value("state").toObject().value("userPinLocked").toBool(), true);
    // Locking one PIN must not be reported for the other: the wrong tries were all made with the
    // user PIN.
    QCOMPARE(reader.value("state").toObject().value("soPinLocked").toBool(), false);
    // The window's text stays the window's.
    QCOMPARE(reader.value("display").toObject().value("cardState").toString(),
             QString("Personalized"));
    r = cli({"status", "--reader", kReader, "--json"});
    const QJsonObject status = jsonObject(r.out);
    QCOMPARE(status.value("flags").toObject().value("userPinLocked").toBool(), true);
    QCOMPARE(status.value("triesLeft").toObject().value("user").toInt(), 0);
}

// The rows run the same checks over commands that succeed, fail, are answered with no, or find no
// card. USER, SO and WRONG are replaced by paths in the test.
void TestCliScript::jsonResults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("message");  // its start; empty: null

    // The order matters: with the subcommand in front, the reader's name is argument 2, and
    // jsonResults() reads it from there to know which reader and serial to expect. A new row has
    // to keep this order.
    const QStringList reader{"--reader", kReader, "--json"};
    QTest::newRow("format") << QStringList{"format"} + reader +
                                   QStringList{"--profile", "Stored.ppf", "--yes", "--so-pin-file",
                                               "SO"}
                            << QByteArray() << 0 << "personalized"
                            << "Card was successfully personalized.";
    QTest::newRow("wipe") << QStringList{"wipe"} + reader +
                                 QStringList{"--yes", "--so-pin-file", "SO"}
                          << QByteArray() << 0 << "done"
                          << "The card was wiped: it is not personalized now.";
    // No --yes here, so the command asks, and the input line answers. A refusal is an outcome of
    // its own with status 1, and it carries no message.
    QTest::newRow("wipe, answered no")
        << QStringList{"wipe"} + reader << QByteArray("n\n") << 1 << "cancelled" << QString();
    QTest::newRow("label") << QStringList{"label"} + reader +
                                  QStringList{"--label", "Data", "--pin-file", "USER"}
                           << QByteArray() << 0 << "done"
                           << "The card's label is now Data.";
    QTest::newRow("unblock") << QStringList{"unblock"} + reader +
                                    QStringList{"--profile", "Stored.ppf", "--yes", "--so-pin-file",
                                                "SO"}
                             << QByteArray() << 0 << "done"
                             << "The user PIN was unblocked and set.";
    QTest::newRow("keygen, a wrong PIN")
        << QStringList{"keygen"} + reader + QStringList{"--key", "ec-p256", "--pin-file", "WRONG"}
        << QByteArray() << 1 << "failed"
        << "The user PIN is wrong.";
    QTest::newRow("no card") << QStringList{"wipe", "--reader", kOther, "--json", "--yes"}
                             << QByteArray() << 3 << "failed"
                             << "No card is inserted";
}

void TestCliScript::jsonResults()
{
    // One object on standard output and nothing else there, whatever happened.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    personalizedCard();
    QVERIFY(lab().fail(kReader, "C_DeleteMF", 0x101));
    const QString wrong = path("wrong.pin");
    QVERIFY(writeFile(wrong, "Wrong999\n", kMine));
    arguments.replaceInStrings(QRegularExpression("^USER$"), mUserPinFile);
    arguments.replaceInStrings(QRegularExpression("^SO$"), mSoPinFile);
    arguments.replaceInStrings(QRegularExpression("^WRONG$"), wrong);
    const Run r = cli(arguments, input);
    QVERIFY2(r.status == status, qPrintable(r.err));
    QJsonParseError parsed;
    // The parser accepts the output only if there is one JSON value and nothing after it, so a
    // stray progress or result line on standard output fails here.
    const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &parsed);
    QVERIFY2(parsed.error == QJsonParseError::NoError && document.isObject(), qPrintable(r.out));
    const QJsonObject result = document.object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. All six are present for
    // every outcome; a value that does not apply is null and its key stays, so a script can read
    // it without asking first whether it exists.
    QCOMPARE(result.keys(),
             (QStringList{"file", "keyId", "message", "outcome", "reader", "serial"}));
    QCOMPARE(result.value("outcome").toString(), outcome);
    const bool inReader = arguments.at(2) == kReader;
    QCOMPARE(result.value("reader").toString(), inReader ? kReader : kOther);
    // Without a card there is no serial. A null value reads as an empty string, which is what the
    // row for kOther expects.
    QCOMPARE(result.value("serial").toString(), inReader ? kSerial : QString());
    if (message.isEmpty())
        QVERIFY(result.value("message").isNull());
    else
        QVERIFY2(result.value("message").toString().startsWith(message), qPrintable(r.out));
    // A failure is said on standard error as well.
    if (status != 0 && !message.isEmpty())
        QVERIFY2(r.err.contains("nordkey-format: " + message), qPrintable(r.err));
}

// Each row brings its own card, because the kind of admin secret decides how the admin's rights
// are asked: a card with an SO PIN leads to the module's prompt, one with an admin key to a
// challenge that needs a typed response.
void TestCliScript::jsonPromptCancelled_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("card");  // the lab card's options
    const QStringList soPin{"--personalized", "--so-pin", QString::fromLatin1(kSo), "--user-pin",
                            QString::fromLatin1(kUser)};
    // The module's PIN prompt cancelled.
    QTest::newRow("label, the module's prompt")
        << QStringList{"label", "--label", "Other"} << soPin;
    // The input ended where the response to the card's challenge was to be typed.
    QTest::newRow("wipe, the response")
        << QStringList{"wipe", "--yes"}
        << QStringList{"--personalized", "--admin-key", "0123456789ABCDEFFEDCBA9876543210",
                       "--user-pin", QString::fromLatin1(kUser)};
}

void TestCliScript::jsonPromptCancelled()
{
    // A PIN prompt that was cancelled: the result says so, as the audit line does.
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, card);
    QVERIFY(!lab().insert(kReader, card).isEmpty());
    // The card would not delete itself: the admin's rights are asked.
    QVERIFY(lab().fail(kReader, "C_DeleteMF", 0x101));
    // Makes the module's prompt act as cancelled. It is set for both rows; the one with the
    // response is cancelled by the empty standard input of cli().
    lab().askpassCancel();
    const Run r = cli(arguments + QStringList{"--reader", kReader, "--json"});
    QCOMPARE(r.status, 1);
    QCOMPARE(jsonObject(r.out).value("outcome").toString(), QString("cancelled"));
    // A cancelled question must leave the card as it was, which matters for the wipe row in
    // particular.
    QVERIFY(lab().card(kReader)->personalized);
}

// Follows one key pair through its life: generated, requested, certified by an outside tool,
// imported, exported and deleted. The steps build on each other, so the id from the first and the
// files in between are needed by the later ones, and their order cannot be changed.
void TestCliScript::jsonKeyCommands()
{
    // The key commands' results as data: the key pair's id, the file written, the PEM that
    // would have gone to standard output.
    personalizedCard();
    // Adds the exit status to the parsed object under "status", so one value carries both. The
    // commands' own results use no such key, so nothing is overwritten.
    const auto json = [](const QStringList& arguments) {
        const Run r = cli(arguments);
        QJsonObject result = jsonObject(r.out);
        result.insert("status", r.status);
        return result;
    };
    const QStringList reader{"--reader", kReader, "--json", "--pin-file", mUserPinFile};
    QJsonObject r = json(QStringList{"keygen", "--key", "ec-p256"} + reader);
    QCOMPARE(r.value("status").toInt(), 0);
    QCOMPARE(r.value("outcome").toString(), QString("done"));
    // The id printed as data has the same form as the one on standard output without --json. All
    // later steps name the key pair by it.
    const QString id = r.value("keyId").toString();
    QVERIFY2(QRegularExpression("^[0-9a-f]{40}$").match(id).hasMatch(), qPrintable(id));
    QCOMPARE(r.value("message").toString(),
             "Key pair " + id + " (EC P-256) generated on the card.");

    r = json(QStringList{"csr", "--id", id, "--subject", "/CN={serial}"} + reader);
    QCOMPARE(r.value("status").toInt(), 0);
    QCOMPARE(r.value("keyId").toString(), id);
    QVERIFY(r.value("pem").toString().startsWith("-----BEGIN CERTIFICATE REQUEST-----"));
    const QString csr = path("json.csr");
    // Removed first, as the file could be left over from before; what openssl signs further down
    // must be the request this run wrote.
    QFile::remove(csr);
    r = json(QStringList{"csr", "--id", id, "--subject", "/CN={serial}", "--out", csr} + reader);
    QCOMPARE(r.value("file").toString(), csr);
    // The request goes to one place: with --out the object names the file and has no "pem" member
    // at all, not even a null one.
    QVERIFY(!r.contains("pem"));

    const QString caKey = path("json-ca.key");
    const QString caCert = path("json-ca.crt");
    const QString cert = path("json.crt");
    QVERIFY(makeTestCa(caKey, caCert, "JSON CA"));
    // A real certificate authority's step, done outside the program. The certificate carries the
    // public key from the request, and that is what ties it to the key pair on the card.
    QCOMPARE(runOutsideTool("openssl", {"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey,
                                        "-set_serial", "7", "-days", "30", "-out", cert}),
             0);
    r = json(QStringList{"import-cert", cert} + reader);
    QCOMPARE(r.value("status").toInt(), 0);
    // import-cert was not told the id. It has to find the key pair that belongs to the certificate
    // by itself, and the result must name the same one.
    QCOMPARE(r.value("keyId").toString(), id);
    QVERIFY(r.value("message").toString().contains("written next to key pair " + id));

    // Written out without the shared list of options, because that list includes --pin-file;
    // exporting a certificate works without a PIN.
    r = json({"export-cert", "--reader", kReader, "--id", id, "--json"});
    QCOMPARE(r.value("keyId").toString(), id);
    QVERIFY(r.value("pem").toString().startsWith("-----BEGIN CERTIFICATE-----"));
    const QString exported = path("json-out.pem");
    QFile::remove(exported);
    r = json({"export-cert", "--reader", kReader, "--id", id, "--out", exported, "--json"});
    QCOMPARE(r.value("file").toString(), exported);
    QVERIFY(QFile::exists(exported));

    r = json(QStringList{"delete-key", "--id", id, "--yes"} + reader);
    QCOMPARE(r.value("status").toInt(), 0);
    QCOMPARE(r.value("outcome").toString(), QString("done"));
    // The three are the private key, the public key and the certificate imported above. Without
    // the import the count would be 2.
    QCOMPARE(r.value("message").toString(), "Key pair " + id + " deleted (3 objects).");
}

void TestCliScript::quietAndVerbose()
{
    personalizedCard();
    // --quiet: the result asked for, and nothing besides.
    Run r =
        cli({"keygen", "--reader", kReader, "--key", "ec-p256", "--pin-file", mUserPinFile, "-q"});
    QCOMPARE(r.status, 0);
    // The id is what the command was asked for, so --quiet keeps it. The label command further
    // down has no such result and must print nothing on either stream.
    QVERIFY2(QRegularExpression("^[0-9a-f]{40}\n$").match(r.out).hasMatch(), qPrintable(r.out));
    QCOMPARE(r.err, QString());
    r = cli(
        {"label", "--reader", kReader, "--label", "Quiet", "--pin-file", mUserPinFile, "--quiet"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QString());
    // Without it, what was done is said beside the id.
    r = cli({"keygen", "--reader", kReader, "--key", "ec-p256", "--pin-file", mUserPinFile});
    // The sentence goes to standard error and the id to standard output, which is why the id can
    // be captured by a script even without --quiet.
    QVERIFY2(r.err.startsWith("Key pair " + r.out.trimmed() + " (EC P-256) generated on the card."),
             qPrintable(r.err));

    // --verbose: each card call and its result, the command's own (not the reader listener's
    // polling), never a PIN.
    r = cli({"format", "--reader", kReader, "--profile", "Stored.ppf", "--yes", "--so-pin-file",
             mSoPinFile, "--verbose"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // Compared as whole lines after a split, so a call with another result or with further text on
    // its line does not count as a match.
    for (const char* call : {"C_Initialize: CKR_OK", "C_Control 0: CKR_OK", "C_InitToken: CKR_OK",
                             "C_Login: CKR_OK", "C_InitPIN2: CKR_OK"})
        QVERIFY2(r.err.split(QLatin1Char('\n')).contains(QLatin1String(call)),
                 qPrintable(QLatin1String(call) + "\n" + r.err));
    QVERIFY2(!r.err.contains("C_WaitForSlotEvent"), qPrintable(r.err));
    // The old SO PIN used for the log-in and the two PINs the profile sets on the card. All three
    // pass through the calls traced above, so each has to be absent from both streams.
    for (const QByteArray& pin : {kSo, QByteArray("Abcd1234"), QByteArray("Wxyz9876")})
        QVERIFY(!r.err.contains(QString::fromLatin1(pin)) &&
                !r.out.contains(QString::fromLatin1(pin)));
    // The profile stored the card's new user PIN.
    const QString stored = path("stored.pin");
    QVERIFY(writeFile(stored, "Abcd1234\n", kMine));
    r = cli({"objects", "--reader", kReader, "--login", "--pin-file", stored, "--verbose"});
    QVERIFY2(r.err.split('\n').contains("C_Login: CKR_OK"), qPrintable(r.err));
    QVERIFY(!r.err.contains(QStringLiteral("Abcd1234")));
    // Not offered where no module is opened.
    r = cli({"profiles", "--verbose"});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.startsWith("nordkey-format: Unknown option 'verbose'."), qPrintable(r.err));
}

void TestCliScript::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");  // the first line; empty: the same as --help's
    QTest::addColumn<bool>("module");    // --module offered
    QTest::newRow("help") << QStringList{"help"} << QString() << true;
    QTest::newRow("help format") << QStringList{"help", "format"}
                                 << "Usage: nordkey-format format (--reader NAME | --reader-index "
                                    "N | --serial SERIAL) [options]"
                                 << true;
    QTest::newRow("import-cert --help")
        << QStringList{"import-cert", "--help"}
        << "Usage: nordkey-format import-cert (--reader NAME | --reader-index N | --serial "
           "SERIAL) [options] FILE"
        << true;
    QTest::newRow("csr --help") << QStringList{"csr", "--help"}
                                << "Usage: nordkey-format csr (--reader NAME | --reader-index N | "
                                   "--serial SERIAL) --id HEX --subject DN [options]"
                                << true;
    QTest::newRow("station --help")
        << QStringList{"station", "--help"}
        << "Usage: nordkey-format station --profile FILE.ppf [options]" << true;
    QTest::newRow("profiles --help")
        << QStringList{"profiles", "--help"} << "Usage: nordkey-format profiles [options]" << false;
    // Commands below inventory have a second word, so help has to take two names here. They open
    // no module, hence false for the options that go with one.
    QTest::newRow("help inventory mark")
        << QStringList{"help", "inventory", "mark"}
        << "Usage: nordkey-format inventory mark [options] SERIAL STATE" << false;
}

void TestCliScript::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(bool, module);
    const Run r = cli(arguments);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    // The row for plain help has no usage line to compare; it is held against the output of --help
    // instead.
    if (usage.isEmpty()) {
        // help is --help, and names itself and the options that go before a subcommand.
        QCOMPARE(r.out, cli({"--help"}).out);
        QVERIFY2(r.out.contains("nordkey-format help SUBCOMMAND"), qPrintable(r.out));
        QVERIFY2(r.out.contains("\n  status     "), qPrintable(r.out));
        return;
    }
    QCOMPARE(r.out.section('\n', 0, 0), usage);
    // The two blanks in front tie the match to the list of options, where entries are indented,
    // and not to a mention in running text. --verbose is expected exactly where --module is, since
    // it reports the module's calls.
    QCOMPARE(r.out.contains("  --module <PATH|NAME>"), module);
    QCOMPARE(r.out.contains("  --verbose"), module);
    QVERIFY(r.out.contains("  -q, --quiet"));
    // Both ways to ask must give the same text: the leading "help" is dropped and --help added, so
    // "help inventory mark" is compared with "inventory mark --help".
    if (arguments.first() == "help")
        QCOMPARE(r.out, cli(arguments.mid(1) << "--help").out);
}

void TestCliScript::completion_data()
{
    // The last word is the one being completed, and an empty string there means that the cursor
    // stands after a blank with nothing typed yet. The offered list names some of what must appear
    // and may be shorter than the real answer.
    QTest::addColumn<QStringList>("words");     // after the program; the last is completed
    QTest::addColumn<QStringList>("offered");   // among what is offered
    QTest::addColumn<QStringList>("withheld");  // never offered

    QTest::newRow("subcommands") << QStringList{""} << QStringList{"status", "keygen", "help"}
                                 << QStringList{"__complete"};
    QTest::newRow("a subcommand begun")
        << QStringList{"st"} << QStringList{"status", "station"} << QStringList{"readers"};
    QTest::newRow("keygen's options")
        << QStringList{"keygen", "--"}
        << QStringList{"--pin-file", "--pin-fd", "--json", "--key", "--verbose", "--module"}
        << QStringList{"--so-pin-file"};
    QTest::newRow("profiles' options") << QStringList{"profiles", "--"} << QStringList{"--json"}
                                       << QStringList{"--module", "--verbose"};
    QTest::newRow("options before a subcommand")
        << QStringList{"--"} << QStringList{"--module", "--quiet", "--verbose"} << QStringList{};
    // Bash puts a reply into the command line as it is, so the blanks in a reader's name have to
    // arrive with backslashes; otherwise the name would fall apart into three arguments.
    QTest::newRow("reader names") << QStringList{"format", "--reader", ""}
                                  << QStringList{"Script\\ Reader\\ A", "Script\\ Reader\\ B"}
                                  << QStringList{};
    QTest::newRow("a reader name begun")
        << QStringList{"wipe", "--reader", "Script\\ Reader\\ B"}
        << QStringList{"Script\\ Reader\\ B"} << QStringList{"Script\\ Reader\\ A"};
    QTest::newRow("reader names of the module named")
        << QStringList{"--module", lab().modulePath(), "status", "--reader", "Scr"}
        << QStringList{"Script\\ Reader\\ A"} << QStringList{};
    QTest::newRow("profiles") << QStringList{"station", "--profile", ""}
                              << QStringList{"Generated.ppf", "Stored.ppf", "Typed.ppf"}
                              << QStringList{};
    QTest::newRow("inventory commands")
        << QStringList{"inventory", ""} << QStringList{"list", "mark", "holders"} << QStringList{};
    QTest::newRow("holders' commands") << QStringList{"inventory", "holders", ""}
                                       << QStringList{"import", "list"} << QStringList{"mark"};
    QTest::newRow("an inventory command's options")
        << QStringList{"inventory", "list", "--"} << QStringList{"--state", "--inventory"}
        << QStringList{"--module"};
    QTest::newRow("help's subcommand")
        << QStringList{"help", "ke"} << QStringList{"keygen"} << QStringList{"help"};
}

void TestCliScript::completion()
{
    // The shipped script, driven as bash drives it: COMP_WORDS and COMP_CWORD set, its
    // function called, COMPREPLY printed.
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, withheld);
    // After -c, the word bash is $0, the completion script $1 and the binary $2; shift then leaves
    // the binary and the words. For the one word "st" that makes COMP_WORDS two entries and
    // COMP_CWORD 1, the index of the last. Both are set by hand, because no interactive shell runs
    // here to do it.
    const QString script = "source \"$1\" || exit 1\n"
                           "complete -p nordkey-format || exit 1\n"
                           "shift\n"
                           "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
                           "_nordkey_format\n"
                           "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const CCliRun r = runCli("bash", QStringList{"-c", script, "bash", NK_COMPLETION_SCRIPT,
                                                 QStringLiteral(NK_CLI_BINARY)} +
                                         words);
    QVERIFY2(r.status == 0, r.err.constData());
    // With no replies, printf still prints one empty line. Dropping empty parts keeps it from
    // looking like an offered word.
    QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The first line comes from "complete -p" and shows that the script registered its function
    // for the program's name. Taking it off leaves the offered words alone in the list.
    QCOMPARE(lines.takeFirst(), QString("complete -F _nordkey_format nordkey-format"));
    for (const QString& word : offered)
        QVERIFY2(lines.contains(word), qPrintable(word + " not in: " + lines.join(' ')));
    for (const QString& word : withheld)
        QVERIFY2(!lines.contains(word), qPrintable(word + " in: " + lines.join(' ')));
}

void TestCliScript::keygenWorkingLine()
{
    // A slow key generation says on the terminal that it is working, for how long, redrawn;
    // the line is gone when it ends. Standard error that is no terminal gets none of it.
    personalizedCard();
    // Slows the card down so that the generation lasts long enough for the line to be drawn more
    // than once; the check below needs at least two drawings.
    QVERIFY(lab().latency(kReader, 400));
    const QStringList arguments{"keygen",  "--reader",   kReader,     "--key",
                                "ec-p256", "--pin-file", mUserPinFile};
    const CCliRun terminal = runOnTerminal(QStringLiteral(NK_CLI_BINARY), arguments);
    QVERIFY2(terminal.status == 0, terminal.out.constData());
    const QString shown = QString::fromUtf8(terminal.out);
    // Carriage return and the escape sequence that clears to the end of the line come before the
    // text, so each drawing replaces the last one in place. Counting the complete sequence tells
    // redrawn lines from text that was merely printed twice.
    QVERIFY2(shown.count("\r\033[KGenerating the key pair on the card  ") >= 2, qPrintable(shown));
    QVERIFY2(QRegularExpression("Generating the key pair on the card  [0-9]+\\.[0-9] s")
                 .match(shown)
                 .hasMatch(),
             qPrintable(shown));
    QVERIFY2(shown.contains(" s\r\033[K"), qPrintable(shown));
    // Same arguments, but standard error is a pipe. The control characters would end up in a log
    // file there, so nothing of the line may appear.
    const Run piped = cli(arguments);
    QCOMPARE(piped.status, 0);
    QVERIFY2(!piped.err.contains("Generating"), qPrintable(piped.err));
    // On a terminal, but with -q: being a terminal is not enough for the line to be shown.
    const CCliRun quiet =
        runOnTerminal(QStringLiteral(NK_CLI_BINARY), arguments + QStringList{"-q"});
    QCOMPARE(quiet.status, 0);
    QVERIFY2(!quiet.out.contains("Generating"), quiet.out.constData());
}

// Each row issues a card with a PIN file, lets something happen to it and issues it again into the
// same folder. Status 0 means that the old file made room, 1 that the command refused.
void TestCliScript::pinFileOfWipedCard_data()
{
    QTest::addColumn<QString>("since");   // what happened to the card after its first issue
    QTest::addColumn<bool>("inventory");  // the inventory records it as blank
    QTest::addColumn<int>("status");
    QTest::newRow("wiped since") << "wiped" << false << 0;
    QTest::newRow("wiped twice since") << "wiped twice" << false << 0;
    QTest::newRow("still personalized") << "nothing" << false << 1;
    QTest::newRow("left incomplete") << "incomplete" << false << 1;
    QTest::newRow("left incomplete, wiped by the inventory") << "incomplete" << true << 0;
}

void TestCliScript::pinFileOfWipedCard()
{
    // A PIN folder that holds the file of a card issued before: the file of a card wiped since
    // makes room (SERIAL.pin.old-N, said); that of a card still personalized is refused.
    QFETCH(QString, since);
    QFETCH(bool, inventory);
    QFETCH(int, status);
    // A folder per row, named after it with the blanks replaced, for example pins-wiped-since.
    // Files that one row retires cannot change the numbers another row expects. It is removed here
    // and not made again, so the first format has to create it.
    const QString pins = path("pins-" + QString(QTest::currentDataTag()).replace(' ', '-'));
    QDir(pins).removeRecursively();
    const QString file = pins + "/" + kSerial + ".pin";
    // The same command line serves for all issues of the card. The file admin.pin holds the admin
    // PIN that Generated.ppf sets, so it also opens the card for the second format and for the
    // wipe.
    const QStringList format{"format", "--reader", kReader, "--profile",     "Generated.ppf",
                             "--pins", pins,       "--yes", "--so-pin-file", path("admin.pin")};
    QVERIFY(writeFile(path("admin.pin"), "Wxyz9876\n", kMine));
    QVERIFY(!lab().insert(kReader, {"--serial", kSerial}).isEmpty());
    Run r = cli(format);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(QFile::exists(file));
    // A failed check in here leaves the lambda and not the test, as it returns from the innermost
    // function; the failure is recorded all the same.
    const auto wipe = [&] {
        const Run wiped =
            cli({"wipe", "--reader", kReader, "--yes", "--so-pin-file", path("admin.pin")});
        QVERIFY2(wiped.status == 0, qPrintable(wiped.err));
    };
    int old = 0;
    if (since == "wiped twice") {
        // Each issue's file is kept under its own number.
        wipe();
        QVERIFY2(cli(format).status == 0, "second issue");
        // The second issue has already moved the first file to .old-1, so the third one must use
        // the next free number.
        old = 1;
    }
    if (since.startsWith("wiped"))
        wipe();
    // The serial is the same, so the new card would use the same file name, but it has an SO PIN
    // and no user PIN. That is neither a blank card nor a complete one, and without other evidence
    // the file has to stay.
    if (since == "incomplete") {
        // Initialized without a user PIN: the card cannot tell whether its file is its own.
        QVERIFY(lab().remove(kReader));
        QVERIFY(
            !lab()
                 .insert(kReader, {"--serial", kSerial, "--personalized", "--so-pin", "Wxyz9876"})
                 .isEmpty());
    }
    if (inventory) {
        const QString store = path("wiped.sqlite");
        QFile::remove(store);
        const QString manifest = path("wiped.jsonl");
        // One manifest line that says a card with this serial was wiped. Importing it gives the
        // inventory the evidence that the card itself cannot provide.
        QVERIFY(writeFile(manifest,
                          "{\"operation\":\"wipe\",\"outcome\":\"done\",\"serial\":\"" +
                              kSerial.toLatin1() +
                              "\",\"reader\":\"R\",\"time\":\"2026-01-02T03:04:05Z\"}\n",
                          kMine));
        QCOMPARE(cli({"inventory", "import-manifest", manifest, "--inventory", "sqlite://" + store})
                     .status,
                 0);
        // Passed by the environment, so the argument list stays the same in all rows. It is set
        // after the first issue, which keeps that run out of the inventory.
        qputenv("NORDKEY_INVENTORY", QFile::encodeName("sqlite://" + store));
    }
    // Called on the spot to read the file before the second run, as that run moves or replaces it.
    // In the row wiped twice this is already the second issue's content.
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    r = cli(format);
    // Unset before the checks, because a failing one returns at once and would leave the variable
    // for the tests that follow.
    qunsetenv("NORDKEY_INVENTORY");
    QVERIFY2(r.status == status, qPrintable(r.err));
    if (status != 0) {
        QCOMPARE(r.err,
                 "nordkey-format: The PIN file " + file + " exists already: move it away first.\n");
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A refusal must not touch the file: it may hold the only copy of the PIN of a card still
        // in use.
        QCOMPARE(f.readAll(), before);
        return;
    }
    // With old at 0 the name ends in .pin.old-1; after two wipes old is 1 and it ends in
    // .pin.old-2.
    const QString retired = QString("%1.old-%2").arg(file).arg(old + 1);
    QVERIFY2(r.err.contains("The PIN file " + file +
                            " is of the card before it was wiped: it is now " + retired + ".\n"),
             qPrintable(r.err));
    QFile f(retired);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The retired file holds what the current one held before, so it was kept and not written
    // again with the new PIN.
    QCOMPARE(f.readAll(), before);
    QVERIFY(QFile::exists(file));
    QVERIFY(lab().card(kReader)->personalized);
}

void TestCliScript::stationPinFileOfWipedCard()
{
    // The station makes room for a wiped card's new file as format does, said under its line.
    const QString pins = path("station-pins");
    QDir(pins).removeRecursively();
    const QString file = pins + "/" + kSerial + ".pin";
    const QStringList station{"--profile", "Generated.ppf", "--pins", pins};
    QString card;
    // The callback puts the card into the reader for the station to find. What insert() returns is
    // kept, because the second run needs the very same card and not just one with the same serial.
    CCliRun r = runStation(QStringLiteral(NK_CLI_BINARY), station, 1, [&card] {
        card = lab().insert(kReader, {"--serial", kSerial});
    });
    QVERIFY2(r.status == 0, r.err.constData());
    QVERIFY(QFile::exists(file));
    QVERIFY(writeFile(path("admin.pin"), "Wxyz9876\n", kMine));
    QCOMPARE(cli({"wipe", "--reader", kReader, "--yes", "--so-pin-file", path("admin.pin")}).status,
             0);
    // Taken out after the wipe, so the second station run starts with an empty reader and meets
    // the card when its callback inserts it.
    QVERIFY(lab().remove(kReader));
    r = runStation(QStringLiteral(NK_CLI_BINARY), station, 1, [&card] {
        // With --card the lab brings back the card from before, wiped, instead of a new blank one
        // as in the first run.
        lab().insert(kReader, {"--card", card});
    });
    QVERIFY2(r.status == 0, r.err.constData());
    QVERIFY2(r.out.contains("personalized"), r.out.constData());
    QVERIFY2(
        r.err.contains("is of the card before it was wiped: it is now " + file.toUtf8() + ".old-1"),
        r.err.constData());
    QVERIFY(QFile::exists(file + ".old-1") && QFile::exists(file));
}

void TestCliScript::stationSoPinOfStandardModule()
{
    // A station that issues personalized cards again asks each card's SO PIN on the terminal
    // where the module has no prompt of its own (standard Cryptoki, here the lab's cards
    // through a list of its standard functions alone); --so-pin-file serves them all.
    qputenv("FAKE_P11_WRAP", QFile::encodeName(CLabFixture::builtModule()));
    const QString manifest = path("standard.jsonl");
    // The file is removed so that the one line expected below can only come from this run.
    QFile::remove(manifest);
    const CCliRun r = runStation(QStringLiteral(NK_CLI_BINARY),
                                 {"--profile", "Stored.ppf", "--wipe", "--so-pin-file", mSoPinFile,
                                  "--manifest", manifest, "--module", FAKE_MODULE_WRAP},
                                 1, [this] { personalizedCard(); });
    qunsetenv("FAKE_P11_WRAP");
    QVERIFY2(r.status == 0, r.err.constData());
    // The question for the SO PIN would appear on standard error. Since the file was given, the
    // text must not be there at all.
    QVERIFY2(!r.err.contains("SO PIN"), r.err.constData());
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    // These are the PINs the profile stores, different from the ones personalizedCard() gave the
    // card. That both are accepted shows that the card was wiped and issued again, not just
    // reported as such.
    QVERIFY(lab().verifyPin(kReader, true, "Abcd1234"));
    QVERIFY(lab().verifyPin(kReader, false, "Wxyz9876"));
}

// The variant without a GUI: it creates a QCoreApplication, so the tests run on a machine with no
// display.
QTEST_GUILESS_MAIN(TestCliScript)
#include "tst_cliscript.moc"
