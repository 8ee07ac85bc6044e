// Every dialog by keyboard alone: a table of dialog, keys pressed and the effect. Enter
// presses the accepting button ("Set", "Ok", "Update", "Apply", "Save", in the profiles
// list "Modify..."), never a cancelling or destructive one; Escape cancels; the
// questions before wiping or replacing answer No to Enter.
#include <QApplication>
#include <QInputDialog>
#include <QListView>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <cstring>

#include "app/cardrecorddialog.h"
#include "app/complexityrules.h"
#include "app/inventorydialog.h"
#include "app/messagebox.h"
#include "app/modifyadmin.h"
#include "app/requestdialog.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "app/setpin.h"
#include "profiles/passwddb.h"
#include "tests/profiledialogs/profiletestroot.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/dialogfactory.h"

namespace {

// Presses keys on whatever has the focus: "Tab", "Enter", "Escape", "Down", "Space", "Backspace",
// "SelectAll" (Ctrl+A), or "text:..." typed as it stands ('_' for a blank).
void press(const QString& keys)
{
    // The split drops empty parts, so doubled blanks do no harm, but it also means a blank inside
    // typed text has to be written as '_'.
    for (const QString& key : keys.split(' ', Qt::SkipEmptyParts)) {
        // Looked up afresh for every key, since a Tab in the middle of a sequence moves the focus
        // and the keys after it must follow.
        QWidget* target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        // A failed check returns from press() alone. The failure is recorded, but the caller
        // carries on with its next statement.
        QVERIFY2(target, qPrintable("nothing takes the key " + key));
        // mid(5) cuts off "text:", so "text:Lab_1" types "Lab 1". An underscore itself therefore
        // cannot be typed from a table row.
        if (key.startsWith("text:"))
            QTest::keyClicks(target, key.mid(5).replace('_', ' '));
        else if (key == "Tab")
            QTest::keyClick(target, Qt::Key_Tab);
        else if (key == "Enter")
            QTest::keyClick(target, Qt::Key_Return);
        else if (key == "Escape")
            QTest::keyClick(target, Qt::Key_Escape);
        else if (key == "Down")
            QTest::keyClick(target, Qt::Key_Down);
        else if (key == "Backspace")
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (key == "Space")
            QTest::keyClick(target, Qt::Key_Space);
        else if (key == "SelectAll")
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        else
            QFAIL(qPrintable("unknown key " + key));
    }
}

// What the dialog handed back, in a few words.
QString stateOf(QDialog* dialog, const KORPASSWDINFO& record, const ProfileTestRoot& root,
                const QString& editorOpenedWith)
{
    // The inventory's dialogs: what they show once the store is read (at most 20 s).
    if (auto* d = qobject_cast<CInventoryDialog*>(dialog)) {
        // The wait keeps the event loop running, so the dialog can go on working meanwhile. If the
        // reading does not end in time, the text returned here matches no row and the comparison
        // fails with a readable cause.
        if (!QTest::qWaitFor([d] { return !d->reading(); }, 20000))
            return "still reading";
        // Only the last character of each serial is kept, in the order the dialog lists the cards,
        // so a row such as "cards 1,2,4,5" checks both the filter's choice and the order. Two
        // serials ending alike would look the same here.
        QStringList serials;
        for (const CCardSummary& card : d->cards())
            serials << card.serial.right(1);
        return "cards " + serials.join(',');
    }
    if (auto* d = qobject_cast<CCardRecordDialog*>(dialog))
        return d->known() ? QStringLiteral("events %1").arg(d->detail().events.size()) : "unknown";
    // The text value is there after a cancel too, so the Escape rows for these dialogs expect the
    // same text as the Enter rows. Accepted or rejected is what tells them apart.
    if (auto* d = qobject_cast<QInputDialog*>(dialog))
        return d->textValue();
    // An empty template becomes "-", the mark used throughout for a dialog that handed nothing
    // back.
    if (auto* d = qobject_cast<CRequestDialog*>(dialog))
        return d->subjectTemplate().isEmpty() ? QStringLiteral("-") : d->subjectTemplate();
    // Whatever is not the Yes button reads as "No", including a box closed without a click on a
    // button.
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        return box->standardButton(box->clickedButton()) == QMessageBox::Yes ? "Yes" : "No";
    if (auto* d = qobject_cast<setLabel*>(dialog))
        return d->labelSet ? d->newLabel.trimmed() : "-";
    // The two PINs are joined by a bar, so the user half alone gives "2468|" with nothing after
    // the bar, and a PIN landing in the wrong half changes the text.
    if (auto* d = qobject_cast<setPin*>(dialog))
        return d->pinValid ? d->userPinText + "|" + d->adminPinText : "-";
    // The eight response bytes are printed as sixteen upper-case hex digits, so typing
    // "0123456789abcdef" is expected back as "0123456789ABCDEF".
    if (auto* d = qobject_cast<resp*>(dialog))
        return d->responseReady
                   ? QByteArray(reinterpret_cast<const char*>(d->response), 8).toHex().toUpper()
                   : "-";
    // Read through getInfo() into a zeroed structure, so a field the dialog leaves alone shows as
    // 0. The 30 minutes on screen come back as 30 * 60 = 1800 seconds.
    if (auto* d = qobject_cast<modifyAdmin*>(dialog)) {
        KOR_CARD_INF info{};
        d->getInfo(info);
        return QStringLiteral("modified=%1 unlock=%2 valid=%3")
            .arg(info.modified)
            .arg(info.mustChangeUnlock)
            .arg(info.validSeconds);
    }
    // The value is taken from the caller's record and not from the dialog, which shows whether the
    // choice reached the record: 11 after Enter, still 10 after Escape.
    if (qobject_cast<complexityRules*>(dialog))
        return QStringLiteral("attempts=%1").arg(record.maxUserAtt);
    // Recognised by its class name in the meta-object, which needs no cast to the type. This has
    // to stand before the last return, which would give the file names without the editor part.
    if (dialog->inherits("profiles"))
        return "editor=" + (editorOpenedWith.isEmpty() ? "-" : editorOpenedWith) +
               " files=" + root.entries().join(',');
    // A dialog that matched no branch above ends here as well, among them "keysDialog", whose row
    // expects the two starting profiles untouched.
    return root.entries().join(',');  // the profile editor: what it wrote
}

}  // namespace

// QtTest runs the private slots by name: initTestCase() once, then init() before each row of a
// "_data" table, then the test function with that row. A row can therefore rely on a fresh profile
// store and must not rely on what another row did.
class TestDialogKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void keys_data();
    void keys();
    void questionsDefaultToNo_data();
    void questionsDefaultToNo();

private:
    // One root for the whole run, reset in init(). stateOf() lists its entries to see which
    // profiles a dialog wrote or removed.
    ProfileTestRoot mRoot;
};

void TestDialogKeys::initTestCase() { DialogFactory::applyWindowLook(); }

void TestDialogKeys::init()
{
    // Comes before the writes below, so that a profile saved by one row, such as NewProfile1.ppf,
    // or removed by one, such as B.ppf, does not show in the next row's file list.
    mRoot.reset();
    KORPASSWDINFO profile = newProfileRecord();
    profile.useUserPin = 1;
    // The length is stored apart from the text, so it has to be changed together with it: eight
    // digits here and 8 below. The buffer must also hold the terminating zero that strcpy adds.
    std::strcpy(reinterpret_cast<char*>(profile.userPin), "52830796");
    profile.userPinLen = 8;
    profile.useUnPin = 1;
    std::strcpy(reinterpret_cast<char*>(profile.unPin), "47315926");
    profile.unPinLen = 8;
    passwdDB store;
    // A failed check in init() makes QtTest skip the test function for that row, so no dialog is
    // tried against a half-filled store.
    QVERIFY(store.writeProfile("A.ppf", profile));
    QVERIFY(store.writeProfile("B.ppf", profile));
}

void TestDialogKeys::keys_data()
{
    // The names and types of the columns must agree with the QFETCH lines in keys(), and each row
    // must stream its values in this order.
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("messages");
    // A named empty list, because the last column holds a QStringList and the streamed value must
    // have exactly that type.
    const QStringList none;
    // Set Label: the field has the focus.
    QTest::newRow("label Enter") << "setLabel"
                                 << "SelectAll text:Lab_1 Enter"
                                 << "accepted"
                                 << "Lab 1" << none;
    // A refused Enter shows in three columns at once: the dialog stays open, nothing is handed
    // back, and one message is noted.
    QTest::newRow("label empty Enter") << "setLabel"
                                       << "SelectAll Backspace Enter"
                                       << "open"
                                       << "-" << QStringList{"Please enter the label value"};
    QTest::newRow("label Escape") << "setLabel"
                                  << "text:x Escape"
                                  << "rejected"
                                  << "-" << none;
    // Set PIN: typed PINs, then Enter from the last field.
    QTest::newRow("user PIN Enter") << "setPinUser"
                                    << "text:2468 Tab text:2468 Enter"
                                    << "accepted"
                                    << "2468|" << none;
    // Enter comes from the first field, with the confirmation still empty.
    QTest::newRow("user PIN without confirmation")
        << "setPinUser"
        << "text:2468 Enter"
        << "open"
        << "-" << QStringList{"Please enter PIN and confirmation PIN values"};
    // The unblock's new user PIN: the user half alone, no admin field on the way.
    QTest::newRow("unblock PIN Enter") << "setPinUnblock"
                                       << "text:2468 Tab text:2468 Enter"
                                       << "accepted"
                                       << "2468|" << none;
    QTest::newRow("unblock PIN Escape") << "setPinUnblock"
                                        << "text:2468 Tab Escape"
                                        << "rejected"
                                        << "-" << none;
    // The user and admin PINs differ in digits and length, so a Tab order that mixed up the four
    // fields could not give the expected text.
    QTest::newRow("both PINs Enter")
        << "setPin"
        << "text:2468 Tab text:2468 Tab text:97531 Tab text:97531 Enter"
        << "accepted"
        << "2468|97531" << none;
    // Random PINs: shown in the PIN fields ({userE}, {adminE}), Enter takes them.
    QTest::newRow("random PINs Enter") << "setPinRandom"
                                       << "Enter"
                                       << "accepted"
                                       << "{userE}|{adminE}" << none;
    QTest::newRow("PIN Escape") << "setPin"
                                << "text:2468 Escape"
                                << "rejected"
                                << "-" << none;
    // Get Response: the response field has the focus.
    QTest::newRow("response Enter") << "resp"
                                    << "text:0123456789abcdef Enter"
                                    << "accepted"
                                    << "0123456789ABCDEF" << none;
    // Four hex digits where the accepted row types sixteen.
    QTest::newRow("short response Enter")
        << "resp"
        << "text:0123 Enter"
        << "open"
        << "-" << QStringList{"Enter a correct response data length"};
    QTest::newRow("response Escape") << "resp"
                                     << "Escape"
                                     << "rejected"
                                     << "-" << none;
    // Card Settings: 30 minutes shown; Space ticks the box that has the focus.
    QTest::newRow("settings Enter") << "modifyAdmin"
                                    << "Enter"
                                    << "accepted"
                                    << "modified=1 unlock=0 valid=1800" << none;
    // Two Tabs lead from the field that has the focus at first to the box behind "unlock". A
    // control added between them would shift the count.
    QTest::newRow("settings by keys") << "modifyAdmin"
                                      << "Tab Tab Space Enter"
                                      << "accepted"
                                      << "modified=1 unlock=1 valid=1800" << none;
    // The same keys as above up to the last. The box was ticked, yet unlock stays 0 because the
    // dialog was cancelled.
    QTest::newRow("settings Escape") << "modifyAdmin"
                                     << "Tab Tab Space Escape"
                                     << "rejected"
                                     << "modified=0 unlock=0 valid=1800" << none;
    // Complexity rules: Max Attempts has the focus; Down picks the next entry.
    QTest::newRow("rules Enter") << "complexityRules"
                                 << "Down Enter"
                                 << "accepted"
                                 << "attempts=11" << none;
    QTest::newRow("rules Escape") << "complexityRules"
                                  << "Down Escape"
                                  << "rejected"
                                  << "attempts=10" << none;
    // Profile editor, new profile: Enter saves the proposed name.
    QTest::newRow("editor Enter") << "formatParams"
                                  << "Enter"
                                  << "accepted"
                                  << "A.ppf,B.ppf,NewProfile1.ppf" << none;
    // The eight Tabs walk to the name field, so a control added or moved in the editor's Tab order
    // changes this count. SelectAll makes the typed name replace the proposed one, and the file
    // gets its ".ppf" although none was typed.
    QTest::newRow("editor by keys") << "formatParams"
                                    << "Tab Tab Tab Tab Tab Tab Tab Tab SelectAll text:Office Enter"
                                    << "accepted"
                                    << "A.ppf,B.ppf,Office.ppf" << none;
    QTest::newRow("editor Escape") << "formatParams"
                                   << "Escape"
                                   << "rejected"
                                   << "A.ppf,B.ppf" << none;
    // Keys and Certificates and its questions: Generate key pair's type chosen by the arrow
    // keys, Create request's offered subject, Escape closing each.
    QTest::newRow("keys Escape") << "keysDialog"
                                 << "Escape"
                                 << "rejected"
                                 << "A.ppf,B.ppf" << none;
    QTest::newRow("key type Enter") << "keyType"
                                    << "Down Enter"
                                    << "accepted"
                                    << "RSA 3072" << none;
    QTest::newRow("key type Escape") << "keyType"
                                     << "Down Escape"
                                     << "rejected"
                                     << "RSA 3072" << none;
    // The braces are part of the expected text here. keys() fills in placeholders only for a state
    // that contains "{userE}", so "{serial}" is compared as it stands.
    QTest::newRow("subject Enter") << "subject"
                                   << "Enter"
                                   << "accepted"
                                   << "/CN={serial}" << none;
    QTest::newRow("subject Escape") << "subject"
                                    << "Escape"
                                    << "rejected"
                                    << "-" << none;
    // A name that does not parse: said, and the dialog stays open on it.
    QTest::newRow("subject, a bad name, Enter")
        << "subject"
        << "Tab text:email:nobody Enter"
        << "open"
        << "-" << QStringList{"The alternative name \"email:nobody\" is not a valid email."};
    QTest::newRow("card module Enter") << "cardModule"
                                       << "Enter"
                                       << "accepted"
                                       << "Card maker's module (default)" << none;
    QTest::newRow("card module Escape") << "cardModule"
                                        << "Escape"
                                        << "rejected"
                                        << "Card maker's module (default)" << none;
    // The unblock's question answers No to Enter, as every question before a change does.
    QTest::newRow("unblock question Enter") << "unblockQuestion"
                                            << "Enter"
                                            << "rejected"
                                            << "No" << none;
    // Inventory: the list has the focus, then Export CSV..., Close and the filters; Enter
    // reads the list and never closes it; Escape does.
    QTest::newRow("inventory Escape") << "inventory"
                                      << "Escape"
                                      << "rejected"
                                      << "cards 1,2,3,4,5,6,7,8,9" << none;
    QTest::newRow("inventory Enter") << "inventory"
                                     << "Enter"
                                     << "open"
                                     << "cards 1,2,3,4,5,6,7,8,9" << none;
    // Three Tabs pass Export CSV... and Close and reach the first filter. Down twice moves its
    // choice two entries on, and Enter reads the list again with it, leaving four of the nine
    // cards.
    QTest::newRow("inventory state") << "inventory"
                                     << "Tab Tab Tab Down Down Enter"
                                     << "open"
                                     << "cards 1,2,4,5" << none;
    QTest::newRow("inventory holder") << "inventory"
                                      << "Tab Tab Tab Tab text:h1003 Enter"
                                      << "open"
                                      << "cards 3,4" << none;
    // No Enter follows: ticking the box is enough to bring the list down to three cards.
    QTest::newRow("inventory expiring") << "inventory"
                                        << "Tab Tab Tab Tab Tab Space"
                                        << "open"
                                        << "cards 1,5,8" << none;
    // Card Record: Enter and Escape close it.
    QTest::newRow("record Enter") << "cardRecord"
                                  << "Enter"
                                  << "accepted"
                                  << "events 3" << none;
    // With the focus moved away from where the dialog opened, Enter must still close it and not be
    // swallowed by a table.
    QTest::newRow("record through its tables") << "cardRecord"
                                               << "Tab Tab Tab Enter"
                                               << "accepted"
                                               << "events 3" << none;
    QTest::newRow("record Escape") << "cardRecord"
                                   << "Tab Escape"
                                   << "rejected"
                                   << "events 3" << none;
    QTest::newRow("unknown card Enter") << "cardRecordUnknown"
                                        << "Enter"
                                        << "accepted"
                                        << "unknown" << none;
    // Profiles list: the list has the focus; Enter opens the chosen profile.
    QTest::newRow("list Enter") << "profiles"
                                << "Down Enter"
                                << "open"
                                << "editor=B.ppf files=A.ppf,B.ppf" << none;
    // The focus is on Remove, yet Enter opens the chosen profile and both files remain. Removing
    // takes Space, as the next row shows.
    QTest::newRow("list Enter on Remove") << "profiles"
                                          << "Down Tab Enter"
                                          << "open"
                                          << "editor=B.ppf files=A.ppf,B.ppf" << none;
    // Space presses the button that has the focus, so B.ppf, the row chosen by Down, is gone and
    // no editor was opened.
    QTest::newRow("list Space on Remove") << "profiles"
                                          << "Down Tab Space"
                                          << "open"
                                          << "editor=- files=A.ppf" << none;
    // Without the Down no row is chosen, and the same Space on Remove must leave both files in
    // place.
    QTest::newRow("list Space on Remove, no row chosen") << "profiles"
                                                         << "Tab Space"
                                                         << "open"
                                                         << "editor=- files=A.ppf,B.ppf" << none;
    QTest::newRow("list Escape") << "profiles"
                                 << "Escape"
                                 << "rejected"
                                 << "editor=- files=A.ppf,B.ppf" << none;
}

// Opens the row's dialog without blocking, presses the keys, and compares how it ended, what it
// handed back and which messages were shown. The dialog object outlives its closing, so its state
// can still be read afterwards.
void TestDialogKeys::keys()
{
    QFETCH(QString, dialog);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    QFETCH(QString, state);
    QFETCH(QStringList, messages);

    // Declared before the window so that it is destroyed after it, and kept at hand because
    // stateOf() reads the complexity rules' outcome from it.
    KORPASSWDINFO record = newProfileRecord();
    std::unique_ptr<QDialog> window = DialogFactory::make(dialog, record);
    QVERIFY(window);
    window->show();
    window->activateWindow();
    // press() sends its keys to the focused widget of the application, and there is none until the
    // window is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // The profiles list's editor, when it opens: note its profile and leave it by Escape.
    DialogDriver driver;
    QString editorOpenedWith;
    // The profile name is read before the Escape, while the editor is still open. The Escape
    // leaves the files as they were, so the row's file list shows the effect of the list dialog
    // alone.
    driver.onDialog("formatParams", [&editorOpenedWith](QDialog* editor) {
        editorOpenedWith = DialogDriver::text(editor, "prfEdit");
        QTest::keyClick(editor, Qt::Key_Escape);
    });
    // Random PINs cannot stand in the table, so the expected text is completed from the fields
    // before the keys close the dialog: fields showing 1234 and 5678 would turn "{userE}|{adminE}"
    // into "1234|5678". Empty fields are ruled out first, or two missing PINs could match an
    // equally empty result.
    if (state.contains("{userE}")) {
        const QString user = DialogDriver::text(window.get(), "userE");
        const QString admin = DialogDriver::text(window.get(), "adminE");
        QVERIFY(!user.isEmpty() && !admin.isEmpty());
        state.replace("{userE}", user).replace("{adminE}", admin);
    }
    press(keys);
    // Gives events still queued after the last key a moment to be handled before the outcome is
    // read.
    QTest::qWait(20);

    // Visibility is asked first because a dialog that is still open already has a result, 0, which
    // would read as "rejected".
    const QString actual = window->isVisible()
                               ? "open"
                               : (window->result() == QDialog::Accepted ? "accepted" : "rejected");
    QCOMPARE(actual, result);
    QCOMPARE(stateOf(window.get(), record, mRoot, editorOpenedWith), state);
    // Compared last, so that messages appearing while stateOf() waits for the inventory are
    // counted too.
    QCOMPARE(driver.messages(), messages);
}

void TestDialogKeys::questionsDefaultToNo_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Enter") << "Enter" << false;
    // Space presses the focused button, so this row fails if the focus starts on Yes even where
    // Enter would still give No.
    QTest::newRow("Space") << "Space" << false;
    QTest::newRow("Escape") << "Escape" << false;
    // A plain letter, without Alt, is expected to reach the Yes button.
    QTest::newRow("y") << "text:y" << true;
    QTest::newRow("Tab to Yes, Enter") << "Tab Enter" << true;
}

// askYesNo() does not return until its question is answered, so the keys have to come from a timer
// that fires inside the question's own event loop.
void TestDialogKeys::questionsDefaultToNo()
{
    QFETCH(QString, keys);
    QFETCH(bool, yes);
    // The question of the wipe, of personalizing an admin card and of replacing a profile.
    bool pressed = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box must be the active window as well as visible, since press() follows the
        // application's focus. Until then the timer simply tries again 10 ms later.
        if (!box || pressed || !box->isVisible() || QApplication::activeWindow() != box)
            return;
        // Set before the keys go out, so that a timer tick arriving while they are delivered
        // cannot send them a second time.
        pressed = true;
        press(keys);
    });
    // Must be running before the question opens, as the next statement blocks until the box is
    // closed.
    poll.start();
    QCOMPARE(askYesNo("Are you sure that you want to wipe the card? all your keys and "
                      "certificates will be lost."),
             yes);
    // Without this check, a call that returned false and never showed a box would pass the three
    // rows that expect No.
    QVERIFY(pressed);
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestDialogKeys)
#include "tst_dialogkeys.moc"
