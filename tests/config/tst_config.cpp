// The configuration store: catalogue, manager scopes and defaults, the XML file
// database. Every test gets its own HOME, NORDKEY_ROOT and KOR_DATABASE_PATH. The
// manager's database cache and the "user file confirmed" flag live per process, so the
// tests use database names of their own, and what needs a fresh process runs in a
// child (this same program, started with NK_CONFIG_CHILD set).
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "config/ckordbmanager.h"
#include "config/ckorfiledb.h"
#include "config/xmldocument.h"

namespace {

// 2^64 - 1. A numeric read through the manager gives this for a refused identifier or scope, and
// it is also the catalogue default of some values, so a caller cannot tell the two cases apart by
// the number.
const quint64 ALL_ONES = 18446744073709551615ULL;
// The line end is CR LF, while the elements the store writes after it end in a plain LF. Saved
// files are compared with these exact bytes.
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

// A file that is missing or cannot be opened reads as empty, so a check that some text is absent
// also holds for a file that was never written.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes in place, with no rename, so SaveCounter does not count it. QVERIFY only leaves this
// helper: after a failed open the test is marked failed, but the calling test function runs on.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QByteArray doc(const QByteArray& body) { return kDecl + "<Nordkey>" + body + "</Nordkey>"; }

// The number's eight bytes in the machine's own order, the form in which korDbSetKeyValue takes a
// value of type 4. The explicit length keeps the zero bytes: a small number such as 2 is mostly
// zeros.
std::string bytes(uint64_t number) { return std::string(reinterpret_cast<char*>(&number), 8); }

// Counts the files renamed into place in a directory: one per save.
class SaveCounter {
public:
    // Only moves made after construction are seen, so the counter must exist before the saves it
    // is to count. IN_NONBLOCK lets count() stop once the queue is empty instead of waiting for
    // another event.
    explicit SaveCounter(const QString& dir)
    {
        mFd = inotify_init1(IN_NONBLOCK);
        // The moves out of the temporary names keep two saves from merging into one event.
        inotify_add_watch(mFd, dir.toLocal8Bit().constData(), IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~SaveCounter() { ::close(mFd); }
    int count()
    {
        char buffer[4096];
        ssize_t n;
        // One read can return several events, and it gives -1 when none is left, which ends the
        // loop.
        while ((n = ::read(mFd, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                mCount += (event->mask & IN_MOVED_TO) ? 1 : 0;
                // Events differ in length: the file name follows the fixed header, and len is its
                // size with padding. A step of sizeof alone would land inside the name.
                p += sizeof(inotify_event) + event->len;
            }
        // The total since construction, not since the last call: createdValueSavesTwice sees 2 and
        // then 3, which means one more save.
        return mCount;
    }

private:
    int mFd;
    int mCount = 0;
};

}  // namespace

// Qt Test runs init(), the test function and cleanup() anew for each data row, so rows share no
// files. What does outlive a row is the manager's cache of databases, hence the names from
// uniqueName().
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void catalogue();
    void catalogueDefaults_data();
    void catalogueDefaults();
    void escaping_data();
    void escaping();

    void locations();
    void scopes_data();
    void scopes();
    void userFallsBackToMachineWide();
    void keepScope();
    void sharedValueNames();
    void textReadsAndDefaults();
    void escapedNamesInFile();
    void enumerations();
    void bioLoginBookkeeping();

    void valuesAndCodes();
    void reloadWhenChanged();
    void deleteMissingDoesNotSave();
    void createdValueSavesTwice();
    void failedSaveReported();
    void cursor();
    void commentsKept();
    void nestingBound_data();
    void nestingBound();

    void freshProcess_data();
    void freshProcess();
    void damagedUserFileKept();

private:
    // A database name of this test alone, so the manager builds a new object for it.
    std::wstring uniqueName();
    // Follows mName, so it means the database named last. It gives a file's path only after
    // uniqueName() has run or mName was set by hand.
    QString machineFile() const { return mDir->filePath("root/etc/Velmora/") + mName; }
    QString userFile() const { return mDir->filePath("home/.kor/") + mName; }
    // Machine-wide file named by KOR_DATABASE_PATH; no user file then.
    QString useDatabasePath(const QByteArray& content);

    // Held by pointer so that init() can make a new folder for each row and cleanup() can delete
    // the old one with all its files.
    std::unique_ptr<QTemporaryDir> mDir;
    QString mName;
    // Not reset by init(): starting again at 1 would repeat a name within the process, and the
    // manager would then hand back a database object made for a folder that is already gone.
    int mCounter = 0;
};

// The folders root and home are made here, but home/.kor is not: locations() checks that the
// database makes that one itself.
void TestConfig::init()
{
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
    QDir(mDir->path()).mkpath("home");
    QDir(mDir->path()).mkpath("root/etc/Velmora");
    qputenv("HOME", mDir->filePath("home").toLocal8Bit());
    qputenv("NORDKEY_ROOT", mDir->filePath("root").toLocal8Bit());
    // A value inherited from the caller's environment could otherwise point the first test at a
    // file outside its folder.
    qunsetenv("KOR_DATABASE_PATH");
    mName.clear();
}

void TestConfig::cleanup()
{
    qunsetenv("KOR_DATABASE_PATH");
    mDir.reset();
}

// Each call also moves machineFile() and userFile() on to the new name. Tests that use those paths
// therefore construct their manager or database first and write the files afterwards.
std::wstring TestConfig::uniqueName()
{
    mName = QString("db%1-%2.xml").arg(::getpid()).arg(++mCounter);
    return mName.toStdWString();
}

// Call it before the database is made. The file lies directly in the test's folder, apart from
// root and home, so SaveCounter and the directory listings see just this file and its temporary
// ones.
QString TestConfig::useDatabasePath(const QByteArray& content)
{
    const QString path = mDir->filePath("machine.xml");
    writeFile(path, content);
    qputenv("KOR_DATABASE_PATH", path.toLocal8Bit());
    return path;
}

void TestConfig::catalogue()
{
    CKorDbManager::InitMap();
    QCOMPARE(CKorDbManager::sKeysAttr->size(), size_t(199));
    // A second call must leave the catalogue as it is, since more than one test calls InitMap() in
    // the same process.
    CKorDbManager::InitMap();
    QCOMPARE(CKorDbManager::sKeysAttr->size(), size_t(199));
    // The identifiers run from 0 to 199 with a gap at 45, which makes 200 - 1 = 199 entries. Both
    // the gap and the first number past the end must give a null result.
    QVERIFY(!CKorDbManager::FindKey(static_cast<EKorKeyNames>(45)));
    QVERIFY(!CKorDbManager::FindKey(static_cast<EKorKeyNames>(200)));
    int identifiers = 0;
    for (const auto& entry : *CKorDbManager::sKeysAttr) {
        QVERIFY(entry.first >= 0 && entry.first <= 199 && entry.first != 45);
        QVERIFY(!entry.second.name.empty());
        ++identifiers;
    }
    QCOMPARE(identifiers, 199);
}

// As scopes() shows, scope 0 is a machine-only value, 1 a user-only value and 2 one that the user
// may hold and that falls back to machine-wide. Rows with numeric 0 carry their default as text.
void TestConfig::catalogueDefaults_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("scope");
    QTest::addColumn<uint>("numeric");
    QTest::addColumn<quint64>("defaultNumber");
    QTest::addColumn<QString>("defaultText");
    auto row = [](int id, const char* name, uint scope, uint numeric, quint64 number,
                  const char* text) {
        QTest::newRow(name) << id << name << scope << numeric << number << QString(text);
    };
    row(0, "useSysDef", 0, 1, 0, "");
    row(1, "allowUnlock", 0, 1, ALL_ONES, "");
    row(2, "CertRemovePolicy", 2, 0, 0, "0");
    row(24, "VerifyTimeout", 0, 1, 300000, "");
    row(25, "defKorBio", 0, 0, 0, "korBio.dll");
    row(30, "DSNamePrefix", 2, 0, 0, "DS");
    row(44, "KOR_VERSION", 0, 0, 0, "");
    // This name and that of identifier 70 differ only in the case of the first letter. They are
    // separate entries, so names have to be compared exactly.
    row(46, "HideAdminCard", 0, 1, 0, "");
    row(48, "TraceLogFilenameOptions", 1, 0, 0, "");
    row(70, "hideAdminCard", 0, 1, 0, "");
    row(73, "UserKeyType", 2, 1, ALL_ONES, "");
    row(74, "UserMaxChars", 2, 1, ALL_ONES, "");
    row(141, "DSVerificationPolicy", 2, 1, ALL_ONES, "");
    row(143, "bioLoginOK", 0, 1, 0, "");
    // Only the low 32 bits are set, 2^32 - 1. It must not be widened to ALL_ONES, as a 32-bit -1
    // would be by sign extension.
    row(176, "IgnoreDeltaInDays", 0, 1, 4294967295ULL, "");
    row(179, "korTokenManufacturerID", 0, 0, 0, "Velmora Cardsystems");
    row(182, "korMWLibDescription", 0, 0, 0, "KOR Cryptoki");
    row(190, "korTransactionThreadNumOfLoops", 0, 1, 1000, "");
    row(192, "authType", 1, 1, ALL_ONES, "");
    row(194, "readOnlyProfiles", 2, 1, 0, "");
    row(195, "DebugProc", 2, 1, 0, "");
    row(196, "korSensorEncLevel", 0, 1, 2, "");
    row(199, "korExchangeKeysOnly", 0, 1, 0, "");
}

void TestConfig::catalogueDefaults()
{
    QFETCH(int, id);
    CKorDbManager::InitMap();
    const auto* params = CKorDbManager::FindKey(static_cast<EKorKeyNames>(id));
    // Ends the test on a null result, before the lines below use the pointer.
    QVERIFY(params);
    QTEST(QString::fromStdString(params->name), "name");
    QTEST(uint(params->scope), "scope");
    QTEST(uint(params->numeric), "numeric");
    QTEST(quint64(params->defaultNumber), "defaultNumber");
    QTEST(QString::fromStdString(params->defaultText), "defaultText");
}

// An escaped character becomes a digit between two underscores: underscore 0, space 1, opening
// parenthesis 2, closing parenthesis 3. So "f(x) y" gives f, _2_, x, _3_, _1_, y.
void TestConfig::escaping_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("tag");
    QTest::newRow("space") << QByteArray("a b") << QByteArray("a_1_b");
    QTest::newRow("underscore") << QByteArray("x_y") << QByteArray("x_0_y");
    // The underscore has to be escaped too. Were "_1_" written as it stands, it would read back as
    // a space; as _0_, 1, _0_ it comes back unchanged.
    QTest::newRow("escape text itself") << QByteArray("_1_") << QByteArray("_0_1_0_");
    QTest::newRow("parentheses") << QByteArray("f(x) y") << QByteArray("f_2_x_3__1_y");
    QTest::newRow("plain") << QByteArray("readOnlyProfiles") << QByteArray("readOnlyProfiles");
    // The backslash separates the keys of a path, as in "k\\inner\\deeper", and must pass through
    // for the path to be split.
    QTest::newRow("separator untouched") << QByteArray("a b\\c") << QByteArray("a_1_b\\c");
}

void TestConfig::escaping()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, tag);
    QCOMPARE(QByteArray::fromStdString(CKorFileDb::CreateValidXmlTag(name.toStdString())), tag);
    // The way back is checked on the same pair, so no two of these names can share a tag.
    QCOMPARE(QByteArray::fromStdString(CKorFileDb::RestoreOrigingXmlTag(tag.toStdString())), name);
}

void TestConfig::locations()
{
    // No machine-wide file: machine-wide under the root, the user's below HOME.
    {
        CKorFileDb db(uniqueName());
        QCOMPARE(QString::fromStdWString(db.globalPath()), machineFile());
        QCOMPARE(QString::fromStdWString(db.userPath()), userFile());
        struct stat st;
        // init() made only home, so the constructor must have created .kor. Neither the group nor
        // others may write to it.
        QCOMPARE(::stat(mDir->filePath("home/.kor").toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & (S_IWGRP | S_IWOTH), mode_t(0));
        QVERIFY(!QFileInfo::exists(machineFile()));  // never created by the database
        QVERIFY(!db.korDbIsKeyExist(true, "", 0));
        std::string out = "kept";
        // With no file at all the failure code depends on the call: 3 for a read, 2 for setting a
        // value, 1 for creating a key. Callers cannot compare codes across calls.
        QCOMPARE(db.korDbGetKeyValue(true, "", 0, "x", nullptr, out), 3u);
        QCOMPARE(db.korDbSetKeyValue(true, "", "x", 0, 1, "v"), 2u);
        QCOMPARE(db.korDbCreateKey(true, "x", false), 1u);
        QCOMPARE(out, std::string("kept"));
    }
    {
        CKorFileDb db(L"");  // the default file name
        QCOMPARE(QString::fromStdWString(db.userPath()),
                 mDir->filePath("home/.kor/NordkeyClientDB.xml"));
    }
    // KOR_DATABASE_PATH naming an existing file: that is the machine-wide file, and there
    // is no user file.
    const QString path = useDatabasePath(doc("<readOnlyProfiles>1</readOnlyProfiles>"));
    CKorFileDb db(uniqueName());
    QCOMPARE(QString::fromStdWString(db.globalPath()), path);
    QVERIFY(db.userPath().empty());
    uint64_t value = 0;
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value), 0u);
    QCOMPARE(value, uint64_t(1));
    // The database itself does not fall back from the user's scope to the machine-wide file, even
    // though that file holds the value. The fallback is the manager's work, see
    // userFallsBackToMachineWide().
    QCOMPARE(db.korDbGetKeyValueAsNum(false, "", 0, "readOnlyProfiles", value), 3u);

    // Naming a missing file, or longer than 260 characters, it does not count.
    qputenv("KOR_DATABASE_PATH", mDir->filePath("missing.xml").toLocal8Bit());
    CKorFileDb missing(uniqueName());
    QCOMPARE(QString::fromStdWString(missing.globalPath()), machineFile());
    qputenv("KOR_DATABASE_PATH", "/" + QByteArray(300, 'x'));
    CKorFileDb tooLong(uniqueName());
    QCOMPARE(QString::fromStdWString(tooLong.globalPath()), machineFile());
}

// Expected values come from three sources: the file (5 or 1), the catalogue default when nothing
// is stored, and ALL_ONES when the identifier or scope is refused.
void TestConfig::scopes_data()
{
    QTest::addColumn<QByteArray>("machine");
    QTest::addColumn<bool>("isGlobal");
    QTest::addColumn<int>("key");
    QTest::addColumn<quint64>("expected");
    const QByteArray values = "<readOnlyProfiles>5</readOnlyProfiles><authType>7</authType>"
                              "<UserMaxChars>9</UserMaxChars>";
    const QByteArray plain = doc("<useSysDef>0</useSysDef>" + values);
    const QByteArray sysDef = doc("<useSysDef>1</useSysDef>" + values);
    QTest::newRow("nothing stored: default 0") << doc("") << false << 194 << quint64(0);
    QTest::newRow("nothing stored: all-ones default") << doc("") << false << 74 << ALL_ONES;
    QTest::newRow("nothing stored: low 32 bits")
        << doc("") << true << 176 << quint64(4294967295ULL);
    QTest::newRow("identifier 45") << plain << true << 45 << ALL_ONES;
    QTest::newRow("identifier 200") << plain << true << 200 << ALL_ONES;
    QTest::newRow("machine-wide value for the user") << plain << false << 194 << quint64(5);
    // The file does hold useSysDef as 1, yet a machine-only value asked for in the user's scope is
    // refused and not looked up.
    QTest::newRow("machine-only value, user scope") << sysDef << false << 0 << ALL_ONES;
    QTest::newRow("machine-only value, machine scope") << sysDef << true << 0 << quint64(1);
    QTest::newRow("useSysDef: user-or-machine value") << sysDef << false << 194 << quint64(5);
    // useSysDef does not open user-only values to the machine-wide file: the 7 stored there is not
    // returned in either scope.
    QTest::newRow("useSysDef: user-only value") << sysDef << false << 192 << ALL_ONES;
    QTest::newRow("useSysDef: user-only value, machine scope") << sysDef << true << 192 << ALL_ONES;
    QTest::newRow("user-only value stays with the user") << plain << false << 192 << ALL_ONES;
    // A file that does not parse counts as one without values, so the answer is the catalogue
    // default of 194, which is 0, and not ALL_ONES.
    QTest::newRow("unreadable file: defaults")
        << QByteArray("<Nordkey><x>") << false << 194 << quint64(0);
}

void TestConfig::scopes()
{
    QFETCH(QByteArray, machine);
    QFETCH(bool, isGlobal);
    QFETCH(int, key);
    useDatabasePath(machine);
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    QTEST(quint64(manager.korReadDWORDKey(isGlobal, static_cast<EKorKeyNames>(key), "")),
          "expected");
}

void TestConfig::userFallsBackToMachineWide()
{
    // Constructed before the files are written because uniqueName() decides what they are called.
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    writeFile(machineFile(),
              doc("<readOnlyProfiles>3</readOnlyProfiles><DSNamePrefix>m</DSNamePrefix>"
                  "<authType>4</authType>"));
    writeFile(userFile(), doc("<DSNamePrefix>u</DSNamePrefix>"));
    // The user's file exists but lacks this value, and the fallback goes value by value: 3 comes
    // from the machine-wide file, while DSNamePrefix below comes from the user's.
    QCOMPARE(manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, ""), uint64_t(3));
    std::string text;
    QVERIFY(manager.korReadStringKey(false, text, KOR_KEY_DSNamePrefix, ""));
    QCOMPARE(text, std::string("u"));
    QVERIFY(manager.korReadStringKey(true, text, KOR_KEY_DSNamePrefix, ""));
    QCOMPARE(text, std::string("m"));
    // A user-only value does not fall back.
    QCOMPARE(manager.korReadDWORDKey(false, KOR_KEY_authType, ""), ALL_ONES);
    // A write for the user lands in the user's file.
    const uint64_t two = 2;
    // Type 4 with length 8 stores a number. The last argument is keepScope, which changes nothing
    // here as useSysDef is not set.
    QVERIFY(manager.korWriteKey(&two, 8, KOR_KEY_readOnlyProfiles, false, 4, 0, "", false));
    QCOMPARE(manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, ""), uint64_t(2));
    QVERIFY(readFile(userFile()).contains("<readOnlyProfiles>2</readOnlyProfiles>"));
    QVERIFY(readFile(machineFile()).contains("<readOnlyProfiles>3</readOnlyProfiles>"));
    // Deleting it brings the machine-wide value back.
    QVERIFY(manager.korDbDeleteValue(false, KOR_KEY_readOnlyProfiles, 0, ""));
    QCOMPARE(manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, ""), uint64_t(3));
    // The second delete fails: unlike a read, it does not go on to the machine-wide file, so a
    // user's delete cannot take away the machine's value.
    QVERIFY(!manager.korDbDeleteValue(false, KOR_KEY_readOnlyProfiles, 0, ""));
}

void TestConfig::keepScope()
{
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    // Written after the manager is constructed, and still obeyed below: the test relies on
    // useSysDef being read no earlier than the manager's first use.
    writeFile(machineFile(), doc("<useSysDef>1</useSysDef>"));
    writeFile(userFile(), doc(""));
    const uint64_t one = 1, two = 2;
    // With keepScope the write goes to the user's file although useSysDef is on. The next write,
    // without it, goes to the machine-wide file, which leaves 1 and 2 side by side.
    QVERIFY(manager.korWriteKey(&one, 8, KOR_KEY_readOnlyProfiles, false, 4, 0, "", true));
    QVERIFY(readFile(userFile()).contains("<readOnlyProfiles>1</readOnlyProfiles>"));
    QVERIFY(!readFile(machineFile()).contains("readOnlyProfiles"));
    // Without keepScope, useSysDef redirects the write to the machine-wide file.
    QVERIFY(manager.korWriteKey(&two, 8, KOR_KEY_readOnlyProfiles, false, 4, 0, "", false));
    QVERIFY(readFile(machineFile()).contains("<readOnlyProfiles>2</readOnlyProfiles>"));
    QVERIFY(readFile(userFile()).contains("<readOnlyProfiles>1</readOnlyProfiles>"));
    // useSysDef was decided when the database object was made: a manager of the same name
    // shares it.
    CKorDbManager again(KOR_REG_DEFAULT, mName.toStdWString());
    QCOMPARE(again.GetDB().first, manager.GetDB().first);
    QVERIFY(again.GetDB().second);
    // Reads are redirected as well: the user's file still says 1, but the machine-wide 2 is what
    // counts.
    QCOMPARE(again.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, ""), uint64_t(2));
}

void TestConfig::sharedValueNames()
{
    const QString path = useDatabasePath(doc(""));
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    // Two identifiers share one element name but keep their own defaults: with nothing stored, the
    // first answers 0 and the second ALL_ONES. Once 77 is written through one, both read it.
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_DSSynchOption, ""), uint64_t(0));
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_DSSynchOption2, ""), ALL_ONES);
    const uint64_t value = 77;
    QVERIFY(manager.korWriteKey(&value, 8, KOR_KEY_DSSynchOption, true, 4, 0, "", false));
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_DSSynchOption2, ""), uint64_t(77));
    // Stored as text of two characters through one identifier and read as a number through the
    // other: what counts is the decimal text in the file.
    QVERIFY(manager.korWriteWKey(L"12", 2, KOR_KEY_DSVerificationPolicy2, true, 1, 0, L""));
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_DSVerificationPolicy, ""), uint64_t(12));
    QCOMPARE(readFile(path).count("<DSSynchOption>"), 1);
}

void TestConfig::textReadsAndDefaults()
{
    useDatabasePath(doc("<korMWLibDescription>Lib &amp; co</korMWLibDescription>"));
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    std::string text = "untouched";
    // False means that nothing is stored, but the narrow read still hands out the default. The
    // wide read below leaves its output alone in the same case, so its callers must bring their
    // own default.
    QVERIFY(!manager.korReadStringKey(true, text, KOR_KEY_defKorBio, ""));
    QCOMPARE(text, std::string("korBio.dll"));
    std::wstring wide = L"untouched";
    QVERIFY(!manager.korReadWStringKey(true, wide, KOR_KEY_defKorBio, ""));
    QCOMPARE(wide, std::wstring(L"untouched"));
    QVERIFY(manager.korReadWStringKey(true, wide, KOR_KEY_korMWLibDescription, ""));
    QCOMPARE(wide, std::wstring(L"Lib & co"));
    // Refused (machine-only value asked for the user): out untouched.
    text = "untouched";
    QVERIFY(!manager.korReadStringKey(false, text, KOR_KEY_defKorBio, ""));
    QCOMPARE(text, std::string("untouched"));
    QVERIFY(!manager.korReadStringKey(true, text, static_cast<EKorKeyNames>(45), ""));
    QCOMPARE(text, std::string("untouched"));
}

void TestConfig::escapedNamesInFile()
{
    // The file holds escaped tags, x_0_y for "x_y" and a_1_b_2_ for "a b(". The calls below use
    // the plain names, and enumeration returns plain names too.
    const QString path =
        useDatabasePath(doc("<x_0_y><v>1</v></x_0_y><a_1_b_2_><v>2</v></a_1_b_2_>"));
    CKorFileDb db(uniqueName());
    QCOMPARE(db.korDbSetKeyValue(true, "", "a b", 0, 1, "spaced"), 0u);
    QCOMPARE(db.korDbSetKeyValue(true, "", "_1_", 0, 1, "tricky"), 0u);
    const QByteArray file = readFile(path);
    QVERIFY(file.contains("<a_1_b>spaced</a_1_b>"));
    QVERIFY(file.contains("<_0_1_0_>tricky</_0_1_0_>"));
    std::string out;
    QCOMPARE(db.korDbGetKeyValue(true, "", 0, "_1_", nullptr, out), 0u);
    QCOMPARE(out, std::string("tricky"));
    QCOMPARE(db.korDbGetKeyValue(true, "a b(", 0, "v", nullptr, out), 0u);
    QCOMPARE(out, std::string("2"));
    std::list<std::string> values, names;
    // Lists the value v of each key below the root. The elements for "a b" and "_1_" written above
    // hold no v and are left out.
    QCOMPARE(db.korEnumerateKeysValues(true, "", "v", values, true, names), 0u);
    QCOMPARE(names, (std::list<std::string>{"x_y", "a b("}));
    QCOMPARE(values, (std::list<std::string>{"1", "2"}));
    // A name XML cannot hold is refused instead of spoiling the file.
    QCOMPARE(db.korDbSetKeyValue(true, "", "1<bad>", 0, 1, "v"), 3u);
    CXmlDocument reread;
    QVERIFY(reread.Load(path.toStdString()));
}

void TestConfig::enumerations()
{
    useDatabasePath(doc("<TokenLibs>"
                        "<lib_1_A><LibName>libA.so</LibName><Cards>"
                        "<card_1_1><ATR>3b01</ATR><ATRMask>ff01</ATRMask></card_1_1>"
                        "<card_0_2><ATRMask>ff02</ATRMask></card_0_2>"
                        "<card3><ATR>3b03</ATR></card3>"
                        "</Cards></lib_1_A>"
                        "<noName/><libB><LibName>libB.so</LibName></libB>"
                        "</TokenLibs>"));
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    std::list<std::string> libs;
    QVERIFY(manager.korEnumerateAllTokenLibs(libs));
    // The key noName has no LibName and is skipped without an error, so three keys give two names.
    QCOMPARE(libs, (std::list<std::string>{"libA.so", "libB.so"}));
    std::list<std::string> atrs, masks, names;
    QVERIFY(manager.korEnumerateTokenCards("lib A", atrs, masks, true, names));
    // The lists cannot be paired by position. A name is listed only with an ATR, but a mask is
    // taken from any card that has one: the second ATR is card3's, while the second mask is
    // card_0_2's.
    QCOMPARE(atrs, (std::list<std::string>{"3b01", "3b03"}));
    QCOMPARE(names, (std::list<std::string>{"card 1", "card3"}));
    QCOMPARE(masks, (std::list<std::string>{"ff01", "ff02"}));
    // A library without a Cards key gives false, not an empty list with success.
    QVERIFY(!manager.korEnumerateTokenCards("libB", atrs, masks, false, names));
}

void TestConfig::bioLoginBookkeeping()
{
    const QString path = useDatabasePath(doc("<readOnlyProfiles>0</readOnlyProfiles>"));
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    const QByteArray before = readFile(path);
    manager.korUpdateBioLoginStatus(true);
    QCOMPARE(readFile(path), before);  // no KorCounter: nothing kept

    // Counting starts only once the key exists: the manager does not create KorCounter, but it
    // does create the values inside it.
    writeFile(path, doc("<KorCounter/>"));
    manager.korUpdateBioLoginStatus(true);
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_bioLoginOK, "KorCounter"), uint64_t(1));
    manager.korUpdateBioLoginStatus(true);
    manager.korUpdateBioLoginStatus(false);
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_bioLoginOK, "KorCounter"), uint64_t(2));
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_bioLoginFail, "KorCounter"), uint64_t(1));
    QVERIFY(readFile(path).contains("<bioLoginOK>2</bioLoginOK>"));

    // A counter at all-ones starts again at 1, as a new value.
    writeFile(path,
              doc("<KorCounter><bioLoginFail>18446744073709551615</bioLoginFail></KorCounter>"));
    // Adding 1 to all-ones would wrap to 0 and lose this failure; the count expected is 1.
    manager.korUpdateBioLoginStatus(false);
    QCOMPARE(manager.korReadDWORDKey(true, KOR_KEY_bioLoginFail, "KorCounter"), uint64_t(1));
}

void TestConfig::valuesAndCodes()
{
    useDatabasePath(doc("<empty/><bin type=\"hexBinary\">00fF7</bin><k><inner/></k>"));
    CKorFileDb db(uniqueName());
    uint64_t number = 42;
    // Success does not mean that a number was delivered: for an empty element the code is 0 and
    // the output keeps its old value. Callers must set it beforehand.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "empty", number), 0u);
    QCOMPARE(number, uint64_t(42));  // empty element: out untouched
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "missing", number), 3u);
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "nokey", 0, "x", number), 3u);

    // 18446744073709551614 needs all 64 bits, so a detour through a signed or floating-point
    // number would show. It also stays clear of ALL_ONES.
    QCOMPARE(db.korDbSetKeyValue(true, "", "n", 0, 4, bytes(ALL_ONES - 1)), 0u);
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "n", number), 0u);
    QCOMPARE(number, ALL_ONES - 1);

    uint32_t type = 0;
    std::string out;
    QCOMPARE(db.korDbGetKeyValue(true, "", 0, "bin", &type, out), 0u);
    QCOMPARE(type, 3u);
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would be empty. The mixed case of fF is accepted.
    QCOMPARE(out, std::string("\x00\xff", 2));  // the lone last digit is dropped
    // Bytes are written as hexadecimal text and come back as that text.
    QCOMPARE(db.korDbSetKeyValue(true, "k", "raw", 0, 3, std::string("\x01\xab", 2)), 0u);
    QCOMPARE(db.korDbGetKeyValue(true, "k", 0, "raw", &type, out), 0u);
    QCOMPARE(type, 1u);
    QCOMPARE(out, std::string("01ab"));
    // Keys are not created implicitly; a key holding elements takes no text.
    QCOMPARE(db.korDbSetKeyValue(true, "k\\nokey", "v", 0, 1, "x"), 2u);
    QCOMPARE(db.korDbSetKeyValue(true, "", "k", 0, 1, "x"), 3u);
    QCOMPARE(db.korDbSetKeyValue(true, "", "text", 0, 1, "a<b>&"), 0u);
    QCOMPARE(db.korDbGetKeyValue(true, "", 0, "text", nullptr, out), 0u);
    QCOMPARE(out, std::string("a<b>&"));
    QVERIFY(db.korDbIsKeyExist(true, "k", 0));
    QVERIFY(!db.korDbIsKeyExist(true, "k\\inner\\deeper", 0));
    QCOMPARE(db.korDbCreateKey(true, "New key", false), 0u);
    QCOMPARE(db.korDbSetKeyValue(true, "New key", "v", 0, 1, "1"), 0u);
    QVERIFY(db.korDbIsKeyExist(true, "New key", 0));
    // The key comes back as a cursor already inside the element, so FindElem looks among its
    // values. An opened key is handed back with korDbCloseKey.
    KorDbKey key = db.korDbOpenKey(true, "New key", 0);
    QVERIFY(key);
    QVERIFY(key->FindElem("v"));
    QCOMPARE(key->GetData(), std::string("1"));
    QCOMPARE(db.korDbCloseKey(key), 0u);
}

void TestConfig::reloadWhenChanged()
{
    const QString path = useDatabasePath(doc("<v>1</v>"));
    CKorFileDb db(uniqueName());
    uint64_t value = 0;
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);
    QCOMPARE(value, uint64_t(1));

    // Another process writes the file: a new size is noticed.
    writeFile(path, doc("<v>22</v>"));
    // "22" makes the file one byte longer, so the change is noticed even if both writes fall
    // within the same second.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);
    QCOMPARE(value, uint64_t(22));

    // The same size within the same second is not.
    struct stat st;
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    writeFile(path, doc("<v>33</v>"));
    // Puts the old time back after the write. Size and time then both match what the database
    // remembers, and it goes on answering 22 from memory. utime sets whole seconds, so the
    // comparison must be in seconds too.
    utimbuf times{st.st_atime, st.st_mtime};
    QCOMPARE(::utime(path.toLocal8Bit().constData(), &times), 0);
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);
    QCOMPARE(value, uint64_t(22));
    // A new time is.
    times.modtime = st.st_mtime + 5;
    QCOMPARE(::utime(path.toLocal8Bit().constData(), &times), 0);
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);
    QCOMPARE(value, uint64_t(33));

    // A file that stops parsing reads as missing.
    writeFile(path, "<Nordkey><v>4</v>");
    // The root element is not closed. The value cached from the last good version must not be
    // returned in its place.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 3u);
}

void TestConfig::deleteMissingDoesNotSave()
{
    const QString path = useDatabasePath(doc("<v>1</v>"));
    CKorFileDb db(uniqueName());
    SaveCounter saves(mDir->path());
    // Code 1 is a missing value under an existing key, 2 a missing key. Neither may rewrite the
    // file, as every save makes other processes load it again.
    QCOMPARE(db.korDbDeleteValue(true, "", "missing", 0), 1u);
    QCOMPARE(db.korDbDeleteValue(true, "nokey", "v", 0), 2u);
    QCOMPARE(saves.count(), 0);
    QCOMPARE(db.korDbDeleteValue(true, "", "v", 0), 0u);
    QCOMPARE(saves.count(), 1);
    QCOMPARE(readFile(path).count("<v>"), 0);
}

void TestConfig::createdValueSavesTwice()
{
    const QString path = useDatabasePath(doc("<old>1</old>"));
    CKorFileDb db(uniqueName());
    SaveCounter saves(mDir->path());
    // As the element is saved before its text, another process that reads in between can find it
    // empty, a case valuesAndCodes() covers.
    QCOMPARE(db.korDbSetKeyValue(true, "", "fresh", 0, 1, "x"), 0u);
    QCOMPARE(saves.count(), 2);  // the element, then its text
    QCOMPARE(db.korDbSetKeyValue(true, "", "fresh", 0, 1, "y"), 0u);
    QCOMPARE(saves.count(), 3);
    const QByteArray file = readFile(path);
    QVERIFY(file.startsWith(kDecl));
    QVERIFY(file.indexOf("<fresh>y</fresh>") < file.indexOf("<old>"));  // inserted first
    QCOMPARE(QDir(mDir->path()).entryList(QDir::Files).size(), 1);      // no temporary left over
}

void TestConfig::failedSaveReported()
{
    const QByteArray original = doc("<v>1</v><padding>" + QByteArray(200, 'p') + "</padding>");
    const QString path = useDatabasePath(original);
    CKorFileDb db(uniqueName());
    uint64_t value = 0;
    // Loads the document before saving is made impossible, so that the checks at the end show
    // whether the failed changes were undone in memory.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);

    // Files may not grow past a few bytes: every save fails, for root as well.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // The declaration alone is longer than 16 bytes, so no save can succeed. Only the soft limit
    // is lowered: the hard one stays, and the process may raise the soft limit again without
    // privileges.
    tiny.rlim_cur = 16;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The results are kept and compared after the limit is restored. A QCOMPARE that failed here
    // would return at once and leave the limit in force for the tests that follow.
    const uint32_t write = db.korDbSetKeyValue(true, "", "v", 0, 4, bytes(2));
    const uint32_t create = db.korDbSetKeyValue(true, "", "other", 0, 1, "x");
    const uint32_t remove = db.korDbDeleteValue(true, "", "padding", 0);
    setrlimit(RLIMIT_FSIZE, &old);

    QCOMPARE(write, 3u);
    QCOMPARE(create, 3u);
    QCOMPARE(remove, 1u);
    QCOMPARE(readFile(path), original);  // the old file whole
    QCOMPARE(QDir(mDir->path()).entryList(QDir::Files).size(), 1);
    // What was not stored is not shown either.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "v", value), 0u);
    QCOMPARE(value, uint64_t(1));
    std::string out;
    QCOMPARE(db.korDbGetKeyValue(true, "", 0, "other", nullptr, out), 3u);
    QCOMPARE(db.korDbGetKeyValue(true, "", 0, "padding", nullptr, out), 0u);
    // And the manager reports it.
    CKorDbManager manager(KOR_REG_DEFAULT, uniqueName());
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const uint64_t one = 1;
    const bool written =
        manager.korWriteKey(&one, 8, KOR_KEY_readOnlyProfiles, true, 4, 0, "", false);
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(!written);
    QCOMPARE(readFile(path), original);
}

void TestConfig::cursor()
{
    CXmlDocument xml;
    QVERIFY(xml.SetDoc(CXmlDocument::kDeclaration));
    QVERIFY(xml.AddElem("Nordkey"));
    QVERIFY(!xml.AddElem("Second"));  // one root only
    QVERIFY(xml.IntoElem());
    QVERIFY(xml.InsertElem("b"));
    // An inserted element becomes the main position, so the next insert goes in front of it, and
    // SetData below fills a, not b.
    QVERIFY(xml.InsertElem("a"));  // before the main position
    QVERIFY(xml.SetData("1"));
    xml.ResetMainPos();
    QVERIFY(xml.FindElem());
    QCOMPARE(xml.GetTagName(), std::string("a"));
    QVERIFY(xml.FindElem());
    QCOMPARE(xml.GetTagName(), std::string("b"));
    QVERIFY(!xml.FindElem());
    // The failed search above did not move the position off b, so this goes into b and c becomes
    // its child.
    QVERIFY(xml.IntoElem());
    QVERIFY(xml.AddElem("c"));
    QVERIFY(xml.OutOfElem());
    QCOMPARE(xml.GetTagName(), std::string("b"));
    QVERIFY(!xml.SetData("x"));  // it holds an element
    QCOMPARE(xml.GetData(), std::string());
    // Removes b together with the c inside it.
    QVERIFY(xml.RemoveElem());
    QCOMPARE(xml.GetTagName(), std::string("a"));  // the previous element is main now
    QVERIFY(!xml.InsertElem("9digit"));
    QVERIFY(!xml.InsertElem("a b"));
    QCOMPARE(QByteArray::fromStdString(xml.ToString()),
             kDecl + "<Nordkey>\n\t<a>1</a>\n</Nordkey>\n");
    // Goes back to before the root, whereas ResetMainPos above only went back to the start of the
    // current level.
    xml.ResetPos();
    QVERIFY(xml.FindElem("Nordkey"));
    QVERIFY(!xml.OutOfElem());
    QVERIFY(!xml.LoadFromMemory("<a>", 3));
    QVERIFY(!xml.LoadFromMemory("", 0));
    // The character references 65 and 66 are A and B: both attributes and text are decoded on
    // loading.
    const char* entities = "<r x=\"&#65;\">&lt;&#66;</r>";
    QVERIFY(xml.LoadFromMemory(entities, std::strlen(entities)));
    QVERIFY(xml.FindElem("r"));
    QCOMPARE(xml.GetAttrib("x"), std::string("A"));
    // A missing attribute reads as an empty string, the same as one that is present but empty.
    QCOMPARE(xml.GetAttrib("y"), std::string());
    QCOMPARE(xml.GetData(), std::string("<B"));
}

void TestConfig::commentsKept()
{
    // The administrator's comments and processing instructions survive every save.
    const QByteArray original = kDecl + "<?nordkey-hint keep?>\r\n<!-- site settings -->\r\n" +
                                "<Nordkey>\r\n\t<!-- 1 withdraws profile management -->\r\n"
                                "\t<readOnlyProfiles>1<!-- since 2024 --></readOnlyProfiles>\r\n"
                                "</Nordkey>\r\n<!-- end -->\r\n";
    const QString path = useDatabasePath(original);
    CKorFileDb db(uniqueName());
    uint64_t value = 0;
    // The comment inside the element is not part of its value: "1" followed by a comment is still
    // the number 1.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value), 0u);
    QCOMPARE(value, uint64_t(1));
    // One write replaces a text that has a comment beside it, the other inserts a new element.
    // Both paths rewrite the whole file and must carry the comments along.
    QCOMPARE(db.korDbSetKeyValue(true, "", "readOnlyProfiles", 0, 4, bytes(0)), 0u);
    QCOMPARE(db.korDbSetKeyValue(true, "", "useSysDef", 0, 4, bytes(0)), 0u);
    const QByteArray saved = readFile(path);
    for (const char* kept :
         {"<?nordkey-hint keep?>", "<!-- site settings -->",
          "<!-- 1 withdraws profile management -->", "<!-- since 2024 -->", "<!-- end -->"})
        QVERIFY2(saved.contains(kept), saved.constData());
    QVERIFY(saved.indexOf("<?nordkey-hint") < saved.indexOf("<Nordkey>"));
    QVERIFY(saved.indexOf("<!-- end -->") > saved.indexOf("</Nordkey>"));
    // And it reads back with the new values.
    CKorFileDb again(uniqueName());
    QCOMPARE(again.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value), 0u);
    QCOMPARE(value, uint64_t(0));
}

void TestConfig::nestingBound_data()
{
    QTest::addColumn<int>("depth");  // levels of elements below the value's key
    QTest::addColumn<bool>("readable");
    // The root counts as a level: 255 nested elements plus the root make 256, the deepest file
    // that is still read.
    QTest::newRow("255 below the root: 256 levels") << 255 << true;
    QTest::newRow("256 below the root: 257 levels") << 256 << false;
    // Deep enough that a parser which recursed without a bound could run out of stack. It has to
    // be refused in the same orderly way as 257 levels.
    QTest::newRow("16000 levels") << 16000 << false;
}

void TestConfig::nestingBound()
{
    // Deeper than any real file: read as damaged, never saved again and again.
    QFETCH(int, depth);
    QFETCH(bool, readable);
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<d>";
        close.prepend("</d>");
    }
    useDatabasePath(doc("<readOnlyProfiles>1</readOnlyProfiles>" + open + close));
    CKorFileDb db(uniqueName());
    uint64_t value = 0;
    // The value sits directly below the root, well within the bound, but one element too deep
    // elsewhere makes the whole file unreadable. The output then keeps its 0.
    QCOMPARE(db.korDbGetKeyValueAsNum(true, "", 0, "readOnlyProfiles", value), readable ? 0u : 3u);
    QCOMPARE(value, readable ? uint64_t(1) : uint64_t(0));
}

// A fresh process: the window's own read, and the user file made on first use.
void TestConfig::freshProcess_data()
{
    QTest::addColumn<QByteArray>("machine");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("homeIsFile");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("emptyUserFile");
    QTest::newRow("stored nowhere")
        << QByteArray() << QByteArray() << false << QByteArray("0") << true;
    QTest::newRow("machine-wide only") << doc("<readOnlyProfiles>1</readOnlyProfiles>")
                                       << QByteArray() << false << QByteArray("1") << true;
    QTest::newRow("user's value wins")
        << doc("<readOnlyProfiles>1</readOnlyProfiles>")
        << doc("<readOnlyProfiles>0</readOnlyProfiles>") << false << QByteArray("0") << false;
    QTest::newRow("useSysDef")
        << doc("<useSysDef>1</useSysDef><readOnlyProfiles>1</readOnlyProfiles>")
        << doc("<readOnlyProfiles>0</readOnlyProfiles>") << false << QByteArray("1") << false;
    QTest::newRow("broken user file replaced")
        << QByteArray() << QByteArray("<Nordkey><x>") << false << QByteArray("0") << true;
    // HOME is a regular file here, so no .kor folder can be made below it. The answer is ALL_ONES
    // although the machine-wide file says 0: in this case there is no fallback.
    QTest::newRow("user file cannot be made")
        << doc("<readOnlyProfiles>0</readOnlyProfiles>") << QByteArray() << true
        << QByteArray("18446744073709551615") << false;
}

void TestConfig::freshProcess()
{
    QFETCH(QByteArray, machine);
    QFETCH(QByteArray, user);
    QFETCH(bool, homeIsFile);
    QFETCH(bool, emptyUserFile);
    // The child opens the database with an empty name, which means the default file name, so the
    // paths prepared here must use that name instead of one from uniqueName().
    mName = "NordkeyClientDB.xml";
    if (!machine.isEmpty())
        writeFile(machineFile(), machine);
    if (!user.isEmpty())
        writeFile(userFile(), user);
    // Contains HOME and NORDKEY_ROOT as init() set them, so the child works in this test's folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NK_CONFIG_CHILD", "window");
    if (homeIsFile) {
        writeFile(mDir->filePath("homefile"), "x");
        env.insert("HOME", mDir->filePath("homefile"));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QTEST(child.readAllStandardOutput().trimmed(), "expected");
    if (emptyUserFile) {
        const QByteArray file = readFile(userFile());
        QVERIFY(file.startsWith(kDecl));
        CXmlDocument xml;
        QVERIFY(xml.LoadFromMemory(file.constData(), size_t(file.size())));
        QVERIFY(xml.FindElem("Nordkey"));
        QVERIFY(xml.IntoElem());
        // The replacement is a complete document with an empty root, so later reads for the user
        // find no value and fall back.
        QVERIFY(!xml.FindElem());
    }
}

void TestConfig::damagedUserFileKept()
{
    // A user file that is replaced by a fresh one is kept beside it first: one copy, the
    // newest.
    mName = "NordkeyClientDB.xml";
    const QByteArray older = "<Nordkey><older>";
    const QByteArray newer = "<Nordkey><readOnlyProfiles>1</readOnlyProfiles><x>";
    // An earlier copy is already in place, to show that the newer damaged file replaces it and no
    // second copy is kept.
    writeFile(userFile() + ".damaged", older);
    writeFile(userFile(), newer);
    QFile::setPermissions(userFile(), QFile::ReadOwner | QFile::WriteOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NK_CONFIG_CHILD", "window");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // The default, although the damaged text contains a readable 1: nothing is salvaged from a
    // file that does not parse.
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("0"));
    QCOMPARE(readFile(userFile() + ".damaged"), newer);
    // In Qt's permission flags 0x0070 is the group and 0x0007 is others. The copy must stay as
    // closed as the original, which was set to owner only above.
    QCOMPARE(QFileInfo(userFile() + ".damaged").permissions() & 0x0077, QFile::Permissions());
    QVERIFY(readFile(userFile()).startsWith(kDecl));
    // The fresh file and the one copy. Hidden files are listed too, so a temporary file left
    // behind would make it three.
    QCOMPARE(QDir(mDir->filePath("home/.kor")).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

int main(int argc, char** argv)
{
    // Handled before any test object exists, so the child's standard output holds nothing but the
    // number that the parent compares.
    if (qEnvironmentVariable("NK_CONFIG_CHILD") == "window") {
        // Exactly what the main window does at start-up.
        CKorDbManager manager(KOR_REG_DEFAULT, L"");
        const uint64_t value = manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, "");
        std::printf("%llu\n", static_cast<unsigned long long>(value));
        return 0;
    }
    // Must exist before the tests run: freshProcess() and damagedUserFileKept() ask it for the
    // path of this program to start the child.
    QCoreApplication app(argc, argv);
    TestConfig test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_config.moc"
