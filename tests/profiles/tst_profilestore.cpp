/*
 * Pins down the text format of profile files and how the profile store reads and replaces them.
 * Each test makes its own ProfileRoot, writes a file through put or the store, and compares the
 * result with sampleRecord, which must stay in step with sampleLines. Reading is tested with
 * altered copies of the sample lines, writing by comparing bytes, and failed writes by checking
 * that the old file and the directory listing are unchanged.
 */
#include <QDirIterator>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profiles/passwddb.h"
#include "profiletestsupport.h"
#include "recordfields.h"

namespace {

// These four lines count towards the 78 and 51 lines checked in writtenLayout. The reader skips
// lines that start with '#', so a file holding nothing else is refused.
const QByteArray kHeader = "# Kor Crypto Card Passwd Profile File !\n"
                           "# Used for passwd Complexity rules !\n"
                           "# Velmora Card Systems !\n"
                           "#\n";

QByteArray sampleFile() { return kHeader + joinLines(sampleLines()); }

// The record that sampleLines() describes, set member by member.
KORPASSWDINFO sampleRecord()
{
    // Starting from zero matters, because compareRecords also looks at the bytes behind each text.
    KORPASSWDINFO r{};
    r.cardType = 7;
    r.dfSize = 4096;
    r.maxChars = 12;
    r.minChars = 6;
    r.maxSoAtt = 3;
    r.maxUserAtt = 5;
    r.maxUserUn = 255;
    // The label is filled with blanks to 32 characters, and the 33rd byte keeps its zero.
    std::memcpy(r.cardLabel, QByteArray("Office").leftJustified(32, ' ').constData(), 32);
    r.minAlpha = 2;
    r.minNum = 1;
    r.limitDf = 1;
    r.useUserPin = 1;
    r.useUnPin = 1;
    r.minAlphaNumeric = 3;
    r.minAlphaNumericU = 4;
    r.minLower = 1;
    r.minLowerU = 2;
    r.minUpper = 1;
    r.minUpperU = 2;
    r.minNon = 1;
    r.minNonU = 2;
    r.minNumU = 3;
    r.minAlphaU = 4;
    r.maxCharsU = 16;
    r.minCharsU = 8;
    // No closing zero is copied, because the length is kept in its own member and a PIN of 16
    // characters fills the field completely.
    std::memcpy(r.userPin, "1234", 4);
    r.userPinLen = 4;
    std::memcpy(r.unPin, "87654321", 8);
    r.unPinLen = 8;
    r.mustChange = 1;
    r.validFor = 1800;
    r.expires = 30;
    r.history = 5;
    r.wipe = 0;
    r.pinType = 2;
    r.bioQuality = 200;
    r.bioPurpose = 99;
    r.bioMaxFin = 4;
    r.desAdmin = 0;
    r.x391 = 1;
    r.useDiv = 1;
    r.useSig = 1;
    r.seqUser = 3;
    r.seqAdmin = 4;
    r.repUser = 2;
    r.repAdmin = 5;
    r.minUpperSig = 1;
    r.minNonSig = 2;
    r.minAlphaSig = 3;
    r.minNumSig = 4;
    r.maxCharsSig = 12;
    r.minCharsSig = 6;
    r.minUpperSig2 = 5;
    r.minNonSig2 = 6;
    r.minAlphaSig2 = 7;
    r.minNumSig2 = 8;
    r.maxCharsSig2 = 14;
    r.minCharsSig2 = 7;
    r.maxUserAttSig = 9;
    r.maxUserUnSig = 11;
    r.maxUserAttSig2 = 13;
    r.seqUserSig = 15;
    r.seqAdminSig = 16;
    r.repUserSig = 17;
    r.repAdminSig = 18;
    r.useUserPinSig = 1;
    r.useUserPinSigP = 2;
    std::memcpy(r.userPinSig, "2468", 4);
    r.userPinLenSig = 4;
    std::memcpy(r.unPinSig, "13579", 5);
    r.unPinLenSig = 5;
    r.dsMaxSig = 21;
    r.dsSizeSig = 22;
    r.mustChangeUn = 1;
    return r;
}

// Takes exactly size bytes, zeros included, so a comparison also covers what lies behind the end
// of a text.
QByteArray bytes(const char* field, size_t size) { return QByteArray(field, int(size)); }

// A mismatch here returns from this helper and not from the calling test, so callers use it as
// their last step.
void compareRecords(const KORPASSWDINFO& a, const KORPASSWDINFO& b)
{
    // Walks the named getters, so a member added to recordFields is compared without a change
    // here. The loop needs recordFields() to return the same map on each call, since begin and end
    // come from separate calls.
    for (auto it = recordFields().begin(); it != recordFields().end(); ++it)
        QVERIFY2(it.value()(a) == it.value()(b), it.key().constData());
    QCOMPARE(bytes(a.cardLabel, 33), bytes(b.cardLabel, 33));
    QCOMPARE(bytes(a.userPin, 16), bytes(b.userPin, 16));
    QCOMPARE(bytes(a.unPin, 49), bytes(b.unPin, 49));
    QCOMPARE(bytes(a.userPinSig, 16), bytes(b.userPinSig, 16));
    QCOMPARE(bytes(a.unPinSig, 48), bytes(b.unPinSig, 48));
}

// Hidden entries are included so that a temporary file left by a write shows up. QDir sorts by
// name, which the expected lists rely on.
QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Makes every write past limit bytes fail with EFBIG, even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &mOld);
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit is
        // lowered, so that an oversized write returns an error instead.
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = mOld;
        // The hard limit stays as it was, because an ordinary process could not raise it again
        // afterwards.
        lim.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler, so that there is no moment at which a
        // large write could kill the process.
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }

private:
    rlimit mOld{};
    void (*mOldHandler)(int);
};

}  // namespace

// The slots do not depend on each other's files, as each sets up a fresh ProfileRoot.
class TestProfileStore : public QObject {
    Q_OBJECT
private slots:
    void newProfileValues()
    {
        const KORPASSWDINFO r = newProfileRecord();
        // Lists just the members that are not zero. The loop takes 0 for a name that is missing
        // here, so a new default other than 0 has to be added to this map.
        const QMap<QByteArray, long> expected = {
            {"maxChars", 16},    {"minChars", 4},    {"maxCharsU", 16},  {"minCharsU", 4},
            {"maxUserAtt", 10},  {"maxSoAtt", 3},    {"repUser", 16},    {"repAdmin", 16},
            {"seqUser", 16},     {"seqAdmin", 16},   {"repUserSig", 16}, {"seqUserSig", 16},
            {"repAdminSig", 16}, {"seqAdminSig", 16}};
        for (auto it = recordFields().begin(); it != recordFields().end(); ++it)
            QVERIFY2(it.value()(r) == expected.value(it.key(), 0), it.key().constData());
        QCOMPARE(bytes(r.cardLabel, 33), QByteArray(33, '\0'));
        QCOMPARE(bytes(r.unPin, 49), QByteArray(49, '\0'));
    }

    void writtenLayout_data()
    {
        QTest::addColumn<bool>("signature");
        QTest::newRow("with signature PIN, 78 lines") << true;
        QTest::newRow("without, 51 lines") << false;
    }
    void writtenLayout()
    {
        QFETCH(bool, signature);
        ProfileRoot root;
        KORPASSWDINFO r = sampleRecord();
        QList<QByteArray> lines = sampleLines();
        if (!signature) {
            // With useSig 0 the writer leaves out the whole signature group, 78 - 51 = 27 lines.
            // The erased range stops before USER MUST CHANGE UNBLOCK, which is written in both
            // cases.
            r.useSig = 0;
            lines[lineIndex(lines, "USE SIGNATURE PIN: ")] = "USE SIGNATURE PIN: 0";
            lines.erase(lines.begin() + lineIndex(lines, "MIN UPPER CHARS SIG: "),
                        lines.begin() + lineIndex(lines, "USER MUST CHANGE UNBLOCK: "));
        }
        QVERIFY(root.store().writeProfile("Office.ppf", r));
        const QByteArray file = root.get("Office.ppf");
        QCOMPARE(file, kHeader + joinLines(lines));
        QCOMPARE(file.count('\n'), signature ? 78 : 51);
        // Just the finished file may remain, with no temporary file beside it.
        QCOMPARE(leftovers(root.dir()), QStringList{"Office.ppf"});
    }

    void readSample()
    {
        ProfileRoot root;
        root.put("Office.ppf", sampleFile());
        KORPASSWDINFO r;
        std::memset(&r, 0x5a, sizeof r);  // the read must zero what it does not set
        QVERIFY(root.store().readProfile("Office.ppf", r));
        compareRecords(r, sampleRecord());
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("variant");
        QTest::newRow("sample with signature") << 0;
        QTest::newRow("3DES key of 48 digits") << 1;
        QTest::newRow("16-character user PIN, negative values") << 2;
        QTest::newRow("without signature") << 3;
    }
    void roundTrip()
    {
        QFETCH(int, variant);
        ProfileRoot root;
        KORPASSWDINFO r = sampleRecord();
        if (variant == 1) {
            // useUnPin has to come back as 4, not reduced to 1 as limitDf is in readCases. The 48
            // digits leave one byte of the 49-byte field for the closing zero.
            r.desAdmin = 4;
            r.useUnPin = 4;
            std::memcpy(r.unPin, "0123456789ABCDEF0123456789abcdef0123456789ABCDEF", 48);
            r.unPinLen = 48;
        } else if (variant == 2) {
            // Sixteen characters leave no room for a closing zero, so the reader has to fill the
            // field to its last byte.
            std::memcpy(r.userPin, "ABCDEFGHIJKLMNOP", 16);
            r.userPinLen = 16;
            r.validFor = -1;
            // The smallest 32-bit int is written as a difference because 2147483648 does not fit
            // an int before the minus sign is applied.
            r.cardType = -2147483647 - 1;
            r.maxChars = -32768;
        } else if (variant == 3) {
            r = sampleRecord();
            r.useSig = 0;
            // The signature lines are not written when useSig is 0, so their members must come
            // back as zero and are cleared here first. The span runs from maxUserAttSig up to, but
            // not including, useSig and so depends on the member order of KORPASSWDINFO.
            std::memset(&r.maxUserAttSig, 0,
                        offsetof(KORPASSWDINFO, useSig) - offsetof(KORPASSWDINFO, maxUserAttSig));
            std::memset(r.userPinSig, 0, sizeof r.userPinSig);
            std::memset(r.unPinSig, 0, sizeof r.unPinSig);
            r.userPinLenSig = r.unPinLenSig = r.useUserPinSig = r.useUserPinSigP = 0;
            r.dsMaxSig = r.dsSizeSig = 0;
        }
        QVERIFY(root.store().writeProfile("p.ppf", r));
        KORPASSWDINFO back{};
        QVERIFY(root.store().readProfile("p.ppf", back));
        compareRecords(back, r);
    }

    void readCases_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("expect");
        const QList<QByteArray> all = sampleLines();
        // The line with the given label is itself kept, hence the + 1.
        auto upTo = [&](const QByteArray& label) { return all.mid(0, lineIndex(all, label) + 1); };
        // These two helpers take the list by value, so the sample lines in all stay intact for the
        // later rows.
        auto without = [](QList<QByteArray> l, const QByteArray& label) {
            l.removeAt(lineIndex(l, label));
            return l;
        };
        auto with = [](QList<QByteArray> l, const QByteArray& label, const QByteArray& line) {
            l[lineIndex(l, label)] = line;
            return l;
        };
        // The file may end after this line. The members that follow then get defaults, which are
        // not all zero: wipe is 1 and bioQuality is 51, for example.
        QTest::newRow("ends after USER MUST CHANGE")
            << joinLines(upTo("USER MUST CHANGE : ")) << true
            << QByteArray("mustChange=1;validFor=0;expires=0;history=0;wipe=1;pinType=1;"
                          "bioQuality=51;bioPurpose=214748;bioMaxFin=1;desAdmin=0;useSig=0;"
                          "maxCharsSig=0;mustChangeUn=0");
        // Reading does not pick up again further down. The lines before the gap count, as
        // history=5 shows, but useSig and mustChangeUn stay 0 although the file sets both to 1.
        QTest::newRow("no ALLOW CARD WIPE line: later lines all default")
            << joinLines(without(all, "ALLOW CARD WIPE : ")) << true
            << QByteArray("history=5;wipe=1;pinType=1;bioQuality=51;bioPurpose=214748;"
                          "bioMaxFin=1;x391=0;useDiv=0;useSig=0;seqUser=0;repAdmin=0;"
                          "minUpperSig=0;mustChangeUn=0");
        QList<QByteArray> noSig = upTo("MAX REPEATING ADMIN PIN: ");
        noSig << "USER MUST CHANGE UNBLOCK: 1";
        // With useSig 1 the reader expects the signature group next. It finds the unblock line
        // instead, gives the group its defaults, such as 10 and 4 for the lengths, and leaves
        // mustChangeUn at 0.
        QTest::newRow("useSig 1 without signature lines")
            << joinLines(noSig) << true
            << QByteArray("useSig=1;repAdmin=5;minUpperSig=0;maxCharsSig=10;minCharsSig=4;"
                          "maxCharsSig2=10;minCharsSig2=4;maxUserAttSig=10;maxUserAttSig2=10;"
                          "maxUserUnSig=0;dsMaxSig=2;dsSizeSig=2;mustChangeUn=0");
        // The same lines with useSig 0: the signature group is not expected, so the unblock line
        // is in its place and is read.
        QList<QByteArray> sig0 = with(noSig, "USE SIGNATURE PIN: ", "USE SIGNATURE PIN: 0");
        QTest::newRow("useSig 0: signature group not read")
            << joinLines(sig0) << true
            << QByteArray("useSig=0;maxCharsSig=0;dsMaxSig=0;mustChangeUn=1");
        QTest::newRow("blanks after the number")
            << joinLines(with(all, "MAX CHARS : ", "MAX CHARS : 12   ")) << true
            << QByteArray("maxChars=12");
        QTest::newRow("hexadecimal reads its leading 0")
            << joinLines(with(all, "MAX CHARS : ", "MAX CHARS : 0x1F")) << true
            << QByteArray("maxChars=0");
        QTest::newRow("blanks before the number, sign")
            << joinLines(with(with(all, "MIN CHARS : ", "MIN CHARS :    7"),
                              "PIN VALID FOR : ", "PIN VALID FOR : -1"))
            << true << QByteArray("minChars=7;validFor=-1");
        // The label is accepted although it is not at the start of the line. The value then does
        // not begin with a number and reads as 0, while the next line is read as usual.
        QTest::newRow("text before the label stays in the value")
            << joinLines(with(all, "MAX CHARS : ", "x MAX CHARS : 12")) << true
            << QByteArray("maxChars=0;minChars=6");
        QTest::newRow("flag of any non-zero number")
            << joinLines(with(all, "LIMIT DF SIZE : ", "LIMIT DF SIZE : 42")) << true
            << QByteArray("limitDf=1");
        // 300 - 256 = 44.
        QTest::newRow("bio quality wraps to 8 bits")
            << joinLines(with(all, "BIO QUALITY : ", "BIO QUALITY : 300")) << true
            << QByteArray("bioQuality=44");
        QTest::newRow("CR LF line ends")
            << joinLines(all, "\r\n") << true
            << QByteArray("maxChars=12;maxUserUn=255;userPinLen=4;validFor=1800;wipe=0;"
                          "bioQuality=200;useSig=1;dsSizeSig=22;mustChangeUn=1");
        QList<QByteArray> commented = all;
        commented.insert(5, "# a remark");
        commented.insert(40, "#");
        commented.append("# trailing remark");
        QTest::newRow("comments between value lines")
            << joinLines(commented) << true << QByteArray("maxUserAtt=5;x391=1;mustChangeUn=1");
        // The empty line takes the place of the removed one, so the lines after it keep their
        // positions.
        QList<QByteArray> blankB = without(all, "PIN VALID FOR : ");
        blankB.insert(lineIndex(blankB, "PIN EXPIRES : "), "");
        QTest::newRow("blank line in group B reads 0 and goes on")
            << joinLines(blankB) << true << QByteArray("validFor=0;expires=30;history=5;wipe=0");
        // Here a wrong label refuses the whole file, unlike the missing ALLOW CARD WIPE line
        // above, which just leads to defaults.
        QTest::newRow("wrong label in group B fails")
            << joinLines(with(all, "PIN EXPIRES : ", "PIN EXPIRED : 30")) << false << QByteArray();
        QTest::newRow("missing group A line fails")
            << joinLines(without(all, "DF SIZE : ")) << false << QByteArray();
        // An empty line is refused in this group, whereas the one in group B reads as 0.
        QTest::newRow("blank line in group A fails")
            << joinLines(with(all, "USER PIN LEN : ", "")) << false << QByteArray();
        QTest::newRow("ends inside group A")
            << joinLines(upTo("UNBLOCK PIN LEN: ")) << false << QByteArray();
        QTest::newRow("empty file") << QByteArray() << false << QByteArray();
        QTest::newRow("comments only") << kHeader << false << QByteArray();
        QTest::newRow("last line without line feed")
            << joinLines(all).chopped(1) << true << QByteArray("mustChangeUn=1");
    }
    void readCases()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ok);
        QFETCH(QByteArray, expect);
        ProfileRoot root;
        root.put("case.ppf", file);
        KORPASSWDINFO r{};
        // When the file is to be refused, the content of the record is not checked.
        QCOMPARE(root.store().readProfile("case.ppf", r), ok);
        if (ok) {
            const QByteArray wrong = mismatch(r, expect);
            QVERIFY2(wrong.isEmpty(), wrong.constData());
        }
    }

    void readTexts_data()
    {
        QTest::addColumn<QByteArray>("line");  // replaces the line with the same label
        QTest::addColumn<QByteArray>("eol");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("userPin");
        QTest::addColumn<QByteArray>("unPin");
        // The expected values span the whole field: 32 characters and a zero for the label, 16
        // bytes for the user PIN and 49 for the unblock PIN. Stray bytes behind a text would
        // therefore be noticed.
        const QByteArray office = QByteArray("Office").leftJustified(32, ' ') + '\0';
        const QByteArray pin1234 = QByteArray("1234").leftJustified(16, '\0');
        const QByteArray un = QByteArray("87654321").leftJustified(49, '\0');
        QTest::newRow("6-character label padded")
            << QByteArray("CARD LABEL : Bureau") << QByteArray("\n")
            << QByteArray("Bureau").leftJustified(32, ' ') + '\0' << pin1234 << un;
        const QByteArray forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
        QTest::newRow("40-character label cut") << "CARD LABEL : " + forty << QByteArray("\n")
                                                << forty.left(32) + '\0' << pin1234 << un;
        // The line ending applies to the whole file, so both PINs gain a CR along with the label.
        // Numbers are not affected, as readCases shows.
        QTest::newRow("CR LF: texts keep the CR")
            << QByteArray("CARD LABEL : Bureau") << QByteArray("\r\n")
            << QByteArray("Bureau\r").leftJustified(32, ' ') + '\0'
            << QByteArray("1234\r").leftJustified(16, '\0')
            << QByteArray("87654321\r").leftJustified(49, '\0');
        QTest::newRow("user PIN longer than its field is cut")
            << "USER PIN : " + forty << QByteArray("\n") << office << forty.left(16) << un;
        const QByteArray sixty = forty + "efghijklmnopqrstuvwx";
        // The 60 characters are cut to 48 because the last of the 49 bytes stays zero. The user
        // PIN above has no such byte and takes all 16.
        QTest::newRow("unblock PIN longer than its field keeps the zero byte")
            << "UNBLOCK PIN : " + sixty << QByteArray("\n") << office << pin1234
            << sixty.left(48) + '\0';
    }
    void readTexts()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, eol);
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, userPin);
        QFETCH(QByteArray, unPin);
        ProfileRoot root;
        QList<QByteArray> lines = sampleLines();
        // The label to look for is cut from the new line itself, up to and including " : ", so a
        // row must use a label written in that form.
        lines[lineIndex(lines, line.left(line.indexOf(" : ") + 3))] = line;
        root.put("t.ppf", joinLines(lines, eol));
        KORPASSWDINFO r{};
        QVERIFY(root.store().readProfile("t.ppf", r));
        QCOMPARE(bytes(r.cardLabel, 33), label);
        QCOMPARE(bytes(r.userPin, 16), userPin);
        QCOMPARE(bytes(r.unPin, 49), unPin);
        // The neighbours of the texts keep their own values.
        QCOMPARE(r.userPinLen, int16_t(4));
        QCOMPARE(r.unPinLen, int16_t(8));
        QCOMPARE(r.useUserPinSig, int16_t(1));
    }

    void writtenPinTexts_data()
    {
        QTest::addColumn<int>("desAdmin");
        QTest::addColumn<int>("unPinLen");
        QTest::addColumn<int>("userPinLen");
        QTest::addColumn<QByteArray>("unLine");
        QTest::addColumn<QByteArray>("userLine");
        const QByteArray key = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
        QTest::newRow("key of 32 with desAdmin 4")
            << 4 << 32 << 4 << "UNBLOCK PIN : " + key.left(32) << QByteArray("USER PIN : 1234");
        // Without desAdmin 4 a length of 32 is limited to 16 characters. With it, the row above
        // writes all 32.
        QTest::newRow("32 with desAdmin 0 writes 16")
            << 0 << 32 << 4 << "UNBLOCK PIN : " + key.left(16) << QByteArray("USER PIN : 1234");
        QTest::newRow("user PIN length beyond the field writes 16")
            << 0 << 8 << 40 << "UNBLOCK PIN : " + key.left(8) << "USER PIN : " + key.left(16);
        QTest::newRow("negative and zero lengths write nothing")
            << 0 << 0 << -3 << QByteArray("UNBLOCK PIN : ") << QByteArray("USER PIN : ");
    }
    void writtenPinTexts()
    {
        QFETCH(int, desAdmin);
        QFETCH(int, unPinLen);
        QFETCH(int, userPinLen);
        QFETCH(QByteArray, unLine);
        QFETCH(QByteArray, userLine);
        ProfileRoot root;
        KORPASSWDINFO r = sampleRecord();
        const QByteArray key = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
        std::memcpy(r.unPin, key.constData(), 48);
        // The bytes behind "1234" are filled with other digits, so a writer that ignored
        // userPinLen would show them. For the row with length 40 the plain key is put back, since
        // its first 16 characters are what the line must hold.
        std::memcpy(r.userPin, key.constData(), 16);
        std::memcpy(r.userPin, "1234", 4);
        if (userPinLen > 16)
            std::memcpy(r.userPin, key.constData(), 16);
        r.desAdmin = desAdmin;
        r.unPinLen = int16_t(unPinLen);
        r.userPinLen = int16_t(userPinLen);
        QVERIFY(root.store().writeProfile("w.ppf", r));
        const QList<QByteArray> lines = root.get("w.ppf").split('\n');
        QCOMPARE(lines.value(lineIndex(lines, "UNBLOCK PIN : ")), unLine);
        QCOMPARE(lines.value(lineIndex(lines, "USER PIN : ")), userLine);
    }

    void writtenTextStopsAtZeroByte()
    {
        ProfileRoot root;
        KORPASSWDINFO r = sampleRecord();
        // The literal is split because "\04" would be read as a single octal escape. The length
        // stays 4, yet the text ends at the zero byte after "12".
        std::memcpy(r.userPin,
                    "12\0"
                    "4",
                    4);
        // Index 5 is the final letter of "Office", so "Offic" is written and the blanks behind it
        // are dropped.
        r.cardLabel[5] = '\0';
        QVERIFY(root.store().writeProfile("z.ppf", r));
        const QList<QByteArray> lines = root.get("z.ppf").split('\n');
        QCOMPARE(lines.value(lineIndex(lines, "USER PIN : ")), QByteArray("USER PIN : 12"));
        QCOMPARE(lines.value(lineIndex(lines, "CARD LABEL : ")), QByteArray("CARD LABEL : Offic"));
    }

    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("write fails part-way (file size limit)") << 0;
        QTest::newRow("rename fails (target is a directory)") << 1;
        QTest::newRow("name reaching outside the directory") << 2;
        QTest::newRow("directory not writable") << 3;
    }
    void failedWriteKeepsOldFile()
    {
        QFETCH(int, how);
        ProfileRoot root;
        QVERIFY(root.store().writeProfile("Office.ppf", sampleRecord()));
        const QByteArray old = root.get("Office.ppf");
        KORPASSWDINFO changed = sampleRecord();
        changed.maxChars = 9;
        QString name = "Office.ppf";
        // Starts as true so that a branch which never stored its result would fail the check
        // below.
        bool result = true;
        if (how == 0) {
            // The header alone takes 104 bytes, so no complete file fits. The limit holds for the
            // whole process, including a test log sent to a file, so the result is kept and
            // checked after this block has lifted it.
            FileSizeLimit limit(100);
            result = root.store().writeProfile(name.toStdString(), changed);
        } else if (how == 1) {
            // A file cannot be renamed over a directory, so this write fails at its last step,
            // when the new content already exists.
            QVERIFY(QDir(root.dir()).mkdir("Dir.ppf"));
            name = "Dir.ppf";
            result = root.store().writeProfile(name.toStdString(), changed);
            QVERIFY(QFileInfo(root.path("Dir.ppf")).isDir());
        } else if (how == 2) {
            name = "../Office.ppf";
            result = root.store().writeProfile(name.toStdString(), changed);
            QVERIFY(!QFileInfo::exists(root.dir() + "/../Office.ppf"));
        } else {
            // Permission bits do not stop root, so the write would succeed and the case would
            // prove nothing.
            if (geteuid() == 0)
                QSKIP("root writes into any directory");
            QVERIFY(::chmod(root.dir().toLocal8Bit().constData(), 0555) == 0);
            // The mode is put back right after the call and before any check, as a failing check
            // would return and leave a directory that cannot be emptied.
            result = root.store().writeProfile(name.toStdString(), changed);
            ::chmod(root.dir().toLocal8Bit().constData(), 0755);
        }
        QVERIFY(!result);
        QCOMPARE(root.get("Office.ppf"), old);
        QStringList expected{"Office.ppf"};
        // "Dir.ppf" sorts before "Office.ppf" in the listing.
        if (how == 1)
            expected.prepend("Dir.ppf");
        QCOMPARE(leftovers(root.dir()), expected);
    }

    void replaceKeepsFileMode()
    {
        ProfileRoot root;
        QVERIFY(root.store().writeProfile("m.ppf", sampleRecord()));
        const QByteArray path = root.path("m.ppf").toLocal8Bit();
        // The mode is changed after the first write, so the second one has to carry it over to the
        // replacement.
        QVERIFY(::chmod(path.constData(), 0640) == 0);
        QVERIFY(root.store().writeProfile("m.ppf", newProfileRecord()));
        struct stat st {};
        QVERIFY(::stat(path.constData(), &st) == 0);
        // The mask drops the file type bits from st_mode.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        KORPASSWDINFO r{};
        QVERIFY(root.store().readProfile("m.ppf", r));
        // 10 is the value of a new profile and the sample has 5, so the content really was
        // replaced.
        QCOMPARE(r.maxUserAtt, int16_t(10));
    }

    void namesStayInTheDirectory_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("parent") << QByteArray("../Outside.ppf");
        QTest::newRow("sub-directory") << QByteArray("sub/In.ppf");
        QTest::newRow("dot-dot") << QByteArray("..");
        QTest::newRow("empty") << QByteArray();
        // The 12 bytes are "Office.ppf", a zero and an 'x'. Cut at the zero, the name would match
        // an existing file, so the store has to refuse it as a whole.
        QTest::newRow("zero character") << QByteArray("Office.ppf\0x", 12);
    }
    void namesStayInTheDirectory()
    {
        QFETCH(QByteArray, name);
        ProfileRoot root;
        QVERIFY(QDir(root.dir()).mkdir("sub"));
        // Real files wait at the forbidden places, so a read cannot fail merely because nothing is
        // there.
        root.put("../Outside.ppf", sampleFile());
        root.put("sub/In.ppf", sampleFile());
        root.put("Office.ppf", sampleFile());
        // Built with an explicit size so that the zero character stays in the name.
        const std::string n(name.constData(), size_t(name.size()));
        KORPASSWDINFO r{};
        QVERIFY(!root.store().readProfile(n, r));
        // The new profile differs from the sample, so a write that got through would change one of
        // the files compared below.
        QVERIFY(!root.store().writeProfile(n, newProfileRecord()));
        QCOMPARE(root.get("../Outside.ppf"), sampleFile());
        QCOMPARE(root.get("sub/In.ppf"), sampleFile());
        QCOMPARE(root.get("Office.ppf"), sampleFile());
    }

    void missingDirectory()
    {
        ProfileRoot root;
        QVERIFY(QDir(root.dir()).removeRecursively());
        QVERIFY(!root.store().writeProfile("Office.ppf", sampleRecord()));
        // The store must report the failure and not create the directory again.
        QVERIFY(!QFileInfo::exists(root.dir()));
    }

    void missingFileIsNotRead()
    {
        ProfileRoot root;
        KORPASSWDINFO r;
        // The fill shows that the record is zeroed even when the file cannot be opened, so a
        // caller never finds old values in it.
        std::memset(&r, 0x5a, sizeof r);
        QVERIFY(!root.store().readProfile("none.ppf", r));
        QVERIFY2(mismatch(r, "maxChars=0;cardType=0;mustChangeUn=0").isEmpty(),
                 "record not zeroed");
        // The store's stream is usable again afterwards.
        root.put("Office.ppf", sampleFile());
        QVERIFY(root.store().readProfile("Office.ppf", r));
    }
};

// Hands a new test object to main, which owns and deletes it.
QObject* makeStoreTest() { return new TestProfileStore; }
#include "tst_profilestore.moc"
