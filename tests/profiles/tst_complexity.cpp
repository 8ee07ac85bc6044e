#include <QtTest>

#include "profiles/complexity.h"

namespace {

// Rules as the row gives them: maxLen minLen alpha upper digits non rep seq.
struct RuleRow {
    int maxLen, minLen, alpha, upper, digits, non, rep, seq;
};

// The chosen set gets the row's rules, the other set rules no PIN could meet,
// so that a check of the wrong set shows.
KORPASSWDINFO recordWith(const RuleRow& rules, int pinKind)
{
    KORPASSWDINFO r{};
    auto setUser = [&r](const RuleRow& x) {
        r.maxChars = x.maxLen;
        r.minChars = x.minLen;
        r.minAlpha = x.alpha;
        r.minUpper = x.upper;
        r.minNum = x.digits;
        r.minNon = x.non;
        r.repUser = x.rep;
        r.seqUser = x.seq;
    };
    auto setUnblock = [&r](const RuleRow& x) {
        r.maxCharsU = x.maxLen;
        r.minCharsU = x.minLen;
        r.minAlphaU = x.alpha;
        r.minUpperU = x.upper;
        r.minNumU = x.digits;
        r.minNonU = x.non;
        r.repAdmin = x.rep;
        r.seqAdmin = x.seq;
    };
    const RuleRow impossible{0, 99, 99, 99, 99, 99, 0, 0};
    setUser(pinKind == 2 ? impossible : rules);
    setUnblock(pinKind == 2 ? rules : impossible);
    // These play no part in the check.
    r.minLower = r.minLowerU = r.minAlphaNumeric = r.minAlphaNumericU = 50;
    return r;
}

}  // namespace

Q_DECLARE_METATYPE(RuleRow)

class TestComplexity : public QObject {
    Q_OBJECT
private slots:
    void rules_data()
    {
        QTest::addColumn<RuleRow>("rules");
        QTest::addColumn<int>("pinKind");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("complies");
        const RuleRow len{8, 4, 0, 0, 0, 0, 0, 0};
        QTest::newRow("length 3 of 4..8") << len << 1 << "abc" << false;
        QTest::newRow("length 4 of 4..8") << len << 1 << "abcd" << true;
        QTest::newRow("length 8 of 4..8") << len << 1 << "abcdefgh" << true;
        QTest::newRow("length 9 of 4..8") << len << 1 << "abcdefghi" << false;
        QTest::newRow("unblock set: length 9 of 4..8") << len << 2 << "abcdefghi" << false;
        QTest::newRow("unblock set: length 5 of 4..8") << len << 2 << "abcde" << true;
        QTest::newRow("all zero: empty PIN") << RuleRow{0, 0, 0, 0, 0, 0, 0, 0} << 1 << "" << true;

        QTest::newRow("A1b2 meets 2 letters 1 upper 2 digits")
            << RuleRow{16, 0, 2, 1, 2, 0, 0, 0} << 1 << "A1b2" << true;
        QTest::newRow("A1b2 has 1 upper only")
            << RuleRow{16, 0, 0, 2, 0, 0, 0, 0} << 1 << "A1b2" << false;
        QTest::newRow("A1b2 has 2 letters only")
            << RuleRow{16, 0, 3, 0, 0, 0, 0, 0} << 1 << "A1b2" << false;
        QTest::newRow("A1b2 has 2 digits only")
            << RuleRow{16, 0, 0, 0, 3, 0, 0, 0} << 1 << "A1b2" << false;
        QTest::newRow("A1b2 has no non-alphanumeric")
            << RuleRow{16, 0, 0, 0, 0, 1, 0, 0} << 1 << "A1b2" << false;
        QTest::newRow("A1b! has 1 digit 1 non")
            << RuleRow{16, 0, 2, 1, 1, 1, 0, 0} << 1 << "A1b!" << true;
        QTest::newRow("A1b! lacks a second digit")
            << RuleRow{16, 0, 0, 0, 2, 0, 0, 0} << 1 << "A1b!" << false;
        QTest::newRow("title case counts as upper")
            << RuleRow{16, 0, 1, 1, 0, 0, 0, 0} << 1 << QString(QChar(0x01C5)) << true;
        QTest::newRow("caseless letter counts as upper")
            << RuleRow{16, 0, 1, 1, 0, 0, 0, 0} << 1 << QString(QChar(0x3042)) << true;
        QTest::newRow("lower case is not upper")
            << RuleRow{16, 0, 1, 1, 0, 0, 0, 0} << 1 << "a" << false;
        QTest::newRow("other number counts as digit")
            << RuleRow{16, 0, 0, 0, 1, 0, 0, 0} << 1 << QString(QChar(0x00B2)) << true;
        QTest::newRow("blank counts as non-alphanumeric")
            << RuleRow{16, 0, 0, 0, 0, 1, 0, 0} << 1 << " " << true;

        const RuleRow rep2{16, 0, 0, 0, 0, 0, 2, 0};
        QTest::newRow("rep 2: aabb adjacent") << rep2 << 1 << "aabb" << true;
        QTest::newRow("rep 2: abab apart") << rep2 << 1 << "abab" << true;
        QTest::newRow("rep 2: aaab adjacent") << rep2 << 1 << "aaab" << false;
        QTest::newRow("rep 2: abaca apart") << rep2 << 1 << "abaca" << false;
        const RuleRow rep1{16, 0, 0, 0, 0, 0, 1, 0};
        QTest::newRow("rep 1: abca") << rep1 << 1 << "abca" << false;
        QTest::newRow("rep 1: all distinct") << rep1 << 1 << "azby" << true;
        QTest::newRow("rep 1: case differs") << rep1 << 1 << "aA" << true;
        QTest::newRow("rep 1: characters beyond Latin-1 all count as one value")
            << rep1 << 1 << QString::fromUtf8("あい") << false;
        QTest::newRow("rep 0: no limit") << RuleRow{16, 0, 0, 0, 0, 0, 0, 0} << 1 << "aaaa" << true;

        auto seq = [](int n) { return RuleRow{16, 0, 0, 0, 0, 0, 0, n}; };
        QTest::newRow("seq 3: 1234") << seq(3) << 1 << "1234" << false;
        QTest::newRow("seq 3: 123") << seq(3) << 1 << "x123y" << true;
        QTest::newRow("seq 4: 12345") << seq(4) << 1 << "12345" << false;
        QTest::newRow("seq 5: 12345") << seq(5) << 1 << "12345" << true;
        QTest::newRow("seq 1: descending") << seq(1) << 1 << "987654" << true;
        QTest::newRow("seq 1: a pair") << seq(1) << 1 << "ab" << true;
        QTest::newRow("seq 1: three") << seq(1) << 1 << "xabc" << false;
        QTest::newRow("seq 2: abc") << seq(2) << 1 << "abc" << false;
        QTest::newRow("seq 2: 89ab two stretches") << seq(2) << 1 << "89ab" << true;
        QTest::newRow("seq 2: upper case") << seq(2) << 1 << "XYZ" << false;
        QTest::newRow("seq 2: yz{ ends at non-alphanumeric") << seq(2) << 1 << "yz{" << true;
        QTest::newRow("seq 3: stretches broken by a letter") << seq(3) << 1 << "123x123" << true;
        QTest::newRow("seq 3: a non-alphanumeric ends a stretch") << seq(3) << 1 << "123!4" << true;
        QTest::newRow("seq 3: stretches broken by a non-alphanumeric")
            << seq(3) << 1 << "123!1234" << false;
        QTest::newRow("seq 3: a gap in the count starts a new stretch")
            << seq(3) << 1 << "1235679" << true;
        QTest::newRow("seq 0: no limit") << seq(0) << 1 << "abcdefgh" << true;
        QTest::newRow("unblock set: seq 2") << seq(2) << 2 << "abc" << false;
    }
    void rules()
    {
        QFETCH(RuleRow, rules);
        QFETCH(int, pinKind);
        QFETCH(QString, pin);
        QFETCH(bool, complies);
        const KORPASSWDINFO r = recordWith(rules, pinKind);
        QString message = "untouched";
        QCOMPARE(checkPinComplexity(r, pin, pinKind, &message), complies);
        QCOMPARE(message, complies ? QString("untouched") : complexityMessage(r, pinKind));
        QCOMPARE(checkPinComplexity(r, pin, pinKind, nullptr), complies);
    }

    void wholeMessage_data()
    {
        QTest::addColumn<int>("pinKind");
        QTest::addColumn<QString>("text");
        QTest::newRow("user")
            << 1
            << "The PIN does not comply with the complexity rules:\r\n\r\n"
               "Maximum length: 8 characters\r\nMinimum length: 4 characters\r\n"
               "Minimum Alphabetic: 2 characters\r\nMinimum Uppercase: 1 characters\r\n"
               "Minimum Digits: 3 characters\r\nMinimum Non AlphaNumeric: 0 characters\r\n"
               "Maximum repeating characters: 2\r\nMaximum characters in a sequence: 5\r\n";
        QTest::newRow("unblock")
            << 2
            << "The PIN does not comply with the complexity rules:\r\n\r\n"
               "Maximum length: 16 characters\r\nMinimum length: 6 characters\r\n"
               "Minimum Alphabetic: 7 characters\r\nMinimum Uppercase: 9 characters\r\n"
               "Minimum Digits: 10 characters\r\nMinimum Non AlphaNumeric: 11 characters\r\n"
               "Maximum repeating characters: 12\r\nMaximum characters in a sequence: 13\r\n";
    }
    void wholeMessage()
    {
        QFETCH(int, pinKind);
        QFETCH(QString, text);
        KORPASSWDINFO r{};
        r.maxChars = 8;
        r.minChars = 4;
        r.minAlpha = 2;
        r.minUpper = 1;
        r.minNum = 3;
        r.minNon = 0;
        r.repUser = 2;
        r.seqUser = 5;
        r.maxCharsU = 16;
        r.minCharsU = 6;
        r.minAlphaU = 7;
        r.minUpperU = 9;
        r.minNumU = 10;
        r.minNonU = 11;
        r.repAdmin = 12;
        r.seqAdmin = 13;
        QString message;
        // Only the length rule fails; the message still lists all eight.
        QVERIFY(!checkPinComplexity(r, "abc", pinKind, &message));
        QCOMPARE(message, text);
    }
};

QObject* makeComplexityTest() { return new TestComplexity; }
#include "tst_complexity.moc"
