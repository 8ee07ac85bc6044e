// The card operations' core without a window: a scripted host answers, the real
// loader and the card lab do the card work.
#include <QDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include "operations/cardsettings.h"
#include "operations/labelchange.h"
#include "operations/personalization.h"
#include "operations/wipe.h"
#include "profiles/passwddb.h"
#include "tests/operations/scripthost.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "token/cpkcs11.h"

// Runs personalization, wiping, label change and settings change against a simulated card and
// compares the outcome, the messages and the state the card is left in. Each table function fills
// rows for the slot of the same name, which inserts a card, injects the row's fault, queues the
// PIN prompt's answer, scripts the host and only then runs the operation. The fault comes after
// the card has been read, so it hits the operation and not the setup. The lab, the host and the
// admin library are shared by the tests and renewed before each row.
Q_DECLARE_METATYPE(EOutcome)

namespace {

// One name ties the plugged reader, the inserted card, the faults and the operation's context
// together.
const QString kReader = QStringLiteral("Core Reader");
// The texts here are compared in full, so a changed wording in an operation has to be repeated
// here.
const QString kDone = "Card was successfully personalized.";
const QString kPersError = "An error occurred while personalizing the card";
const QString kWipeFailed = "An error occurred while wiping the card";
const QString kWipeQuestion =
    "Are you sure that you want to wipe the card? all your keys and certificates will be lost.";
const QString kKey = "0123456789ABCDEFFEDCBA9876543210";
// The tables rely on these values: "Old5678" is the right SO PIN, "1234" the right user PIN, and
// "OLD" the label that must survive a failed change.
const QStringList kSoCard{"--personalized", "--label",    "OLD", "--so-pin",
                          "Old5678",        "--user-pin", "1234"};
// This card has an admin key in place of an SO PIN, so its rows are driven by the response column
// and leave the SO PIN empty.
const QStringList kKeyCard{"--personalized", "--label", "KEY", "--admin-key", kKey,
                           "--user-pin",     "1234"};

CLabFixture& lab() { return CLabFixture::instance(); }

// A table row's fault: "" none, "pulled" the card taken out (the card object stays, its
// calls fail), else a call made to fail with rv (0: the lab's default).
bool injectFault(const QString& fault, unsigned long rv = 0)
{
    // The result says whether the fault could be set up; callers verify it, so a row can't pass
    // with its fault silently absent.
    if (fault == "pulled")
        return lab().remove(kReader);
    return fault.isEmpty() || lab().fail(kReader, fault, rv);
}

// A profile with both PINs stored (useUserPin 1, useUnPin 1), or with the user PIN
// asked for in the Set PIN dialog (mode 1).
KORPASSWDINFO profile(bool typedUserPin)
{
    KORPASSWDINFO r = storedPinProfile("Core profile");
    // Only the user PIN becomes a typed one. The other stored PIN stays, which is why
    // personalize() checks "Wxyz9876" in both cases.
    if (typedUserPin)
        r.useUserPin = 0;
    return r;
}

// The response the card expects ("right"), a wrong one, or a cancelled dialog ("cancel").
std::function<bool(const CChallengeRequest&, unsigned char[8])> responder(const QString& how)
{
    // An empty function stands for the cancelled dialog; the "cancel" rows expect
    // EOutcome::Cancelled from it.
    if (how.isEmpty() || how == "cancel")
        return nullptr;
    // The text is captured by value because the lambda is stored in the host and called after this
    // function has returned.
    return [how](const CChallengeRequest& request, unsigned char out[8]) {
        // The length is given explicitly because the challenge is raw bytes: without it, a zero
        // byte would end the array early.
        QByteArray answer = lab().response(
            kReader, QByteArray(reinterpret_cast<const char*>(request.challenge), 8));
        // The copy below reads exactly eight bytes, so any other length has to stop here.
        if (answer.size() != 8)
            return false;
        // Flipping one bit guarantees a difference from the right answer: 0x3A becomes 0x3B, and
        // 0x3B becomes 0x3A.
        if (how == "wrong")
            answer[0] = char(answer[0] ^ 0x01);
        std::memcpy(out, answer.constData(), 8);
        return true;
    };
}

}  // namespace

// Qt Test runs the private slots by itself: a slot with a _data partner runs once per row,
// noCard() just once. The helpers below stay out of the slots section so that they aren't run as
// tests.
class TestOperations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each data row, not just before each test function, so rows don't depend on their
    // order.
    void init();

    void personalize_data();
    void personalize();
    void wipe_data();
    void wipe();
    void changeLabel_data();
    void changeLabel();
    void settings_data();
    void settings();
    void noCard();

private:
    // A card in the reader (korsim insert options), read once as the registry would.
    std::shared_ptr<CCard> insert(const QStringList& options);
    // The context holds plain pointers to mHost and mAdminLib, so an operation built from it must
    // not outlive the row: the next init() replaces the library. The card may be null, as in
    // noCard().
    COperationContext context(const std::shared_ptr<CCard>& card)
    {
        return COperationContext{card, kReader.toStdString(), &mHost, mAdminLib.get()};
    }
    // An empty PIN means cancel, so a row can't use this helper to submit an empty PIN.
    void answerPrompt(const QByteArray& pin)
    {
        if (pin.isEmpty())
            lab().askpassCancel();
        else
            lab().askpassAnswer(pin);
    }

    QTemporaryDir mHome;
    CScriptHost mHost;
    // Handed to operations as a raw pointer; ownership stays here.
    std::unique_ptr<CAdminLibrary> mAdminLib;
};

void TestOperations::initTestCase()
{
    // The lab has to exist first, since the module is loaded a few lines below and stays loaded
    // for the later tests.
    lab();  // before anything loads the module
    QVERIFY(mHome.isValid());
    // Set before the module is loaded and before a profile store is built, so that code looking up
    // HOME finds the temporary directory.
    qputenv("HOME", mHome.path().toUtf8());
    // Loading here makes a missing module fail once: when initTestCase() fails, Qt Test runs none
    // of the test functions.
    QVERIFY(CPkcs11::GetInstance() != nullptr);
}

void TestOperations::init()
{
    // The reset comes first because the reader plugged below must be there when the row starts.
    lab().reset();
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    QVERIFY(lab().plug(kReader));
    // A new host drops the old log and answers, and also the callbacks of the previous row, whose
    // lambdas refer to local variables that no longer exist.
    mHost = CScriptHost();
    mAdminLib.reset(new CAdminLibrary);
}

// Returns null if the card can't be inserted or its reader isn't found; the tests verify the
// pointer before going on.
std::shared_ptr<CCard> TestOperations::insert(const QStringList& options)
{
    if (lab().insert(kReader, options).isEmpty())
        return nullptr;
    // The lab state is kept in a local variable because the reader pointer below is looked up in
    // it and used afterwards.
    korlab::Lab now = lab().lab();
    const korlab::Reader* reader = now.findReader(kReader.toStdString());
    if (!reader)
        return nullptr;
    auto card = std::make_shared<CCard>(static_cast<unsigned long>(reader->slotId));
    // The lock is held while the card is read and released on return, so the operation starts with
    // the card unlocked.
    CBaseLocker guard(card->lock());
    card->SetBasicCardInfo();
    return card;
}

void TestOperations::personalize_data()
{
    // Insert options; an empty list gives a blank card, for which no wipe question is expected.
    QTest::addColumn<QStringList>("card");
    QTest::addColumn<QString>("profileName");  // lab.ppf is written; others are missing
    QTest::addColumn<bool>("typedUserPin");    // else both PINs are stored in the profile
    QTest::addColumn<QList<bool>>("answers");  // the questions' answers
    QTest::addColumn<QByteArray>("soPin");     // the module's prompt; empty: cancelled
    QTest::addColumn<QString>("response");     // "right", "wrong", "cancel"
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("pinDialog");  // the PIN typed; empty: dialog left invalid
    // A column of this type needs the metatype declaration at the top of the file.
    QTest::addColumn<EOutcome>("outcome");
    QTest::addColumn<QStringList>("messages");
    // The card's state afterwards, not the success of the run: a declined wipe leaves the old card
    // personalized, so it is true there too.
    QTest::addColumn<bool>("personalized");

    const QList<bool> yes{true};
    // One wrong SO PIN or one wrong response leaves two tries, so both rows share this text.
    const QString retries = "Verification failure. Number of retries : 2";
    QTest::newRow("blank card") << QStringList() << "lab.ppf" << false << QList<bool>()
                                << QByteArray() << ""
                                << ""
                                << "" << EOutcome::Succeeded << QStringList{kDone} << true;
    QTest::newRow("profile missing")
        << QStringList() << "missing.ppf" << false << QList<bool>() << QByteArray() << ""
        << ""
        << "" << EOutcome::Failed << QStringList{"Failed to load profile."} << false;
    QTest::newRow("SO PIN") << kSoCard << "lab.ppf" << false << yes << QByteArray("Old5678") << ""
                            << ""
                            << "" << EOutcome::Succeeded << QStringList{kWipeQuestion, kDone}
                            << true;
    QTest::newRow("wipe declined")
        << kSoCard << "lab.ppf" << false << QList<bool>{false} << QByteArray("Old5678") << ""
        << ""
        << "" << EOutcome::Declined << QStringList{kWipeQuestion} << true;
    QTest::newRow("wrong SO PIN") << kSoCard << "lab.ppf" << false << yes << QByteArray("Bad5678")
                                  << ""
                                  << ""
                                  << "" << EOutcome::Failed << QStringList{kWipeQuestion, retries}
                                  << true;
    QTest::newRow("SO prompt cancelled")
        << kSoCard << "lab.ppf" << false << yes << QByteArray() << ""
        << ""
        << "" << EOutcome::Cancelled << QStringList{kWipeQuestion, "Format canceled"} << true;
    // The SO prompt is set to cancel here, so success shows that the response alone was enough.
    QTest::newRow("right response")
        << kKeyCard << "lab.ppf" << false << yes << QByteArray() << "right"
        << ""
        << "" << EOutcome::Succeeded << QStringList{kWipeQuestion, kDone} << true;
    QTest::newRow("wrong response")
        << kKeyCard << "lab.ppf" << false << yes << QByteArray() << "wrong"
        << ""
        << "" << EOutcome::Failed << QStringList{kWipeQuestion, retries} << true;
    QTest::newRow("response cancelled")
        << kKeyCard << "lab.ppf" << false << yes << QByteArray() << "cancel"
        << ""
        << "" << EOutcome::Cancelled << QStringList{kWipeQuestion, "Unknown error occurred"}
        << true;
    // The responder is ready with the right answer, so the failure can only come from the failed
    // call.
    QTest::newRow("no challenge") << kKeyCard << "lab.ppf" << false << yes << QByteArray()
                                  << "right"
                                  << "C_Control2:5"
                                  << "" << EOutcome::Failed
                                  << QStringList{kWipeQuestion,
                                                 "Failed to get random from the card."}
                                  << true;
    QTest::newRow("typed PIN") << QStringList() << "lab.ppf" << true << QList<bool>()
                               << QByteArray() << ""
                               << ""
                               << "Typed123" << EOutcome::Succeeded << QStringList{kDone} << true;
    // This row and the next expect the same message; only the outcome tells an invalid PIN from a
    // cancelled dialog.
    QTest::newRow("Set PIN left invalid")
        << QStringList() << "lab.ppf" << true << QList<bool>() << QByteArray() << ""
        << ""
        << "" << EOutcome::Failed << QStringList{"PIN is not valid"} << false;
    QTest::newRow("Set PIN cancelled")
        << QStringList() << "lab.ppf" << true << QList<bool>() << QByteArray() << ""
        << ""
        << "cancel" << EOutcome::Cancelled << QStringList{"PIN is not valid"} << false;
    QTest::newRow("block refused")
        << QStringList() << "lab.ppf" << false << QList<bool>() << QByteArray() << ""
        << "C_Control:0"
        << "" << EOutcome::Failed << QStringList{kPersError} << false;
    QTest::newRow("token refused")
        << QStringList() << "lab.ppf" << false << QList<bool>() << QByteArray() << ""
        << "C_InitToken"
        << "" << EOutcome::Failed << QStringList{kPersError} << false;
    QTest::newRow("card pulled") << QStringList() << "lab.ppf" << false << QList<bool>()
                                 << QByteArray() << ""
                                 << "pulled"
                                 << "" << EOutcome::Failed << QStringList{kPersError} << false;
    // The one fault that strikes after the card was initialized: the run fails, yet the card
    // counts as personalized, and the message tells the user how to recover.
    QTest::newRow("user PIN refused")
        << QStringList() << "lab.ppf" << false << QList<bool>() << QByteArray() << ""
        << "C_InitPIN2"
        << "" << EOutcome::Failed
        << QStringList{kPersError + "\nThe card is initialized but has no user PIN: wipe it and "
                                    "personalize it again."}
        << true;
}

void TestOperations::personalize()
{
    QFETCH(QStringList, card);
    QFETCH(QString, profileName);
    QFETCH(bool, typedUserPin);
    QFETCH(QList<bool>, answers);
    QFETCH(QByteArray, soPin);
    QFETCH(QString, response);
    QFETCH(QString, fault);
    QFETCH(QString, pinDialog);
    QFETCH(EOutcome, outcome);
    QFETCH(QStringList, messages);
    QFETCH(bool, personalized);

    // The profile is always written as lab.ppf, so the row naming missing.ppf finds nothing to
    // load.
    passwdDB store;
    QVERIFY(store.writeProfile("lab.ppf", profile(typedUserPin)));
    const std::shared_ptr<CCard> cardRef = insert(card);
    QVERIFY(cardRef);
    QVERIFY(injectFault(fault, 0x5));
    answerPrompt(soPin);
    mHost.yesNo.assign(answers.begin(), answers.end());
    mHost.response = responder(response);
    // Capturing by reference works because the host calls this during run(), while the fetched
    // values are still alive.
    mHost.pins = [&](const CPinRequest& request) {
        CPinAnswer answer;
        // "cancel" is a reserved word in this column and can't serve as a typed PIN.
        if (pinDialog == "cancel") {
            answer.cancelled = true;
            return answer;
        }
        // A request in another mode is answered as invalid, so asking for the wrong kind of PIN
        // makes the typed PIN row fail.
        answer.valid = !pinDialog.isEmpty() && request.mode == 1;
        answer.userPin = pinDialog;
        return answer;
    };

    CPersonalization operation(context(cardRef), store, profileName.toStdString());
    const COperationResult result = operation.run();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(mHost.messages, messages);
    // The result repeats the last message shown. After a declined wipe the last entry is the
    // question itself, so the result's message must be empty.
    QCOMPARE(result.message, outcome == EOutcome::Declined ? QString() : messages.last());
    // With the card pulled there is none in the reader to ask.
    if (fault != "pulled")
        QCOMPARE(lab().card(kReader)->personalized, personalized);
    if (outcome == EOutcome::Succeeded) {
        // The whole sequence is compared, so an added, dropped or reordered progress step fails
        // the row.
        QCOMPARE(mHost.progressValues, (QList<int>{10, 20, 80, 85, 95, 100}));
        QCOMPARE(lab().label(kReader), QString("Core profile"));
        // Logging in proves that the PIN reached the card: "Typed123" from the dialog in the typed
        // row, the stored one otherwise.
        QVERIFY(lab().verifyPin(kReader, true, typedUserPin ? pinDialog.toLatin1() : "Abcd1234"));
        QVERIFY(lab().verifyPin(kReader, false, "Wxyz9876"));
        QVERIFY(mHost.log.contains("cell 2 Personolized"));
        QCOMPARE(mHost.log.last(), QString("step Personalized"));
        // A successful run also makes its profile the default one.
        std::string def;
        QVERIFY(store.getDefProfile(def));
        QCOMPARE(def, std::string("lab.ppf"));
    } else if (outcome == EOutcome::Failed || outcome == EOutcome::Cancelled) {
        // Every failure restores the window and ends with its one message (the refused
        // block shows its message first, as it always did).
        const QStringList end = mHost.log.mid(mHost.log.size() - 2);
        // The last two log entries are accepted in either order; on a mismatch both are printed,
        // joined by a bar.
        QVERIFY2(end.contains("step Restored") && end.contains("message " + messages.last()),
                 qPrintable(end.join(" | ")));
    } else {
        QCOMPARE(mHost.log.last(), QString("step FormatIdle"));
    }
}

void TestOperations::wipe_data()
{
    QTest::addColumn<QStringList>("card");
    // Several faults may be given for one row, unlike in the other tables.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QByteArray>("soPin");
    QTest::addColumn<QString>("response");
    QTest::addColumn<EOutcome>("outcome");
    QTest::addColumn<QStringList>("messages");
    // True means the card ends up not personalized, so a blank card counts as wiped even when the
    // operation fails.
    QTest::addColumn<bool>("wiped");

    const QList<bool> yes{true};
    QTest::newRow("blank card") << QStringList() << QStringList() << QList<bool>() << QByteArray()
                                << "" << EOutcome::Succeeded << QStringList() << true;
    QTest::newRow("blank card, deletion refused")
        << QStringList() << QStringList{"C_DeleteMF"} << QList<bool>() << QByteArray() << ""
        << EOutcome::Failed << QStringList{kWipeFailed} << true;
    // The prompt would be cancelled here, so success shows that a card accepting the deletion
    // needs no SO PIN.
    QTest::newRow("deleted by the card")
        << kSoCard << QStringList() << yes << QByteArray() << "" << EOutcome::Succeeded
        << QStringList{kWipeQuestion} << true;
    // With the deletion refused, the wipe falls back to the SO log-in; the rows below use the same
    // fault to reach or bypass that path.
    QTest::newRow("SO log-in and erase")
        << kSoCard << QStringList{"C_DeleteMF"} << yes << QByteArray("Old5678") << ""
        << EOutcome::Succeeded << QStringList{kWipeQuestion} << true;
    QTest::newRow("wrong SO PIN") << kSoCard << QStringList{"C_DeleteMF"} << yes
                                  << QByteArray("Bad5678") << "" << EOutcome::Failed
                                  << QStringList{kWipeQuestion, "A0",
                                                 "Verification failure. Number of retries : 2"}
                                  << false;
    QTest::newRow("declined") << kSoCard << QStringList{"C_DeleteMF"} << QList<bool>{false}
                              << QByteArray("Old5678") << "" << EOutcome::Declined
                              << QStringList{kWipeQuestion} << false;
    QTest::newRow("right response")
        << kKeyCard << QStringList{"C_DeleteMF"} << yes << QByteArray() << "right"
        << EOutcome::Succeeded << QStringList{kWipeQuestion} << true;
    QTest::newRow("response cancelled")
        << kKeyCard << QStringList{"C_DeleteMF"} << yes << QByteArray() << "cancel"
        << EOutcome::Cancelled << QStringList{kWipeQuestion, "The operation was canceled"} << false;
    // The last message is the general failure text, but the outcome is still Cancelled.
    QTest::newRow("SO prompt cancelled")
        << kSoCard << QStringList{"C_DeleteMF"} << yes << QByteArray() << "" << EOutcome::Cancelled
        << QStringList{kWipeQuestion, "50", kWipeFailed} << false;
    QTest::newRow("card pulled") << QStringList() << QStringList{"pulled"} << QList<bool>()
                                 << QByteArray() << "" << EOutcome::Failed
                                 << QStringList{kWipeFailed} << false;
}

void TestOperations::wipe()
{
    QFETCH(QStringList, card);
    QFETCH(QStringList, faults);
    QFETCH(QList<bool>, answers);
    QFETCH(QByteArray, soPin);
    QFETCH(QString, response);
    QFETCH(EOutcome, outcome);
    QFETCH(QStringList, messages);
    QFETCH(bool, wiped);

    const std::shared_ptr<CCard> cardRef = insert(card);
    QVERIFY(cardRef);
    // A fault that can't be set ends the test at once, since QVERIFY returns from the function.
    for (const QString& call : faults)
        QVERIFY(call == "pulled" ? lab().remove(kReader) : lab().fail(kReader, call));
    answerPrompt(soPin);
    mHost.yesNo.assign(answers.begin(), answers.end());
    mHost.response = responder(response);

    CWipe operation(context(cardRef));
    const COperationResult result = operation.run();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(mHost.messages, messages);
    if (!faults.contains("pulled"))
        QCOMPARE(!lab().card(kReader)->personalized, wiped);
    // The final five steps must come in this order. "cell 1 " ends in a space because the label
    // cell is set to an empty text.
    if (outcome == EOutcome::Succeeded)
        QCOMPARE(mHost.log.mid(mHost.log.size() - 5),
                 (QStringList{"step WindowEnabled", "cell 1 ", "cell 2 Not Personalized",
                              "step TableRepainted", "step Wiped"}));
}

void TestOperations::changeLabel_data()
{
    QTest::addColumn<QString>("typed");  // empty: the label dialog is cancelled
    QTest::addColumn<QByteArray>("userPin");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<EOutcome>("outcome");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("label");

    QTest::newRow("written") << "New label" << QByteArray("1234") << "" << EOutcome::Succeeded
                             << QStringList() << "New label";
    QTest::newRow("dialog cancelled")
        << "" << QByteArray("1234") << "" << EOutcome::Declined << QStringList() << "OLD";
    // A cancelled prompt counts as Declined here and shows no message, unlike in personalization
    // and wiping.
    QTest::newRow("prompt cancelled")
        << "New label" << QByteArray() << "" << EOutcome::Declined << QStringList() << "OLD";
    QTest::newRow("wrong PIN") << "New label" << QByteArray("9999") << "" << EOutcome::Failed
                               << QStringList{"Verification failure. Number of retries : 9"}
                               << "OLD";
    // The card stays in the reader, so its label can still be read as "OLD"; the pulled card below
    // gives the same message but an empty label.
    QTest::newRow("no session") << "New label" << QByteArray("1234") << "C_OpenSession"
                                << EOutcome::Failed
                                << QStringList{"Error occurred while connecting to the card"}
                                << "OLD";
    QTest::newRow("write refused")
        << "New label" << QByteArray("1234") << "C_Control:5" << EOutcome::Failed
        << QStringList{"Unknown card error ,failed to change the label."} << "OLD";
    QTest::newRow("card pulled") << "New label" << QByteArray("1234") << "pulled"
                                 << EOutcome::Failed
                                 << QStringList{"Error occurred while connecting to the card"}
                                 << "";
}

void TestOperations::changeLabel()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, userPin);
    QFETCH(QString, fault);
    QFETCH(EOutcome, outcome);
    QFETCH(QStringList, messages);
    QFETCH(QString, label);

    const std::shared_ptr<CCard> cardRef = insert(kSoCard);
    QVERIFY(cardRef);
    QVERIFY(injectFault(fault));
    answerPrompt(userPin);
    mHost.label = typed;

    CLabelChange operation(context(cardRef));
    const COperationResult result = operation.run();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(mHost.messages, messages);
    // The label dialog must be the first thing the host sees, in failing rows too. value(0) yields
    // an empty string on an empty log, so the comparison fails cleanly instead of reading out of
    // range.
    QCOMPARE(mHost.log.value(0), "label " + mHost.shown);
    QCOMPARE(lab().label(kReader), label);
    // The table cell gets the label padded to 32 characters: "New label" has 9, so 23 spaces
    // follow. The lab reports it without the padding.
    if (outcome == EOutcome::Succeeded)
        QVERIFY(mHost.log.contains("cell 1 " + label.leftJustified(32)));
}

void TestOperations::settings_data()
{
    QTest::addColumn<bool>("apply");  // else the dialog is closed
    QTest::addColumn<QByteArray>("soPin");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<EOutcome>("outcome");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("label");

    QTest::newRow("closed") << false << QByteArray("Old5678") << "" << EOutcome::Declined
                            << QStringList() << "OLD";
    QTest::newRow("applied") << true << QByteArray("Old5678") << "" << EOutcome::Succeeded
                             << QStringList() << "Changed";
    QTest::newRow("wrong SO PIN") << true << QByteArray("Bad5678") << "" << EOutcome::Failed
                                  << QStringList{"Verification failure. Number of retries : 2"}
                                  << "OLD";
    QTest::newRow("SO prompt cancelled")
        << true << QByteArray() << "" << EOutcome::Declined << QStringList() << "OLD";
    QTest::newRow("card pulled") << true << QByteArray("Old5678") << "pulled" << EOutcome::Failed
                                 << QStringList{"Error occurred while connecting to the card"}
                                 << "";
    // The label is written before the expiry, and a refused expiry doesn't undo it: the outcome is
    // Failed, yet the card carries "Changed".
    QTest::newRow("expiry refused")
        << true << QByteArray("Old5678") << "C_Control:18" << EOutcome::Failed
        << QStringList{"Unknown error occurred"} << "Changed";
}

void TestOperations::settings()
{
    QFETCH(bool, apply);
    QFETCH(QByteArray, soPin);
    QFETCH(QString, fault);
    QFETCH(EOutcome, outcome);
    QFETCH(QStringList, messages);
    QFETCH(QString, label);

    const std::shared_ptr<CCard> cardRef = insert(kSoCard);
    QVERIFY(cardRef);
    QVERIFY(injectFault(fault));
    answerPrompt(soPin);
    mHost.shown = QString("OLD").leftJustified(32);
    QString labelShown;
    mHost.settings = [&](KOR_CARD_INF& info) {
        // Recorded before the dialog is closed or applied, so the closed row checks the shown
        // label as well.
        labelShown = QString::fromLatin1(info.label);
        if (!apply)
            return false;
        info.modified = 1;
        // Clearing the whole field first removes the old padding and supplies the terminating
        // zero, which the seven copied bytes don't include.
        std::memset(info.label, 0, sizeof info.label);
        std::memcpy(info.label, "Changed", 7);
        info.expireDays = 45;
        return true;
    };

    CCardSettings operation(context(cardRef));
    const COperationResult result = operation.run();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(mHost.messages, messages);
    // Holds for the pulled card too: the dialog opens with the label before the missing card is
    // noticed.
    QCOMPARE(labelShown, QString("OLD").leftJustified(32));
    QCOMPARE(lab().label(kReader), label);
}

// Without a card each operation must return NoCard before it touches the host.
void TestOperations::noCard()
{
    passwdDB store;
    CPersonalization format(context(nullptr), store, "lab.ppf");
    CWipe wipe(context(nullptr));
    CLabelChange label(context(nullptr));
    CCardSettings settings(context(nullptr));
    // The four are run through their common base class, so one check covers them all.
    for (COperation* operation :
         std::initializer_list<COperation*>{&format, &wipe, &label, &settings})
        QCOMPARE(operation->run().outcome, EOutcome::NoCard);
    // An empty log means no dialog, message or step reached the host from any of them.
    QCOMPARE(mHost.log, QStringList());
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
