/*
 * Checks random PINs at three levels: the raw draws of irand and fillRandom, the make-up and order
 * of what GenPass puts in a buffer, and the finished PINs of generateProfilePin. Exact rules are
 * compared run by run, while evenness is judged by tallying thousands of draws and holding their
 * chi-square below a bound. Failures are provoked by swapping the shared random source through
 * SourceGuard, which has to go out of scope before another test draws numbers.
 */
#include <QSet>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "profiles/complexity.h"
#include "profiles/pingenerator.h"

namespace {

struct Counts {
    int lower = 0, upper = 0, digits = 0, non = 0, other = 0;
};

// Sorts the first n bytes by character class. The special characters are the run from 33 to 47,
// '!' to '/', so a colon (58) lands in other, which the tests expect to stay 0.
Counts classify(const unsigned char* p, int n)
{
    Counts c;
    for (int i = 0; i < n; ++i) {
        const unsigned char ch = p[i];
        if (ch >= 'a' && ch <= 'z')
            ++c.lower;
        else if (ch >= 'A' && ch <= 'Z')
            ++c.upper;
        else if (ch >= '0' && ch <= '9')
            ++c.digits;
        else if (ch >= 33 && ch <= 47)
            ++c.non;
        else
            ++c.other;
    }
    return c;
}

// Sums (observed - expected)² / expected, with the mean of the tallies as the expected value. For
// {3, 1} the mean is 2 and the result is 1/2 + 1/2 = 1. The vector must hold at least one non-zero
// tally: otherwise the result is NaN, which is below no bound.
double chiSquare(const QVector<int>& observed)
{
    double total = 0;
    for (int o : observed)
        total += o;
    const double expected = total / observed.size();
    double chi = 0;
    for (int o : observed)
        chi += (o - expected) * (o - expected) / expected;
    return chi;
}

// Fails on each call with an error other than EINTR, so that retrying is no way out.
ssize_t failingSource(void*, size_t, unsigned int)
{
    errno = EIO;
    return -1;
}

// Counts the calls to interruptedSource and is not reset. Even counts fail with EINTR and odd ones
// pass through to getrandom, so the very first call is interrupted.
int sInterrupts = 0;
ssize_t interruptedSource(void* buf, size_t len, unsigned int flags)
{
    if (sInterrupts++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::getrandom(buf, len, flags);
}

// Restores getrandom when a test ends, whether it passed or not.
struct SourceGuard {
    // The source that setRandomSource returns is kept and put back by the destructor, so nested
    // guards unwind in the right order.
    explicit SourceGuard(NkRandomSource s) : previous(setRandomSource(s)) {}
    ~SourceGuard() { setRandomSource(previous); }
    NkRandomSource previous;
};

const QString kNotLogical =
    "Failed to create Random PIN, please check that your complexity rules are logical";
// The blank at the end belongs to the message, since generationFails compares the whole string.
const QString kNotGenerated =
    "Random PIN value cannot be generated with the complexity rules on this profile ";

}  // namespace

// Qt Test pairs a slot with its data function by the _data suffix and runs the slot once per row.
// A failing QVERIFY or QCOMPARE returns from the slot at once, so clean-up has to sit in
// destructors.
class TestGenerator : public QObject {
    Q_OBJECT
private slots:
    void classCounts_data()
    {
        QTest::addColumn<QByteArray>("minima");  // lower upper alpha digits alnum nonAlnum
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("counts");  // lower upper digits non
        // The explicit size matters: most of these bytes can be zero and would end a C string. A
        // value of 255 may turn negative in char, which is why the counts are cast to unsigned
        // char when read back.
        auto m = [](int a, int b, int c, int d, int e, int f) {
            const char v[] = {char(a), char(b), char(c), char(d), char(e), char(f)};
            return QByteArray(v, 6);
        };
        auto k = [](int a, int b, int c, int d) {
            const char v[] = {char(a), char(b), char(c), char(d)};
            return QByteArray(v, 4);
        };
        QTest::newRow("2 of each class in 8") << m(2, 2, 0, 2, 0, 2) << 8 << true << k(2, 2, 2, 2);
        QTest::newRow("2 of each class in 7") << m(2, 2, 0, 2, 0, 2) << 7 << false << QByteArray();
        QTest::newRow("alpha 6, lower 1, upper 1 in 6")
            << m(1, 1, 6, 0, 0, 0) << 6 << true << k(5, 1, 0, 0);
        // The alpha minimum counts lower and upper case together. Here 6 - 1 - 1 = 4 letters are
        // still owed and go to lower case, giving 5 and 1. The two places left in 8 are split
        // evenly, giving 6 and 2.
        QTest::newRow("alpha 6, lower 1, upper 1 in 8")
            << m(1, 1, 6, 0, 0, 0) << 8 << true << k(6, 2, 0, 0);
        QTest::newRow("alnum 10, digits 2 in 10")
            << m(0, 0, 0, 2, 10, 0) << 10 << true << k(4, 4, 2, 0);
        QTest::newRow("alnum 10, digits 2 in 9")
            << m(0, 0, 0, 2, 10, 0) << 9 << false << QByteArray();
        QTest::newRow("nothing required in 8") << m(0, 0, 0, 0, 0, 0) << 8 << true << k(4, 4, 0, 0);
        // An unrequired rest is shared between lower and upper case, and the odd character goes to
        // lower case: 5 becomes 3 and 2.
        QTest::newRow("odd rest of 5") << m(0, 0, 0, 0, 0, 0) << 5 << true << k(3, 2, 0, 0);
        QTest::newRow("one character") << m(0, 0, 0, 0, 0, 0) << 1 << true << k(1, 0, 0, 0);
        QTest::newRow("length 0") << m(0, 0, 0, 0, 0, 0) << 0 << false << QByteArray();
        QTest::newRow("all digits, longest")
            << m(0, 0, 0, 255, 0, 0) << 255 << true << k(0, 0, 255, 0);
    }
    void classCounts()
    {
        QFETCH(QByteArray, minima);
        QFETCH(int, length);
        QFETCH(bool, ok);
        QFETCH(QByteArray, counts);
        _complex_t c{};
        // The columns of minima follow the member order of _complex_t, as the bytes are copied
        // straight over the struct.
        std::memcpy(&c, minima.constData(), sizeof c);
        for (int run = 0; run < 40; ++run) {
            // The longest row needs 255 characters, the closing zero and one guard byte, hence
            // 257. The 0x7f fill shows below that GenPass writes the zero at buf[length] and
            // nothing in the byte after it.
            unsigned char buf[257];
            std::memset(buf, 0x7f, sizeof buf);
            QCOMPARE(GenPass(c, static_cast<unsigned char>(length), buf), ok);
            if (!ok)
                continue;
            const Counts got = classify(buf, length);
            QCOMPARE(got.lower, int(static_cast<unsigned char>(counts[0])));
            QCOMPARE(got.upper, int(static_cast<unsigned char>(counts[1])));
            QCOMPARE(got.digits, int(static_cast<unsigned char>(counts[2])));
            QCOMPARE(got.non, int(static_cast<unsigned char>(counts[3])));
            QCOMPARE(got.other, 0);
            QCOMPARE(buf[length], static_cast<unsigned char>(0));
            QCOMPARE(buf[length + 1], static_cast<unsigned char>(0x7f));
        }
    }

    void nullBuffer()
    {
        _complex_t c{};
        QVERIFY(!GenPass(c, 8, nullptr));
    }

    void irandBounds()
    {
        QCOMPARE(irand(0), 0u);
        QCOMPARE(irand(1), 0u);
        // Covers small ranges as well as one just above 2^31 and the largest 32-bit value, where
        // an overflow in the reduction would show.
        for (unsigned int n : {2u, 3u, 7u, 1000u, 0x80000001u, 0xffffffffu})
            for (int i = 0; i < 2000; ++i)
                QVERIFY(irand(n) < n);
        unsigned char buf[64];
        QCOMPARE(fillRandom(buf, 64, 33, 15), 64u);
        for (unsigned char ch : buf)
            QVERIFY(ch >= 33 && ch < 48);
    }

    // Chi-square bounds far in the tail (p below 1e-5) so that a sound generator never trips them.
    void uniformCharacters_data()
    {
        QTest::addColumn<QByteArray>("minima");
        QTest::addColumn<char>("first");
        QTest::addColumn<int>("range");
        QTest::addColumn<double>("bound");
        // A minimum of 0x10 = 16 in one class fills the whole PIN, so that class alone is sampled.
        // The 2000 PINs give 32000 characters, or 3200 expected for each digit.
        QTest::newRow("digits") << QByteArray("\0\0\0\x10\0\0", 6) << '0' << 10 << 40.0;
        QTest::newRow("lower case") << QByteArray("\x10\0\0\0\0\0", 6) << 'a' << 26 << 75.0;
        QTest::newRow("upper case") << QByteArray("\0\x10\0\0\0\0", 6) << 'A' << 26 << 75.0;
        QTest::newRow("non-alphanumeric") << QByteArray("\0\0\0\0\0\x10", 6) << '!' << 15 << 50.0;
    }
    void uniformCharacters()
    {
        QFETCH(QByteArray, minima);
        QFETCH(char, first);
        QFETCH(int, range);
        QFETCH(double, bound);
        _complex_t c{};
        std::memcpy(&c, minima.constData(), sizeof c);
        QVector<int> seen(range, 0);
        unsigned char buf[17];
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(GenPass(c, 16, buf));
            for (int j = 0; j < 16; ++j) {
                const int v = buf[j] - first;
                QVERIFY(v >= 0 && v < range);
                ++seen[v];
            }
        }
        QVERIFY2(chiSquare(seen) < bound, QByteArray::number(chiSquare(seen)).constData());
    }

    void uniformPositions()
    {
        // One digit among letters: the shuffle must put it anywhere with equal chance.
        _complex_t c{};
        // The other seven places are letters, so each PIN adds exactly one tally and each position
        // expects 8000 / 8 = 1000.
        c.digits = 1;
        QVector<int> where(8, 0);
        unsigned char buf[9];
        for (int i = 0; i < 8000; ++i) {
            QVERIFY(GenPass(c, 8, buf));
            for (int j = 0; j < 8; ++j)
                if (buf[j] >= '0' && buf[j] <= '9')
                    ++where[j];
        }
        QVERIFY2(chiSquare(where) < 35.0, QByteArray::number(chiSquare(where)).constData());
        QVector<int> small(6, 0);
        for (int i = 0; i < 12000; ++i)
            ++small[int(irand(6))];
        QVERIFY2(chiSquare(small) < 30.0, QByteArray::number(chiSquare(small)).constData());
    }

    void generatedPins_data()
    {
        QTest::addColumn<int>("pinKind");
        QTest::addColumn<int>("maxLen");
        QTest::newRow("user PIN of 4") << 1 << 4;
        QTest::newRow("user PIN of 16") << 1 << 16;
        QTest::newRow("unblock PIN of 8") << 2 << 8;
        QTest::newRow("unblock PIN of 12") << 2 << 12;
    }
    void generatedPins()
    {
        QFETCH(int, pinKind);
        QFETCH(int, maxLen);
        KORPASSWDINFO r = newProfileRecord();
        // The kind not under test gets a maximum of 3, so taking the length from the wrong member
        // fails the size check.
        r.maxChars = pinKind == 1 ? maxLen : 3;
        r.maxCharsU = pinKind == 2 ? maxLen : 3;
        r.minChars = r.minCharsU = 4;
        r.minUpper = r.minUpperU = 1;
        r.minNum = r.minNumU = 1;
        r.minLower = r.minLowerU = 1;
        r.repUser = r.repAdmin = 2;
        r.seqUser = r.seqAdmin = 2;
        QSet<QString> pins;
        for (int i = 0; i < 20; ++i) {
            // The preset text shows that a successful call leaves the message alone.
            QString pin, message = "none";
            QVERIFY(generateProfilePin(r, pinKind, pin, &message));
            QCOMPARE(pin.size(), maxLen);
            QVERIFY(checkPinComplexity(r, pin, pinKind, nullptr));
            QCOMPARE(message, QString("none"));
            pins.insert(pin);
        }
        // Two draws of 8 or more characters practically never meet.
        if (maxLen >= 8)
            QCOMPARE(pins.size(), 20);
    }

    void generationFails_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("message");
        QTest::newRow("minima exceed the length") << 0 << kNotLogical;
        QTest::newRow("maximum length 0") << 1 << kNotLogical;
        QTest::newRow("no candidate complies") << 2 << kNotGenerated;
        QTest::newRow("random source fails") << 3 << kNotLogical;
    }
    void generationFails()
    {
        QFETCH(int, variant);
        QFETCH(QString, message);
        KORPASSWDINFO r = newProfileRecord();
        // With the default maximum of 16, 10 digits and 7 special characters ask for 17 places.
        if (variant == 0)
            r.minNum = 10, r.minNon = 7;
        else if (variant == 1)
            r.maxChars = 0, r.minChars = 0;
        else if (variant == 2)
            r.minNum = 16, r.repUser = 1;  // 16 digits always repeat one
        SourceGuard guard(variant == 3 ? &failingSource : nullptr);
        QString pin, got;
        QVERIFY(!generateProfilePin(r, 1, pin, &got));
        QVERIFY(pin.isEmpty());
        QCOMPARE(got, message);
    }

    void randomSourceFailureLeavesNoPin()
    {
        SourceGuard guard(&failingSource);
        _complex_t c{};
        unsigned char buf[9];
        // The fill proves that a failed GenPass clears all 9 bytes, including any characters
        // already placed. GenPass reports the failure by returning false, whereas irand throws.
        std::memset(buf, 'x', sizeof buf);
        QVERIFY(!GenPass(c, 8, buf));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 9), QByteArray(9, '\0'));
        bool threw = false;
        try {
            irand(10);
        } catch (const CRandomSourceError&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void interruptedSourceRetries()
    {
        SourceGuard guard(&interruptedSource);
        QString pin;
        QVERIFY(generateProfilePin(newProfileRecord(), 1, pin, nullptr));
        QCOMPARE(pin.size(), 16);
        // More than 16 calls for a PIN of 16 shows that the interrupted calls were repeated rather
        // than ending the generation.
        QVERIFY(sInterrupts > 16);
    }
};

// The caller owns the returned object; main holds it in a unique_ptr.
QObject* makeGeneratorTest() { return new TestGenerator; }
#include "tst_generator.moc"
