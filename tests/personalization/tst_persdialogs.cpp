// The Set PIN and response dialogs on their own, the parameter block and the
// hexadecimal conversion.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <cstring>

#include "operations/parameterblock.h"
#include "app/resp.h"
#include "profiles/complexity.h"
#include "app/setpin.h"
#include "tests/support/dialogdriver.h"

namespace {

// The tests compare message texts character for character. The User text ends with one exclamation
// mark and the Admin text with two, so neither can be derived from the other by swapping the word.
const QString kUserWarn =
    "Please make sure to copy and backup the randomly generated User PIN in a safe place!";
const QString kAdminWarn =
    "Please make sure to copy and backup the randomly generated Admin PIN in a safe place!!";
const QString kBothWarn =
    "Please make sure to copy and backup the randomly generated User and Admin PIN in a safe "
    "place!";
const QString kEmpty = "Please enter PIN and confirmation PIN values";
const QString kDiffer = "Please enter the same values in PIN and confirmation PIN data fields!";

// findChild() searches the whole widget tree by object name and class, so a renamed widget or one
// of another class gives null. qFatal() then aborts the executable, which is why callers
// dereference the result without a check.
template <typename T> T* child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(name);
    if (!w)
        qFatal("no child %s", name);
    return w;
}

QLineEdit* edit(QWidget* d, const char* name) { return child<QLineEdit>(d, name); }

}  // namespace

// Runs the two dialogs without the main window, then the two plain conversions. The class has no
// fields: a slot builds its own dialog, record and driver, so the slots can run in any order.
// QtTest runs a slot once for each row of the slot with the same name plus "_data". Where the
// dialog should close, exec() is used and the handler is queued in DialogDriver first, because
// exec() blocks. Where it should stay open, show() and a direct click let the test look at it
// afterwards.
class TestPersDialogs : public QObject {
    Q_OBJECT

private slots:
    void setPinTypedForms_data();
    void setPinTypedForms();
    void setPinModeTwoFocus();
    void setPinRandom_data();
    void setPinRandom();
    void setPinSetRefusals_data();
    void setPinSetRefusals();
    void setPinUserRuleStopsBeforeAdmin();
    void setPinAccepts_data();
    void setPinAccepts();
    void setPinCancel();
    void setPinGenerationFails_data();
    void setPinGenerationFails();
    void setPinSilentCheck();

    void respForm_data();
    void respForm();
    void respLength_data();
    void respLength();
    void respLowerCaseEqualsUpper();
    void respCancel();

    void hexConversion_data();
    void hexConversion();

    void parameterBlock_data();
    void parameterBlock();
    void parameterBlockFixedBytes();
};

// The mode decides which half of the form can be used: 0 both PINs, 1 the user PIN alone, 2 the
// admin PIN alone.
void TestPersDialogs::setPinTypedForms_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("userEnabled");
    QTest::addColumn<bool>("adminEnabled");
    QTest::newRow("mode 0") << 0 << true << true;
    QTest::newRow("mode 1") << 1 << true << false;
    QTest::newRow("mode 2") << 2 << false << true;
}

// The last two constructor arguments ask for a random user PIN and a random admin PIN. Both are
// false here, so this is the form as it looks when PINs are typed.
void TestPersDialogs::setPinTypedForms()
{
    QFETCH(int, mode);
    QFETCH(bool, userEnabled);
    QFETCH(bool, adminEnabled);
    setPin dlg(nullptr, mode, newProfileRecord(), false, false);
    QCOMPARE(dlg.windowTitle(), QString("Set PIN"));
    // The dialog has not been shown, so isVisible() would be false for any child. isHidden() tells
    // whether the widget itself was hidden, which is the thing to prove.
    QVERIFY(child<QTextEdit>(&dlg, "m_warn")->isHidden());
    QVERIFY(!dlg.pinValid);
    // Looking the names up as plain QWidget lets one loop cover widgets of different classes.
    // isEnabled() also answers false when a parent widget is disabled, so the check holds whether
    // the form disables the group or its members.
    for (const char* name : {"m_user", "userL", "userL_2", "userE", "userEC"})
        QCOMPARE(dlg.findChild<QWidget*>(name)->isEnabled(), userEnabled);
    for (const char* name : {"m_admin", "adminL", "adminL_2", "adminE", "adminEC"})
        QCOMPARE(dlg.findChild<QWidget*>(name)->isEnabled(), adminEnabled);
    // Masking is required just for the half in use; the echo mode of the disabled fields is left
    // open.
    if (userEnabled) {
        QCOMPARE(edit(&dlg, "userE")->echoMode(), QLineEdit::Password);
        QCOMPARE(edit(&dlg, "userEC")->echoMode(), QLineEdit::Password);
    }
    if (adminEnabled) {
        QCOMPARE(edit(&dlg, "adminE")->echoMode(), QLineEdit::Password);
        QCOMPARE(edit(&dlg, "adminEC")->echoMode(), QLineEdit::Password);
    }
}

// In mode 2 the user fields are disabled, so the cursor has to start in the admin PIN field.
void TestPersDialogs::setPinModeTwoFocus()
{
    setPin dlg(nullptr, 2, newProfileRecord(), false, false);
    DialogDriver driver;
    QWidget* focused = nullptr;
    // Keyboard focus exists only while the dialog is on screen, so it is read inside the handler,
    // during exec(), and before the click that closes the form. Had the handler not run, the
    // pointer would stay null and the comparison would fail.
    driver.onDialog("setPin", [&](QDialog* d) {
        focused = QApplication::focusWidget();
        DialogDriver::click(d, "m_can");
    });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QCOMPARE(focused, static_cast<QWidget*>(edit(&dlg, "adminE")));
}

// The warning depends on which PINs are random and not on the mode: "mode 0 user" and "mode 1
// user" expect the same text. Mode 0 alone can have both PINs random and needs the combined text.
void TestPersDialogs::setPinRandom_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("randomUser");
    QTest::addColumn<bool>("randomAdmin");
    QTest::addColumn<QString>("warning");
    QTest::newRow("mode 0 both") << 0 << true << true << kBothWarn;
    QTest::newRow("mode 0 user") << 0 << true << false << kUserWarn;
    QTest::newRow("mode 0 admin") << 0 << false << true << kAdminWarn;
    QTest::newRow("mode 1 user") << 1 << true << false << kUserWarn;
    QTest::newRow("mode 2 admin") << 2 << false << true << kAdminWarn;
}

// Follows a random PIN from its creation in the constructor, through the form, to the public
// members that the caller reads after Set.
void TestPersDialogs::setPinRandom()
{
    QFETCH(int, mode);
    QFETCH(bool, randomUser);
    QFETCH(bool, randomAdmin);
    QFETCH(QString, warning);
    KORPASSWDINFO record = newProfileRecord();
    // The two maximums differ on purpose: checkRandom() expects 10 characters for the user PIN and
    // 12 for the admin PIN, so taking the wrong limit for either one fails.
    record.maxChars = 10;
    record.maxCharsU = 12;
    DialogDriver driver;
    // The driver has to exist before the dialog, because PINs are generated in the constructor and
    // a failure there already raises a message box.
    setPin dlg(nullptr, mode, record, randomUser, randomAdmin);
    QVERIFY(driver.messages().isEmpty());
    QCOMPARE(child<QTextEdit>(&dlg, "m_warn")->toPlainText(), warning);
    QVERIFY(!child<QTextEdit>(&dlg, "m_warn")->isHidden());
    // A random PIN must be readable so that it can be copied, but not editable, and it needs no
    // confirmation. A failing QCOMPARE or QVERIFY in this lambda leaves only the lambda; the test
    // is marked as failed but goes on.
    auto checkRandom = [&](const char* pinEdit, const char* confirmEdit, int length) {
        QLineEdit* e = edit(&dlg, pinEdit);
        QCOMPARE(e->text().size(), length);
        QVERIFY(e->isReadOnly());
        QCOMPARE(e->echoMode(), QLineEdit::Normal);
        QVERIFY(!edit(&dlg, confirmEdit)->isEnabled());
    };
    if (randomUser)
        checkRandom("userE", "userEC", 10);
    if (randomAdmin)
        checkRandom("adminE", "adminEC", 12);
    // A random PIN for one half must not open the other half, which the mode has switched off.
    if (mode == 1)
        QVERIFY(!edit(&dlg, "adminE")->isEnabled() && !edit(&dlg, "adminEC")->isEnabled());
    if (mode == 2)
        QVERIFY(!edit(&dlg, "userE")->isEnabled() && !edit(&dlg, "userEC")->isEnabled());

    // Random PINs are not compared with their empty confirmation fields; a typed PIN
    // in mode 0 still is.
    const QString userPin = edit(&dlg, "userE")->text();
    // Both texts are saved before the click, so that the values handed to the caller can be
    // compared with what the form displayed.
    const QString adminPin = edit(&dlg, "adminE")->text();
    // Just the typed half of a mode 0 form needs filling. Left empty it would be refused with
    // kEmpty, and the random half would never get to be accepted.
    if (mode == 0 && !randomUser) {
        edit(&dlg, "userE")->setText("Abcd1234");
        edit(&dlg, "userEC")->setText("Abcd1234");
    }
    if (mode == 0 && !randomAdmin) {
        edit(&dlg, "adminE")->setText("Wxyz9876");
        edit(&dlg, "adminEC")->setText("Wxyz9876");
    }
    dlg.show();
    DialogDriver::click(&dlg, "m_set");
    QVERIFY(driver.messages().isEmpty());
    QVERIFY(dlg.pinValid);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    if (randomUser)
        QCOMPARE(dlg.userPinText, userPin);
    if (randomAdmin)
        QCOMPARE(dlg.adminPinText, adminPin);
    // Each text is empty exactly when its half is switched off: mode 0 must deliver both PINs,
    // mode 1 an empty admin PIN, mode 2 an empty user PIN.
    QCOMPARE(dlg.userPinText.isEmpty(), mode == 2);
    QCOMPARE(dlg.adminPinText.isEmpty(), mode == 1);
}

// Each row breaks a single pair of fields. In the mode 0 rows the other pair matches, so the
// message can come only from the broken one.
void TestPersDialogs::setPinSetRefusals_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("userConfirm");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("adminConfirm");
    QTest::addColumn<QString>("message");
    QTest::newRow("0 user confirm empty") << 0 << "Abcd12"
                                          << ""
                                          << "Wxyz98"
                                          << "Wxyz98" << kEmpty;
    // The two entries differ only in the case of the first letter, so the comparison has to be
    // case-sensitive.
    QTest::newRow("0 user differs") << 0 << "Abcd12"
                                    << "abcd12"
                                    << "Wxyz98"
                                    << "Wxyz98" << kDiffer;
    QTest::newRow("0 admin empty") << 0 << "Abcd12"
                                   << "Abcd12"
                                   << ""
                                   << "Wxyz98" << kEmpty;
    QTest::newRow("0 admin differs") << 0 << "Abcd12"
                                     << "Abcd12"
                                     << "Wxyz98"
                                     << "Wxyz99" << kDiffer;
    QTest::newRow("1 confirm empty") << 1 << "Abcd12"
                                     << ""
                                     << ""
                                     << "" << kEmpty;
    // The admin pair is empty here, yet the expected message is the one about differing values.
    // The fields that mode 1 switches off must therefore not be checked for being empty.
    QTest::newRow("1 differs") << 1 << "Abcd12"
                               << "Abcd13"
                               << ""
                               << "" << kDiffer;
    QTest::newRow("2 confirm empty") << 2 << ""
                                     << ""
                                     << "Wxyz98"
                                     << "" << kEmpty;
    QTest::newRow("2 differs") << 2 << ""
                               << ""
                               << "Wxyz98"
                               << "WXYZ98" << kDiffer;
}

// A refusal has to leave the form open, keep what was typed, and publish no PIN.
void TestPersDialogs::setPinSetRefusals()
{
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, userConfirm);
    QFETCH(QString, admin);
    QFETCH(QString, adminConfirm);
    QFETCH(QString, message);
    setPin dlg(nullptr, mode, newProfileRecord(), false, false);
    edit(&dlg, "userE")->setText(user);
    edit(&dlg, "userEC")->setText(userConfirm);
    edit(&dlg, "adminE")->setText(admin);
    edit(&dlg, "adminEC")->setText(adminConfirm);
    DialogDriver driver;
    // The answer is queued before the click because the box comes up while the click is being
    // handled.
    driver.onMessageBox();
    dlg.show();
    DialogDriver::click(&dlg, "m_set");
    QCOMPARE(driver.messages(), QStringList{message});
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.pinValid);
    // The members stay empty even where one pair was fine, as in "0 admin empty", whose user PIN
    // matched: PINs are handed over together or not at all.
    QVERIFY(dlg.userPinText.isEmpty() && dlg.adminPinText.isEmpty());
    QCOMPARE(edit(&dlg, "userEC")->text(), userConfirm);
}

// Both pairs match, so the form gets past its comparison and reaches the complexity rules. With
// both PINs breaking a rule, the order of the checks decides which message appears.
void TestPersDialogs::setPinUserRuleStopsBeforeAdmin()
{
    KORPASSWDINFO record = newProfileRecord();
    record.minNum = 2;   // the user PIN below has one digit
    record.minNumU = 5;  // the unblock PIN breaks its rules too, but is never checked
    setPin dlg(nullptr, 0, record, false, false);
    for (const char* name : {"userE", "userEC"})
        edit(&dlg, name)->setText("Abcdef1");
    for (const char* name : {"adminE", "adminEC"})
        edit(&dlg, name)->setText("Wxyz98");
    DialogDriver driver;
    driver.onMessageBox();
    dlg.show();
    DialogDriver::click(&dlg, "m_set");
    // The list must hold exactly one text, and that one is built for KOR_PIN_USER. A second box,
    // or the admin text in its place, fails the comparison.
    QCOMPARE(driver.messages(), QStringList{complexityMessage(record, KOR_PIN_USER)});
    QVERIFY(!dlg.pinValid && dlg.isVisible());
}

void TestPersDialogs::setPinAccepts_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("mode 0") << 0;
    QTest::newRow("mode 1") << 1;
    QTest::newRow("mode 2") << 2;
}

// The handler fills all four fields in every mode, so that the test can tell whether values
// belonging to a switched-off half leak into the result.
void TestPersDialogs::setPinAccepts()
{
    QFETCH(int, mode);
    setPin dlg(nullptr, mode, newProfileRecord(), false, false);
    DialogDriver driver;
    driver.onDialog("setPin", [](QDialog* d) {
        DialogDriver::setText(d, "userE", "Abcd12");
        DialogDriver::setText(d, "userEC", "Abcd12");
        DialogDriver::setText(d, "adminE", "Wxyz98");
        DialogDriver::setText(d, "adminEC", "Wxyz98");
        DialogDriver::click(d, "m_set");
    });
    QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    QVERIFY(driver.messages().isEmpty());
    QVERIFY(dlg.pinValid);
    // In mode 2 the result must be empty although "Abcd12" was sent to the user field; in mode 1
    // the same holds for "Wxyz98" and the admin PIN.
    QCOMPARE(dlg.userPinText, mode == 2 ? QString() : QString("Abcd12"));
    QCOMPARE(dlg.adminPinText, mode == 1 ? QString() : QString("Wxyz98"));
}

// With both PINs random the form holds acceptable values from the start. Cancel must still leave
// the result members empty and pinValid false.
void TestPersDialogs::setPinCancel()
{
    setPin dlg(nullptr, 0, newProfileRecord(), true, true);
    DialogDriver driver;
    driver.onDialog("setPin", [](QDialog* d) { DialogDriver::click(d, "m_can"); });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(!dlg.pinValid);
    QVERIFY(dlg.userPinText.isEmpty() && dlg.adminPinText.isEmpty());
}

// failUser selects the minimum that is made impossible. The message column does double duty:
// setPinGenerationFails() also looks at its first word to choose which rule to break.
void TestPersDialogs::setPinGenerationFails_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("failUser");
    QTest::addColumn<QString>("message");
    const QString illogical =
        "Failed to create Random PIN, please check that your complexity rules are logical";
    // The trailing space is part of the expected text and has to stay.
    const QString impossible =
        "Random PIN value cannot be generated with the complexity rules on this profile ";
    QTest::newRow("user minima too many") << 0 << true << illogical;
    QTest::newRow("admin minima too many") << 0 << false << illogical;
    QTest::newRow("user never complies") << 1 << true << impossible;
}

void TestPersDialogs::setPinGenerationFails()
{
    QFETCH(int, mode);
    QFETCH(bool, failUser);
    QFETCH(QString, message);
    KORPASSWDINFO record = newProfileRecord();
    // A minimum of 17 digits cannot fit into a candidate of 16 characters, so the rules contradict
    // each other before any candidate is tried. With minChars at 17 the rules are consistent, but
    // no candidate ever passes them.
    if (message.startsWith("Failed")) {
        (failUser ? record.minNum : record.minNumU) = 17;
    } else {
        record.minChars = 17;  // every candidate has 16 characters
    }
    DialogDriver driver;
    driver.onMessageBox();
    // The message belongs to the constructor, so the box must be gone and recorded by the time the
    // next line runs.
    setPin dlg(nullptr, mode, record, true, true);
    QCOMPARE(driver.messages(), QStringList{message});
    // No handler is queued for the form, so exec() has to return Rejected by itself, without
    // opening a dialog that would wait for input.
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(driver.dialogs().isEmpty());
    QVERIFY(!dlg.isVisible());
    QVERIFY(!dlg.pinValid);
}

// The third argument of checkValidPin() decides whether a refusal is also announced. The verdict
// on "abc" must be the same either way.
void TestPersDialogs::setPinSilentCheck()
{
    KORPASSWDINFO record = newProfileRecord();
    record.repUser = 1;
    setPin dlg(nullptr, 1, record, false, false);
    DialogDriver driver;
    QVERIFY(!dlg.checkValidPin("abc", KOR_PIN_USER, false));    // too short
    // With repUser at 1 a character may not follow itself: "aabcd" fails on its first two letters,
    // while "abcd" passes.
    QVERIFY(!dlg.checkValidPin("aabcd", KOR_PIN_USER, false));  // repeats
    QVERIFY(dlg.checkValidPin("abcd", KOR_PIN_USER, false));
    // Running the event loop for a moment gives a box that was merely postponed the chance to
    // appear before the list is checked.
    QTest::qWait(50);
    QVERIFY(driver.messages().isEmpty());
    driver.onMessageBox();
    QVERIFY(!dlg.checkValidPin("abc", KOR_PIN_USER, true));
    QCOMPARE(driver.messages(), QStringList{complexityMessage(record, KOR_PIN_USER)});
}

void TestPersDialogs::respForm_data()
{
    QTest::addColumn<int>("divLen");
    QTest::newRow("no diversification data") << 0;
    QTest::newRow("diversification data") << 8;
}

// Checks what the constructor shows and what it stores for the caller, with and without
// diversification data.
void TestPersDialogs::respForm()
{
    QFETCH(int, divLen);
    // The bytes include values below 0x10 and values with letters, so the shown text proves two
    // digits per byte and capitals: 0x0A must appear as "0A" and 0x5c as "5C".
    unsigned char challenge[8] = {0x01, 0x0A, 0xFF, 0x00, 0x5c, 0x07, 0xa0, 0x10};
    // The buffer is longer than any length passed in; only the first divLen bytes count.
    unsigned char div[128];
    std::memset(div, 0x42, sizeof(div));
    resp dlg(nullptr, challenge, "Lab Reader 1", div, divLen, "LABEL   ");
    QCOMPARE(dlg.windowTitle(), QString("Get Response"));
    QCOMPARE(dlg.size(), QSize(331, 300));
    // The label is shown as it was passed, including the spaces that pad it.
    QCOMPARE(child<QLabel>(&dlg, "label")->text(),
             QString("Enter response data for card labeled : LABEL   "));
    QCOMPARE(edit(&dlg, "chalE")->text(), QString("010AFF005C07A010"));
    QVERIFY(child<QPushButton>(&dlg, "useAdmin")->isHidden());
    QVERIFY(!child<QPushButton>(&dlg, "useAdmin")->isEnabled());
    QVERIFY(!child<QCheckBox>(&dlg, "divL")->isEnabled());
    QVERIFY(!edit(&dlg, "divE")->isEnabled());
    // The field is hidden exactly when there is diversification data: length 8 hides it, length 0
    // leaves it on the form, though disabled.
    QCOMPARE(edit(&dlg, "divE")->isHidden(), divLen != 0);
    QCOMPARE(dlg.divLen, divLen);
    QCOMPARE(dlg.readerName, std::string("Lab Reader 1"));
    QVERIFY(std::memcmp(dlg.challenge, challenge, 8) == 0);
    if (divLen)
        QVERIFY(std::memcmp(dlg.divData, div, size_t(divLen)) == 0);
    QVERIFY(!dlg.responseReady);
}

// An 8-byte response takes 16 hexadecimal digits, so 15 and 17 are the nearest wrong lengths on
// either side.
void TestPersDialogs::respLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("15") << "0123456789ABCDE";
    QTest::newRow("17") << "0123456789ABCDEF0";
    QTest::newRow("empty") << "";
}

void TestPersDialogs::respLength()
{
    QFETCH(QString, text);
    unsigned char challenge[8] = {};
    // A null pointer is allowed for the diversification data as long as its length is 0.
    resp dlg(nullptr, challenge, "r", nullptr, 0, "l");
    edit(&dlg, "respE")->setText(text);
    DialogDriver driver;
    driver.onMessageBox();
    dlg.show();
    DialogDriver::click(&dlg, "m_ok");
    QCOMPARE(driver.messages(), QStringList{"Enter a correct response data length"});
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.responseReady);
}

// The spelling of the digits must not matter: capitals, small letters and a mix give the same 8
// bytes.
void TestPersDialogs::respLowerCaseEqualsUpper()
{
    unsigned char expected[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (const char* text : {"0123456789abcdef", "0123456789ABCDEF", "0123456789aBcDeF"}) {
        unsigned char challenge[8] = {};
        resp dlg(nullptr, challenge, "r", nullptr, 0, "l");
        DialogDriver driver;
        // The text is captured by value, so the handler holds its own copy of the pointer. It has
        // to be queued before exec() starts to block.
        driver.onDialog("resp", [text](QDialog* d) {
            DialogDriver::setText(d, "respE", text);
            DialogDriver::click(d, "m_ok");
        });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QVERIFY(dlg.responseReady);
        // Comparing hexadecimal text rather than raw memory makes a mismatch readable in the test
        // output.
        QCOMPARE(QByteArray(reinterpret_cast<char*>(dlg.response), 8).toHex(),
                 QByteArray(reinterpret_cast<char*>(expected), 8).toHex());
    }
}

// The response typed before the click is complete and well-formed, so Cancel alone is the reason
// that responseReady stays false.
void TestPersDialogs::respCancel()
{
    unsigned char challenge[8] = {};
    resp dlg(nullptr, challenge, "r", nullptr, 0, "l");
    DialogDriver driver;
    driver.onDialog("resp", [](QDialog* d) {
        DialogDriver::setText(d, "respE", "0123456789abcdef");
        DialogDriver::click(d, "m_can");
    });
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(!dlg.responseReady);
}

// The rows fix how imperfect text is read. "ABC" gives AB C0, the missing low half counting as 0.
// In "zz1g" each character that is not a digit counts as 0, giving 00 10. Ten pairs with a
// capacity of 4 give the first four bytes only.
void TestPersDialogs::hexConversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << 8 << QByteArray();
    QTest::newRow("mixed case") << "0aFf10" << 8 << QByteArray::fromHex("0aff10");
    QTest::newRow("high half first") << "A1" << 8 << QByteArray::fromHex("a1");
    QTest::newRow("odd length") << "ABC" << 8 << QByteArray::fromHex("abc0");
    QTest::newRow("other characters") << "zz1g" << 8 << QByteArray::fromHex("0010");
    QTest::newRow("bounded") << "00112233445566778899" << 4 << QByteArray::fromHex("00112233");
    QTest::newRow("3DES key") << "0123456789ABCDEFFEDCBA9876543210" << 64
                              << QByteArray::fromHex("0123456789ABCDEFFEDCBA9876543210");
}

void TestPersDialogs::hexConversion()
{
    QFETCH(QString, text);
    QFETCH(int, capacity);
    QFETCH(QByteArray, bytes);
    // The buffer is longer than the largest capacity in the table, 64, so out[capacity] is a valid
    // index in all rows. The 0xEE fill makes a byte written there visible.
    unsigned char out[72];
    std::memset(out, 0xEE, sizeof(out));
    const int n = korHexToBytes(text.toStdString(), out, size_t(capacity));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), n).toHex(), bytes.toHex());
    QCOMPARE(out[capacity], (unsigned char)0xEE);  // nothing past the capacity
}

// A row puts one value into one field and names the bytes to read back: offset, width and the
// expected number, lowest byte first. Some fields have two rows because they affect two places in
// the block.
void TestPersDialogs::parameterBlock_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("expected");
    // Values above the limit are cut to it rather than refused: 20 becomes 16, while 7 passes
    // unchanged.
    QTest::newRow("maxChars 20") << "maxChars" << 20 << 6 << 2 << qint64(16);
    QTest::newRow("maxChars 7") << "maxChars" << 7 << 6 << 2 << qint64(7);
    QTest::newRow("minChars 0") << "minChars" << 0 << 8 << 2 << qint64(0);
    QTest::newRow("minChars -3") << "minChars" << -3 << 8 << 2 << qint64(0);
    QTest::newRow("maxUserAtt 30") << "maxUserAtt" << 30 << 24 << 2 << qint64(15);
    QTest::newRow("maxSoAtt 3") << "maxSoAtt" << 3 << 44 << 2 << qint64(3);
    // maxUserUn is written at offsets 22 and 82, and both copies must be limited to 0 through 255
    // in the same way: 300 becomes 255 and -1 becomes 0.
    QTest::newRow("maxUserUn 300 at 22") << "maxUserUn" << 300 << 22 << 2 << qint64(255);
    QTest::newRow("maxUserUn 300 at 82") << "maxUserUn" << 300 << 82 << 2 << qint64(255);
    QTest::newRow("maxUserUn -1 at 22") << "maxUserUn" << -1 << 22 << 2 << qint64(0);
    QTest::newRow("maxUserUn -1 at 82") << "maxUserUn" << -1 << 82 << 2 << qint64(0);
    QTest::newRow("maxUserUn 254") << "maxUserUn" << 254 << 82 << 2 << qint64(254);
    // A negative validFor is split in two: the number at offset 56 becomes 0 and the flag byte at
    // 152 becomes 1. For 3600 the number is kept and the flag is 0.
    QTest::newRow("validFor -1") << "validFor" << -1 << 56 << 4 << qint64(0);
    QTest::newRow("validFor -1 flag") << "validFor" << -1 << 152 << 1 << qint64(1);
    QTest::newRow("validFor 3600") << "validFor" << 3600 << 56 << 4 << qint64(3600);
    QTest::newRow("validFor 3600 flag") << "validFor" << 3600 << 152 << 1 << qint64(0);
    // The 16-bit -2 is widened with its sign to four bytes, FE FF FF FF, which read back as the
    // positive number 0xFFFFFFFE in 64 bits.
    QTest::newRow("expires -2 sign-extended") << "expires" << -2 << 60 << 4 << qint64(0xFFFFFFFE);
    QTest::newRow("repUser 0") << "repUser" << 0 << 85 << 1 << qint64(16);
    // The low byte of 256 is zero, and it ends up as 16 just as 0 does.
    QTest::newRow("repUser 256") << "repUser" << 256 << 85 << 1 << qint64(16);
    QTest::newRow("seqAdminSig 3") << "seqAdminSig" << 3 << 113 << 1 << qint64(3);
    // The part after the slash is not a field name; parameterBlock() takes it as a second setting.
    // Here it shows that bioMaxFin counts with pinType 2 but not with 1.
    QTest::newRow("bioMaxFin 5 pinType 1") << "bioMaxFin/pin1" << 5 << 80 << 1 << qint64(0);
    QTest::newRow("bioMaxFin 5 pinType 2") << "bioMaxFin/pin2" << 5 << 80 << 1 << qint64(5);
    QTest::newRow("desAdmin 4") << "desAdmin" << 4 << 27 << 1 << qint64(1);
    QTest::newRow("desAdmin 0") << "desAdmin" << 0 << 27 << 1 << qint64(0);
    // dfSize reaches the block only when limitDf is set as well.
    QTest::newRow("dfSize without limitDf") << "dfSize" << 4096 << 48 << 4 << qint64(0);
    QTest::newRow("dfSize with limitDf") << "dfSize/limit" << 4096 << 48 << 4 << qint64(4096);
}

// All other fields of the record are zero, so the bytes under test depend only on the named field.
// A new name in the table also needs a branch in this chain; otherwise QFAIL stops the row.
void TestPersDialogs::parameterBlock()
{
    QFETCH(QString, field);
    QFETCH(int, value);
    QFETCH(int, offset);
    QFETCH(int, width);
    QFETCH(qint64, expected);
    KORPASSWDINFO r{};
    if (field == "maxChars")
        r.maxChars = int16_t(value);
    else if (field == "minChars")
        r.minChars = int16_t(value);
    else if (field == "maxUserAtt")
        r.maxUserAtt = int16_t(value);
    else if (field == "maxSoAtt")
        r.maxSoAtt = int16_t(value);
    else if (field == "maxUserUn")
        r.maxUserUn = int16_t(value);
    else if (field == "validFor")
        r.validFor = value;
    else if (field == "expires")
        r.expires = int16_t(value);
    else if (field == "repUser")
        r.repUser = int16_t(value);
    else if (field == "seqAdminSig")
        r.seqAdminSig = int16_t(value);
    else if (field == "bioMaxFin/pin1") {
        r.bioMaxFin = value;
        r.pinType = 1;
    } else if (field == "bioMaxFin/pin2") {
        r.bioMaxFin = value;
        r.pinType = 2;
    } else if (field == "desAdmin")
        r.desAdmin = value;
    else if (field == "dfSize")
        r.dfSize = value;
    else if (field == "dfSize/limit") {
        r.dfSize = value;
        r.limitDf = 1;
    } else
        QFAIL("unknown field");
    unsigned char block[KOR_PARAMETER_BLOCK_SIZE];
    buildParameterBlock(r, 2014, 11, 5, block);
    // Puts the bytes together from the lowest up. For 3600 they are 10 0E 00 00, so 0x10 plus 0x0E
    // shifted by 8 gives 3600. Each byte is widened before the shift, so the fourth one cannot run
    // into the sign of an int.
    qint64 got = 0;
    for (int i = 0; i < width; ++i)
        got |= qint64(block[offset + i]) << (8 * i);
    QCOMPARE(got, expected);
}

// Compares the complete block for an empty record, so a byte set at an unexpected offset is
// noticed too. The array starts uninitialised, which means the expected zeros have to be written
// by buildParameterBlock().
void TestPersDialogs::parameterBlockFixedBytes()
{
    KORPASSWDINFO r{};
    unsigned char block[KOR_PARAMETER_BLOCK_SIZE];
    buildParameterBlock(r, 2014, 11, 5, block);
    // The date is text with month and day padded to two digits: 11 and 5 give "1105".
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block + 64), 8), QByteArray("20141105"));
    buildParameterBlock(r, 2014, 12, 31, block);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block + 64), 8), QByteArray("20141231"));
    // The all-zero record: only the constants and the "16 if 0" bytes are set.
    QByteArray expected(KOR_PARAMETER_BLOCK_SIZE, '\0');
    expected[0] = 14;
    expected.replace(64, 8, "20141231");
    for (int offset : {85, 86, 87, 88, 100, 101, 112, 113})
        expected[offset] = 16;
    expected[114] = 4;
    // Offset 80 carries bioMaxFin, which stays zero because pinType is not 2 in an empty record.
    expected[80] = 0;
    QCOMPARE(QByteArray(reinterpret_cast<char*>(block), KOR_PARAMETER_BLOCK_SIZE).toHex(),
             expected.toHex());
}

// QTEST_MAIN supplies main() and the application object that the dialogs need. The .moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestPersDialogs)
#include "tst_persdialogs.moc"
