// The command line through the real binary, loader and card lab: each subcommand runs
// as its own process, with HOME in a temporary folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif
#include <QThread>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "profiles/passwddb.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"

namespace {

// The tool's text for a finished card. The format tests compare it, with a newline, as the whole
// standard output; a station prints it after "personalized: " and puts it in the message of the
// manifest line. A change of the wording in the tool has to be followed here.
const QString kDone = "Card was successfully personalized.";
// Readers are listed in byte order, so with these names A has position 1 and B position 2. The
// tests that take at(0) or at(1) of a listing, or pass --reader-index, rely on that.
const QString kReaderA = "CLI Reader A";
const QString kReaderB = "CLI Reader B";
const QString kReaderC = "CLI Reader C";
// These two go into every record that profileRecord() makes. They differ from kSoPin, the SO PIN
// many cards start with, so a successful verify of kStoredAdmin shows that the tool has
// initialized the card anew.
const QByteArray kStoredUser = "Abcd1234";
const QByteArray kStoredAdmin = "Wxyz9876";
// Differs from kStoredUser, so a verify tells whether the card got the typed PIN or the one stored
// in a profile.
const QByteArray kTypedUser = "Typed123";
const QByteArray kSoPin = "Old5678";

CLabFixture& lab() { return CLabFixture::instance(); }

// What one run of the binary left. The status stays -1 when the process did not start, ran into
// the time limit or crashed; the tool's own statuses in these tests are 0 to 3, so such a run
// fails the first status comparison.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// language: the LANGUAGE the subcommand runs under (then with a UTF-8 locale); empty: as the
// test runs.
Run cli(const QStringList& arguments, const QByteArray& input = QByteArray(),
        const QString& language = QString())
{
    // Blocks until the process has ended, with all its input given beforehand. A test that has to
    // act in the middle of a run (answer a challenge, swap a card, send a signal) therefore starts
    // a QProcess of its own.
    QProcess process;
    if (!language.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are replaced in a copy of the test's environment, so HOME and the lab's
        // variables still reach the process. LC_ALL overrides the other locale variables, which
        // makes the output UTF-8 whatever the test itself runs under.
        environment.insert("LANGUAGE", language);
        environment.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    // The input is queued whole and the channel closed after it. A prompt that comes after the
    // last line meets the end of input instead of waiting, which is how the rows without an answer
    // work.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        // The second waitForFinished() collects the killed process before the QProcess goes out of
        // scope. The run goes back with status -1 and empty texts, so a hang shows as a wrong
        // status.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() has no meaning, so a process ended by a signal is reported as -1
    // and cannot be taken for an exit with that number.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The bytes are read in the encoding the process wrote them in: UTF-8 if a language was set,
    // as LC_ALL was set with it, else the locale the test and the process share.
    const auto text = [&language](const QByteArray& bytes) {
        return language.isEmpty() ? QString::fromLocal8Bit(bytes) : QString::fromUtf8(bytes);
    };
    run.out = text(process.readAllStandardOutput());
    run.err = text(process.readAllStandardError());
    return run;
}

// Arguments reach the command line in UTF-8, as from a UTF-8 terminal, whatever the test's
// locale (with cli()'s language, which gives the command line a UTF-8 locale).
// Qt 6 always passes them in UTF-8: nothing to set.
struct CUtf8Arguments {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Initialized before the constructor's body runs, so it holds the codec from before the
    // change. The destructor puts it back at the end of the scope, also when a QVERIFY leaves the
    // test early, and later tests see the old codec.
    QTextCodec* const saved = QTextCodec::codecForLocale();
    CUtf8Arguments() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); }
    ~CUtf8Arguments() { QTextCodec::setCodecForLocale(saved); }
#endif
};

// Makes a profile whose PIN modes the caller chooses. As the rows of formatBlank show, 1 takes the
// PIN stored in the record, 2 generates one and writes it to the PIN folder, and 0 for the user
// PIN asks for it. Both PINs are stored in every mode, so a tool that used the stored one in mode
// 0 or 2 would be caught by the verify.
KORPASSWDINFO profileRecord(int useUserPin, int useUnPin)
{
    KORPASSWDINFO r = newProfileRecord();
    const char label[] = "CLI card";
    // The label field is 32 bytes padded with blanks, without a closing zero. "CLI card" is 8
    // characters, and sizeof counts the literal's zero too, hence the - 1; 24 blanks stay behind
    // it.
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, label, sizeof(label) - 1);
    r.useUserPin = int16_t(useUserPin);
    r.useUnPin = int16_t(useUnPin);
    // The PIN bytes are copied without a closing zero: the length field next to them says how many
    // count, here 8 for each PIN.
    std::memcpy(r.userPin, kStoredUser.constData(), size_t(kStoredUser.size()));
    r.userPinLen = int16_t(kStoredUser.size());
    std::memcpy(r.unPin, kStoredAdmin.constData(), size_t(kStoredAdmin.size()));
    r.unPinLen = int16_t(kStoredAdmin.size());
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

bool verifies(const QString& reader, const QString& who, const QByteArray& pin)
{
    // Asks the lab's own command, not the tool under test, whether the card takes this PIN; exit
    // status 0 is a yes. The role is "user" or "so".
    return lab().korsim({"verify", reader, who, QString::fromLatin1(pin)}) == 0;
}

QString serialOf(const QString& reader)
{
    // An empty reader gives an empty string. The tests build the PIN file's name, SERIAL.pin, from
    // this, so the card must still be in the reader when it is called.
    const std::optional<korlab::Card> card = lab().card(reader);
    return card ? QString::fromStdString(card->serial) : QString();
}

// Runs a station with arguments for one card, which insert puts in once it waits; what it
// printed and its exit status.
Run stationForOneCard(const QStringList& arguments, const std::function<void()>& insert)
{
    // The card may go in only after the station says it is waiting, because a card already in a
    // reader at the start is left alone. Every early return leaves status at -1.
    Run run;
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY),
                  QStringList{"station", "--count", "1"} + arguments);
    if (!station.waitForStarted())
        return run;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Each read takes what has arrived out of the process's buffer, and the marker may be split
    // over two reads, so the pieces are joined and the whole is searched. The loop gives up after
    // 10 seconds or when the station has ended by itself.
    while (!(out += station.readAllStandardOutput()).contains("waiting for cards")) {
        if (waited.hasExpired(10000) || station.state() == QProcess::NotRunning)
            return run;
        station.waitForReadyRead(100);
    }
    // A QVERIFY inside insert leaves only the lambda, not this function: the test is marked as
    // failed, while the wait below still runs until the station ends or the 30 seconds are over.
    insert();
    if (!station.waitForFinished(30000)) {
        station.kill();
        station.waitForFinished();
        return run;
    }
    run.status = station.exitStatus() == QProcess::NormalExit ? station.exitCode() : -1;
    // The output is what the loop above took plus the rest, so a caller sees the start lines as
    // well as the card's line.
    run.out = QString::fromLocal8Bit(out + station.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(station.readAllStandardError());
    return run;
}

// "operation outcome" of each audit line from the index from on.
QStringList auditSince(const QList<QJsonObject>& audit, int from)
{
    // from is the number of lines the log had before the run. With 4 lines then and 6 now, the
    // lines at 4 and 5 are returned, for example "format started" and "format personalized". The
    // log is not emptied between tests, so a fixed index would not do.
    QStringList seen;
    for (int i = from; i < audit.size(); ++i)
        seen << audit.at(i).value("operation").toString() + " " +
                    audit.at(i).value("outcome").toString();
    return seen;
}

// The card with this lab id as `korsim show --json` gives it, in a reader or kept.
QJsonObject shownCard(const QString& id)
{
    // Cards outside a reader are listed under "kept", the others under their reader. Both are
    // gathered in one array, so a card's description can be compared before and after it moves
    // into a reader. An empty object means that no card has the id.
    QString out;
    lab().korsim({"show", "--json"}, &out);
    const QJsonObject all = QJsonDocument::fromJson(out.toUtf8()).object();
    QJsonArray cards = all.value("kept").toArray();
    // A reader without a card adds a value that is no object. Its id then reads as an empty
    // string, which matches no id the tests ask for.
    for (const QJsonValue& reader : all.value("readers").toArray())
        cards.append(reader.toObject().value("card"));
    for (const QJsonValue& card : cards)
        if (card.toObject().value("id").toString() == id)
            return card.toObject();
    return QJsonObject();
}

int modeOf(const QString& path)
{
    // lstat() does not follow a link, so the mode is that of the path itself. The mask keeps the
    // permission bits and drops the file type; -1 stands for a path that is not there and equals
    // no expected mode.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and init() before each test and each data
// row. The lab and the profile folder start afresh every time, but mHome with the audit log, mWork
// with manifests and PIN folders, and mSecrets last for the whole run. So tests count the audit
// lines before they act, and use file names of their own or remove old files first.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readers();
    void profiles();
    void formatBlank_data();
    void formatBlank();
    void formatPersonalized_data();
    void formatPersonalized();
    void challengeResponse_data();
    void challengeResponse();
    void stationWipe();
    void stationInterrupted_data();
    void stationInterrupted();
    void readerBusy();
    void stationWaitsForFormat();
    void adminCardAsked_data();
    void adminCardAsked();
    void wipeAndLabel();
    void wipeUnreadableState_data();
    void wipeUnreadableState();
    void labelAsGiven();
    void labelLoginFailureSaid_data();
    void labelLoginFailureSaid();
    void messagesWhenShown();
    void typedPinsFirst_data();
    void typedPinsFirst();
    void readerNotUtf8();
    void station();
    void stationSwap();
    void stationReaders();
    void stationChosenReaders();
    void stationTerminal();
    void stationHungReader();
    void stationUnpluggedReader();
    void exitDuringCardCall();
    void stationIncomplete();
    void failureSaysCardState_data();
    void failureSaysCardState();
    void cardSwapped_data();
    void cardSwapped();
    void pinFileVoided_data();
    void pinFileVoided();
    // Has to stay behind station(), whose manifest it reads, and behind the tests that fill
    // mSecrets. Run by itself it fails at its first check, because no PIN has been gathered.
    void noSecretInRecords();
    void moduleMissing();
    void profileFolderMissing_data();
    void profileFolderMissing();
    void badInput_data();
    void badInput();
    void german_data();
    void german();
    void germanJson();
    void germanStation();

private:
    void useProfile(const QString& name, const KORPASSWDINFO& record);
    // The tool writes its log below HOME, which initTestCase() points at mHome; the two have to
    // name the same folder.
    QString auditLog() const { return mHome.path() + "/.kor/audit.log"; }
    // Below the lab's root, in the place where the tool looks under NORDKEY_ROOT. Tests that point
    // NORDKEY_ROOT elsewhere build the same etc/Velmora path there.
    QString profileDir() const { return lab().root() + "/etc/Velmora/ppf"; }

    QTemporaryDir mHome;
    // Not emptied between tests or data rows. A test whose file must not have old lines in it
    // removes the file first or puts the row's tag in the name.
    QTemporaryDir mWork;
    // Every PIN a test gave or got, to look for in the records.
    QList<QByteArray> mSecrets;
};

void TestCli::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    // The processes started later inherit this, so the audit log goes into the temporary folder
    // and not into the home of the person running the tests.
    qputenv("HOME", QFile::encodeName(mHome.path()));
}

void TestCli::init()
{
    lab().reset();
    // Removes what an earlier row left, such as the broken and the linked profile of badInput().
    // Without it profiles(), which compares the whole list, would depend on the order of the
    // tests.
    QDir(profileDir()).removeRecursively();
    QVERIFY(QDir().mkpath(profileDir()));
    // The profile most tests name: both PINs come from the record, so a format or a station with
    // it needs no PIN folder and asks for no new PIN.
    useProfile("Stored.ppf", profileRecord(1, 1));
}

void TestCli::useProfile(const QString& name, const KORPASSWDINFO& record)
{
    passwdDB store;
    // A failure here returns from this helper only. The calling test is marked as failed but goes
    // on, and usually ends at a profile the tool cannot load.
    QVERIFY(store.writeProfile(name.toStdString(), record));
}

void TestCli::readers()
{
    // One reader with a card and one without, so a single listing shows both kinds of line.
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(lab().plug(kReaderB));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--serial", "NKCLI00000000001", "--personalized", "--label",
                                    "Team card", "--so-pin", "12345678"})
                 .isEmpty());

    const Run plain = cli({"readers"});
    QCOMPARE(plain.status, 0);
    // The table has ten fields parted by tabs: position, reader, card name, label, state, version,
    // serial number, total and free memory, biometrics. An empty reader fills three of them and
    // then has seven tabs, so its line has ten fields too. The label keeps its padding to 32
    // characters here, unlike in the JSON.
    const QString label = QString("Team card").leftJustified(32, ' ');
    // Each line starts with the position that --reader-index takes.
    QCOMPARE(plain.out,
             "1\t" + kReaderA + "\tNordkey Lab Card\t" + label +
                 "\tPersonalized\t3.2\tNKCLI00000000001\t81920 Bytes\t65536 Bytes\tNo\n" + "2\t" +
                 kReaderB + "\tNo card is inserted" + QString(7, '\t') + "\n");

    const Run json = cli({"readers", "--json"});
    QCOMPARE(json.status, 0);
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // The array counts from 0 while "index" counts from 1, so at(0) has index 1. "index" is the
    // number that --reader-index takes.
    QCOMPARE(array.size(), 2);
    const QJsonObject a = array.at(0).toObject();
    QCOMPARE(a.value("index").toInt(), 1);
    QCOMPARE(a.value("reader").toString(), kReaderA);
    QCOMPARE(a.value("card").toBool(), true);
    // The name, label and state as data: no padding, a fixed word (the card was given an SO
    // PIN and no user PIN, as a personalization that stopped half-way leaves it).
    QCOMPARE(a.value("cardLabel").toString(), QString("Team card"));
    QCOMPARE(a.value("cardState").toString(), QString("incomplete"));
    QCOMPARE(a.value("serialNumber").toString(), QString("NKCLI00000000001"));
    QCOMPARE(a.value("totalFreeMemory").toString(), QString("65536 Bytes"));
    QCOMPARE(a.value("biometrics").toString(), QString("No"));
    const QJsonObject b = array.at(1).toObject();
    QCOMPARE(b.value("index").toInt(), 2);
    QCOMPARE(b.value("card").toBool(), false);
    // For an empty reader the data stays empty and the state is a fixed word. The sentence "No
    // card is inserted" stands under "display" only.
    QCOMPARE(b.value("cardName").toString(), QString());
    QCOMPARE(b.value("cardState").toString(), QString("empty"));

    // The values as data beside the table's texts, which have a key of their own.
    QCOMPARE(a.value("name").toString(), QString("Nordkey Lab Card"));
    QCOMPARE(a.value("label").toString(), QString("Team card"));
    QCOMPARE(a.value("serial").toString(), QString("NKCLI00000000001"));
    // Whole objects are compared here and below, so a key too many fails as well as a wrong value.
    QCOMPARE(a.value("memory").toObject(), (QJsonObject{{"total", 81920}, {"free", 65536}}));
    QCOMPARE(a.value("state").toObject(), (QJsonObject{{"recognized", true},
                                                       {"personalized", true},
                                                       {"biometrics", false},
                                                       {"userPinLocked", false},
                                                       {"soPinLocked", false}}));
    const QJsonObject shown = a.value("display").toObject();
    // Eight texts: the table's ten fields without position and reader. Three of them (card name,
    // label, state) differ in form from the keys of the same name outside and are checked one by
    // one; the loop compares the other five with those keys.
    QCOMPARE(shown.keys().size(), 8);
    for (const QString& key : shown.keys())
        if (key != "cardName" && key != "cardLabel" && key != "cardState")
            QCOMPARE(shown.value(key), a.value(key));
    QCOMPARE(shown.value("cardLabel").toString(), label);
    QCOMPARE(shown.value("cardState").toString(), QString("Personalized"));
    QCOMPARE(shown.value("totalMemory").toString(), QString("81920 Bytes"));
    // With no card nothing is known but that none was recognized, so the state has this one key
    // and the keys for memory and serial are absent, not zero or empty.
    QCOMPARE(b.value("state").toObject(), (QJsonObject{{"recognized", false}}));
    QVERIFY(!b.contains("memory") && !b.contains("serial"));
    QCOMPARE(b.value("display").toObject().value("cardName").toString(),
             QString("No card is inserted"));

    // Figures and flags as the card reports them, not as a sample card has them.
    QVERIFY(!lab()
                 .insert(kReaderB,
                         {"--biometrics", "--total-memory", "3000000000", "--free-memory", "1024"})
                 .isEmpty());
    // kReaderB is at position 2, so at(1). Its total of 3000000000 is above 2147483647, the most a
    // signed 32-bit number holds: a tool that kept the figure in an int would print a negative
    // one. The expected value is written as a double for the same reason.
    const QJsonObject other =
        QJsonDocument::fromJson(cli({"readers", "--json"}).out.toUtf8()).array().at(1).toObject();
    QCOMPARE(other.value("memory").toObject(),
             (QJsonObject{{"total", 3000000000.0}, {"free", 1024}}));
    QCOMPARE(other.value("state").toObject(), (QJsonObject{{"recognized", true},
                                                           {"personalized", false},
                                                           {"biometrics", true},
                                                           {"userPinLocked", false},
                                                           {"soPinLocked", false}}));
    QCOMPARE(other.value("display").toObject().value("cardState").toString(),
             QString("Card is not personalized"));
}

void TestCli::profiles()
{
    // Together with Stored.ppf from init() this shows the order of the list: letters compare
    // without regard to case. By bytes "Stored" and "Zeta" would come before "office", as capitals
    // have lower codes.
    useProfile("office.ppf", profileRecord(2, 1));
    useProfile("Zeta.ppf", profileRecord(1, 1));
    passwdDB store;
    // The default is marked with "* " in the plain list, where the others have two blanks, and
    // with "default": true in the JSON. It is first here by its name, not because it is the
    // default.
    store.setDefProfile("office.ppf");

    const Run plain = cli({"profiles"});
    QCOMPARE(plain.status, 0);
    QCOMPARE(plain.out, QString("* office.ppf\n  Stored.ppf\n  Zeta.ppf\n"));

    const Run json = cli({"profiles", "--json"});
    QCOMPARE(json.status, 0);
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // The count is exact because init() emptied the folder: Stored.ppf and the two made above.
    QCOMPARE(array.size(), 3);
    QCOMPARE(array.at(0).toObject().value("name").toString(), QString("office.ppf"));
    QCOMPARE(array.at(0).toObject().value("default").toBool(), true);
    QCOMPARE(array.at(1).toObject().value("default").toBool(), false);
}

void TestCli::formatBlank_data()
{
    QTest::addColumn<int>("useUserPin");
    QTest::addColumn<int>("useUnPin");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("userPin");  // empty: the one in the PIN file
    QTest::addColumn<QByteArray>("soPin");    // empty: the one in the PIN file

    // In the three rows with a mode 2, the generated PINs cannot be known beforehand. Their
    // columns are empty, and formatBlank() fills them from the PIN file.
    QTest::newRow("stored") << 1 << 1 << QByteArray() << kStoredUser << kStoredAdmin;
    QTest::newRow("random") << 2 << 2 << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("random user") << 2 << 1 << QByteArray() << QByteArray() << kStoredAdmin;
    // Mode 0 reads the PIN from the input twice, the second time to confirm it. The row after this
    // gives a pair that differs and then a matching pair, four lines in all.
    QTest::newRow("typed") << 0 << 1 << kTypedUser + "\n" + kTypedUser + "\n"
                           << kTypedUser << kStoredAdmin;
    // The first pair differs: asked again, as the dialog stays open.
    QTest::newRow("typed again") << 0 << 1
                                 << "Typed123\nTyped124\n" + kTypedUser + "\n" + kTypedUser + "\n"
                                 << kTypedUser << kStoredAdmin;
}

void TestCli::formatBlank()
{
    QFETCH(int, useUserPin);
    QFETCH(int, useUnPin);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, userPin);
    QFETCH(QByteArray, soPin);
    useProfile("Row.ppf", profileRecord(useUserPin, useUnPin));
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab().insert(kReaderA).isEmpty());
    // Nested: the missing parents are made too, closed to others like the folder.
    const QString parent = mWork.path() + "/pins-" + QTest::currentDataTag();
    // Two levels, both removed first: the tool has to make them itself, or the 0700 checked below
    // would be the mode of a folder from an earlier run.
    const QString pins = parent + "/nested";
    QDir(parent).removeRecursively();

    QStringList arguments{"format", "--reader", kReaderA, "--profile", "Row.ppf"};
    // One generated PIN is enough to need a PIN folder; the rows without one run without --pins.
    const bool random = useUserPin == 2 || useUnPin == 2;
    if (random)
        arguments << "--pins" << pins;
    const Run run = cli(arguments, input);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, kDone + "\n");
    QCOMPARE(lab().label(kReaderA), QString("CLI card"));

    if (random) {
        // The file is named after the card's serial number, which the lab chose, as the card was
        // put in without --serial.
        const QString file = pins + "/" + serialOf(kReaderA) + ".pin";
        QCOMPARE(modeOf(parent), 0700);
        QCOMPARE(modeOf(pins), 0700);
        QCOMPARE(modeOf(file), 0600);
        QFile pinFile(file);
        QVERIFY(pinFile.open(QIODevice::ReadOnly));
        // "User PIN: " has 10 characters and "Admin PIN: " 11, hence the two offsets. What is
        // found replaces the column's value, so the verify below tests that the file holds the
        // PINs the card really got.
        for (const QByteArray& line : pinFile.readAll().split('\n')) {
            if (line.startsWith("User PIN: "))
                userPin = line.mid(10);
            else if (line.startsWith("Admin PIN: "))
                soPin = line.mid(11);
        }
        // Generated PINs are never shown.
        QVERIFY(!userPin.isEmpty() && !run.out.contains(userPin) && !run.err.contains(userPin));
    }
    // The lab is asked after the run, so both PINs are known to be on the card and not just
    // reported as set.
    QVERIFY(verifies(kReaderA, "user", userPin));
    QVERIFY(verifies(kReaderA, "so", soPin));
    mSecrets << userPin << soPin;
}

void TestCli::formatPersonalized_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("askpass");  // empty: the prompt is cancelled
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("wiped");

    // The columns after the name: options, standard input, the answer of the PIN prompt, exit
    // status, message, and whether the card was wiped and personalized. The SO PIN goes through
    // the prompt program and the wipe question through standard input, which is why the two are
    // set apart.
    QTest::newRow("right") << QStringList{"--yes"} << QByteArray() << kSoPin << 0 << kDone << true;
    QTest::newRow("asked") << QStringList{} << QByteArray("y\n") << kSoPin << 0 << kDone << true;
    QTest::newRow("wrong") << QStringList{"--yes"} << QByteArray() << QByteArray("Bad5678") << 1
                           << "Verification failure. Number of retries : 2" << false;
    QTest::newRow("cancelled") << QStringList{"--yes"} << QByteArray() << QByteArray() << 1
                               << "Format canceled" << false;
    // The empty message stands for no text to look for. The SO PIN is at hand in this row, so the
    // "n" alone keeps the card from being wiped.
    QTest::newRow("declined") << QStringList{} << QByteArray("n\n") << kSoPin << 1 << QString()
                              << false;
}

void TestCli::formatPersonalized()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, askpass);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, wiped);
    QVERIFY(lab().plug(kReaderA));
    // The card gets no user PIN and the label OLD. After the run, the label and a verify of
    // kStoredUser therefore tell an untouched card from one that was personalized again.
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--label", "OLD"})
                 .isEmpty());
    if (askpass.isEmpty())
        lab().askpassCancel();
    else
        lab().askpassAnswer(askpass);

    const Run run = cli(
        QStringList{"format", "--reader", kReaderA, "--profile", "Stored.ppf"} + options, input);
    QCOMPARE(run.status, status);
    // A result goes to standard output and a failure to standard error. The other checks rely on
    // this split: on success the output is the message alone, on failure it is empty.
    if (status == 0) {
        QCOMPARE(run.out, message + "\n");
    } else {
        QCOMPARE(run.out, QString());
        QVERIFY2(message.isEmpty() || run.err.contains(message + "\n"), qPrintable(run.err));
    }
    QCOMPARE(lab().label(kReaderA), wiped ? QString("CLI card") : QString("OLD"));
    // verifies() has to be true exactly in the rows that wiped: a card left alone has no user PIN
    // to match.
    QCOMPARE(verifies(kReaderA, "user", kStoredUser), wiped);
    mSecrets << kSoPin;
}

void TestCli::challengeResponse_data()
{
    QTest::addColumn<QString>("answer");  // "right", "wrong", or "none" (end of input)
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("right") << "right" << 0 << kDone;
    QTest::newRow("wrong") << "wrong" << 1 << "Verification failure. Number of retries : 2";
    // No line is written and the input is closed, so the read of the response meets the end of
    // input. This has a message of its own, unlike a wrong response.
    QTest::newRow("none") << "none" << 1 << "Unknown error occurred";
}

void TestCli::challengeResponse()
{
    // A key card: the challenge is printed, the response read from the terminal.
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--admin-key",
                                    "0123456789ABCDEFFEDCBA9876543210", "--label", "OLD"})
                 .isEmpty());
    // The response depends on a challenge that is printed during the run, so it cannot be given to
    // cli() as input beforehand.
    QProcess process;
    process.start(QStringLiteral(NK_CLI_BINARY),
                  {"format", "--reader", kReaderA, "--profile", "Stored.ppf", "--yes"});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    const QByteArray marker = "Challenge data: ";
    // "Response data: " is the last thing printed before the tool waits, so the challenge is
    // complete in err by then. Each try adds what has arrived to the text read before.
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("Response data: "),
                             15000);
    // The position just behind the marker. The challenge follows as 16 hexadecimal digits, which
    // are 8 bytes.
    const int at = err.indexOf(marker) + marker.size();
    const QByteArray challenge = QByteArray::fromHex(err.mid(at, 16));
    QCOMPARE(challenge.size(), 8);
    QVERIFY(err.contains("Enter response data for card labeled : OLD"));
    // The lab works out the right response from the card's admin key. The wrong one has the same
    // length, so it is refused by the card and not for its form.
    QByteArray response = lab().response(kReaderA, challenge).toHex();
    if (answer == "wrong")
        response = "0000000000000000";
    if (answer != "none")
        process.write(response + "\n");
    // Closed in all rows. In the "none" row this is the whole answer.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), status);
    err += process.readAllStandardError();
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (status == 0)
        QCOMPARE(out, message + "\n");
    else
        QVERIFY2(QString::fromLocal8Bit(err).contains(message + "\n"), err.constData());
    QCOMPARE(lab().label(kReaderA), status == 0 ? QString("CLI card") : QString("OLD"));
    mSecrets << response;
}

void TestCli::stationWipe()
{
    // With --wipe a personalized card is wiped with the admin's rights, then personalized.
    QVERIFY(lab().plug(kReaderA));
    // Set before the station starts, because the prompt comes as soon as the card has been
    // recognized, with no moment in between for the test to act.
    lab().askpassAnswer(kSoPin);
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--wipe", "--count", "1"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    // Put in only after the station has said that it waits. A card that was in the reader before
    // would be left alone.
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--label", "OLD"})
                 .isEmpty());
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    out += station.readAllStandardOutput();
    QVERIFY2(out.contains("personalized: " + kDone.toLatin1()), out.constData());
    QCOMPARE(lab().label(kReaderA), QString("CLI card"));
    // The card came with kSoPin, so a match with kStoredAdmin shows that it was initialized again.
    // The single prompt counted below is the one for the wipe; the new PINs come from the profile.
    QVERIFY(verifies(kReaderA, "so", kStoredAdmin));
    QCOMPARE(lab().askpassPrompts().size(), 1);
}

void TestCli::stationInterrupted_data()
{
    QTest::addColumn<QString>("command");  // "station" or "format"
    QTest::addColumn<QList<int>>("sent");

    // Each of the three signals once, then two in a row, alike and mixed, and the same for a
    // single format: the rule about finishing the card is not the station's alone.
    QTest::newRow("station SIGINT") << "station" << QList<int>{SIGINT};
    QTest::newRow("station SIGTERM") << "station" << QList<int>{SIGTERM};
    QTest::newRow("station SIGHUP") << "station" << QList<int>{SIGHUP};
    QTest::newRow("station SIGINT twice") << "station" << QList<int>{SIGINT, SIGINT};
    QTest::newRow("station SIGHUP, SIGTERM") << "station" << QList<int>{SIGHUP, SIGTERM};
    QTest::newRow("format SIGTERM") << "format" << QList<int>{SIGTERM};
    QTest::newRow("format SIGINT twice") << "format" << QList<int>{SIGINT, SIGINT};
}

void TestCli::stationInterrupted()
{
    // Signals while a card is being personalized: that card is finished, recorded, then
    // the run ends with the status it would have had.
    QFETCH(QString, command);
    QFETCH(QList<int>, sent);
    const bool station = command == "station";
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/interrupted.jsonl";
    QFile::remove(manifest);
    // Taken before the process starts, so that the comparison at the end sees the lines of this
    // run only.
    const int audited = jsonLines(auditLog()).size();
    QProcess process;
    if (station) {
        // No --count is given, so the station would wait for further cards for ever: that it ends
        // shows that the signal was taken.
        process.start(QStringLiteral(NK_CLI_BINARY),
                      {"station", "--profile", "Stored.ppf", "--manifest", manifest});
        QVERIFY(process.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += process.readAllStandardOutput()).contains("waiting for cards"), 10000);
        QVERIFY(!lab().insert(kReaderA).isEmpty());
        QVERIFY(lab().latency(kReaderA, 100));
    } else {
        QVERIFY(!lab().insert(kReaderA).isEmpty());
        // 100 ms for each card call stretch the personalization, so that the signals arrive while
        // it is still going on. For format this is set before the start, as the card is in the
        // reader already.
        QVERIFY(lab().latency(kReaderA, 100));
        process.start(QStringLiteral(NK_CLI_BINARY),
                      {"format", "--reader", kReaderA, "--profile", "Stored.ppf"});
        QVERIFY(process.waitForStarted());
    }
    // Its policy is written: the card is being changed.
    QTRY_VERIFY_WITH_TIMEOUT(lab().card(kReaderA)->hasBlock, 15000);
    // Each signal is sent once the tool has answered the one before: two signals that reach
    // a process not yet scheduled are one pending signal to the kernel.
    QByteArray errBytes;
    // Both texts contain "Signal received", so after signal number i the count has to be above i:
    // at least 1 after the first. The last signal is not waited for here, as the process may end
    // at any time after it; its text is checked below.
    for (int i = 0; i < sent.size(); ++i) {
        QVERIFY(::kill(pid_t(process.processId()), sent.at(i)) == 0);
        if (i + 1 < sent.size()) {
            QTRY_VERIFY_WITH_TIMEOUT(
                (errBytes += process.readAllStandardError()).count("Signal received") > i, 10000);
        }
    }
    QVERIFY(process.waitForFinished(30000));
    // A signal taken by its default action would show as a crash exit. Here the process ends by
    // itself, with the status 0 of a run whose card went well.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(errBytes + process.readAllStandardError());
    // The first signal gives one text and each further one the other: with one signal sent, the
    // second text comes 0 times, with two it comes once.
    QCOMPARE(err.count("Signal received: stopping after this card."), 1);
    QCOMPARE(err.count("Signal received again: the card is finished first, then this ends."),
             sent.size() - 1);

    // The signals came after the policy was written but before the PINs were checked. Both PINs
    // verify, so the steps that were still open have been done.
    QVERIFY(verifies(kReaderA, "user", kStoredUser));
    QVERIFY(verifies(kReaderA, "so", kStoredAdmin));
    const QList<QJsonObject> audit = jsonLines(auditLog());
    QCOMPARE(auditSince(audit, audited), QStringList({"format started", "format personalized"}));
    QCOMPARE(audit.last().value("serial").toString(), serialOf(kReaderA));
    if (station) {
        const QList<QJsonObject> lines = jsonLines(manifest);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    } else {
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), kDone + "\n");
    }
}

void TestCli::readerBusy()
{
    // While a station works on the card (its admin is typing the SO PIN), the command line
    // leaves the card alone: exit 1, "reader busy", and nothing of its own done.
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/busy.jsonl";
    QFile::remove(manifest);
    // Keeps the PIN prompt open until askpassAnswer() further down. The station stays in the
    // middle of its card for as long as the test needs, without any guess at times.
    lab().askpassHold();
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--profile", "Stored.ppf", "--wipe",
                                                  "--manifest", manifest, "--count", "1"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--label", "OLD"})
                 .isEmpty());
    // The open prompt is the sign that the station has the card. Only then are the other commands
    // started.
    QTRY_COMPARE_WITH_TIMEOUT(lab().askpassPrompts().size(), 1, 15000);
    // Counted with the prompt already open, and "format started" is still expected after this
    // point: that line is written before the first change to the card, which comes after the SO
    // PIN.
    const int audited = jsonLines(auditLog()).size();

    // The three subcommands that change a card. Two get --yes, so they are not held up by a
    // question, and label has none to ask.
    const QList<QStringList> others{
        {"format", "--reader", kReaderA, "--profile", "Stored.ppf", "--yes"},
        {"wipe", "--reader", kReaderA, "--yes"},
        {"label", "--reader", kReaderA, "--label", "Other"}};
    for (const QStringList& arguments : others) {
        const Run run = cli(arguments);
        QVERIFY2(run.err.contains("reader busy"), qPrintable(arguments.join(' ') + ": " + run.err));
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QString());
    }
    QCOMPARE(lab().askpassPrompts().size(), 1);  // none of them asked for a PIN
    QCOMPARE(lab().label(kReaderA), QString("OLD"));

    // Lets the held prompt go on. The station then finishes its card as if nothing had come in
    // between.
    lab().askpassAnswer(kSoPin);
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    QVERIFY(verifies(kReaderA, "user", kStoredUser));
    QCOMPARE(lab().label(kReaderA), QString("CLI card"));
    // The station's lines alone.
    QCOMPARE(auditSince(jsonLines(auditLog()), audited),
             QStringList({"format started", "format personalized"}));
    mSecrets << kSoPin;
}

void TestCli::stationWaitsForFormat()
{
    // A card a format is working on (asking for its PINs) is taken by the station only after
    // the format is done, and then seen as the personalized card it is.
    useProfile("Typed.ppf", profileRecord(0, 1));
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/waits.jsonl";
    QFile::remove(manifest);
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--manifest", manifest, "--count", "1"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    // Held while the card goes in and the format starts on it, so that the format is first;
    // an idle station holds no lock of the lab.
    const pid_t stationPid = pid_t(station.processId());
    // A stopped process cannot notice the new card, so the format is sure to get it first. Without
    // this the two would race for it.
    QVERIFY(::kill(stationPid, SIGSTOP) == 0);
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKFORMAT00000001"}).isEmpty());
    QProcess format;
    format.start(QStringLiteral(NK_CLI_BINARY),
                 {"format", "--reader", kReaderA, "--profile", "Typed.ppf"});
    QVERIFY(format.waitForStarted());
    QByteArray err;
    // The prompt shows that the format has the card. Letting the station go on any earlier would
    // bring the race back.
    QTRY_VERIFY2_WITH_TIMEOUT((err += format.readAllStandardError()).contains("User PIN: "),
                              err.constData(), 15000);
    QVERIFY(::kill(stationPid, SIGCONT) == 0);
    QTest::qWait(1500);  // time for the station to take the card, if it would
    // Nothing may have happened after the wait: no line from the station, and no policy on the
    // card, as the format has no PIN yet.
    QVERIFY(jsonLines(manifest).isEmpty());
    QVERIFY(!lab().card(kReaderA)->hasBlock);

    // The PIN and its confirmation. The format finishes with them and gives the card up, and the
    // station takes it then.
    format.write(kTypedUser + "\n" + kTypedUser + "\n");
    format.closeWriteChannel();
    QVERIFY(format.waitForFinished(30000));
    QCOMPARE(format.exitCode(), 0);
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("serial").toString(), QString("NKFORMAT00000001"));
    // The station looked at the card after the format was done: a look from before would have
    // found it blank. A skipped card counts for --count 1, and it is no failure, so the station
    // ends with 0.
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("skipped"));
    QCOMPARE(lines.at(0).value("message").toString(), QString("already personalized"));
    // The typed PIN is still on the card. Had the station issued it again, Stored.ppf would have
    // put kStoredUser there.
    QVERIFY(verifies(kReaderA, "user", kTypedUser));
    mSecrets << kTypedUser;
}

void TestCli::adminCardAsked_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("asked");
    const QString english = "If you choose to personalize this Admin Card";
    // No input counts as a no, so an unattended run with --yes stops here with status 1.
    QTest::newRow("no answer") << QByteArray() << 1 << QString() << english;
    QTest::newRow("yes") << QByteArray("y\n") << 0 << QString() << english;
    // German asks [j/N] and takes its own Yes as well as the English one.
    QTest::newRow("German ja") << QByteArray("ja\n") << 0 << "de"
                               << " [j/N] ";
    QTest::newRow("German y") << QByteArray("y\n") << 0 << "de"
                              << " [j/N] ";
    QTest::newRow("German no") << QByteArray("n\n") << 1 << "de"
                               << " [j/N] ";
}

void TestCli::adminCardAsked()
{
    // --yes answers the wipe question only: an admin card's warning is always asked.
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, language);
    QFETCH(QString, asked);
    QVERIFY(lab().setAdminLibInstalled(true));
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab().insert(kReaderA, {"--admin-card"}).isEmpty());
    const Run run =
        cli({"format", "--reader", kReaderA, "--profile", "Stored.ppf", "--yes"}, input, language);
    // The question is looked for in the rows that go on as well as in those that stop: a run that
    // personalized the card without asking would fail too.
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(asked), qPrintable(run.err));
    QCOMPARE(lab().card(kReaderA)->personalized, status == 0);
}

void TestCli::wipeAndLabel()
{
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--user-pin", "Q7w8e9r0", "--label", "OLD"})
                 .isEmpty());
    // Changing the label logs in as the user, so the prompt is answered with the user PIN, not the
    // SO PIN.
    lab().askpassAnswer("Q7w8e9r0");
    Run run = cli({"label", "--reader", kReaderA, "--label", "Renamed"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("The card's label is now Renamed.\n"));
    QCOMPARE(lab().label(kReaderA), QString("Renamed"));

    // A PIN the card does not have: the log-in fails, the label from the change before stays, and
    // nothing is printed as a result.
    lab().askpassAnswer("Z1x2c3v4");
    run = cli({"label", "--reader", kReaderA, "--label", "Again"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("Verification failure"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(lab().label(kReaderA), QString("Renamed"));

    // Without --yes the wipe asks on standard input. "no" ends it with status 1, and it is
    // recorded as cancelled, not as failed.
    run = cli({"wipe", "--reader", kReaderA}, "no\n");
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QVERIFY(lab().card(kReaderA)->personalized);
    run = cli({"wipe", "--reader", kReaderA, "--yes"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("The card was wiped: it is not personalized now.\n"));
    QVERIFY(!lab().card(kReaderA)->personalized);
    mSecrets << "Q7w8e9r0"
             << "Z1x2c3v4" << kSoPin;

    const QList<QJsonObject> audit = jsonLines(auditLog());
    // A start line before each first change to a card; none when nothing was changed.
    const QStringList wanted{"label started",  "label done",   "label failed",
                             "wipe cancelled", "wipe started", "wipe done"};
    QVERIFY(audit.size() >= wanted.size());
    QStringList seen;
    // The log holds lines of earlier tests too, so the last six are taken. They match the four
    // runs above: the first label change gives "started" and "done", the refused log-in just
    // "failed", the declined wipe "cancelled", and the confirmed one "started" and "done".
    for (int i = audit.size() - wanted.size(); i < audit.size(); ++i)
        seen << audit.at(i).value("operation").toString() + " " +
                    audit.at(i).value("outcome").toString();
    QCOMPARE(seen, wanted);
    const QJsonObject last = audit.last();
    QCOMPARE(last.value("reader").toString(), kReaderA);
    QCOMPARE(last.value("serial").toString(), serialOf(kReaderA));
    QVERIFY(!last.value("user").toString().isEmpty());
    QVERIFY(!last.value("host").toString().isEmpty());
    // The log names people, hosts and cards, so it is open to its owner only.
    QCOMPARE(modeOf(auditLog()), 0600);
}

void TestCli::wipeUnreadableState_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::newRow("no answer") << QByteArray() << 1;
    QTest::newRow("declined") << QByteArray("n\n") << 1;
    QTest::newRow("confirmed") << QByteArray("y\n") << 0;
}

void TestCli::wipeUnreadableState()
{
    // A card that cannot say whether it is personalized counts as personalized: asked, and
    // without a Yes never erased.
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--user-pin", "Q7w8e9r0", "--label", "KEEP"})
                 .isEmpty());
    // The token information is where the personalized state is read from. With this call failing,
    // the tool has to decide without it.
    QVERIFY(lab().fail(kReaderA, "C_GetTokenInfo"));
    const Run run = cli({"wipe", "--reader", kReaderA}, input);
    QCOMPARE(run.status, status);
    // Expected in all three rows, so the wipe cannot pass without the question even when it is
    // then confirmed. --yes is not given, as it would answer it.
    QVERIFY2(run.err.contains("Are you sure that you want to wipe the card?"), qPrintable(run.err));
    QCOMPARE(lab().card(kReaderA)->personalized, status != 0);
}

void TestCli::labelLoginFailureSaid_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<unsigned long>("loginRv");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("moduleSaid");
    // The module's PIN prompt cannot be started: the module says why, the tool what failed.
    QTest::newRow("prompt missing")
        << "/nonexistent/korsim-askpass" << 0ul
        << "The user's log-in failed (0x6): the label was not changed."
        << "libKORP11.so: the PIN prompt /nonexistent/korsim-askpass (named by KORSIM_ASKPASS) "
           "could not be started: No such file or directory";
    QTest::newRow("log-in refused")
        << QString() << 0x30ul << "The user's log-in failed (0x30): the label was not changed."
        << QString();
}

void TestCli::labelLoginFailureSaid()
{
    // A log-in that fails with no text of its own never ends the label change in silence.
    QFETCH(QString, prompt);
    QFETCH(unsigned long, loginRv);
    QFETCH(QString, said);
    QFETCH(QString, moduleSaid);
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--user-pin", "Q7w8e9r0", "--label", "OLD"})
                 .isEmpty());
    lab().askpassAnswer("Q7w8e9r0");
    if (loginRv)
        QVERIFY(lab().fail(kReaderA, "C_Login", loginRv));
    // The variable belongs to the whole test process and is inherited by the tool. It is put back
    // right after the run and before the first comparison, because a failing comparison leaves the
    // function.
    const QByteArray steered = qgetenv("KORSIM_ASKPASS");
    if (!prompt.isEmpty())
        qputenv("KORSIM_ASKPASS", prompt.toLocal8Bit());
    const Run run = cli({"label", "--reader", kReaderA, "--label", "Renamed"});
    qputenv("KORSIM_ASKPASS", steered);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // With an empty moduleSaid this holds for any output, so the second row checks nothing here.
    QVERIFY2(run.err.contains(moduleSaid), qPrintable(run.err));
    QCOMPARE(lab().label(kReaderA), QString("OLD"));
    const QJsonObject last = jsonLines(auditLog()).last();
    QCOMPARE(last.value("operation").toString(), QString("label"));
    QCOMPARE(last.value("outcome").toString(), QString("failed"));
    // The record has the same sentence as the screen. No start line is asked for, because nothing
    // on the card was going to change before the log-in.
    QCOMPARE(last.value("message").toString(), said);
}

void TestCli::labelAsGiven()
{
    // 32 characters of Latin-1 fill the card's field exactly, each as one byte.
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--user-pin", "Q7w8e9r0", "--label", "OLD"})
                 .isEmpty());
    lab().askpassAnswer("Q7w8e9r0");
    [[maybe_unused]] const CUtf8Arguments utf8;
    const QString label = QString::fromUtf8("Müller Straße 12, Büro Nordflügel");
    // Guards the literal: 33 characters, one more than the field. The first 32 need 36 bytes in
    // UTF-8, as one ß and three ü take two bytes each, so a tool that counted UTF-8 bytes would
    // refuse or cut a label that fits.
    QCOMPARE(label.size(), 33);
    const QString fits = label.left(32);
    const Run run = cli({"label", "--reader", kReaderA, "--label", fits}, QByteArray(), "en");
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, "The card's label is now " + fits + ".\n");
    // Compared as raw bytes, so a label stored in UTF-8 would be found out even if it looked right
    // when shown.
    QCOMPARE(QByteArray::fromStdString(lab().card(kReaderA)->label), fits.toLatin1());
    mSecrets << "Q7w8e9r0";
}

void TestCli::messagesWhenShown()
{
    // A wrong SO PIN while wiping: the result code is shown at once, the retries report two
    // slow card calls later, as the window's two message boxes come.
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--label", "OLD"})
                 .isEmpty());
    // The deletion is made to fail so that its result code is shown, and the wrong PIN then gives
    // the second message.
    QVERIFY(lab().fail(kReaderA, "C_DeleteMF"));
    lab().askpassAnswer("Bad5678");
    // 300 ms for each card call leave over half a second between the two messages. The checks
    // after the first message need that gap to find the process still running.
    QVERIFY(lab().latency(kReaderA, 300));
    QProcess process;
    process.start(QStringLiteral(NK_CLI_BINARY), {"wipe", "--reader", kReaderA, "--yes"});
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += process.readAllStandardError()).contains("A0\n"),
                              err.constData(), 30000);
    // Reading the two texts at different moments is the point: a tool that gathered its messages
    // and printed them at the end would have both in err here.
    QVERIFY2(!err.contains("Verification failure"), err.constData());
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    err += process.readAllStandardError();
    // The order at the end, with each message on a line of its own behind the program's name.
    QVERIFY2(err.endsWith("nordkey-format: A0\nnordkey-format: Verification failure. Number of "
                          "retries : 2\n"),
             err.constData());
    QVERIFY(lab().card(kReaderA)->personalized);
}

void TestCli::typedPinsFirst_data()
{
    QTest::addColumn<bool>("personalized");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");  // how the error output ends

    const QByteArray pins = kTypedUser + "\n" + kTypedUser + "\n";
    // Input that ends before a PIN, with no terminal to type one at: said so.
    const QString noTerminal = "no terminal to ask the user PIN: use --pin-file\n";
    // No PIN given: the card is left as it was, the SO PIN never asked for.
    QTest::newRow("end of input") << true << QStringList{"--yes"} << QByteArray() << 1
                                  << noTerminal;
    // Two empty lines end in the same message as no input at all: an empty line is not taken as a
    // PIN.
    QTest::newRow("empty PIN") << true << QStringList{"--yes"} << QByteArray("\n\n") << 1
                               << noTerminal;
    // The first PIN is there, but its confirmation is not. This is refused as a PIN that is not
    // valid, not as a lack of a terminal.
    QTest::newRow("second missing") << true << QStringList{"--yes"} << kTypedUser + "\n"
                                    << 1 << "PIN is not valid\n";
    QTest::newRow("blank card, empty PIN")
        << false << QStringList{} << QByteArray("\n\n") << 1 << noTerminal;
    // The PINs first, then the question, then the wipe.
    QTest::newRow("typed, then asked") << true << QStringList{} << pins + "y\n" << 0 << QString();
    QTest::newRow("typed, --yes") << true << QStringList{"--yes"} << pins << 0 << QString();
}

void TestCli::typedPinsFirst()
{
    QFETCH(bool, personalized);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, said);
    useProfile("Typed.ppf", profileRecord(0, 1));
    QVERIFY(lab().plug(kReaderA));
    QStringList card{"--label", "OLD"};
    if (personalized)
        card << "--personalized"
             << "--so-pin" << QString::fromLatin1(kSoPin);
    QVERIFY(!lab().insert(kReaderA, card).isEmpty());
    // The policy block from before the run, compared afterwards with the label and the state.
    // Together they show that a run without a PIN has not touched the card.
    const QByteArray block = lab().block(kReaderA);
    // The right SO PIN is at hand in every row. So if askpassPrompts() is empty in the failing
    // rows, the tool did not ask; it was not just refused.
    lab().askpassAnswer(kSoPin);

    const Run run =
        cli(QStringList{"format", "--reader", kReaderA, "--profile", "Typed.ppf"} + options, input);
    QCOMPARE(run.status, status);
    if (status == 0) {
        QCOMPARE(run.out, kDone + "\n");
        QVERIFY(verifies(kReaderA, "user", kTypedUser));
        QCOMPARE(lab().askpassPrompts().size(), personalized ? 1 : 0);
        return;
    }
    // The end of the output is compared, because the prompts come before it on the same stream.
    QVERIFY2(run.err.endsWith("nordkey-format: " + said), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    const std::optional<korlab::Card> now = lab().card(kReaderA);
    QCOMPARE(now->personalized, personalized);
    QCOMPARE(lab().block(kReaderA), block);
    QCOMPARE(lab().label(kReaderA), QString("OLD"));
    QVERIFY(lab().askpassPrompts().isEmpty());
}

void TestCli::readerNotUtf8()
{
    // Readers whose names are not UTF-8: addressed by the name readers prints, and by position.
    [[maybe_unused]] const CUtf8Arguments utf8;
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so neither name can be decoded, and
    // both are shown with the same replacement character.
    const std::string odd = "CLI \xff Reader";
    const std::string twin = "CLI \xfe Reader";
    const QStringList personalized{"--personalized", "--so-pin", QString::fromLatin1(kSoPin)};
    QVERIFY(lab().plug(kReaderA));
    // A personalized card made in kReaderA, then moved into the reader named by bytes.
    auto cardInto = [&](const std::string& reader) {
        // The fixture takes names as QString, which cannot carry these bytes. So the card is made
        // in kReaderA, pulled out, and put into the other reader through the lab's store, which
        // takes std::string. The result is the card's id, or an empty string if a step failed.
        const QString id = lab().insert(kReaderA, personalized);
        std::string error;
        const bool moved =
            !id.isEmpty() && lab().remove(kReaderA) &&
            korlab::Store().update(
                [&](korlab::Lab& l) {
                    // The reader is plugged in if it is not there yet. plugReader() and
                    // insertCard() return an error text, so an empty one means that it worked.
                    if (!l.findReader(reader) && !korlab::plugReader(l, reader).empty())
                        return false;
                    return korlab::insertCard(l, reader, id.toStdString()).empty();
                },
                &error);
        return moved ? id.toStdString() : std::string();
    };
    auto stillPersonalized = [&](const std::string& id) {
        // The state is read anew at each call, as the tool's processes change it in between.
        korlab::Lab l = lab().lab();
        const korlab::Card* card = l.findCard(id);
        return card && card->personalized;
    };
    lab().askpassAnswer(kSoPin);
    const std::string first = cardInto(odd);
    QVERIFY(!first.empty());

    const Run listed = cli({"readers"}, QByteArray(), "en");
    QCOMPARE(listed.status, 0);
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);  // kReaderA, then the odd one (byte order)
    const QStringList fields = lines.at(1).split('\t');
    QCOMPARE(fields.at(0), QString("2"));
    const QString shown = fields.at(1);
    // The replacement character U+FFFD is EF BF BD in UTF-8. It stands where the byte 0xFF was.
    QCOMPARE(shown, QString::fromUtf8("CLI \xef\xbf\xbd Reader"));
    const Run json = cli({"readers", "--json"}, QByteArray(), "en");
    const QJsonObject entry = QJsonDocument::fromJson(json.out.toUtf8()).array().at(1).toObject();
    QCOMPARE(entry.value("index").toInt(), 2);
    QCOMPARE(entry.value("reader").toString(), shown);

    // The printed name is accepted although it is not the reader's real one: it fits a single
    // reader at this point.
    Run run = cli({"wipe", "--reader", shown, "--yes"}, QByteArray(), "en");
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QString("The card was wiped: it is not personalized now.\n"));
    QVERIFY(!stillPersonalized(first));

    // A second such name prints the same: only the position tells them apart.
    const std::string second = cardInto(twin);
    QVERIFY(!second.empty());
    QVERIFY(!lab().insert(kReaderA, personalized).isEmpty());
    run = cli({"wipe", "--reader", shown, "--yes"}, QByteArray(), "en");
    // Now two readers print as this name. The tool treats that as a usage error and changes
    // neither card, where taking the first match could wipe the wrong one.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("fits several readers: choose one with --reader-index"),
             qPrintable(run.err));
    QVERIFY(stillPersonalized(second));
    // Positions: kReaderA, the twin (0xFE), the odd one (0xFF).
    run = cli({"wipe", "--reader-index", "2", "--yes"}, QByteArray(), "en");
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The card at position 2 is wiped and the one at position 1 is not, so the number counts from
    // 1 in the order that readers prints.
    QVERIFY(!stillPersonalized(second));
    QVERIFY(lab().card(kReaderA)->personalized);
    mSecrets << kSoPin;
}

void TestCli::station()
{
    useProfile("Random.ppf", profileRecord(2, 1));
    for (const QString& reader : {kReaderA, kReaderB, kReaderC})
        QVERIFY(lab().plug(reader));
    // A card in a reader at the start was not put in for this run: left alone.
    QVERIFY(!lab().insert(kReaderC, {"--serial", "NKPRESENT0000001"}).isEmpty());
    const QString manifest = mWork.path() + "/station.jsonl";
    const QString pins = mWork.path() + "/station-pins";
    QFile::remove(manifest);

    QProcess station;
    // Three cards end the station: one issued, one skipped and one failed. The card present from
    // the start must not count, or the station would end one card too early.
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--profile", "Random.ppf", "--pins",
                                                  pins, "--manifest", manifest, "--count", "3"});
    QVERIFY(station.waitForStarted());
    QByteArray started;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (started += station.readAllStandardOutput()).contains("waiting for cards"),
        station.readAllStandardError().constData(), 10000);
    auto manifestLines = [&]() { return jsonLines(manifest).size(); };

    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKBLANK000000001"}).isEmpty());
    // Each line is waited for before the next card goes in, so the order of the lines in the
    // manifest is certain and can be compared as a list below.
    QTRY_COMPARE_WITH_TIMEOUT(manifestLines(), 1, 15000);
    QVERIFY(!lab()
                 .insert(kReaderB, {"--serial", "NKPERS0000000001", "--personalized", "--so-pin",
                                    QString::fromLatin1(kSoPin), "--user-pin", "Q7w8e9r0"})
                 .isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(manifestLines(), 2, 15000);
    // Slow enough to be pulled out while it is being personalized: slowed before it goes in,
    // or the station may be done with it before the latency is set.
    QVERIFY(lab().remove(kReaderC));
    QVERIFY(lab().latency(kReaderC, 150));
    QVERIFY(!lab().insert(kReaderC, {"--serial", "NKPULLED00000001"}).isEmpty());
    // Pulled out once its policy is on it, before the token is initialized.
    QTRY_VERIFY_WITH_TIMEOUT(lab().card(kReaderC) && lab().card(kReaderC)->hasBlock, 15000);
    QVERIFY(lab().remove(kReaderC));

    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 1);  // a card failed

    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 3);
    // In alphabetical order, as QJsonObject::keys() returns them. The list is complete, so a field
    // added to the manifest has to be added here.
    const QStringList keys{"card",          "message", "ms",     "outcome", "profile",
                           "profileSha256", "reader",  "serial", "time"};
    QStringList outcomes;
    for (const QJsonObject& line : lines) {
        QCOMPARE(line.keys(), keys);
        QCOMPARE(line.value("profile").toString(), QString("Random.ppf"));
        // A SHA-256 sum is 32 bytes, 64 digits in hexadecimal.
        QCOMPARE(line.value("profileSha256").toString().size(), 64);
        QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
        outcomes << line.value("serial").toString() + " " + line.value("outcome").toString();
    }
    // NKPRESENT0000001 is not in the list: the card in the reader at the start was neither issued
    // nor reported as skipped.
    QCOMPARE(outcomes, QStringList({"NKBLANK000000001 personalized", "NKPERS0000000001 skipped",
                                    "NKPULLED00000001 failed"}));
    QCOMPARE(lines.at(0).value("message").toString(), kDone);
    QCOMPARE(lines.at(0).value("reader").toString(), kReaderA);
    QCOMPARE(lines.at(1).value("message").toString(), QString("already personalized"));
    QVERIFY(!lines.at(2).value("message").toString().isEmpty());
    QCOMPARE(modeOf(manifest), 0600);
    // The user PIN was generated, so the card that was issued has its PIN file, named by its
    // serial number.
    QVERIFY(QFile::exists(pins + "/NKBLANK000000001.pin"));
    QVERIFY(lab().card(kReaderB)->personalized);  // skipped, untouched

    // The live lines and the running count.
    const QString out = QString::fromLocal8Bit(station.readAllStandardOutput());
    QVERIFY2(out.contains("[1 personalized, 1 skipped, 1 failed]"), qPrintable(out));
}

// Four readers issue at once: cards put in and pulled while the station runs, a slow
// reader among them holds up no other, and each card's PINs are the ones in its PIN file.
void TestCli::stationReaders()
{
    useProfile("Random.ppf", profileRecord(2, 2));
    const QStringList readers{"CLI Desk 1", "CLI Desk 2", "CLI Desk 3", "CLI Desk 4"};
    // A small delay on all four makes their work overlap, instead of each card being done before
    // the next one goes in.
    for (const QString& reader : readers)
        QVERIFY(lab().plug(reader) && lab().latency(reader, 30));
    const QString manifest = mWork.path() + "/readers.jsonl";
    const QString pins = mWork.path() + "/readers-pins";
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--profile", "Random.ppf", "--pins",
                                                  pins, "--manifest", manifest, "--count", "8"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    // The card's PINs from its file match the card in the reader.
    auto pinsVerify = [&](const QString& reader) {
        // The name comes from the card that is in the reader now, so this has to be called before
        // the card is removed.
        QFile pinFile(pins + "/" + serialOf(reader) + ".pin");
        if (!pinFile.open(QIODevice::ReadOnly))
            return false;
        QByteArray user, so;
        for (const QByteArray& line : pinFile.readAll().split('\n')) {
            if (line.startsWith("User PIN: "))
                user = line.mid(10);
            else if (line.startsWith("Admin PIN: "))
                so = line.mid(11);
        }
        mSecrets << user << so;
        return !user.isEmpty() && !so.isEmpty() && verifies(reader, "user", user) &&
               verifies(reader, "so", so);
    };

    // A card in each reader.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!lab()
                     .insert(readers[i], {"--serial", QString("NKDESK%1ROUND001").arg(i + 1)})
                     .isEmpty());
    // All four cards of the first round are done before any is pulled out, so the first four lines
    // of the manifest belong to round one.
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 4, 30000);
    for (const QString& reader : readers) {
        QVERIFY2(pinsVerify(reader), qPrintable(reader));
        QVERIFY(lab().remove(reader));
    }

    // The next round: the slow reader's card goes in first and finishes last; another is
    // pulled out while it is being personalized.
    QVERIFY(lab().latency(readers[3], 400));
    // Slow enough for the test to see the policy on this card and pull it out before it is
    // finished. Both delays are set with the readers empty, so they hold from the card's first
    // call.
    QVERIFY(lab().latency(readers[2], 150));
    // Reader 4, the slowest, goes first. If one card held up the others, its line would come
    // before theirs.
    for (int i : {3, 0, 1, 2})
        QVERIFY(!lab()
                     .insert(readers[i], {"--serial", QString("NKDESK%1ROUND002").arg(i + 1)})
                     .isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(lab().card(readers[2]) && lab().card(readers[2])->hasBlock, 15000);
    QVERIFY(lab().remove(readers[2]));
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 1);  // the pulled card failed

    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 8);
    QStringList first, second;
    for (int i = 0; i < 8; ++i) {
        // The digit at index 6 of the serial is the desk: NKDESK3ROUND002 has 3 there, which is
        // readers[2]. A line with another card's reader would mean that the workers had mixed up
        // their cards.
        const QString serial = lines[i].value("serial").toString();
        const QString reader = lines[i].value("reader").toString();
        // Each line names the card's own reader.
        QCOMPARE(reader, readers[serial.mid(6, 1).toInt() - 1]);
        (i < 4 ? first : second) << serial + " " + lines[i].value("outcome").toString();
    }
    // Within the round the cards may finish in any order, so the lines are sorted before they are
    // compared.
    first.sort();
    QCOMPARE(first, QStringList({"NKDESK1ROUND001 personalized", "NKDESK2ROUND001 personalized",
                                 "NKDESK3ROUND001 personalized", "NKDESK4ROUND001 personalized"}));
    // Has to come before the sort: at this point the list is still in the order of finishing, and
    // the slow card is last.
    QCOMPARE(second.last(), QString("NKDESK4ROUND002 personalized"));
    second.sort();
    QCOMPARE(second, QStringList({"NKDESK1ROUND002 personalized", "NKDESK2ROUND002 personalized",
                                  "NKDESK3ROUND002 failed", "NKDESK4ROUND002 personalized"}));
    // Reader 3 is left out, as its card was pulled out. The other three hold their cards of the
    // second round.
    for (int i : {0, 1, 3})
        QVERIFY2(pinsVerify(readers[i]), qPrintable(readers[i]));
    // The live lines number the cards 1 to 8, one each.
    out += station.readAllStandardOutput();
    // The two blanks after the number keep "#1" from matching a longer number. The failed card has
    // a number too, so there are 8 and no ninth.
    for (int n = 1; n <= 8; ++n)
        QVERIFY2(out.count(QString("#%1  ").arg(n).toLatin1()) >= 1, out.constData());
    QVERIFY2(!out.contains("#9  "), out.constData());
}

void TestCli::stationChosenReaders()
{
    // --reader keeps the station to the readers named; a card in another is left alone.
    for (const QString& reader : {kReaderA, kReaderB, kReaderC})
        QVERIFY(lab().plug(reader));
    const QString manifest = mWork.path() + "/chosen.jsonl";
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--manifest", manifest, "--reader",
                   kReaderA, "--reader", kReaderC, "--count", "2"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (out += station.readAllStandardOutput()).contains("waiting for cards"),
        station.readAllStandardError().constData(), 10000);
    // The card for the reader not named goes in first. If the station took it, it would use up one
    // of the two cards of --count and show in the manifest.
    QVERIFY(!lab().insert(kReaderB, {"--serial", "NKCHOSENB0000001"}).isEmpty());
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKCHOSENA0000001"}).isEmpty());
    QVERIFY(!lab().insert(kReaderC, {"--serial", "NKCHOSENC0000001"}).isEmpty());
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    QStringList readers;
    for (const QJsonObject& line : jsonLines(manifest))
        readers << line.value("reader").toString();
    // The two readers work at the same time, so the order of their lines is not fixed.
    readers.sort();
    QCOMPARE(readers, QStringList({kReaderA, kReaderC}));
    QVERIFY(!lab().card(kReaderB)->hasBlock);
}

void TestCli::stationTerminal()
{
    // On a terminal: a live line per card in progress, drawn again in place, and the totals
    // with the rate below them.
    for (const QString& reader : {kReaderA, kReaderB})
        QVERIFY(lab().plug(reader) && lab().latency(reader, 60));
    int master = -1;
    const QByteArray binary = NK_CLI_BINARY;
    // forkpty() gives the child a new terminal as its standard input, output and error, which
    // QProcess with its pipes does not. master is the parent's end, where everything the station
    // draws can be read.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(pid >= 0);
    if (pid == 0) {
        execl(binary.constData(), binary.constData(), "station", "--profile", "Stored.ppf",
              "--count", "2", static_cast<char*>(nullptr));
        // Reached only if execl() failed. _exit() ends the copy of the test process without
        // running its exit handlers or writing its buffers a second time.
        _exit(127);
    }
    QByteArray out;
    bool inserted = false;
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(30000)) {
        // Waits at most 100 ms at a time, so the limit of 30 seconds for the whole loop is kept
        // even if the station prints nothing.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // On Linux, read() on this end fails once the last process has closed the terminal,
            // where a pipe would give 0; both end the loop.
            if (n <= 0)
                break;  // the station ended: the terminal is closed
            out.append(buffer, int(n));
        }
        // The output is kept whole, so the marker stays in it; the flag makes the cards go in
        // once.
        if (!inserted && out.contains("waiting for cards")) {
            QVERIFY(!lab().insert(kReaderA).isEmpty());
            QVERIFY(!lab().insert(kReaderB).isEmpty());
            inserted = true;
        }
    }
    ::close(master);
    int status = -1;
    // Collects the child, which also gives its status. A child ended by a signal fails the
    // WIFEXITED check that follows.
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, out.constData());
    // The terminal turns each "\n" into "\r\n", so the patterns below have both. "\x1b[J" clears
    // from the cursor to the end of the screen, which is how the lines are drawn again in place.
    const QString text = QString::fromLocal8Bit(out);
    // Both cards in progress on the screen at once, each with its step and time so far.
    const QRegularExpression both(
        "\x1b\\[J#\\d  CLI Reader [AB]  \\S+  [a-z ]+  \\d+\\.\\d s\r\n"
        "#\\d  CLI Reader [AB]  \\S+  [a-z ]+  \\d+\\.\\d s\r\n"
        "\\d personalized, \\d skipped, \\d failed; \\d+\\.\\d cards per minute\r\n");
    // The pattern wants two card lines directly after one clearing and the totals right under
    // them, so it matches only a moment at which both cards were in progress.
    QVERIFY2(both.match(text).hasMatch(), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("personalized: ") + kDone), 2);
    QVERIFY2(text.contains(QRegularExpression("\x1b\\[J2 personalized, 0 skipped, 0 failed; "
                                              "\\d+\\.\\d cards per minute\r\n$")),
             qPrintable(text));
}

void TestCli::stationHungReader()
{
    // A card call that hangs in one reader holds up no other: the next reader issues card
    // after card meanwhile.
    for (const QString& reader : {kReaderA, kReaderB})
        QVERIFY(lab().plug(reader));
    QVERIFY(lab().latency(kReaderA, 60000));  // a minute per call
    const QString manifest = mWork.path() + "/hung.jsonl";
    QProcess station;
    // Without --count: the card that hangs would never complete the number, and the test ends the
    // station itself.
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--manifest", manifest});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    // The hanging card goes in first, so a station that took its cards one after the other would
    // never reach the second reader.
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKHUNG0000000001"}).isEmpty());
    QVERIFY(!lab().insert(kReaderB, {"--serial", "NKGOES0000000001"}).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 1, 15000);
    QVERIFY(!lab().swap(kReaderB, {"--serial", "NKGOES0000000002"}).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 2, 15000);
    // Killed outright, because a signal that asks it to stop would let the card in progress be
    // finished first, at a minute for each call.
    station.kill();
    QVERIFY(station.waitForFinished(10000));
    QStringList outcomes;
    for (const QJsonObject& line : jsonLines(manifest))
        outcomes << line.value("serial").toString() + " " + line.value("outcome").toString();
    // Both cards of kReaderB and none of kReaderA: the hanging card had no outcome yet, so it has
    // no line.
    QCOMPARE(outcomes,
             QStringList({"NKGOES0000000001 personalized", "NKGOES0000000002 personalized"}));
    QVERIFY(!lab().card(kReaderA)->personalized);
}

void TestCli::stationUnpluggedReader()
{
    // A reader unplugged in the middle of a card fails that card's line only: the card in
    // the other reader, busy at the same time, is issued, and so is the next one there.
    for (const QString& reader : {kReaderA, kReaderB})
        QVERIFY(lab().plug(reader) && lab().latency(reader, 200));
    const QString manifest = mWork.path() + "/unplugged.jsonl";
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--profile", "Stored.ppf",
                                                  "--manifest", manifest, "--count", "3"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKGONE0000000001"}).isEmpty());
    QVERIFY(!lab().insert(kReaderB, {"--serial", "NKSTAY0000000001"}).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(lab().card(kReaderA) && lab().card(kReaderA)->hasBlock, 15000);
    // No line yet, so the card in kReaderB is still being worked on when the other reader goes.
    // Without this check the test could pass with one card after the other.
    QVERIFY(jsonLines(manifest).isEmpty());
    QVERIFY(lab().unplug(kReaderA));
    // One failed and one issued, in either order. The next card goes in after both, which makes
    // its line the last.
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 2, 30000);
    QVERIFY(!lab().swap(kReaderB, {"--serial", "NKSTAY0000000002"}).isEmpty());
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 1);  // the unplugged reader's card failed
    QStringList outcomes;
    for (const QJsonObject& line : jsonLines(manifest))
        outcomes << line.value("reader").toString() + " " + line.value("serial").toString() +
                        " " + line.value("outcome").toString();
    QCOMPARE(outcomes.size(), 3);
    // Checked before the sort, which would lose the order in time.
    QCOMPARE(outcomes.last(), kReaderB + " NKSTAY0000000002 personalized");
    outcomes.sort();
    QCOMPARE(outcomes, QStringList({kReaderA + " NKGONE0000000001 failed",
                                    kReaderB + " NKSTAY0000000001 personalized",
                                    kReaderB + " NKSTAY0000000002 personalized"}));
    QVERIFY(lab().card(kReaderB)->personalized);
}

void TestCli::exitDuringCardCall()
{
    // A one-shot command ends when its work is done, though the listener's threads are in
    // a card call on another reader that lasts a minute.
    for (const QString& reader : {kReaderA, kReaderB})
        QVERIFY(lab().plug(reader));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin)})
                 .isEmpty());
    QVERIFY(lab().latency(kReaderB, 60000));
    // The first card call on B fails at once and marks the moment: the next one, the
    // card's information, then takes its minute.
    QVERIFY(lab().fail(kReaderB, "C_Control", 0, 1));
    QProcess process;
    // Without --yes, so the command stops at its question and stays alive while the other reader
    // gets its card.
    process.start(QStringLiteral(NK_CLI_BINARY), {"wipe", "--reader", kReaderA});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    // Any text on standard error will do: it is the question about the wipe.
    QTRY_VERIFY_WITH_TIMEOUT(!(err += process.readAllStandardError()).isEmpty(), 10000);
    QVERIFY(!lab().insert(kReaderB).isEmpty());
    auto faultTaken = [&] {
        QString out;
        lab().korsim({"show", kReaderB, "--json"}, &out);
        const QJsonObject reader =
            QJsonDocument::fromJson(out.toUtf8()).object().value("readers").toArray().at(0).toObject();
        // The name is checked too, since an entry that could not be read would also have an empty
        // list of faults and pass for a used one.
        return reader.value("name").toString() == kReaderB &&
               reader.value("faults").toArray().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(faultTaken(), 10000);
    QElapsedTimer clock;
    clock.start();
    // Ends the command's own work while the call on the other reader is still going on. The limit
    // of 20 seconds below is well under the minute that call takes.
    process.write("no\n");
    process.closeWriteChannel();
    // Waiting for the call would take its minute.
    QVERIFY2(process.waitForFinished(20000), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(lab().card(kReaderA)->personalized);
}

void TestCli::stationSwap()
{
    // The card just issued is pulled and the next one put in before the listener looks
    // again: the station issues the new one too.
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/swap.jsonl";
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--manifest", manifest, "--count", "2"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("waiting for cards"),
                             10000);
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKSWAPFIRST00001"}).isEmpty());
    // The first card's line shows that it is done, so the swap that follows is no interruption of
    // a card in progress.
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 1, 15000);
    // Removal and insertion in one step. The reader is never seen empty, so the station has to
    // tell the new card from the old by something other than a change from full to empty.
    QVERIFY(!lab().swap(kReaderA, {"--serial", "NKSWAPNEXT000001"}).isEmpty());
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    QStringList outcomes;
    for (const QJsonObject& line : jsonLines(manifest))
        outcomes << line.value("serial").toString() + " " + line.value("outcome").toString();
    QCOMPARE(outcomes,
             QStringList({"NKSWAPFIRST00001 personalized", "NKSWAPNEXT000001 personalized"}));
    QVERIFY(lab().card(kReaderA)->personalized);
}

void TestCli::stationIncomplete()
{
    // Initialized without a user PIN (a personalization that stopped half-way): not an
    // issued card, and said so.
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/incomplete.jsonl";
    QFile::remove(manifest);
    const Run run = stationForOneCard({"--profile", "Stored.ppf", "--manifest", manifest}, [] {
        QVERIFY(!lab()
                     .insert(kReaderA, {"--serial", "NKHALF0000000001", "--personalized",
                                        "--so-pin", QString::fromLatin1(kSoPin), "--label", "OLD"})
                     .isEmpty());
    });
    // A skipped card is no failure: the station ends with 0 although nothing was issued.
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains("skipped: incomplete: wipe and issue again"), qPrintable(run.out));
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("skipped"));
    QCOMPARE(lines.at(0).value("message").toString(), QString("incomplete: wipe and issue again"));
    // The station says that the card must be wiped but does not do it, as --wipe was not given.
    QCOMPARE(lab().label(kReaderA), QString("OLD"));
    mSecrets << kSoPin;
}

void TestCli::cardSwapped_data()
{
    QTest::addColumn<QString>("command");
    // Slow enough that the swap comes well before the operation's end on a loaded machine.
    QTest::addColumn<int>("latency");  // ms per card call
    // -1 stands for no wait of this kind: the swap then comes while the PIN prompt is open.
    QTest::addColumn<int>("delay");    // ms after the operation's first change to the swap
    QTest::addColumn<bool>("blankB");  // B is a blank card, else a personalized one
    QTest::addColumn<QString>("serialA");
    const QString serial = "NKSWAPA000000001";
    // The card's policy is written, then it goes while its token is initialized.
    QTest::newRow("format") << "format" << 150 << 300 << true << serial;
    // A card without a serial number is known by its insertion alone.
    QTest::newRow("format, no serial") << "format" << 150 << 300 << true << QString();
    // The card goes as its file structure is deleted.
    QTest::newRow("wipe --yes") << "wipe" << 500 << 0 << false << serial;
    // The card goes while its user types the PIN (the label is written after that).
    QTest::newRow("label") << "label" << 60 << -1 << false << serial;
    QTest::newRow("station") << "station" << 150 << 300 << true << serial;
}

void TestCli::cardSwapped()
{
    // Card A is pulled out during an operation and card B put in: B keeps all it had (its
    // PINs, label and state), the operation stops and says so with what A was left with,
    // A's records say the operation failed and its PIN file is void. A station issues B
    // as the next card put in, with a PIN file of its own.
    QFETCH(QString, command);
    QFETCH(int, latency);
    QFETCH(int, delay);
    QFETCH(bool, blankB);
    QFETCH(QString, serialA);
    useProfile("Random.ppf", profileRecord(2, 1));
    // Without a serial no PIN file can be named: the profile stores the PINs.
    const QString profile = serialA.isEmpty() ? "Stored.ppf" : "Random.ppf";
    const QString pins = mWork.path() + "/swap-" + QTest::currentDataTag();
    const QString manifest = pins + ".jsonl";
    QDir(pins).removeRecursively();
    QFile::remove(manifest);
    const QString serialB = "NKSWAPB000000002";
    const QString userA = "Q7w8e9r0", userB = "B7w8e9r0", soB = "Bso45678";
    QVERIFY(lab().plug(kReaderA));
    // B first, kept out of the reader, so that the swap is one removal and one insertion.
    QStringList cardB{"--serial", serialB};
    if (!blankB)
        cardB << "--personalized"
              << "--so-pin" << soB << "--user-pin" << userB << "--label"
              << "B card";
    // Puts B in once so that the lab makes it and gives its id, then takes it out. The lab keeps
    // it, and --card with the id puts the same card in again later.
    const QString idB = lab().insert(kReaderA, cardB);
    QVERIFY(!idB.isEmpty() && lab().remove(kReaderA));
    // All that the lab shows of B before the run. At the end the whole object is compared, so any
    // change to B is found, not just one of PINs or label.
    const QJsonObject shownB = shownCard(idB);
    QCOMPARE(shownB.value("personalized").toBool(), !blankB);
    QStringList cardA{"--serial", serialA};
    // wipe and label need a personalized card to work on; format and station get a blank one.
    if (command == "wipe" || command == "label")
        cardA << "--personalized"
              << "--so-pin" << QString::fromLatin1(kSoPin) << "--user-pin" << userA << "--label"
              << "A card";
    const int audited = jsonLines(auditLog()).size();

    QStringList arguments{command};
    if (command == "format")
        arguments << "--reader" << kReaderA << "--profile" << profile << "--pins" << pins;
    else if (command == "wipe")
        arguments << "--reader" << kReaderA << "--yes";
    else if (command == "label")
        arguments << "--reader" << kReaderA << "--label"
                  << "New label";
    else
        arguments << "--profile"
                  << "Random.ppf"
                  << "--pins" << pins << "--manifest" << manifest << "--count"
                  << "2";
    // Keeps the PIN prompt open, so that the swap can be made between the prompt and the log-in.
    if (command == "label")
        lab().askpassHold();
    const bool station = command == "station";
    // A station gets A only after it waits for cards, since it would leave alone a card that was
    // there before.
    if (!station)
        QVERIFY(!lab().insert(kReaderA, cardA).isEmpty());
    QVERIFY(lab().latency(kReaderA, latency));
    QProcess process;
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
    QVERIFY(process.waitForStarted());
    process.closeWriteChannel();
    QByteArray out;
    if (station) {
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += process.readAllStandardOutput()).contains("waiting for cards"), 10000);
        QVERIFY(!lab().insert(kReaderA, cardA).isEmpty());
    }
    if (delay >= 0) {
        // The last line has to be a start line for A written since this run began. It comes just
        // before the first change to the card, so the delay is counted from there.
        const auto changing = [&] {
            const QList<QJsonObject> audit = jsonLines(auditLog());
            return audit.size() > audited && audit.last().value("outcome") == "started" &&
                   audit.last().value("serial") == serialA;
        };
        QTRY_VERIFY_WITH_TIMEOUT(changing(), 20000);
        QTest::qWait(delay);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(lab().askpassPrompts().size(), 1, 20000);
    }
    // Nothing is checked in between: the operation meets a reader that was empty for a moment and
    // now has another card.
    QVERIFY(lab().remove(kReaderA));
    QVERIFY(!lab().insert(kReaderA, {"--card", idB}).isEmpty());
    // The prompt gets A's PIN with B already in the reader. The tool must not go on to write the
    // label on B.
    if (delay < 0)
        lab().askpassAnswer(userA.toLatin1());
    // The result is kept, and the process ended if need be, before anything is checked: the delay
    // is taken off and the output read first, so a hang is reported with what the tool had said.
    const bool ended = process.waitForFinished(60000);
    if (!ended)
        process.kill();
    QVERIFY(lab().latency(kReaderA, 0));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    out += process.readAllStandardOutput();
    QVERIFY2(ended, qPrintable("still running: " + err));
    QCOMPARE(process.exitCode(), 1);

    // Said, and recorded for A.
    const QString said =
        "The card was removed or replaced during the operation.\n" +
        (serialA.isEmpty() ? QString() : "It was started on the card " + serialA + ". ");
    QList<QJsonObject> aLines;
    // The lines from before the run are cut off and those of other cards left out. A station also
    // writes lines for B, so the last line of the log need not be A's.
    for (const QJsonObject& line : jsonLines(auditLog()).mid(audited))
        if (line.value("serial") == serialA)
            aLines << line;
    QVERIFY(!aLines.isEmpty());
    QCOMPARE(aLines.last().value("outcome").toString(), QString("failed"));
    QVERIFY2(aLines.last().value("message").toString().startsWith(said),
             qPrintable(aLines.last().value("message").toString()));
    if (!serialA.isEmpty() && (command == "format" || station)) {
        // The PINs in the file never took effect as a whole, so the file must not stay under the
        // name of a valid one. It keeps its mode when it is renamed.
        QVERIFY(!QFile::exists(pins + "/" + serialA + ".pin"));
        QCOMPARE(modeOf(pins + "/" + serialA + ".pin.void"), 0600);
    }
    if (!station) {
        QVERIFY2(err.contains(said), qPrintable(err));
        QCOMPARE(QString::fromLocal8Bit(out), QString());
        // B as it was.
        QCOMPARE(shownCard(idB), shownB);
        if (!blankB) {
            QVERIFY(verifies(kReaderA, "user", userB.toLatin1()));
            QVERIFY(verifies(kReaderA, "so", soB.toLatin1()));
        }
    } else {
        const QList<QJsonObject> lines = jsonLines(manifest);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).value("serial").toString(), serialA);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("failed"));
        QVERIFY(lines.at(0).value("message").toString().startsWith(said));
        // The message has two lines, but the station has one line per card, so the line break is
        // shown as a blank there. In the manifest it stays.
        QVERIFY2(out.contains(QString(said).replace('\n', ' ').toLocal8Bit()), out.constData());
        // B is the next card put in, with PINs of its own: those A's file names never reached it.
        QCOMPARE(lines.at(1).value("serial").toString(), serialB);
        QCOMPARE(lines.at(1).value("outcome").toString(), QString("personalized"));
        const auto userPinIn = [](const QString& file) {
            QFile pinFile(file);
            QByteArray pin;
            if (pinFile.open(QIODevice::ReadOnly))
                for (const QByteArray& line : pinFile.readAll().split('\n'))
                    if (line.startsWith("User PIN: "))
                        pin = line.mid(10);
            return pin;
        };
        const QByteArray pinA = userPinIn(pins + "/" + serialA + ".pin.void");
        const QByteArray pinB = userPinIn(pins + "/" + serialB + ".pin");
        // Both were generated. If they were the same, B would have been given the PINs made for A.
        QVERIFY(!pinA.isEmpty() && !pinB.isEmpty() && pinA != pinB);
        QVERIFY(verifies(kReaderA, "user", pinB));
        mSecrets << pinA << pinB;
    }
    mSecrets << userA.toLatin1() << userB.toLatin1() << soB.toLatin1();
}

void TestCli::failureSaysCardState_data()
{
    QTest::addColumn<bool>("personalized");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("left");  // empty: the card is as it was, nothing is added
    // The call that fails, and the sentence about the card's condition after it. With the policy
    // block refused after a wipe, the card is blank; on a card that was blank before, nothing has
    // changed and nothing is added.
    QTest::newRow("block refused after the wipe") << true << "C_Control:0"
                                                  << "The card was wiped and is now blank.";
    QTest::newRow("user PIN refused")
        << false << "C_InitPIN2"
        << "The card is initialized but has no user PIN: wipe it and personalize it again.";
    QTest::newRow("block refused on a blank card") << false << "C_Control:0" << QString();
}

void TestCli::failureSaysCardState()
{
    QFETCH(bool, personalized);
    QFETCH(QString, call);
    QFETCH(QString, left);
    QVERIFY(lab().plug(kReaderA));
    QStringList options{"--label", "OLD"};
    if (personalized)
        options << "--personalized"
                << "--so-pin" << QString::fromLatin1(kSoPin) << "--user-pin"
                << "Q7w8e9r0";
    QVERIFY(!lab().insert(kReaderA, options).isEmpty());
    lab().askpassAnswer(kSoPin);
    // Fails once with result 0x5. The single use keeps the fault from reaching later calls, so
    // what is said about the card follows from this one failure.
    QVERIFY(lab().fail(kReaderA, call, 0x5, 1));
    const Run run = cli({"format", "--reader", kReaderA, "--profile", "Stored.ppf", "--yes"});
    QCOMPARE(run.status, 1);
    // The failure's own text first, unchanged; then what it left on the card.
    const QString error = "An error occurred while personalizing the card\n";
    // One text with the error line, the sentence and its line end, so nothing may stand between
    // the two.
    QVERIFY2(run.err.contains(left.isEmpty() ? error : error + left + "\n"), qPrintable(run.err));
    // The error text itself has "the card" with a small letter, so a "The card " in the output
    // could only come from an added sentence.
    if (left.isEmpty())
        QVERIFY2(!run.err.contains("The card "), qPrintable(run.err));
    mSecrets << kSoPin;
}

void TestCli::pinFileVoided_data()
{
    QTest::addColumn<bool>("station");
    QTest::newRow("format") << false;
    QTest::newRow("station") << true;
}

void TestCli::pinFileVoided()
{
    // A personalization that fails after the PIN file was written: the file is kept as
    // SERIAL.pin.void, and the next run is not refused for a PIN the card never got.
    QFETCH(bool, station);
    useProfile("Random.ppf", profileRecord(2, 1));
    const QString pins = mWork.path() + "/void-" + QTest::currentDataTag();
    QDir(pins).removeRecursively();
    const QString serial = "NKVOID0000000001";
    QVERIFY(lab().plug(kReaderA));
    // One failure of the step that sets the user PIN. The PIN file has been written by then, and
    // the second run below finds the call working again.
    QVERIFY(lab().fail(kReaderA, "C_InitPIN2", 0x5, 1));
    const QStringList options{"--profile", "Random.ppf", "--pins", pins};
    Run run;
    if (station) {
        // The station gets the blank card once it waits, the format in the reader beforehand. The
        // checks after this are the same for both.
        run = stationForOneCard(options, [&] {
            QVERIFY(!lab().insert(kReaderA, {"--serial", serial}).isEmpty());
        });
    } else {
        QVERIFY(!lab().insert(kReaderA, {"--serial", serial}).isEmpty());
        run = cli(QStringList{"format", "--reader", kReaderA} + options);
    }
    QCOMPARE(run.status, 1);
    const QString file = pins + "/" + serial + ".pin";
    // The old name has to be free: the second run writes SERIAL.pin again for the same card.
    QVERIFY(!QFile::exists(file));
    QCOMPARE(modeOf(file + ".void"), 0600);
    QVERIFY2(run.err.contains("the PIN file is now " + file + ".void"), qPrintable(run.err));
    QVERIFY(lab().card(kReaderA)->personalized);  // initialized, without its user PIN

    // Again: wiped with the admin PIN the card did get, and personalized.
    lab().askpassAnswer(kStoredAdmin);
    run = cli(QStringList{"format", "--reader", kReaderA, "--yes"} + options);
    QCOMPARE(run.status, 0);
    QVERIFY(QFile::exists(file));
    QVERIFY(lab().card(kReaderA)->userPin.set);
}

void TestCli::noSecretInRecords()
{
    // Runs last among the card tests: every PIN they used against every record kept.
    QVERIFY(!mSecrets.isEmpty());
    QByteArray records;
    for (const QString& path : {auditLog(), mWork.path() + "/station.jsonl"}) {
        // The manifest is the one that station() wrote, with its three outcomes. A file that
        // cannot be opened fails the test, so a record that was not written is not taken for one
        // without PINs.
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        records += file.readAll();
    }
    // Shows that the log really has lines about cards; an empty text would contain no PIN either.
    QVERIFY(records.contains("\"operation\":\"format\""));
    // An empty secret is contained in any text. It would mean that a test failed to read a PIN, so
    // it is reported as an error of its own.
    for (const QByteArray& secret : mSecrets)
        QVERIFY2(!secret.isEmpty() && !records.contains(secret), secret.constData());
    for (const QByteArray& stored : {kStoredUser, kStoredAdmin, kTypedUser})
        QVERIFY(!records.contains(stored));
}

void TestCli::moduleMissing()
{
    // Nothing to list or wait for without the card maker's module: said, and status 1.
    const QByteArray root = qgetenv("NORDKEY_ROOT");
    const QString bare = mWork.path() + "/no-module";
    QVERIFY(QDir().mkpath(bare + "/etc/Velmora/ppf"));
    // The profile is there, so the station does not stop at it and gets as far as looking for the
    // module.
    QFile::copy(profileDir() + "/Stored.ppf", bare + "/etc/Velmora/ppf/Stored.ppf");
    qputenv("NORDKEY_ROOT", QFile::encodeName(bare));
    const Run readers = cli({"readers"});
    const Run station = cli({"station", "--profile", "Stored.ppf"});
    // Put back before the first comparison: a failing one leaves the function, and the tests that
    // follow need the lab's root.
    qputenv("NORDKEY_ROOT", root);
    // The window's line: where the module was looked for.
    const QString line = "nordkey-format: Card maker's module not found: " + bare +
                         "/usr/lib/x64-velmora/libKORP11.so\n";
    QCOMPARE(readers.status, 1);
    // The whole output is compared, so there may be no second message about readers or a hint at
    // the help behind this line.
    QCOMPARE(readers.err, line);
    QCOMPARE(station.status, 1);
    QCOMPARE(station.err, line);
}

void TestCli::profileFolderMissing_data()
{
    QTest::addColumn<QString>("inPlace");  // what stands where the folder should be
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << "" << QStringList{"profiles"} << "does not exist.";
    QTest::newRow("nothing, JSON") << "" << QStringList{"profiles", "--json"} << "does not exist.";
    QTest::newRow("a file") << "file" << QStringList{"profiles"} << "cannot be read.";
}

void TestCli::profileFolderMissing()
{
    // Said, and status 1, rather than an empty list as from a folder without profiles.
    QFETCH(QString, inPlace);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QByteArray root = qgetenv("NORDKEY_ROOT");
    const QString bare = mWork.path() + "/no-profiles-" + QTest::currentDataTag();
    // Makes just the parent. What stands at ppf itself is nothing or, in the one row, a plain
    // file.
    QVERIFY(QDir().mkpath(bare + "/etc/Velmora"));
    if (inPlace == "file") {
        QFile file(bare + "/etc/Velmora/ppf");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    qputenv("NORDKEY_ROOT", QFile::encodeName(bare));
    const Run run = cli(arguments);
    // Put back before the first comparison, so that a failure here does not send the following
    // tests to this folder.
    qputenv("NORDKEY_ROOT", root);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err,
             "nordkey-format: The profile folder " + bare + "/etc/Velmora/ppf " + message + "\n");
}

void TestCli::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // The rows are built before init() and the test body run, but the texts hold paths only. The
    // files themselves are made in badInput().
    const QString work = mWork.path();
    QTest::newRow("unknown subcommand")
        << QStringList{"frobnicate"} << 2 << "Unknown subcommand: frobnicate";
    QTest::newRow("unknown option")
        << QStringList{"readers", "--frob"} << 2 << "Unknown option 'frob'";
    QTest::newRow("stray argument")
        << QStringList{"profiles", "extra"} << 2 << "Unexpected argument: extra";
    QTest::newRow("no reader option")
        << QStringList{"format"} << 2
        << "nordkey-format: Missing option: --reader NAME, --reader-index N or --serial SERIAL\n";
    QTest::newRow("station, unknown reader")
        << QStringList{"station", "--profile", "Stored.ppf", "--reader", "No Such Desk"} << 3
        << "No such reader: No Such Desk";
    // Where it looked: the profile folder is fixed and not where one would look.
    QTest::newRow("missing profile")
        << QStringList{"format", "--reader", kReaderA, "--profile", "Nope.ppf"} << 2
        << "Failed to load profile. (" + profileDir() + "/Nope.ppf)\n";
    QTest::newRow("broken profile")
        << QStringList{"format", "--reader", kReaderA, "--profile", "Broken.ppf"} << 2
        << "Failed to load profile. (" + profileDir() + "/Broken.ppf)\n";
    QTest::newRow("profile elsewhere")
        << QStringList{"format", "--reader", kReaderA, "--profile", work + "/Stored.ppf"} << 2
        << "is not in the profile folder";
    QTest::newRow("random without pins")
        << QStringList{"format", "--reader", kReaderA, "--profile", "Random.ppf"} << 2 << "--pins";
    QTest::newRow("pins readable by others")
        << QStringList{"format",     "--reader", kReaderA,           "--profile",
                       "Random.ppf", "--pins",   work + "/open-pins"}
        << 2
        << "The PIN folder " + work +
               "/open-pins may be entered by others (mode 0705); "
               "it must be closed to them (mode 0700).\n";
    // Why a folder is refused.
    QTest::newRow("pins a link") << QStringList{"format",           "--reader",   kReaderA,
                                                "--profile",        "Random.ppf", "--pins",
                                                work + "/link-pins"}
                                 << 2
                                 << "The PIN folder " + work +
                                        "/link-pins is a symbolic link; give the folder itself.\n";
    QTest::newRow("pins a file") << QStringList{"format",           "--reader",   kReaderA,
                                                "--profile",        "Random.ppf", "--pins",
                                                work + "/file-pins"}
                                 << 2 << "The PIN folder " + work + "/file-pins is not a folder.\n";
    QTest::newRow("pins under a file")
        << QStringList{"format",
                       "--reader",
                       kReaderA,
                       "--profile",
                       "Random.ppf",
                       "--pins",
                       work + "/file-pins/pins"}
        << 2 << "The PIN folder " + work + "/file-pins/pins cannot be created: ";
    // A station runs without anyone to type PINs card by card, so a profile with mode 0 for the
    // user PIN is refused at the start.
    QTest::newRow("station typed PINs")
        << QStringList{"station", "--profile", "Typed.ppf"} << 2 << "typed per card";
    QTest::newRow("station no profile") << QStringList{"station"} << 2 << "--profile";
    QTest::newRow("station bad count")
        << QStringList{"station", "--profile", "Stored.ppf", "--count", "zero"} << 2 << "--count";
    QTest::newRow("unwritable manifest")
        << QStringList{"station", "--profile", "Stored.ppf", "--manifest", work + "/no/such/m"} << 2
        << "could not be written";
    QTest::newRow("empty label") << QStringList{"label", "--reader", kReaderA, "--label", ""} << 2
                                 << "Please enter the label value";
    QTest::newRow("no such reader")
        << QStringList{"format", "--reader", "No Such Reader", "--profile", "Stored.ppf"} << 3
        << "No such reader: No Such Reader";
    // The reader is plugged in but empty. Status 3 stands for a reader or card that is not there,
    // status 2 for a command line or setting that cannot be used.
    QTest::newRow("no card") << QStringList{"wipe", "--reader", kReaderB, "--yes"} << 3
                             << "No card is inserted";

    // What would be cut, changed or silently chosen is refused.
    QTest::newRow("label too long")
        << QStringList{"label", "--reader", kReaderA, "--label", QString(33, 'x')} << 2
        << "The label has 33 characters; the card's label holds 32 at most.";
    // Ł and ź lie above U+00FF and have no byte in Latin-1; the ó between them would be fine. The
    // label is refused, not written with a substitute.
    QTest::newRow("label not Latin-1")
        << QStringList{"label", "--reader", kReaderA, "--label", QString::fromUtf8("Łódź")} << 2
        << "cannot hold the character";
    QTest::newRow("label outside the BMP") << QStringList{"label", "--reader", kReaderA, "--label",
                                                          QString::fromUtf8("Card \U0001F511")}
                                           << 2 << "cannot hold the character";
    QTest::newRow("profile linked out")
        << QStringList{"format", "--reader", kReaderA, "--profile", "Linked.ppf"} << 2
        << "is not in the profile folder";
    // No --profile here, so the default counts. badInput() sets it by the row's name, which
    // therefore has to begin with "default".
    QTest::newRow("default profile linked out")
        << QStringList{"format", "--reader", kReaderA} << 2 << "is not in the profile folder";
    QTest::newRow("profile path linked out")
        << QStringList{"format", "--reader", kReaderA, "--profile", profileDir() + "/Linked.ppf"}
        << 2 << "is not in the profile folder";
    QTest::newRow("station profile linked out")
        << QStringList{"station", "--profile", "Linked.ppf"} << 2 << "is not in the profile folder";
    const QString twice = "is given more than once";
    QTest::newRow("profile twice")
        << QStringList{"format",    "--reader",  kReaderA,     "--profile",
                       "Other.ppf", "--profile", "Stored.ppf", "--yes"}
        << 2 << "The option --profile " + twice;
    QTest::newRow("reader twice") << QStringList{"wipe",     "--reader", kReaderB,
                                                 "--reader", kReaderA,   "--yes"}
                                  << 2 << "--reader " + twice;
    QTest::newRow("flag twice") << QStringList{"wipe", "--reader", kReaderA, "--yes", "--yes"} << 2
                                << "--yes " + twice;
    QTest::newRow("label twice") << QStringList{"label",   "--reader", kReaderA,
                                                "--label", "A",        "--label=B"}
                                 << 2 << "--label " + twice;
    QTest::newRow("json twice") << QStringList{"readers", "--json", "--json"} << 2
                                << "--json " + twice;
    QTest::newRow("station count twice")
        << QStringList{"station", "--profile", "Stored.ppf", "--count", "1", "--count", "2"} << 2
        << "--count " + twice;
    QTest::newRow("reader and index")
        << QStringList{"wipe", "--reader", kReaderA, "--reader-index", "1", "--yes"} << 2
        << "not both";
    QTest::newRow("index zero") << QStringList{"wipe", "--reader-index", "0", "--yes"} << 2
                                << "--reader-index takes";
    QTest::newRow("index not a number")
        << QStringList{"label", "--reader-index", "first", "--label", "X"} << 2
        << "--reader-index takes";
    // Two readers are plugged in, so 3 is a proper number without a reader: status 3, where 0 and
    // "first" are usage errors with status 2.
    QTest::newRow("index too high")
        << QStringList{"wipe", "--reader-index", "3", "--yes"} << 3 << "No reader at position 3";
    QTest::newRow("serial and reader")
        << QStringList{"wipe", "--serial", "1234", "--reader", kReaderA, "--yes"} << 2
        << "Give one of --reader, --reader-index and --serial.";
    QTest::newRow("serial empty") << QStringList{"wipe", "--serial", " ", "--yes"} << 2
                                  << "--serial takes the card's serial number";
    QTest::newRow("serial of no card")
        << QStringList{"wipe", "--serial", "0000", "--yes"} << 3
        << "No card with the serial number 0000";
}

void TestCli::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    useProfile("Random.ppf", profileRecord(2, 1));
    useProfile("Typed.ppf", profileRecord(0, 1));
    useProfile("Other.ppf", profileRecord(1, 1));
    // The same name as a real profile, but outside the profile folder. QFile::copy() does not
    // replace a file, and mWork is kept between rows, so the copy from the first row serves the
    // later ones.
    QFile::copy(profileDir() + "/Other.ppf", mWork.path() + "/Stored.ppf");
    {
        // The block closes the file, which writes it out before the tool reads it.
        QFile broken(profileDir() + "/Broken.ppf");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("# not a profile\nCARD TYPE : 1\n");
    }
    // A link in the profile folder to a profile elsewhere, also as the default.
    QFile::remove(profileDir() + "/Linked.ppf");
    QVERIFY(QFile::link(mWork.path() + "/Stored.ppf", profileDir() + "/Linked.ppf"));
    if (QByteArray(QTest::currentDataTag()).startsWith("default"))
        passwdDB().setDefProfile("Linked.ppf");
    QDir().mkpath(mWork.path() + "/open-pins");
    QDir().mkpath(mWork.path() + "/closed-pins");
    // Closed to others as a PIN folder should be, so that the link to it is refused for being a
    // link and not for the mode behind it.
    QFile::setPermissions(mWork.path() + "/closed-pins",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::link(mWork.path() + "/closed-pins", mWork.path() + "/link-pins");
    {
        // A plain file. It stands in for the folder in one row and is the parent in another, where
        // the folder cannot be made below it.
        QFile file(mWork.path() + "/file-pins");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Read and enter for others give the 5 at the end of the mode 0705 that the message names.
    QFile::setPermissions(mWork.path() + "/open-pins",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(lab().plug(kReaderB));
    QVERIFY(!lab()
                 .insert(kReaderA, {"--personalized", "--so-pin", QString::fromLatin1(kSoPin),
                                    "--label", "KEEP"})
                 .isEmpty());
    // The SO PIN is ready. A command that was wrongly accepted would go through and change the
    // card, and the checks at the end would see it.
    lab().askpassAnswer(kSoPin);

    const Run run = cli(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // Every error names the program; a usage error ends with where the help is.
    QVERIFY2(run.err.startsWith("nordkey-format: "), qPrintable(run.err));
    // For a known subcommand the hint names its own help. "frobnicate" has none, so the hint names
    // the program's.
    if (status == 2) {
        const QString help = arguments.first() == "frobnicate"
                                 ? QString("nordkey-format")
                                 : "nordkey-format " + arguments.first();
        QVERIFY2(run.err.endsWith("\nTry '" + help + " --help'.\n"), qPrintable(run.err));
    }
    // Nothing changed on the card.
    QVERIFY(lab().card(kReaderA)->personalized);
    QCOMPARE(lab().label(kReaderA), QString("KEEP"));
    // The errors are found before any PIN is asked for, also in the rows where the reader holds a
    // card that needs one.
    QVERIFY(lab().askpassPrompts().isEmpty());
}

void TestCli::german_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Just the beginning of the output is given; the list of subcommands goes on after this.
    QTest::newRow("own text") << QStringList{"frobnicate"} << 2
                              << "Unbekannter Unterbefehl: frobnicate\nUnterbefehle:\n"
                                 "  readers    die Kartenleser und ihre Karten auflisten\n";
    QTest::newRow("own text with argument")
        << QStringList{"format", "--reader", "No Such Reader", "--profile", "Stored.ppf"} << 3
        << "Kein solcher Kartenleser: No Such Reader\n";
    QTest::newRow("own text, option named")
        << QStringList{"wipe", "--reader", kReaderB, "--yes", "--yes"} << 2
        << "Die Option --yes ist mehrfach angegeben.\n";
    QTest::newRow("window's text")
        << QStringList{"wipe", "--reader", kReaderB, "--yes"} << 3 << "Keine Karte eingesteckt\n";
    QTest::newRow("help")
        << QStringList{"readers", "--help"} << 0
        << "Aufruf: nordkey-format readers [Optionen]\n"
           "Jeder Kartenleser und die Karte darin: die Werte der Kartentabelle.\n";
}

void TestCli::german()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Plugged in without a card, for the rows that end with the text about an empty reader.
    QVERIFY(lab().plug(kReaderB));
    const Run run = cli(arguments, QByteArray(), "de");
    QCOMPARE(run.status, status);
    // The help goes to standard output, every other message to standard error.
    const QString& shown = status == 0 ? run.out : run.err;
    QVERIFY2(shown.startsWith(status == 0 ? message : "nordkey-format: " + message),
             qPrintable(shown));
    // The other stream has to be empty, so a text is not given on both.
    QCOMPARE(status == 0 ? run.err : run.out, QString());
}

void TestCli::germanJson()
{
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(lab().plug(kReaderB));
    QVERIFY(
        !lab()
             .insert(kReaderA, {"--personalized", "--label", "Team card", "--so-pin", "12345678"})
             .isEmpty());
    // The plain listing speaks German like the window's card table; the JSON does not.
    const Run plain = cli({"readers"}, QByteArray(), "de");
    QCOMPARE(plain.status, 0);
    QVERIFY2(plain.out.contains("\tPersonalisiert\t") &&
                 plain.out.contains("Keine Karte eingesteckt"),
             qPrintable(plain.out));
    for (const QStringList& arguments :
         {QStringList{"readers", "--json"}, QStringList{"profiles", "--json"}}) {
        // The first run has the test's own language and the second German. Everything printed has
        // to be the same, so that scripts reading the JSON do not depend on who runs them.
        const Run english = cli(arguments);
        const Run german = cli(arguments, QByteArray(), "de");
        QCOMPARE(english.status, 0);
        QCOMPARE(german.status, 0);
        // Two empty or broken outputs would be equal too; this makes sure that there is something
        // to compare. The profile list has Stored.ppf from init().
        QVERIFY(!QJsonDocument::fromJson(english.out.toUtf8()).array().isEmpty());
        QCOMPARE(german.out, english.out);
        QCOMPARE(german.err, english.err);
    }
}

void TestCli::germanStation()
{
    // The person at the station reads German; the manifest keeps its own words.
    QVERIFY(lab().plug(kReaderA));
    const QString manifest = mWork.path() + "/station-de.jsonl";
    QProcess station;
    // The same two variables as in cli(), which cannot be used here: the card has to go in while
    // the station runs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANGUAGE", "de");
    environment.insert("LC_ALL", "C.UTF-8");
    station.setProcessEnvironment(environment);
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "Stored.ppf", "--manifest", manifest, "--count", "1"});
    QVERIFY(station.waitForStarted());
    QByteArray out;
    // The waiting line is translated too, so the English marker used in the other station tests
    // would never appear.
    QTRY_VERIFY2_WITH_TIMEOUT((out += station.readAllStandardOutput()).contains("warte auf Karten"),
                              station.readAllStandardError().constData(), 10000);
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKGERMAN00000001"}).isEmpty());
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    out += station.readAllStandardOutput();
    QVERIFY2(
        QString::fromUtf8(out).contains(
            "personalisiert: Die Karte wurde erfolgreich personalisiert.   [1 personalisiert, 0 "
            "übersprungen, 0 fehlgeschlagen]"),
        out.constData());
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    // The outcome is the English word although the screen said "personalisiert": programs that
    // read the manifest can rely on it in any language.
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    QVERIFY(lines.at(0).contains("profileSha256"));
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
