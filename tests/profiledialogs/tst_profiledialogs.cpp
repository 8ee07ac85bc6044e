// The complexity rules dialog, the profile editor and the profiles list, driven through
// their forms on a private profile directory.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QtTest>
#include <cstring>

#include "app/complexityrules.h"
#include "profiles/editorsettings.h"
#include "app/formatparams.h"
#include "profiles/passwddb.h"
#include "app/profiles.h"
#include "tests/profiledialogs/profiletestroot.h"
#include "tests/support/dialogdriver.h"

namespace {

// Finds a descendant widget by object name and type. A missing name or a wrong type ends the whole
// run through qFatal() instead of returning null, so callers use the result unchecked.
template <class T> T* child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}
QComboBox* combo(QWidget* d, const char* name) { return child<QComboBox>(d, name); }
QLineEdit* edit(QWidget* d, const char* name) { return child<QLineEdit>(d, name); }
QCheckBox* box(QWidget* d, const char* name) { return child<QCheckBox>(d, name); }

// What the administrator does when picking an entry: the entry becomes current and
// the list reports the activation.
void activate(QWidget* d, const char* list, const QString& text)
{
    QComboBox* c = combo(d, list);
    const int i = c->findText(text);
    // On failure QVERIFY2 returns from this helper alone; the calling test function goes on,
    // already marked as failed.
    QVERIFY2(i >= 0, qPrintable(text));
    c->setCurrentIndex(i);
    // setCurrentIndex() does not emit textActivated, which Qt keeps for a choice made by the user,
    // so the signal is invoked by name to run the slots connected to it.
    QMetaObject::invokeMethod(c, "textActivated", Q_ARG(QString, text));
}

// Makes an entry current without reporting an activation. The rules tests use it, where the
// current entry of each list is what "Set" stores.
void pick(QWidget* d, const char* list, const QString& text)
{
    QComboBox* c = combo(d, list);
    const int i = c->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    c->setCurrentIndex(i);
}

// Stores a text the way the record keeps it: the field is cleared to its end and the length is
// held separately. The text must fit into size bytes. Clearing first keeps remains of a longer,
// earlier value out of the whole-record comparisons.
void setStoredText(char* field, size_t size, int16_t& len, const char* text)
{
    std::memset(field, 0, size);
    len = int16_t(std::strlen(text));
    std::memcpy(field, text, size_t(len));
}

// A profile as the files hold them: stored PINs, a short label padded with blanks.
KORPASSWDINFO fileRecord()
{
    KORPASSWDINFO r = newProfileRecord();
    // Blanks fill indexes 0 to 31, then "Office" overwrites the first six, which leaves 26 blanks
    // before the closing zero at index 32.
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Office", 6);
    r.cardLabel[32] = 0;
    r.useUserPin = 1;
    setStoredText(r.userPin, sizeof r.userPin, r.userPinLen, "52830796");
    r.useUnPin = 1;
    setStoredText(r.unPin, sizeof r.unPin, r.unPinLen, "47315926");
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

// Writes through passwdDB, so the tests need no knowledge of the file format.
bool writeFile(const QString& name, const KORPASSWDINFO& r)
{
    passwdDB db;
    return db.writeProfile(name.toStdString(), r);
}

// Passes on the verdict of readProfile(), which lets a test check that nothing was saved:
// tripleDesKey() expects false after a refused key.
bool readFile(const QString& name, KORPASSWDINFO& r)
{
    passwdDB db;
    return db.readProfile(name.toStdString(), r);
}

// Goes by the stored length, so the field needs no terminating zero.
QString text(const char* field, int len) { return QString::fromLatin1(field, len); }

// Compared with the whole message shown by the editor, so it has to match that text letter for
// letter.
const char* const kUserRulesMsg =
    "The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the User PIN length";

// The ten lists of the rules dialog, in a fixed order for the tables below.
const char* const kLists[] = {"maxAttC",  "maxUnblockC", "minCharsC", "maxCharsC", "upperCaseC",
                              "numericC", "maxRepC",     "nonANC",    "alphaBC",   "MaxSeqC"};

// Returns the current texts in the order of kLists, so index 0 is maxAttC and index 3 is
// maxCharsC. A list without a current entry contributes an empty string. The expected lists in the
// tables rely on this order.
QStringList shownRules(QWidget* d)
{
    QStringList shown;
    for (const char* name : kLists)
        shown << combo(d, name)->currentText();
    return shown;
}

}  // namespace

// Works the dialogs through their widgets' object names and checks the form, the messages
// collected by a DialogDriver and the record or file left behind. Because root is a member,
// NORDKEY_ROOT is set before the first slot runs. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. Answers to dialogs and message boxes are
// queued in the driver before the click that brings them up, since the outcome is checked as soon
// as click() returns.
class TestProfileDialogs : public QObject {
    Q_OBJECT

    ProfileTestRoot root;

private slots:
    // Qt Test calls this before each test function and again for each data row, so no row sees
    // files or settings left by another.
    void init() { root.reset(); }

    // --- complexity rules dialog ---
    void rulesPreselection_data();
    void rulesPreselection();
    void rulesSetWritesOnlyItsPin_data();
    void rulesSetWritesOnlyItsPin();
    void rulesReadOnly();
    void rulesCancelLeavesRecord();
    void rulesSetChecksHeldPin_data();
    void rulesSetChecksHeldPin();

    // --- profile editor ---
    void saveName_data();
    void saveName();
    void saveAsksBeforeReplacing_data();
    void saveAsksBeforeReplacing();
    void validFor_data();
    void validFor();
    void saveRefusesMissingValues_data();
    void saveRefusesMissingValues();
    void saveChecksRuleSets_data();
    void saveChecksRuleSets();
    void tripleDesKey_data();
    void tripleDesKey();
    void desKeyTakesHexDigitsOnly_data();
    void desKeyTakesHexDigitsOnly();
    void pinValueListResetsField_data();
    void pinValueListResetsField();
    void defaultPinsAreSettings_data();
    void defaultPinsAreSettings();
    void overlongDefaultsStayInTheirFields();
    void proposesFreeNewProfileName_data();
    void proposesFreeNewProfileName();
    void loadedProfileFillsFormAndSavesUnchanged();
    void unreadableProfileEndsCancelled();
    void keyProfileSavedAsPinDropsKeyType();
    void rulesButtonsHandTheirPin();
    void adminRulesReadOnlyForKey();

    // --- profiles list ---
    void listShowsProfilesInChooserOrder();
    void removeNeedsClickAndSparesProtected_data();
    void removeNeedsClickAndSparesProtected();
    void modifyWithoutRowOpensNothing();
    void newProfileRefreshesList();
    void doubleClickOpensThatProfile();
    void cancelledEditorChangesNothing();
};

// ---------------------------------------------------------------- complexity rules

void TestProfileDialogs::rulesPreselection_data()
{
    // pinKind is 1 for the user PIN and 2 for the unblock PIN. The texts in shown follow the order
    // of kLists.
    QTest::addColumn<int>("pinKind");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("maxUserUn");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("unblocksEnabled");

    // A new profile shows the fixed defaults whatever the record holds.
    QTest::newRow("new user") << 1 << false << 7 << 9
                              << QStringList{"10", "Unlimit", "4", "16", "0",
                                             "0",  "16",      "0", "0",  "16"}
                              << true;
    // For the unblock PIN the attempt limit starts at 3 instead of 10, and the unblock limit is
    // displayed but disabled.
    QTest::newRow("new unblock") << 2 << false << 7 << 9
                                 << QStringList{"3", "Unlimit", "4", "16", "0",
                                                "0", "16",      "0", "0",  "16"}
                                 << false;
    // A loaded one shows its own values (see the record below).
    QTest::newRow("loaded user never")
        << 1 << true << 255 << 12
        << QStringList{"5", "Never", "6", "12", "1", "2", "3", "1", "2", "4"} << true;
    // A stored 0 reads "Unlimit" and a stored 255 reads "Never", while the 7 in the next row
    // appears as the number itself.
    QTest::newRow("loaded user unlimit")
        << 1 << true << 0 << 12
        << QStringList{"5", "Unlimit", "6", "12", "1", "2", "3", "1", "2", "4"} << true;
    QTest::newRow("loaded user count")
        << 1 << true << 7 << 12 << QStringList{"5", "7", "6", "12", "1", "2", "3", "1", "2", "4"}
        << true;
    // A maximum of 20 matches no entry, so that list stays without a current entry instead of
    // showing a nearby value.
    QTest::newRow("loaded value no entry shows")
        << 1 << true << 0 << 20
        << QStringList{"5", "Unlimit", "6", "", "1", "2", "3", "1", "2", "4"} << true;
    // maxUserUn is 0, which the user PIN would show as "Unlimit"; here the disabled list reads
    // "Never". The other nine texts come from the second group of fields in distinctRules(), for
    // example 2 from maxSoAtt and 7 from seqAdmin.
    QTest::newRow("loaded unblock")
        << 2 << true << 0 << 12
        << QStringList{"2", "Never", "8", "14", "3", "4", "5", "2", "6", "7"} << false;
}

// Gives each rule set here a different value for the two PINs, such as a minimum length of 6
// against 8. A dialog that reads or writes the other PIN's field therefore fails the comparison.
static KORPASSWDINFO distinctRules()
{
    KORPASSWDINFO r = newProfileRecord();
    r.maxUserAtt = 5, r.minChars = 6, r.maxChars = 12, r.minUpper = 1, r.minNum = 2;
    r.repUser = 3, r.minNon = 1, r.minAlpha = 2, r.seqUser = 4;
    r.maxSoAtt = 2, r.minCharsU = 8, r.maxCharsU = 14, r.minUpperU = 3, r.minNumU = 4;
    r.repAdmin = 5, r.minNonU = 2, r.minAlphaU = 6, r.seqAdmin = 7;
    return r;
}

void TestProfileDialogs::rulesPreselection()
{
    QFETCH(int, pinKind);
    QFETCH(bool, loaded);
    QFETCH(int, maxUserUn);
    QFETCH(int, maxChars);
    QFETCH(QStringList, shown);
    QFETCH(bool, unblocksEnabled);

    KORPASSWDINFO r = distinctRules();
    // This flag decides where the shown values come from: with loaded false and maxChars 9 in the
    // record, the list still has to show 16.
    r.loaded = loaded;
    r.maxUserUn = int16_t(maxUserUn);
    r.maxChars = int16_t(maxChars);
    // The constructor already preselects the lists, so the dialog is examined without being shown.
    // The empty string means that no PIN is held.
    complexityRules dlg(nullptr, r, QString(), pinKind, false);
    QCOMPARE(dlg.windowTitle(), QString("Complexity Rules"));
    QCOMPARE(shownRules(&dlg), shown);
    QCOMPARE(combo(&dlg, "maxUnblockC")->isEnabled(), unblocksEnabled);
    QCOMPARE(child<QWidget>(&dlg, "maxUnblock")->isEnabled(), unblocksEnabled);
    QCOMPARE(combo(&dlg, "maxUnblockC")->itemText(0), QString("Never"));
    QCOMPARE(combo(&dlg, "maxUnblockC")->itemText(1), QString("Unlimit"));
    QCOMPARE(combo(&dlg, "maxUnblockC")->count(), 17);
    QVERIFY(!combo(&dlg, "minCharsC")->isEditable());
}

void TestProfileDialogs::rulesSetWritesOnlyItsPin_data()
{
    QTest::addColumn<int>("pinKind");
    QTest::addColumn<QString>("unblocks");
    QTest::addColumn<int>("maxUserUn");
    QTest::newRow("user, never") << 1 << "Never" << 255;
    QTest::newRow("user, unlimit") << 1 << "Unlimit" << 0;
    QTest::newRow("user, count") << 1 << "7" << 7;
    // The test starts with maxUserUn at 255 and picks "7" in a list that is disabled for this PIN.
    // pick() can still move a disabled list, so the 255 proves that "Set" ignores it.
    QTest::newRow("unblock never writes the user unblock limit") << 2 << "7" << 255;
}

void TestProfileDialogs::rulesSetWritesOnlyItsPin()
{
    QFETCH(int, pinKind);
    QFETCH(QString, unblocks);
    QFETCH(int, maxUserUn);
    KORPASSWDINFO r = distinctRules();
    r.loaded = 1;
    r.maxUserUn = 255;
    r.maxChars = 20;  // no entry shows it: "Set" stores 0
    r.maxCharsU = 20;
    // Serves as the base of the expected record, so a field that "Set" should leave alone is
    // expected to keep its old value.
    const KORPASSWDINFO before = r;

    complexityRules dlg(nullptr, r, QString(), pinKind, false);
    pick(&dlg, "minCharsC", "9");
    pick(&dlg, "maxAttC", "15");
    pick(&dlg, "numericC", "16");  // lists are not compared with each other
    pick(&dlg, "maxUnblockC", unblocks);
    // No answer is queued, because "Set" is expected to close the dialog without any message here.
    DialogDriver driver;
    child<QPushButton>(&dlg, "SetB")->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(driver.messages().isEmpty());

    KORPASSWDINFO expected = before;
    expected.maxUserUn = int16_t(maxUserUn);
    // Only the fields of the chosen PIN change. For the user PIN minChars goes from 6 to 9,
    // maxUserAtt from 5 to 15 and minNum from 2 to 16, while maxChars drops from 20 to 0 because
    // its list had no current entry.
    if (pinKind == 1) {
        expected.minChars = 9, expected.maxUserAtt = 15, expected.minNum = 16;
        expected.maxChars = 0;
    } else {
        expected.minCharsU = 9, expected.maxSoAtt = 15, expected.minNumU = 16;
        expected.maxCharsU = 0;
    }
    // Compared on its own first, so a wrong unblock limit is reported with both values; the memcmp
    // after it can only say that something differs.
    QCOMPARE(r.maxUserUn, int16_t(maxUserUn));
    QVERIFY(std::memcmp(&r, &expected, sizeof r) == 0);
}

// With the read-only flag set, the attempt limit is the one list left enabled, and "Set" still
// stores it: maxSoAtt goes from 2 to 9 while the rest of the record must stay as it was.
void TestProfileDialogs::rulesReadOnly()
{
    KORPASSWDINFO r = distinctRules();
    r.loaded = 1;
    const KORPASSWDINFO before = r;
    complexityRules dlg(nullptr, r, QString(), 2, true);
    for (const char* name : kLists)
        QCOMPARE(combo(&dlg, name)->isEnabled(), std::strcmp(name, "maxAttC") == 0);
    pick(&dlg, "maxAttC", "9");
    child<QPushButton>(&dlg, "SetB")->click();
    KORPASSWDINFO expected = before;
    expected.maxSoAtt = 9;
    QVERIFY(std::memcmp(&r, &expected, sizeof r) == 0);
}

void TestProfileDialogs::rulesCancelLeavesRecord()
{
    KORPASSWDINFO r = distinctRules();
    r.loaded = 1;
    const KORPASSWDINFO before = r;
    // The held PIN "1" would break the minimum of 16 picked below, so the empty message list also
    // shows that cancelling skips the PIN check.
    complexityRules dlg(nullptr, r, QStringLiteral("1"), 1, false);
    pick(&dlg, "minCharsC", "16");
    pick(&dlg, "maxUnblockC", "Never");
    DialogDriver driver;
    child<QPushButton>(&dlg, "Canc")->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(driver.messages().isEmpty());
    QVERIFY(std::memcmp(&r, &before, sizeof r) == 0);
}

void TestProfileDialogs::rulesSetChecksHeldPin_data()
{
    QTest::addColumn<int>("pinKind");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("complains");
    // The test picks a minimum length of 8. This PIN has 6 characters and the unblock PIN below
    // has 5, so both draw the message, while "12835796" has exactly 8 and passes.
    QTest::newRow("user pin too short now") << 1 << "123456" << true;
    QTest::newRow("user pin complies") << 1 << "12835796" << false;
    QTest::newRow("unblock pin too short now") << 2 << "47315" << true;
    // An empty PIN is not checked at all, although its length of 0 is below 8.
    QTest::newRow("no pin held") << 1 << "" << false;
}

void TestProfileDialogs::rulesSetChecksHeldPin()
{
    QFETCH(int, pinKind);
    QFETCH(QString, pin);
    QFETCH(bool, complains);
    KORPASSWDINFO r = newProfileRecord();
    complexityRules dlg(nullptr, r, pin, pinKind, false);
    pick(&dlg, "minCharsC", "8");
    DialogDriver driver;
    // Queued for the complying rows too, where it stays unused; the message count below tells the
    // cases apart.
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "SetB")->click();
    // The rules are set whatever the verdict.
    QCOMPARE(pinKind == 1 ? r.minChars : r.minCharsU, int16_t(8));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(driver.messages().size(), complains ? 1 : 0);
    if (complains) {
        QVERIFY(
            driver.messages()[0].startsWith("The PIN does not comply with the complexity rules:"));
        // The message has to name the 8 just picked and not the 4 a new profile starts with, so
        // the PIN must be judged by the new rules.
        QVERIFY(driver.messages()[0].contains("Minimum length: 8 characters"));
    }
}

// ---------------------------------------------------------------- profile editor

void TestProfileDialogs::saveName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::addColumn<QString>("message");

    QTest::newRow("extension added") << "Office"
                                     << "Office.ppf"
                                     << "";
    QTest::newRow("extension kept") << "Office.ppf"
                                    << "Office.ppf"
                                    << "";
    QTest::newRow("short name") << "ab"
                                << "ab.ppf"
                                << "";
    // Only the exact ending ".ppf" counts as the extension, so another one is appended.
    QTest::newRow("extension is case-sensitive") << "Office.PPF"
                                                 << "Office.PPF.ppf"
                                                 << "";
    // The protected name is matched by case as well, which makes this an ordinary profile name.
    QTest::newRow("other case of protected name") << "KorDefault.ppf"
                                                  << "KorDefault.ppf"
                                                  << "";
    // Refused although the extension is absent, because adding it would lead to the protected
    // file.
    QTest::newRow("protected without extension") << "KORDefault"
                                                 << ""
                                                 << "cannot modify the default profile";
    QTest::newRow("protected") << "KORDefault.ppf"
                               << ""
                               << "cannot modify the default profile";
    QTest::newRow("empty") << ""
                           << ""
                           << "Enter a profile name";
    // A slash could lead out of the profile directory, so the name is refused rather than
    // shortened to its last part.
    QTest::newRow("path") << "../Office"
                          << ""
                          << "Enter a profile name without \"/\"";
}

void TestProfileDialogs::saveName()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, message);

    // An empty name opens the editor on a new profile; a file name makes it load that profile.
    formatParams dlg(nullptr, std::string());
    edit(&dlg, "prfEdit")->setText(typed);
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButton")->click();

    // The exact list covers both outcomes: the expected file and no other one, or an empty
    // directory after a refusal.
    QCOMPARE(root.entries(), stored.isEmpty() ? QStringList() : QStringList{stored});
    QCOMPARE(driver.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(dlg.result() == QDialog::Accepted, !stored.isEmpty());
    // From the profile directory "../Office" would end up one level higher, in configDir(), where
    // entries() does not look.
    QVERIFY(!QFile::exists(root.configDir() + "/Office.ppf"));
    if (!stored.isEmpty()) {
        KORPASSWDINFO r{};
        QVERIFY(readFile(stored, r));
        // A new profile with its shipped PINs and the new-profile rules.
        QCOMPARE(r.useUserPin, int16_t(1));
        QCOMPARE(text(r.userPin, r.userPinLen), QString("52830796"));
        QCOMPARE(r.useUnPin, int16_t(1));
        QCOMPARE(text(r.unPin, r.unPinLen), QString("47315926"));
        QCOMPARE(r.desAdmin, 0);
        QCOMPARE(r.history, int16_t(1));
        // 0 is stored for an unchecked validity box. A checked box with 0 minutes is stored
        // differently, as -1; see validFor().
        QCOMPARE(r.validFor, 0);
        QCOMPARE(r.expires, int16_t(0));
        QCOMPARE(r.maxUserAtt, int16_t(10));
        QCOMPARE(r.maxSoAtt, int16_t(3));
        // The field is read as a C string, so this expects 32 blanks followed by the closing zero.
        QCOMPARE(QByteArray(r.cardLabel), QByteArray(32, ' '));
    }
}

void TestProfileDialogs::saveAsksBeforeReplacing_data()
{
    // label is what the file must hold afterwards: "OLD" if the replacement was declined, "NEW" if
    // it was confirmed.
    QTest::addColumn<bool>("openExisting");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("label");
    QTest::newRow("new, no") << false << int(QMessageBox::No) << "OLD";
    QTest::newRow("new, yes") << false << int(QMessageBox::Yes) << "NEW";
    // Saving a loaded profile under its own name asks the same question.
    QTest::newRow("own name, yes") << true << int(QMessageBox::Yes) << "NEW";
}

void TestProfileDialogs::saveAsksBeforeReplacing()
{
    QFETCH(bool, openExisting);
    QFETCH(int, answer);
    QFETCH(QString, label);

    KORPASSWDINFO old = fileRecord();
    // The three blanks are needed to cover all six letters of "Office" from fileRecord().
    std::memcpy(old.cardLabel, "OLD   ", 6);
    QVERIFY(writeFile("Office.ppf", old));

    formatParams dlg(nullptr, openExisting ? "Office.ppf" : "");
    // A loaded profile brings its file name along. A new one starts with a proposed free name,
    // which would not collide with the existing file.
    if (!openExisting)
        edit(&dlg, "prfEdit")->setText("Office");
    edit(&dlg, "LabelEdit")->setText("NEW");
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::StandardButton(answer));
    child<QPushButton>(&dlg, "pushButton")->click();

    QCOMPARE(driver.messages(), QStringList{"Replace existing profile?"});
    KORPASSWDINFO r{};
    QVERIFY(readFile("Office.ppf", r));
    // trimmed() drops the blank padding, so just the word is compared.
    QCOMPARE(QString::fromLatin1(r.cardLabel).trimmed(), label);
    QCOMPARE(dlg.result() == QDialog::Accepted, answer == QMessageBox::Yes);
}

void TestProfileDialogs::validFor_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<int>("validFor");
    // Minutes are stored as seconds, so 30 becomes 30 * 60 = 1800. Zero minutes becomes -1,
    // because 0 is what a profile with the box unchecked holds.
    QTest::newRow("0 minutes") << "0" << -1;
    QTest::newRow("30 minutes") << "30" << 1800;
}

void TestProfileDialogs::validFor()
{
    QFETCH(QString, minutes);
    QFETCH(int, validFor);
    {
        // The inner block destroys this editor before the file is read back and opened in a second
        // one.
        formatParams dlg(nullptr, std::string());
        QVERIFY(!edit(&dlg, "MinEdit")->isEnabled());
        QCOMPARE(edit(&dlg, "MinEdit")->text(), QString("60"));
        box(&dlg, "checkBox_3")->click();
        QVERIFY(edit(&dlg, "MinEdit")->isEnabled());
        edit(&dlg, "MinEdit")->setText(minutes);
        edit(&dlg, "prfEdit")->setText("Valid");
        // No driver is needed: "Valid.ppf" does not exist yet, so the save has nothing to ask.
        child<QPushButton>(&dlg, "pushButton")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    KORPASSWDINFO r{};
    QVERIFY(readFile("Valid.ppf", r));
    QCOMPARE(r.validFor, validFor);

    // Checks the way back: -1 has to appear as a checked box with 0 minutes, and 1800 as 30.
    formatParams reopened(nullptr, "Valid.ppf");
    QVERIFY(box(&reopened, "checkBox_3")->isChecked());
    QVERIFY(edit(&reopened, "MinEdit")->isEnabled());
    QCOMPARE(edit(&reopened, "MinEdit")->text(), minutes);
}

void TestProfileDialogs::saveRefusesMissingValues_data()
{
    QTest::addColumn<QString>("checkBox");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("expiry empty") << "checkBox_4"
                                  << "DaysEdit"
                                  << ""
                                  << "Enter a expired after time";
    // A 0 is refused for the expiry, whereas validFor() shows that 0 minutes is accepted for the
    // validity.
    QTest::newRow("expiry 0") << "checkBox_4"
                              << "DaysEdit"
                              << "0"
                              << "Enter a expired after time greater than 0";
    QTest::newRow("validity empty") << "checkBox_3"
                                    << "MinEdit"
                                    << ""
                                    << "Enter a valid for time";
    // This box is already checked in a new profile and its field holds 1, so emptying the field is
    // what causes the refusal.
    QTest::newRow("history empty") << "checkBox_5"
                                   << "PinsEdit"
                                   << ""
                                   << "Enter a PIN history value";
}

void TestProfileDialogs::saveRefusesMissingValues()
{
    QFETCH(QString, checkBox);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    formatParams dlg(nullptr, std::string());
    // setChecked() rather than click(), because checkBox_5 starts out checked and a click would
    // switch it off.
    box(&dlg, qPrintable(checkBox))->setChecked(true);
    edit(&dlg, qPrintable(field))->setText(value);
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(driver.messages(), QStringList{message});
    QCOMPARE(root.entries(), QStringList());
    QVERIFY(dlg.result() != QDialog::Accepted);

    // Corrected, the same dialog saves.
    edit(&dlg, qPrintable(field))->setText("5");
    // 5 is acceptable for each of the fields in the table. The name field still holds the name
    // proposed for a new profile, so exactly one file appears.
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(root.entries().size(), 1);
}

void TestProfileDialogs::saveChecksRuleSets_data()
{
    QTest::addColumn<QList<int>>(
        "user");  // maxChars, minChars, minNon, minUpper, minNum, minLower, minAlpha
    QTest::addColumn<QList<int>>("unblock");  // the same for the unblock PIN
    QTest::addColumn<QString>("message");     // empty: saved

    // Passes the checks: the minimum of 4 is not above the maximum of 8, and no character class is
    // required.
    const QList<int> ok{8, 4, 0, 0, 0, 0, 0};
    // Five required non-alphanumeric characters cannot fit into a maximum length of 4. The minimum
    // equals the maximum here, so the length rule itself is kept.
    QTest::newRow("user non-alphanumeric above length")
        << QList<int>{4, 4, 5, 0, 0, 0, 0} << ok
        << "The AlphaNumeric and Non AlphaNumeric values exceed the User PIN length";
    QTest::newRow("user minimum above maximum")
        << QList<int>{8, 10, 0, 0, 0, 0, 0} << ok
        << "The User PIN minimal length should be less or equal to the maximal length";
    // Each class fits on its own, but 2 + 4 + 3 = 9 exceeds the maximum of 8.
    QTest::newRow("user classes above length")
        << QList<int>{8, 4, 2, 4, 3, 0, 0} << ok << kUserRulesMsg;
    // 2 + 3 + 3 = 8 just fits. minLower and minAlpha stay out of the sum, even at 16 for the
    // unblock PIN, whose maximum is 8.
    QTest::newRow("lower and letters do not count")
        << QList<int>{8, 4, 2, 3, 3, 8, 8} << QList<int>{8, 4, 0, 0, 0, 16, 16} << "";
    QTest::newRow("unblock non-alphanumeric above length")
        << ok << QList<int>{4, 4, 5, 0, 0, 0, 0}
        << "The AlphaNumeric and Non AlphaNumeric valuse exceeds the Admin PIN length";
    QTest::newRow("unblock minimum above maximum")
        << ok << QList<int>{8, 10, 0, 0, 0, 0, 0}
        << "The Unblock PIN minimal length should be less or equal to the maximal length";
    QTest::newRow("unblock classes above length")
        << ok << QList<int>{8, 4, 2, 4, 3, 0, 0}
        << "The Upper, Lower, Numeric and Non AlphaNumeric valuse exceeds the Admin PIN length";
    // Both sets break a rule, yet a single message is expected, the one for the user PIN: the
    // checks stop at the first failure.
    QTest::newRow("user checked before unblock")
        << QList<int>{8, 10, 0, 0, 0, 0, 0} << QList<int>{4, 4, 5, 0, 0, 0, 0}
        << "The User PIN minimal length should be less or equal to the maximal length";
}

void TestProfileDialogs::saveChecksRuleSets()
{
    QFETCH(QList<int>, user);
    QFETCH(QList<int>, unblock);
    QFETCH(QString, message);

    KORPASSWDINFO r = fileRecord();
    r.useUserPin = 0;  // typed at personalization: no stored PIN to check
    r.useUnPin = 0;
    // The indexes follow the order written at the column above: maximum, minimum,
    // non-alphanumeric, upper, numeric, lower, letters.
    r.maxChars = user[0], r.minChars = user[1], r.minNon = user[2], r.minUpper = user[3];
    r.minNum = user[4], r.minLower = user[5], r.minAlpha = user[6];
    r.maxCharsU = unblock[0], r.minCharsU = unblock[1], r.minNonU = unblock[2];
    r.minUpperU = unblock[3], r.minNumU = unblock[4], r.minLowerU = unblock[5];
    r.minAlphaU = unblock[6];
    // The rules go in through a file, since minLower has no list of its own in the rules dialog.
    QVERIFY(writeFile("Rules.ppf", r));
    const QByteArray before = root.contents("Rules.ppf");

    formatParams dlg(nullptr, "Rules.ppf");
    // A free name keeps the replace question out of the message list and lets the test see that
    // the loaded file stays as it was.
    edit(&dlg, "prfEdit")->setText("Saved");
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(driver.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(QFile::exists(root.path("Saved.ppf")), message.isEmpty());
    QCOMPARE(root.contents("Rules.ppf"), before);  // saving under a new name keeps the old file
}

// The key field's validator: what it calls each text, and what typing leaves in the field.
void TestProfileDialogs::desKeyTakesHexDigitsOnly_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("typed");
    const int ok = QValidator::Acceptable, partial = QValidator::Intermediate,
              bad = QValidator::Invalid;
    QTest::newRow("digits and both cases")
        << "0123456789abcdefABCDEF" << ok << "0123456789abcdefABCDEF";
    QTest::newRow("one digit") << "7" << ok << "7";
    // Empty must be Intermediate and not Invalid: a line edit takes back a change that makes its
    // text invalid, so the last digit could otherwise not be deleted.
    QTest::newRow("empty") << "" << partial << "";
    QTest::newRow("letter past F") << "g" << bad << "";
    // The text as a whole is invalid, but typing loses just the G: after "12" the 3 and the 4 are
    // still accepted.
    QTest::newRow("letter inside") << "12G34" << bad << "1234";
    QTest::newRow("blank inside") << "12 34" << bad << "1234";
    QTest::newRow("blank after") << "AB " << bad << "AB";
    QTest::newRow("hex prefix") << "0x1F" << bad << "01F";
    QTest::newRow("sign") << "-1" << bad << "1";
    // The literal is split because a hex escape takes in as many hex digits as follow, and the 1
    // would otherwise become part of it.
    QTest::newRow("umlaut") << QString::fromUtf8("\xc3\xa4"
                                                 "1")
                            << bad << "1";
    // Unicode classes this character as a digit too, but the field takes just the ASCII ones.
    QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x91") << bad << "";
    QTest::newRow("newline") << "A\nB" << bad << "AB";
}

void TestProfileDialogs::desKeyTakesHexDigitsOnly()
{
    QFETCH(QString, input);
    QFETCH(int, state);
    QFETCH(QString, typed);
    formatParams dlg(nullptr, std::string());
    activate(&dlg, "PinType", "3Des Key");
    QLineEdit* key = edit(&dlg, "DesEdit");
    QVERIFY(key->validator());
    // validate() takes the text and the position by non-const reference, so both need variables of
    // their own.
    QString text = input;
    int pos = 0;
    QCOMPARE(int(key->validator()->validate(text, pos)), state);
    // One character at a time, as typed (insert() passes the validator as a key press
    // does, and takes characters that QTest's key clicks cannot send).
    key->clear();
    // A refused character leaves the field as it was, and the loop goes on with the next one. That
    // is why the expected text is the input without its bad characters.
    for (const QChar c : input)
        key->insert(QString(c));
    QCOMPARE(key->text(), typed);
}

void TestProfileDialogs::tripleDesKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("saved");
    QTest::newRow("16 digits") << "0123456789ABCDEF" << true;
    // The two halves differ in case, and the stored text is compared with the key itself, so the
    // digits have to be saved as typed.
    QTest::newRow("32 digits") << "0123456789abcdef0123456789ABCDEF" << true;
    // Two hex digits make a byte: 16 digits are 8 bytes and 32 are 16, but 20 digits are 10 bytes,
    // which is no multiple of 8.
    QTest::newRow("20 digits") << "0123456789ABCDEF0123" << false;
    // Refused as well, although a length of 0 would be a multiple of 8.
    QTest::newRow("none") << "" << false;
}

void TestProfileDialogs::tripleDesKey()
{
    QFETCH(QString, key);
    QFETCH(bool, saved);
    formatParams dlg(nullptr, std::string());
    QVERIFY(!edit(&dlg, "DesEdit")->isEnabled());
    // Uses activate() so that slots connected to textActivated run; from here on the key field is
    // enabled and the admin PIN widgets are disabled.
    activate(&dlg, "PinType", "3Des Key");
    QVERIFY(edit(&dlg, "DesEdit")->isEnabled());
    QVERIFY(!combo(&dlg, "PinVal_2")->isEnabled());
    QVERIFY(!edit(&dlg, "PinEdit_2")->isEnabled());
    edit(&dlg, "DesEdit")->setText(key);
    edit(&dlg, "prfEdit")->setText("Key");
    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "pushButton")->click();

    QCOMPARE(driver.messages(),
             saved ? QStringList() : QStringList{"Enter a multiple of 8 Des key value"});
    KORPASSWDINFO r{};
    QCOMPARE(readFile("Key.ppf", r), saved);
    if (saved) {
        // Both fields hold 4 for a key. Its digits go into unPin, the same field that otherwise
        // holds the admin PIN, so the mode has to be read along with the text.
        QCOMPARE(r.useUnPin, int16_t(4));
        QCOMPARE(r.desAdmin, 4);
        QCOMPARE(text(r.unPin, r.unPinLen), key);
    }
}

void TestProfileDialogs::pinValueListResetsField_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shipped");
    QTest::newRow("user PIN") << "PinVal"
                              << "PinEdit"
                              << "52830796";
    QTest::newRow("admin PIN") << "PinVal_2"
                               << "PinEdit_2"
                               << "47315926";
}

void TestProfileDialogs::pinValueListResetsField()
{
    QFETCH(QString, list);
    QFETCH(QString, field);
    QFETCH(QString, shipped);
    formatParams dlg(nullptr, std::string());
    QLineEdit* pin = edit(&dlg, qPrintable(field));
    QCOMPARE(combo(&dlg, qPrintable(list))->currentText(), QString("Default"));
    QCOMPARE(pin->text(), shipped);
    QCOMPARE(pin->echoMode(), QLineEdit::Normal);

    // A different text makes the reset visible; otherwise the field would hold the expected PIN
    // whether or not the list restored it.
    pin->setText("99999999");
    activate(&dlg, qPrintable(list), "Manual");
    QVERIFY(!pin->isEnabled());
    QCOMPARE(pin->text(), shipped);
    // setText() works on a disabled field too, so the return to "Default" also starts from a wrong
    // text.
    pin->setText("99999999");
    activate(&dlg, qPrintable(list), "Default");
    QVERIFY(pin->isEnabled());
    QCOMPARE(pin->text(), shipped);
    // Nothing is checked about the text for "Random", only that the field cannot be edited.
    activate(&dlg, qPrintable(list), "Random");
    QVERIFY(!pin->isEnabled());
}

void TestProfileDialogs::defaultPinsAreSettings_data()
{
    QTest::addColumn<QString>("ini");  // the administrator's file; empty: none
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("admin");
    QTest::newRow("shipped") << ""
                             << "52830796"
                             << "47315926";
    QTest::newRow("both overridden")
        << "[ProfileEditor]\nDefaultUserPin=61728394\nDefaultAdminPin=19283746\n"
        << "61728394"
        << "19283746";
    // Each setting falls back by itself: the absent admin entry gives the shipped PIN while the
    // user entry still counts.
    QTest::newRow("user overridden") << "[ProfileEditor]\nDefaultUserPin=61728394\n"
                                     << "61728394"
                                     << "47315926";
}

void TestProfileDialogs::defaultPinsAreSettings()
{
    QFETCH(QString, ini);
    QFETCH(QString, user);
    QFETCH(QString, admin);
    if (!ini.isEmpty()) {
        QFile f(CEditorSettings::overrideFile());
        // Compared before open(), so that a path outside the test root ends the test before
        // anything is written there.
        QCOMPARE(f.fileName(), root.configDir() + "/NordkeyFormat.ini");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file object goes out of scope with this block, and its destructor writes the
        // buffered text out before the editor reads the settings.
        f.write(ini.toLatin1());
    }
    formatParams dlg(nullptr, std::string());
    QCOMPARE(edit(&dlg, "PinEdit")->text(), user);
    QCOMPARE(edit(&dlg, "PinEdit_2")->text(), admin);
    // The lists put the same settings back.
    edit(&dlg, "PinEdit_2")->clear();
    activate(&dlg, "PinVal_2", "Default");
    QCOMPARE(edit(&dlg, "PinEdit_2")->text(), admin);
}

void TestProfileDialogs::overlongDefaultsStayInTheirFields()
{
    // 20 characters each: more than the record keeps of either PIN.
    {
        QFile f(CEditorSettings::overrideFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[ProfileEditor]\nDefaultUserPin=13579246801357924680\n"
                "DefaultAdminPin=24680135792468013579\n");
    }
    formatParams dlg(nullptr, std::string());
    // The first 16 of the 20 characters remain and the last four are cut, already in the form and
    // not just on saving.
    QCOMPARE(edit(&dlg, "PinEdit")->text(), QString("1357924680135792"));
    QCOMPARE(edit(&dlg, "PinEdit_2")->text(), QString("2468013579246801"));
    edit(&dlg, "prfEdit")->setText("Long");
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    KORPASSWDINFO r{};
    QVERIFY(readFile("Long.ppf", r));
    // The length has to be cut along with the text, because readers such as text() go by it and
    // not by a terminating zero.
    QCOMPARE(r.userPinLen, int16_t(16));
    QCOMPARE(text(r.userPin, 16), QString("1357924680135792"));
    QCOMPARE(r.unPinLen, int16_t(16));
    QCOMPARE(text(r.unPin, 16), QString("2468013579246801"));
}

void TestProfileDialogs::proposesFreeNewProfileName_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("proposal");
    QTest::newRow("empty directory") << QStringList() << "NewProfile1.ppf";
    // The lowest free number wins: 1 and 3 are taken, so 2 is proposed and not 4.
    QTest::newRow("gap") << QStringList{"NewProfile1.ppf", "NewProfile3.ppf"} << "NewProfile2.ppf";
    // Names are compared by case, so number 1 is still free here.
    QTest::newRow("other case does not count")
        << QStringList{"newprofile1.ppf"} << "NewProfile1.ppf";
}

void TestProfileDialogs::proposesFreeNewProfileName()
{
    QFETCH(QStringList, files);
    QFETCH(QString, proposal);
    // The files have to exist before the editor is built, because the proposal is already in the
    // form after construction. Empty ones will do, as the name is what matters.
    for (const QString& f : files)
        root.touch(f);
    formatParams dlg(nullptr, std::string());
    QCOMPARE(edit(&dlg, "prfEdit")->text(), proposal);
    QCOMPARE(dlg.windowTitle(), QString("Manage Profiles"));
    QCOMPARE(child<QTabWidget>(&dlg, "tabWidget")->currentIndex(), 0);
    QVERIFY(box(&dlg, "checkBox_5")->isChecked());
    QCOMPARE(edit(&dlg, "PinsEdit")->text(), QString("1"));
    QCOMPARE(edit(&dlg, "DaysEdit")->text(), QString("30"));
    QVERIFY(!edit(&dlg, "DaysEdit")->isEnabled());
    // isVisible() would be of no use here: the dialog is not shown, so its widgets are not visible
    // anyway. isHidden() tells whether the box itself was hidden.
    QVERIFY(child<QCheckBox>(&dlg, "UseAdmin")->isHidden());
    QVERIFY(child<QCheckBox>(&dlg, "DivData")->isHidden());
}

void TestProfileDialogs::loadedProfileFillsFormAndSavesUnchanged()
{
    KORPASSWDINFO r = fileRecord();
    // These differ from what a new profile holds (history 1, no expiry, no validity), so a form
    // that kept its defaults would be noticed. The -1 has to come up as a checked box with 0
    // minutes.
    r.history = 3, r.expires = 10, r.validFor = -1, r.mustChange = 1;
    r.useUnPin = 4, r.desAdmin = 4;
    setStoredText(r.unPin, sizeof r.unPin, r.unPinLen, "00112233445566778899AABBCCDDEEFF");
    r.cardType = 7, r.x391 = 1, r.minLower = 2;  // not shown: must pass through
    QVERIFY(writeFile("Office.ppf", r));
    // The reference is read back from the file instead of taken from r, so a difference made by
    // writing and reading alone is not blamed on the editor.
    KORPASSWDINFO fromFile{};
    QVERIFY(readFile("Office.ppf", fromFile));

    formatParams dlg(nullptr, "Office.ppf");
    QCOMPARE(edit(&dlg, "prfEdit")->text(), QString("Office.ppf"));
    QVERIFY(box(&dlg, "checkBox_5")->isChecked());
    QCOMPARE(edit(&dlg, "PinsEdit")->text(), QString("3"));
    QVERIFY(box(&dlg, "checkBox_4")->isChecked());
    QVERIFY(edit(&dlg, "DaysEdit")->isEnabled());
    QCOMPARE(edit(&dlg, "DaysEdit")->text(), QString("10"));
    QVERIFY(box(&dlg, "checkBox_3")->isChecked());
    QCOMPARE(edit(&dlg, "MinEdit")->text(), QString("0"));
    QVERIFY(box(&dlg, "checkBox")->isChecked());
    QVERIFY(!box(&dlg, "checkBox_2")->isChecked());
    // The padding is shown as stored: six letters and 26 blanks, 32 characters in all.
    QCOMPARE(edit(&dlg, "LabelEdit")->text(), QString("Office").leftJustified(32));
    QCOMPARE(combo(&dlg, "PinVal")->currentText(), QString("Default"));
    QCOMPARE(edit(&dlg, "PinEdit")->text(), QString("52830796"));
    QCOMPARE(combo(&dlg, "PinType")->currentText(), QString("3Des Key"));
    QVERIFY(edit(&dlg, "DesEdit")->isEnabled());
    QCOMPARE(edit(&dlg, "DesEdit")->text(), QString("00112233445566778899AABBCCDDEEFF"));
    QVERIFY(!edit(&dlg, "PinEdit_2")->isEnabled());

    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Yes);
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(driver.messages(), QStringList{"Replace existing profile?"});
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    KORPASSWDINFO again{};
    QVERIFY(readFile("Office.ppf", again));
    // Covers the entire record, including cardType, x391 and minLower, which have no widget. The
    // editor must carry such fields from loading to saving.
    QVERIFY(std::memcmp(&again, &fromFile, sizeof again) == 0);
}

void TestProfileDialogs::unreadableProfileEndsCancelled()
{
    // The file exists but has no content, so there is no record to load.
    root.touch("Empty.ppf");
    formatParams dlg(nullptr, "Empty.ppf");
    DialogDriver driver;
    // exec() has to come back by itself: nothing here clicks a button, so an editor that stayed
    // open would hold up the test.
    QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    QVERIFY(driver.dialogs().isEmpty());
    // The cancelled editor must not have written a record of defaults into the file.
    QVERIFY(root.contents("Empty.ppf").isEmpty());
}

void TestProfileDialogs::keyProfileSavedAsPinDropsKeyType()
{
    KORPASSWDINFO r = fileRecord();
    r.useUnPin = 4, r.desAdmin = 4;
    setStoredText(r.unPin, sizeof r.unPin, r.unPinLen, "0123456789ABCDEF");
    QVERIFY(writeFile("Key.ppf", r));

    formatParams dlg(nullptr, "Key.ppf");
    // Going back to a PIN also has to set the admin value list to "Default" and lock the key field
    // again.
    activate(&dlg, "PinType", "PIN");
    QCOMPARE(combo(&dlg, "PinVal_2")->currentText(), QString("Default"));
    QVERIFY(!edit(&dlg, "DesEdit")->isEnabled());
    activate(&dlg, "PinVal_2", "Manual");
    edit(&dlg, "prfEdit")->setText("Pin");
    DialogDriver driver;
    child<QPushButton>(&dlg, "pushButton")->click();
    QVERIFY(driver.messages().isEmpty());
    KORPASSWDINFO saved{};
    QVERIFY(readFile("Pin.ppf", saved));
    // "Manual" stores no PIN, hence mode 0 and length 0. desAdmin must fall from 4 to 0 with it,
    // or the file would still claim to hold a key.
    QCOMPARE(saved.useUnPin, int16_t(0));
    QCOMPARE(saved.desAdmin, 0);
    QCOMPARE(saved.unPinLen, int16_t(0));
}

void TestProfileDialogs::rulesButtonsHandTheirPin()
{
    formatParams dlg(nullptr, std::string());
    edit(&dlg, "PinEdit")->setText("12");  // breaks the minimum length of 4
    DialogDriver driver;
    driver.onDialog("complexityRules", [](QDialog* rules) {
        // The attempt limit tells whose rules were opened: a new profile has 10 for the user PIN
        // and 3 for the admin PIN.
        QCOMPARE(shownRules(rules)[0], QString("10"));
        pick(rules, "maxAttC", "7");
        // The click waits for the next turn of the event loop, so this handler has returned before
        // "Set" brings up the message box.
        QTimer::singleShot(0, rules, [rules] { DialogDriver::click(rules, "SetB"); });
    });
    driver.onMessageBox(QMessageBox::Ok);
    child<QPushButton>(&dlg, "CompRule")->click();
    // The PIN "12" from the form has 2 characters against a minimum of 4, which shows that the
    // button passes on the text in the field.
    QCOMPARE(driver.messages().size(), 1);
    QVERIFY(driver.messages()[0].startsWith("The PIN does not comply"));

    driver.onDialog("complexityRules", [](QDialog* rules) {
        QCOMPARE(shownRules(rules)[0], QString("3"));
        QVERIFY(!combo(rules, "maxUnblockC")->isEnabled());
        pick(rules, "maxAttC", "5");
        QTimer::singleShot(0, rules, [rules] { DialogDriver::click(rules, "SetB"); });
    });
    child<QPushButton>(&dlg, "CompRule_2")->click();
    QCOMPARE(driver.messages().size(), 1);  // the admin PIN complies
    // Both dialogs and the message box came up, so no queued answer is left over.
    QCOMPARE(driver.pending(), 0);

    // With "Manual" the profile stores no user PIN, so the short "12" does not stand in the way of
    // saving.
    activate(&dlg, "PinVal", "Manual");
    edit(&dlg, "prfEdit")->setText("Rules");
    child<QPushButton>(&dlg, "pushButton")->click();
    KORPASSWDINFO r{};
    QVERIFY(readFile("Rules.ppf", r));
    // The limits picked in the two rules dialogs live in the editor's record until this save
    // carries them into the file, each in the field of its own PIN.
    QCOMPARE(r.maxUserAtt, int16_t(7));
    QCOMPARE(r.maxSoAtt, int16_t(5));
    QCOMPARE(r.useUserPin, int16_t(0));
}

void TestProfileDialogs::adminRulesReadOnlyForKey()
{
    formatParams dlg(nullptr, std::string());
    activate(&dlg, "PinType", "3Des Key");
    DialogDriver driver;
    // The checks below run inside the handler. Without this flag the test would pass even if the
    // dialog did not open.
    bool seen = false;
    driver.onDialog("complexityRules", [&seen](QDialog* rules) {
        seen = true;
        QVERIFY(combo(rules, "maxAttC")->isEnabled());
        QVERIFY(!combo(rules, "minCharsC")->isEnabled());
        QVERIFY(!combo(rules, "MaxSeqC")->isEnabled());
        // Clicked at once and not through a timer, since cancelling raises no message box.
        DialogDriver::click(rules, "Canc");
    });
    child<QPushButton>(&dlg, "CompRule_2")->click();
    QVERIFY(seen);
}

// ---------------------------------------------------------------- profiles list

static QStringList rows(profiles& dlg)
{
    QStringList names;
    // Reads the model and not the painted view, so the dialog need not be shown for this.
    QAbstractItemModel* m = child<QListView>(&dlg, "listView")->model();
    for (int i = 0; i < m->rowCount(); ++i)
        names << m->index(i, 0).data().toString();
    return names;
}

// Clicks a row with the mouse, because the list asks for a real click before it removes a profile;
// a current row is not enough. Show the dialog first, so that the view is laid out and
// visualRect() gives the place of the row.
static void clickRow(profiles& dlg, const QString& name)
{
    QListView* view = child<QListView>(&dlg, "listView");
    // MatchExactly is given because the default of match() also accepts names that merely begin
    // with the text. The search starts at row 0 and stops at the first hit.
    const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                      name, 1, Qt::MatchExactly);
    QVERIFY2(!hits.isEmpty(), qPrintable(name));
    // An item view gets its mouse events through the viewport, and visualRect() uses the
    // viewport's coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(hits[0]).center());
    QCOMPARE(view->currentIndex(), hits[0]);
}

void TestProfileDialogs::listShowsProfilesInChooserOrder()
{
    root.touch("b.ppf");
    root.touch("A.ppf");
    root.touch("c.txt");
    profiles dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QString("Profiles List"));
    // "c.txt" has to be missing, since the list takes just files with the profile extension.
    QCOMPARE(rows(dlg), (QStringList{"A.ppf", "b.ppf"}));
    QVERIFY(!dlg.changed);
}

void TestProfileDialogs::removeNeedsClickAndSparesProtected_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("click");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("message");
    QTest::newRow("no click") << "Office.ppf" << false << false << "";
    QTest::newRow("clicked") << "Office.ppf" << true << true << "";
    QTest::newRow("protected") << "KORDefault.ppf" << true << false
                               << "cannot delete the default profile";
    // The protection goes by the exact name, so this spelling can be removed like any other
    // profile.
    QTest::newRow("other case of protected") << "KorDefault.ppf" << true << true << "";
}

void TestProfileDialogs::removeNeedsClickAndSparesProtected()
{
    QFETCH(QString, file);
    QFETCH(bool, click);
    QFETCH(bool, removed);
    QFETCH(QString, message);
    // Sorts ahead of the file under test and takes row 0, which puts that file at row 1, the index
    // used below. It must also survive, to show that no other profile is removed.
    root.touch("Alpha.ppf");
    root.touch(file);
    profiles dlg(nullptr);
    dlg.show();
    // The mouse click needs a window that is on screen with its rows laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* view = child<QListView>(&dlg, "listView");
    if (click)
        clickRow(dlg, file);
    else
        view->setCurrentIndex(view->model()->index(1, 0));  // current, but never clicked

    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Ok);
    // Removing asks no question, so the "clicked" row expects no message; only the protected
    // profile brings one up.
    child<QPushButton>(&dlg, "pushButton_3")->click();
    QCOMPARE(driver.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(QFile::exists(root.path(file)), !removed);
    QCOMPARE(rows(dlg).contains(file), !removed);
    // The flag is raised by an actual removal. A refusal or an ignored button leaves it false.
    QCOMPARE(dlg.changed, removed);
    QVERIFY(QFile::exists(root.path("Alpha.ppf")));
}

void TestProfileDialogs::modifyWithoutRowOpensNothing()
{
    root.touch("Office.ppf");
    profiles dlg(nullptr);
    DialogDriver driver;
    child<QPushButton>(&dlg, "pushButton")->click();
    // Runs the event loop for 50 ms, so an editor opened by a delayed event would be noticed too.
    QTest::qWait(50);
    QVERIFY(driver.dialogs().isEmpty());
    QVERIFY(!dlg.changed);
}

void TestProfileDialogs::newProfileRefreshesList()
{
    QVERIFY(writeFile("Zeta.ppf", fileRecord()));
    profiles dlg(nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The clicked row must not matter for a new profile: the editor has to propose
    // "NewProfile1.ppf" and not load "Zeta.ppf". The click also readies "Remove", which the end of
    // the test needs.
    clickRow(dlg, "Zeta.ppf");

    DialogDriver driver;
    driver.onDialog("formatParams", [](QDialog* editor) {
        QCOMPARE(DialogDriver::text(editor, "prfEdit"), QString("NewProfile1.ppf"));
        DialogDriver::setText(editor, "prfEdit", "Office");
        // Saves directly from the handler: "Office.ppf" does not exist yet, so no replace question
        // follows.
        DialogDriver::click(editor, "pushButton");
    });
    child<QPushButton>(&dlg, "pushButton_2")->click();
    QCOMPARE(driver.dialogs(), QStringList{"formatParams"});
    QVERIFY(dlg.changed);
    // The list is filled again in sorted order, which moves "Zeta.ppf" from row 0 to row 1.
    QCOMPARE(rows(dlg), (QStringList{"Office.ppf", "Zeta.ppf"}));

    // The editor closing asks for a fresh click before "Remove" acts.
    child<QListView>(&dlg, "listView")
        ->setCurrentIndex(child<QListView>(&dlg, "listView")->model()->index(1, 0));
    child<QPushButton>(&dlg, "pushButton_3")->click();
    QVERIFY(QFile::exists(root.path("Zeta.ppf")));
}

void TestProfileDialogs::doubleClickOpensThatProfile()
{
    QVERIFY(writeFile("A.ppf", fileRecord()));
    // A second profile is needed so that an editor opened on the first row by mistake would be
    // noticed.
    QVERIFY(writeFile("B.ppf", fileRecord()));
    profiles dlg(nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* view = child<QListView>(&dlg, "listView");
    const QRect rect = view->visualRect(view->model()->index(1, 0));

    QString opened;
    DialogDriver driver;
    driver.onDialog("formatParams", [&opened](QDialog* editor) {
        opened = DialogDriver::text(editor, "prfEdit");
        DialogDriver::click(editor, "pushButton_2");  // Cancel
    });
    // A real double click starts with an ordinary press and release, so a plain click is sent
    // before the double-click event.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    // The name is filled in by the handler, so it would still be empty if no editor had opened.
    QCOMPARE(opened, QString("B.ppf"));
    QVERIFY(!dlg.changed);
    QCOMPARE(rows(dlg), (QStringList{"A.ppf", "B.ppf"}));
}

void TestProfileDialogs::cancelledEditorChangesNothing()
{
    QVERIFY(writeFile("Office.ppf", fileRecord()));
    // Keeps the raw bytes, so any rewriting that alters the file is found, not just a changed
    // label.
    const QByteArray before = root.contents("Office.ppf");
    profiles dlg(nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    clickRow(dlg, "Office.ppf");
    DialogDriver driver;
    driver.onDialog("formatParams", [](QDialog* editor) {
        // Changes the label first, so that there is an edit for the cancel button to discard.
        DialogDriver::setText(editor, "LabelEdit", "Changed");
        DialogDriver::click(editor, "pushButton_2");
    });
    child<QPushButton>(&dlg, "pushButton")->click();
    QCOMPARE(driver.dialogs(), QStringList{"formatParams"});
    QVERIFY(!dlg.changed);
    QCOMPARE(root.contents("Office.ppf"), before);
}

// Supplies main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestProfileDialogs)
#include "tst_profiledialogs.moc"
