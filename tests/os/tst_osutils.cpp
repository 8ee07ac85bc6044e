// The conversion, file and copy helpers.
#include <QTemporaryDir>
#include <clocale>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "os/osutils.h"
#include "tests/support/qtestcompat.h"

// Runs the static helpers on known inputs, at their limits and on input they must refuse, and
// compares what comes back. Qt Test calls the private slots in turn; a slot ending in _data fills
// a table first, and the slot of the same name then runs once per row, fetching values by column
// name. Several tests put marker values in the outputs beforehand, so a helper that writes too
// much or nothing shows up. The locale belongs to the whole process, so the conversion tests
// return it to C for the slots after them.
class TestOsUtils : public QObject {
    Q_OBJECT
private slots:
    void hexToBuffer_data();
    void hexToBuffer();
    void bufferToHex_data();
    void bufferToHex();
    void asciiToUnicode_data();
    void asciiToUnicode();
    void unicodeToAscii();
    void getenvBounded();
    void fileTests();
    void createDir();
    void boundedCopies();
    void loadedLibDirectory();
    void generateRandom();
    void dateHasElapsed();
};

void TestOsUtils::hexToBuffer_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("zero") << 0 << QByteArray("00");
    QTest::newRow("ten") << 10 << QByteArray("0a");
    // 165 / 16 = 10 gives a, remainder 5. The byte is above 127, so handled as a signed char it
    // would be -91 and give wrong digits.
    QTest::newRow("high half") << 0xA5 << QByteArray("a5");
    QTest::newRow("all") << 255 << QByteArray("ff");
}

void TestOsUtils::hexToBuffer()
{
    QFETCH(int, byte);
    QFETCH(QByteArray, hex);
    // Question marks are not hex digits, so a character left unwritten fails the comparison.
    char out[3] = {'?', '?', 'x'};
    // Goes by the opposite of its name: a byte comes in and text goes out. BufferToHex turns text
    // into a byte.
    CUtils::HexToBuffer(static_cast<unsigned char>(byte), out);
    QCOMPARE(QByteArray(out, 2), hex);
    QCOMPARE(out[2], 'x');  // exactly two characters written
}

void TestOsUtils::bufferToHex_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("byte");
    QTest::newRow("ff") << QByteArray("ff") << 255;
    QTest::newRow("FF") << QByteArray("FF") << 255;
    QTest::newRow("fF") << QByteArray("fF") << 255;
    // 1 * 16 + 14 = 30; with the digits swapped it would be 0xe1, 225.
    QTest::newRow("high first") << QByteArray("1e") << 0x1e;
    QTest::newRow("zero") << QByteArray("00") << 0;
}

void TestOsUtils::bufferToHex()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, byte);
    // 0x77 is not expected by any row, so an output left unwritten is noticed.
    unsigned char out = 0x77;
    CUtils::BufferToHex(hex.constData(), out);
    QCOMPARE(int(out), byte);
}

void TestOsUtils::asciiToUnicode_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("wide");
    QTest::newRow("plain ascii") << QByteArray("C") << QByteArray("Nordkey 1\\x") << "Nordkey 1\\x";
    QTest::newRow("utf-8 letter") << QByteArray("C.UTF-8") << QByteArray("a\xc3\xa9") << "a\u00e9";
    // Bytes that form no character: ((b - 32) % 94) + 32 with b signed, low 8 bits.
    QTest::newRow("invalid byte") << QByteArray("C.UTF-8") << QByteArray("\xff") << "\u00ff";
    // A lead byte with nothing after it: -61 - 32 = -93, % 94 = -93, + 32 = -61, whose low 8 bits
    // are 0xC3 again.
    QTest::newRow("lone lead byte")
        << QByteArray("C.UTF-8") << QByteArray("\xc3") << QString(QChar(0xc3));
    // The length 3 is given because QByteArray would otherwise end the literal at its NUL.
    QTest::newRow("nul becomes 1")
        << QByteArray("C") << QByteArray("a\0b", 3) << QString("a") + QChar(1) + "b";
    // 0xBC: -68 - 32 = -100, % 94 = -6, + 32 = 26.
    QTest::newRow("invalid to control")
        << QByteArray("C.UTF-8") << QByteArray("\xbc") << QString(QChar(26));
    // 0xA2: -94 - 32 = -126, % 94 = -32, + 32 = 0, never a terminator.
    QTest::newRow("invalid to zero")
        << QByteArray("C.UTF-8") << QByteArray("x\xa2") << QString("x") + QChar(1);
}

void TestOsUtils::asciiToUnicode()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, text);
    QFETCH(QString, wide);
    // setlocale returns null for a locale the system lacks; stopping here avoids comparing under
    // the wrong one.
    QVERIFY(std::setlocale(LC_ALL, locale.constData()));
    const std::wstring result = COsUtils::AsciiToUnicode(text.toStdString(), nullptr);
    // Must come before the comparison: a failing QCOMPARE returns at once and would leave the
    // row's locale set for later tests.
    std::setlocale(LC_ALL, "C");
    QCOMPARE(QString::fromStdWString(result), wide);
}

void TestOsUtils::unicodeToAscii()
{
    QVERIFY(std::setlocale(LC_ALL, "C.UTF-8"));
    QCOMPARE(COsUtils::UnicodeToAscii(L"a\u00e9", false), std::string("a\xc3\xa9"));
    // The remaining cases need the C locale. U+0141 has the low byte 0x41, so the last one gives
    // aAz.
    std::setlocale(LC_ALL, "C");
    QCOMPARE(COsUtils::UnicodeToAscii(L"plain", false), std::string("plain"));
    // Not representable in the C locale: every character cut to its low 8 bits.
    QCOMPARE(COsUtils::UnicodeToAscii(L"a\u0141z", false), std::string("a\x41z"));
}

void TestOsUtils::getenvBounded()
{
    char buffer[260];
    std::memset(buffer, '#', sizeof buffer);
    // Differs from the three lengths expected below, so each call has to set it.
    size_t length = 99;

    qputenv("NK_TEST_LONG", QByteArray(300, 'v'));
    // 300 characters do not fit in 260, yet the full length is reported. A caller must compare it
    // with the buffer size before reading the buffer.
    COsUtils::getenv(length, buffer, sizeof buffer, "NK_TEST_LONG");
    QCOMPARE(length, size_t(300));
    QCOMPARE(buffer[0], '#');  // nothing copied

    qputenv("NK_TEST_SHORT", "abc");
    COsUtils::getenv(length, buffer, sizeof buffer, "NK_TEST_SHORT");
    QCOMPARE(length, size_t(3));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abc#"));  // no terminator added

    qunsetenv("NK_TEST_UNSET");
    COsUtils::getenv(length, buffer, sizeof buffer, "NK_TEST_UNSET");
    QCOMPARE(length, size_t(0));
}

void TestOsUtils::fileTests()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("f").toStdString();
    // Widens byte by byte, which is right only for an ASCII path.
    const std::wstring wide(path.begin(), path.end());
    uint64_t time = 42;
    uint32_t size = 43;
    QVERIFY(!COsUtils::IsFileExist(wide));
    QVERIFY(!COsUtils::GetFileSize(wide, time, size));
    QCOMPARE(time, uint64_t(42));  // left alone
    QCOMPARE(size, uint32_t(43));

    FILE* file = nullptr;
    COsUtils::fopen(file, wide, L"w");
    QVERIFY(file);
    std::fputs("12345", file);
    // Closing flushes the five buffered bytes; until then the file could still show size 0.
    std::fclose(file);
    struct stat st;
    QCOMPARE(::stat(path.c_str(), &st), 0);
    QVERIFY(COsUtils::IsFileExist(wide));
    QVERIFY(COsUtils::IsFileExist(path));
    QVERIFY(COsUtils::GetFileSize(wide, time, size));
    QCOMPARE(size, uint32_t(5));
    QCOMPARE(time, uint64_t(st.st_mtime));

    // file still holds the old closed pointer, so the check below proves that a failed open resets
    // it to null.
    COsUtils::fopen(file, L"/nonexistent-dir/x", L"r");
    QVERIFY(!file);

    // A file that cannot be opened for reading exists but has no size to give. A socket
    // cannot be opened even by root; a file without read permission only by root.
    const std::string socketPath = dir.filePath("s").toStdString();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket's entry in the file system.
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::wstring wideSocket(socketPath.begin(), socketPath.end());
    QVERIFY(COsUtils::IsFileExist(wideSocket));
    QVERIFY(!COsUtils::GetFileSize(wideSocket, time, size));
    ::close(sock);
    if (::geteuid() != 0) {
        // Root passes permission checks, hence the condition. The directory can still be removed,
        // as deleting a file needs no right to read it.
        QCOMPARE(::chmod(path.c_str(), 0), 0);
        QVERIFY(COsUtils::IsFileExist(wide));
        QVERIFY(!COsUtils::GetFileSize(wide, time, size));
    }
}

void TestOsUtils::createDir()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("made").toStdString();
    COsUtils::CreateDir(path);
    struct stat st;
    QCOMPARE(::stat(path.c_str(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QVERIFY(st.st_mode & S_IWUSR);
    QCOMPARE(st.st_mode & (S_IWGRP | S_IWOTH), mode_t(0));
    COsUtils::CreateDir(path);  // existing: fine

    const std::string file = dir.filePath("file").toStdString();
    FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    // mkdir reports a plain file and an existing directory alike as already there, so the helper
    // has to tell them apart.
    QVERIFY_THROWS_EXCEPTION(COsUtils::GeneralError, COsUtils::CreateDir(file));
    // Only the last level is made; a missing parent is an error.
    QVERIFY_THROWS_EXCEPTION(COsUtils::GeneralError,
                             COsUtils::CreateDir(dir.filePath("no/such").toStdString()));
}

void TestOsUtils::boundedCopies()
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    QVERIFY_THROWS_EXCEPTION(COsUtils::BufferTooSmall, COsUtils::memcpy(buffer, 3, "abcd", 4));
    // Four characters need five bytes with the terminator.
    QVERIFY_THROWS_EXCEPTION(COsUtils::BufferTooSmall, COsUtils::strcpy(buffer, 4, "abcd"));
    // A count equal to the buffer size is refused, while 3 into 4 passes below: one byte must stay
    // spare.
    QVERIFY_THROWS_EXCEPTION(COsUtils::BufferTooSmall, COsUtils::strncpy(buffer, 4, "abcdef", 4));
    QCOMPARE(QByteArray(buffer, 8), QByteArray(8, '#'));  // nothing written on refusal

    QCOMPARE(COsUtils::memcpy(buffer, 4, "abcd", 4), static_cast<void*>(buffer));
    QCOMPARE(QByteArray(buffer, 5), QByteArray("abcd#"));
    COsUtils::strcpy(buffer, 5, "wxyz");
    QCOMPARE(QByteArray(buffer, 5), QByteArray("wxyz\0", 5));
    std::memset(buffer, '#', sizeof buffer);
    COsUtils::strncpy(buffer, 4, "abcdef", 3);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abc#"));  // no terminator when the source is long
    // As with the standard strncpy, a short source is padded with NULs up to the count, here three
    // of them.
    COsUtils::strncpy(buffer, 8, "ab", 5);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("ab\0\0\0#", 6));
}

void TestOsUtils::loadedLibDirectory()
{
    const QString dir = QString::fromStdWString(COsUtils::GetLoadedLibDirectory(L""));
    // This code is linked into the test program itself.
    QCOMPARE(dir, QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + "/");
}

void TestOsUtils::generateRandom()
{
    QVERIFY_THROWS_EXCEPTION(COsUtils::ArgumentsBad, COsUtils::GenerateRandom(nullptr, 4, false));
    unsigned char buffer[512] = {};
    QVERIFY_THROWS_EXCEPTION(COsUtils::ArgumentsBad, COsUtils::GenerateRandom(buffer, 0, false));
    COsUtils::GenerateRandom(buffer, sizeof buffer, false);
    // The buffer began as zeros, so this also catches bytes never written. If zeros were allowed,
    // 512 random bytes would lack one in only about 13 runs of 100.
    QVERIFY(std::find(std::begin(buffer), std::end(buffer), 0) == std::end(buffer));
}

void TestOsUtils::dateHasElapsed()
{
    QVERIFY(COsUtils::DateHasElapsed("2000", "01", "01", 10));
    // 73000 days after the start of 2000 falls late in 2199.
    QVERIFY(!COsUtils::DateHasElapsed("2000", "01", "01", 365 * 200));
    QVERIFY(!COsUtils::DateHasElapsed("2999", "01", "01", 0));
    // The parts below drop the seconds, so the moment may come out up to a minute early; an hour's
    // lead covers that.
    const QDateTime soon = QDateTime::currentDateTime().addSecs(3600);
    const QByteArray y = soon.toString("yyyy").toLatin1(), mo = soon.toString("MM").toLatin1(),
                     d = soon.toString("dd").toLatin1(), h = soon.toString("HH").toLatin1(),
                     mi = soon.toString("mm").toLatin1();
    QVERIFY(!COsUtils::DateHasElapsed(y, mo, d, h, mi, 0));
    // Read as minutes, -120 moves a moment one hour ahead to one hour ago; as seconds it would
    // still lie ahead.
    QVERIFY(COsUtils::DateHasElapsed(y, mo, d, h, mi, -120));
}

// Creates the QCoreApplication that applicationFilePath needs, without a display.
QTEST_GUILESS_MAIN(TestOsUtils)
#include "tst_osutils.moc"
