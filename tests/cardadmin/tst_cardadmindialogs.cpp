// The label and card-settings dialogs on their own: form, filling, checks, result.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cstring>

#include "app/modifyadmin.h"
#include "app/setlabel.h"
#include "tests/support/dialogdriver.h"

// Needed by addColumn<KOR_CARD_INF>() and QFETCH(KOR_CARD_INF, ...), which carry the struct
// through a QVariant. It has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(KOR_CARD_INF)

namespace {

// Builds the card data that the modifyAdmin tests start from. Fields without a parameter, modified
// among them, stay 0.
KOR_CARD_INF makeInfo(int expireDays, int validSeconds, bool first, bool unlock,
                      const QByteArray& label)
{
    KOR_CARD_INF info;
    // Zeroing comes first so that the label bytes after the copied text are zero. A 32-byte label
    // then still ends in a zero at label[32].
    std::memset(&info, 0, sizeof info);
    info.expireDays = expireDays;
    info.validSeconds = validSeconds;
    info.mustChangeFirst = first;
    info.mustChangeUnlock = unlock;
    // The cap keeps the copy inside the field: label[32] is written further down, so the field
    // holds at least 33 bytes. Exactly 33 bytes of text would leave no terminator. An empty label
    // copies nothing.
    std::memcpy(info.label, label.constData(), size_t(std::min(int(label.size()), 33)));
    return info;
}

// Searches the whole tree under the dialog, so widgets inside the group box are found as well. The
// result is null when no widget has that object name.
QWidget* child(QWidget* dialog, const QString& name) { return dialog->findChild<QWidget*>(name); }

// Reads the visible text of whichever widget class a form row names. Line edits match none of the
// casts and give an empty string, which is why their rows expect "" and the form tests skip the
// comparison for them.
QString widgetText(QWidget* w)
{
    // QAbstractButton covers both QPushButton and QCheckBox, so one cast serves the buttons and
    // the check boxes.
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return QString();
}

// Columns shared by the two form tests. The values streamed into a row must follow this order, and
// QFETCH finds them by these exact names and types.
void formRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
}

}  // namespace

// QtTest calls each private slot as a test and repeats it once for each row of the slot with the
// same name plus "_data". Every test builds its own dialog without a parent, so nothing carries
// over from one row to the next. Tests that use exec() register a handler first, while those that
// use show() drive the open dialog directly.
class TestCardAdminDialogs : public QObject {
    Q_OBJECT

private slots:
    void setLabelForm_data();
    void setLabelForm();
    void setLabelShowsCurrentLabel();
    void setLabelResult_data();
    void setLabelResult();
    void setLabelRefusesEmpty();
    void setLabelCancel();

    void modifyAdminForm_data();
    void modifyAdminForm();
    void modifyAdminUnitsBesideFields_data();
    void modifyAdminUnitsBesideFields();
    void modifyAdminFill_data();
    void modifyAdminFill();
    void modifyAdminApply_data();
    void modifyAdminApply();
    void modifyAdminBoxesSwitchFields();
    void modifyAdminClose();
};

void TestCardAdminDialogs::setLabelForm_data()
{
    // The columns must exist before the first newRow().
    formRows();
    QTest::newRow("label") << "label"
                           << "QLabel"
                           // 71 wide, not 51: Qt 5's fonts would cut the text.
                           << "setLabel" << QRect(50, 20, 71, 16) << "New label";
    // The empty text means "not compared", not "must be empty".
    QTest::newRow("lineEdit") << "lineEdit"
                              << "QLineEdit"
                              << "setLabel" << QRect(130, 20, 221, 20) << "";
    QTest::newRow("m_ok") << "m_ok"
                          << "QPushButton"
                          << "setLabel" << QRect(280, 60, 75, 23) << "Update";
    QTest::newRow("m_can") << "m_can"
                           << "QPushButton"
                           << "setLabel" << QRect(280, 90, 75, 23) << "Cancel";
}

// Runs once per widget, with a new dialog each time; title and size are checked again in each run.
// The dialog is never shown, so these are the sizes its constructor set.
void TestCardAdminDialogs::setLabelForm()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    setLabel dialog(nullptr, QString());
    QCOMPARE(dialog.windowTitle(), QString("Set Label"));
    QCOMPARE(dialog.size(), QSize(382, 147));
    QWidget* w = child(&dialog, name);
    QVERIFY2(w, qPrintable(name));
    // The meta-object gives the exact class, so a subclass with its own Q_OBJECT would fail here
    // although a qobject_cast would accept it.
    QCOMPARE(QString(w->metaObject()->className()), className);
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    // Geometry is relative to the parent widget, so it only means something together with the
    // parent check before it.
    QCOMPARE(w->geometry(), geometry);
    // pointSize() returns -1 for a font sized in pixels, so this also requires a size in points.
    QCOMPARE(w->font().pointSize(), 9);
    if (!text.isEmpty())
        QCOMPARE(widgetText(w), text);
}

// The label is shown as it was passed in, padding included: 8 characters plus 24 blanks stay 32.
// The card-settings dialog differs and drops trailing blanks when it fills its field. labelSet
// must still be false before anything is confirmed.
void TestCardAdminDialogs::setLabelShowsCurrentLabel()
{
    const QString current = QString("Lab card").leftJustified(32, ' ');
    setLabel dialog(nullptr, current);
    QCOMPARE(DialogDriver::text(&dialog, "lineEdit"), current);
    QVERIFY(!dialog.labelSet);
}

void TestCardAdminDialogs::setLabelResult_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Short text is filled with blanks up to 32 characters: 5 typed plus 27 blanks.
    QTest::newRow("short") << "Lab 1" << QString("Lab 1") + QString(27, ' ');
    QTest::newRow("exactly 32") << QString(32, 'x') << QString(32, 'x');
    // The dialog keeps the whole text; the card write cuts it.
    QTest::newRow("40 characters") << QString(40, 'y') << QString(40, 'y');
    // A single blank counts as a label and is padded like other short text; only an empty field is
    // refused.
    QTest::newRow("blanks only") << " " << QString(32, ' ');
}

// Types a label, presses the update button and reads the outcome from the dialog's public members,
// which stay readable after exec() returns.
void TestCardAdminDialogs::setLabelResult()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    DialogDriver driver;
    // Registered before exec(), because exec() does not return until the dialog closes; nothing
    // after it could type or click.
    driver.onDialog("setLabel", [typed](QDialog* d) {
        DialogDriver::setText(d, "lineEdit", typed);
        DialogDriver::click(d, "m_ok");
    });
    setLabel dialog(nullptr, "old");
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(dialog.labelSet);
    QCOMPARE(dialog.newLabel, expected);
    // No message box may appear on the accepted path.
    QCOMPARE(driver.messages(), QStringList());
}

// Uses show() instead of exec(), so the test goes on while the refused dialog is still open and
// can check that it stayed open.
void TestCardAdminDialogs::setLabelRefusesEmpty()
{
    DialogDriver driver;
    // The answer must be arranged before the click, since the message box waits for one inside
    // that click.
    driver.onMessageBox(QMessageBox::Ok);
    setLabel dialog(nullptr, "old");
    dialog.show();
    DialogDriver::setText(&dialog, "lineEdit", "");
    DialogDriver::click(&dialog, "m_ok");
    QCOMPARE(driver.messages(), QStringList{"Please enter the label value"});
    QVERIFY(dialog.isVisible());
    // 0 is also the value of QDialog::Rejected, so result() alone can't tell an open dialog from a
    // cancelled one. The visibility check before it does that.
    QCOMPARE(dialog.result(), 0);
    QVERIFY(!dialog.labelSet);
    QVERIFY(dialog.newLabel.isEmpty());
}

// The text is changed before cancelling, so the final checks show that typed text does not reach
// newLabel unless it is confirmed.
void TestCardAdminDialogs::setLabelCancel()
{
    DialogDriver driver;
    driver.onDialog("setLabel", [](QDialog* d) {
        DialogDriver::setText(d, "lineEdit", "New one");
        DialogDriver::click(d, "m_can");
    });
    setLabel dialog(nullptr, "old");
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!dialog.labelSet);
    QVERIFY(dialog.newLabel.isEmpty());
}

void TestCardAdminDialogs::modifyAdminForm_data()
{
    formRows();
    // Shortens the rows. The string literals are stored as QString, which matches the columns made
    // by formRows().
    auto row = [](const char* name, const char* cls, const char* parent, QRect geometry,
                  const char* text) {
        QTest::newRow(name) << name << cls << parent << geometry << text;
    };
    row("groupBox", "QGroupBox", "modifyAdmin", QRect(10, 10, 301, 331), "Card Info");
    // From here to label_2 the coordinates count from the group box, not from the dialog. The box
    // sits at (10, 10), so labelL at (30, 40) appears at (40, 50) in the dialog.
    row("labelL", "QLabel", "groupBox", QRect(30, 40, 141, 16), "Card label");
    row("labelE", "QLineEdit", "groupBox", QRect(30, 60, 241, 20), "");
    row("m_change", "QCheckBox", "groupBox", QRect(31, 123, 231, 17),
        "change User PIN at first use");
    row("m_changeA", "QCheckBox", "groupBox", QRect(31, 158, 261, 17),
        "Must change user PIN after unlock");
    row("m_valid", "QCheckBox", "groupBox", QRect(31, 193, 131, 17), "Stays valid for");
    row("MinEdit", "QLineEdit", "groupBox", QRect(170, 193, 69, 20), "");
    row("m_exp", "QCheckBox", "groupBox", QRect(31, 228, 121, 17), "Expires after");
    row("DaysEdit", "QLineEdit", "groupBox", QRect(170, 230, 69, 20), "");
    row("label", "QLabel", "groupBox", QRect(245, 193, 50, 20), "Min");
    row("label_2", "QLabel", "groupBox", QRect(245, 230, 50, 20), "Days");
    // The two buttons are children of the dialog although they lie within the group box's
    // rectangle, which spans y 10 to 340. Their coordinates therefore need no offset.
    row("m_close", "QPushButton", "modifyAdmin", QRect(30, 290, 75, 23), "Close");
    row("m_ok", "QPushButton", "modifyAdmin", QRect(180, 290, 75, 23), "Apply");
}

// Runs once per row on a dialog filled from all-zero card data. Unlike the label dialog's test, it
// checks the font on the dialog itself, not on each widget.
void TestCardAdminDialogs::modifyAdminForm()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    modifyAdmin dialog(nullptr, makeInfo(0, 0, false, false, ""));
    QCOMPARE(dialog.windowTitle(), QString("Card Settings"));
    QCOMPARE(dialog.size(), QSize(321, 358));
    QCOMPARE(dialog.font().pointSize(), 9);
    QWidget* w = child(&dialog, name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString(w->metaObject()->className()), className);
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->geometry(), geometry);
    if (!text.isEmpty())
        QCOMPARE(widgetText(w), text);
}

// Each unit on its field's line, just right of it.
void TestCardAdminDialogs::modifyAdminUnitsBesideFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("unit");
    QTest::newRow("minutes") << "MinEdit"
                             << "Min";
    QTest::newRow("days") << "DaysEdit"
                          << "Days";
}

// Finds the unit by its text rather than its object name, then compares its position with the
// field's. It guards the relation between the two, where the form test only pins fixed
// coordinates.
void TestCardAdminDialogs::modifyAdminUnitsBesideFields()
{
    QFETCH(QString, field);
    QFETCH(QString, unit);
    // 1800 seconds are 30 minutes, so both fields are filled and both boxes checked.
    modifyAdmin dialog(nullptr, makeInfo(30, 1800, false, false, ""));
    dialog.show();
    // Waits until the window is really on screen, so that the positions read below are final.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* edit = child(&dialog, field);
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == unit)
            label = l;
    QVERIFY2(label, qPrintable(unit));
    // Both rectangles are mapped into dialog coordinates, so the comparison holds even if field
    // and label have different parents.
    const QRect e(edit->mapTo(&dialog, QPoint(0, 0)), edit->size());
    const QRect u(label->mapTo(&dialog, QPoint(0, 0)), label->size());
    // Centres are compared rather than tops, so a label and a field of different heights can still
    // share a line. One pixel is allowed for rounding.
    QVERIFY2(qAbs(u.center().y() - e.center().y()) <= 1,
             qPrintable(QString("%1 at y %2, its field at %3").arg(unit).arg(u.y()).arg(e.y())));
    // QRect::right() is left + width - 1, so widgets that touch give 1 and overlapping ones give 0
    // or less. With the form's numbers the field ends at 170 + 69 - 1 = 238 and the label starts
    // at 245, a gap of 7.
    const int gap = u.left() - e.right();
    QVERIFY2(gap > 0 && gap <= 10, qPrintable(QString("%1 px from its field").arg(gap)));
    // The text starts at the label's left: it reads "30 Days", not "30      Days".
    QVERIFY(label->alignment() & Qt::AlignLeft || label->alignment() == Qt::Alignment());
}

// Each row gives card data and the state the dialog should show for it. A limit that is not in
// force gives an unchecked box and an empty field, not a 0.
void TestCardAdminDialogs::modifyAdminFill_data()
{
    QTest::addColumn<KOR_CARD_INF>("info");
    QTest::addColumn<bool>("exp");
    QTest::addColumn<QString>("days");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("changeEnabled");
    QTest::addColumn<bool>("changeA");
    QTest::addColumn<QString>("label");

    // 7 characters plus 25 blanks fill the 32 characters of a label; the dialog should show the
    // name without the padding.
    const QByteArray myCard = QByteArray("My card") + QByteArray(25, ' ');
    // 5400 / 60 gives 90 minutes.
    QTest::newRow("5400 seconds") << makeInfo(0, 5400, false, false, myCard) << false << "" << true
                                  << "90" << false << true << false << "My card";
    // Whole minutes only: 59 / 60 gives 0. The box is still checked, because it follows the
    // seconds and not the rounded minutes.
    QTest::newRow("59 seconds") << makeInfo(0, 59, false, false, "a") << false << "" << true << "0"
                                << false << true << false << "a";
    // -1 is a set validity with no length, shown as a checked box with 0 minutes. Applying 0
    // minutes stores this same value.
    QTest::newRow("validity flag") << makeInfo(0, -1, false, false, "a") << false << "" << true
                                   << "0" << false << true << false << "a";
    QTest::newRow("no limit") << makeInfo(0, 0, false, false, "a") << false << "" << false << ""
                              << false << true << false << "a";
    QTest::newRow("expires") << makeInfo(30, 0, false, false, "a") << true << "30" << false << ""
                             << false << true << false << "a";
    // For the days -1 means no expiry, the same as 0. This is the opposite of the seconds, where
    // -1 checks the box.
    QTest::newRow("no expiry") << makeInfo(-1, 0, false, false, "a") << false << "" << false << ""
                               << false << true << false << "a";
    // Once the first-use flag is set, its box is checked and also disabled, so the user can't
    // clear it here.
    QTest::newRow("must change first") << makeInfo(0, 0, true, false, "a") << false << "" << false
                                       << "" << true << false << false << "a";
    // The unlock flag only checks its own box; the first-use box stays unchecked and enabled.
    QTest::newRow("must change after unlock") << makeInfo(0, 0, false, true, "a") << false << ""
                                              << false << "" << false << true << true << "a";
    // A full field without its terminator shows its 32 characters, nothing beyond.
    KOR_CARD_INF full = makeInfo(0, 0, false, false, QByteArray(32, 'z'));
    // Overwrites the zero that makeInfo() left after the 32 characters.
    full.label[32] = 'X';
    QTest::newRow("full label field")
        << full << false << "" << false << "" << false << true << false << QString(32, 'z');
}

// Builds the dialog from the row's data and reads every widget back without touching any of them.
void TestCardAdminDialogs::modifyAdminFill()
{
    QFETCH(KOR_CARD_INF, info);
    QFETCH(bool, exp);
    QFETCH(QString, days);
    QFETCH(bool, valid);
    QFETCH(QString, minutes);
    QFETCH(bool, change);
    QFETCH(bool, changeEnabled);
    QFETCH(bool, changeA);
    QFETCH(QString, label);
    // Starts with the flag set, so that the check at the end proves the dialog reports "unchanged"
    // by itself and does not pass on the caller's value.
    info.modified = 1;
    modifyAdmin dialog(nullptr, info);
    QCOMPARE(dialog.findChild<QCheckBox*>("m_exp")->isChecked(), exp);
    QCOMPARE(DialogDriver::text(&dialog, "DaysEdit"), days);
    QCOMPARE(dialog.findChild<QCheckBox*>("m_valid")->isChecked(), valid);
    QCOMPARE(DialogDriver::text(&dialog, "MinEdit"), minutes);
    QCOMPARE(dialog.findChild<QCheckBox*>("m_change")->isChecked(), change);
    QCOMPARE(dialog.findChild<QCheckBox*>("m_change")->isEnabled(), changeEnabled);
    QCOMPARE(dialog.findChild<QCheckBox*>("m_changeA")->isChecked(), changeA);
    QCOMPARE(DialogDriver::text(&dialog, "labelE"), label);
    // Both fields start enabled, whatever their boxes say.
    QVERIFY(dialog.findChild<QLineEdit*>("DaysEdit")->isEnabled());
    // Only a later change of a box switches its field; filling the dialog does not.
    QVERIFY(dialog.findChild<QLineEdit*>("MinEdit")->isEnabled());
    KOR_CARD_INF out;
    dialog.getInfo(out);
    // The casts give both sides of QCOMPARE the same type, whatever integer type the struct uses.
    QCOMPARE(int(out.modified), 0);
}

// Each row holds the starting data, the user's input and then either a refusal message or the
// stored values. In rows with a message the last four columns are placeholders that are never
// compared.
void TestCardAdminDialogs::modifyAdminApply_data()
{
    QTest::addColumn<KOR_CARD_INF>("start");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("exp");
    QTest::addColumn<QString>("days");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<bool>("changeA");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::addColumn<int>("expireDays");
    QTest::addColumn<int>("validSeconds");
    QTest::addColumn<bool>("mustChangeFirst");
    QTest::addColumn<QByteArray>("storedLabel");

    const KOR_CARD_INF plain = makeInfo(0, 0, false, false, "");
    // 90 * 60 gives 5400 seconds.
    QTest::newRow("90 minutes") << plain << "Card" << false << "" << true << "90" << false << ""
                                << 0 << 5400 << false << QByteArray("Card");
    // 0 minutes with the box checked is stored as -1, since 0 seconds would mean no limit. The 59
    // seconds from the card are not kept.
    QTest::newRow("0 minutes is the flag")
        << makeInfo(0, 59, false, false, "") << "Card" << false << "" << true << "0" << false << ""
        << 0 << -1 << false << QByteArray("Card");
    // Text that is not a number counts as 0 and raises no message. The days become 0, which means
    // no expiry, and the minutes become the -1 flag.
    QTest::newRow("not a number") << plain << "Card" << true << "abc" << true << "x" << false << ""
                                  << 0 << -1 << false << QByteArray("Card");
    QTest::newRow("expires, unlock") << plain << "Card" << true << "30" << false << "" << true << ""
                                     << 30 << 0 << false << QByteArray("Card");
    // An unchecked box wins over its field: 30 and 90 are still typed in, yet both limits are
    // stored as 0.
    QTest::newRow("unchecked boxes")
        << makeInfo(30, 5400, false, false, "") << "Card" << false << "30" << false << "90" << false
        << "" << 0 << 0 << false << QByteArray("Card");
    // The test never touches the first-use box, so the flag has to come through from the starting
    // data.
    QTest::newRow("first use stays set")
        << makeInfo(0, 0, true, false, "") << "Card" << false << "" << false << "" << false << ""
        << 0 << 0 << true << QByteArray("Card");
    QTest::newRow("label cut to 32") << plain << QString(40, 'k') << false << "" << false << ""
                                     << false << "" << 0 << 0 << false << QByteArray(32, 'k');
    // Blanks typed by the user are stored, all 9 characters here, although blanks at the end are
    // dropped when a card's label is shown.
    QTest::newRow("blanks kept") << plain << "My card  " << false << "" << false << "" << false
                                 << "" << 0 << 0 << false << QByteArray("My card  ");
    // 40000000 * 60 is 2400000000, more than an int holds (2147483647). The result is held at
    // 2147483640, which is 35791394 whole minutes and the largest multiple of 60 that fits.
    QTest::newRow("minutes beyond 32 bits of seconds")
        << plain << "Card" << false << "" << true << "40000000" << false << "" << 0 << 2147483640
        << false << QByteArray("Card");
    // Control characters such as a tab get the same refusal as letters outside ASCII.
    QTest::newRow("tab refused") << plain << "My\tcard" << false << "" << false << "" << false
                                 << "You cannot use non ASCII characters" << 0 << 0 << false
                                 << QByteArray();
    // The escapes are the UTF-8 bytes of one letter. A hex escape runs on as long as hex digits
    // follow, so this one ends only because 'r' is not a hex digit.
    QTest::newRow("non-ASCII refused")
        << plain << QString::fromUtf8("K\xc3\xa4rtchen") << false << "" << false << "" << false
        << "You cannot use non ASCII characters" << 0 << 0 << false << QByteArray();
    // An empty field under a checked box is refused, unlike "abc", which is taken as 0.
    QTest::newRow("empty days") << plain << "Card" << true << "" << false << "" << false
                                << "Enter a value in the \"Expired after\" field or uncheck "
                                   "this option"
                                << 0 << 0 << false << QByteArray();
    QTest::newRow("empty minutes") << plain << "Card" << false << "" << true << "" << false
                                   << "Enter a value in the \"Valid for\" field or uncheck "
                                      "this option"
                                   << 0 << 0 << false << QByteArray();
}

// Enters the row's values in the open dialog, presses Apply and then follows one of two paths: a
// refusal leaves the dialog open, an acceptance closes it and getInfo() returns the new data.
void TestCardAdminDialogs::modifyAdminApply()
{
    QFETCH(KOR_CARD_INF, start);
    QFETCH(QString, label);
    QFETCH(bool, exp);
    QFETCH(QString, days);
    QFETCH(bool, valid);
    QFETCH(QString, minutes);
    QFETCH(bool, changeA);
    QFETCH(QString, message);
    QFETCH(int, expireDays);
    QFETCH(int, validSeconds);
    QFETCH(bool, mustChangeFirst);
    QFETCH(QByteArray, storedLabel);

    DialogDriver driver;
    // An answer is arranged only where a refusal is expected; the other rows must get through
    // without a message box.
    if (!message.isEmpty())
        driver.onMessageBox(QMessageBox::Ok);
    modifyAdmin dialog(nullptr, start);
    // Needed for the isVisible() checks below, which tell a refused dialog from an accepted one.
    dialog.show();
    DialogDriver::setText(&dialog, "labelE", label);
    dialog.findChild<QCheckBox*>("m_exp")->setChecked(exp);
    DialogDriver::setText(&dialog, "DaysEdit", days);
    dialog.findChild<QCheckBox*>("m_valid")->setChecked(valid);
    DialogDriver::setText(&dialog, "MinEdit", minutes);
    dialog.findChild<QCheckBox*>("m_changeA")->setChecked(changeA);
    DialogDriver::click(&dialog, "m_ok");

    if (!message.isEmpty()) {
        QCOMPARE(driver.messages(), QStringList{message});
        QVERIFY(dialog.isVisible());
        // After a refusal there is no result to compare, so the row ends here.
        return;
    }
    QCOMPARE(driver.messages(), QStringList());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    KOR_CARD_INF out;
    // Fills the struct with a non-zero pattern, so a field that getInfo() leaves unwritten can't
    // pass as a correct 0.
    std::memset(&out, 0x55, sizeof out);
    dialog.getInfo(out);
    QCOMPARE(int(out.modified), 1);
    QCOMPARE(int(out.expireDays), expireDays);
    QCOMPARE(int(out.validSeconds), validSeconds);
    QCOMPARE(bool(out.mustChangeFirst), mustChangeFirst);
    QCOMPARE(bool(out.mustChangeUnlock), changeA);
    // Compares the whole array and not just the text: "Card" must be followed by zeros up to the
    // end of the field. Passing the size keeps those zeros in the QByteArray.
    QCOMPARE(QByteArray(out.label, sizeof out.label),
             storedLabel + QByteArray(int(sizeof out.label) - storedLabel.size(), '\0'));
}

// Each box enables and disables its own field and leaves the other alone.
void TestCardAdminDialogs::modifyAdminBoxesSwitchFields()
{
    // Both limits are set, so both boxes start checked and the first setChecked(false) is a real
    // change. Setting a box to the state it already has emits no signal.
    modifyAdmin dialog(nullptr, makeInfo(30, 5400, false, false, "a"));
    auto* exp = dialog.findChild<QCheckBox*>("m_exp");
    auto* valid = dialog.findChild<QCheckBox*>("m_valid");
    // setChecked() emits toggled() but not clicked(), so the dialog has to follow the state of the
    // box and not the mouse.
    exp->setChecked(false);
    QVERIFY(!dialog.findChild<QLineEdit*>("DaysEdit")->isEnabled());
    QVERIFY(dialog.findChild<QLineEdit*>("MinEdit")->isEnabled());
    valid->setChecked(false);
    QVERIFY(!dialog.findChild<QLineEdit*>("MinEdit")->isEnabled());
    exp->setChecked(true);
    valid->setChecked(true);
    QVERIFY(dialog.findChild<QLineEdit*>("DaysEdit")->isEnabled());
    QVERIFY(dialog.findChild<QLineEdit*>("MinEdit")->isEnabled());
}

// Edits the label and then closes. getInfo() must still return the starting data with modified at
// 0, so a caller can read it after a rejected dialog too.
void TestCardAdminDialogs::modifyAdminClose()
{
    DialogDriver driver;
    driver.onDialog("modifyAdmin", [](QDialog* d) {
        DialogDriver::setText(d, "labelE", "Changed");
        DialogDriver::click(d, "m_close");
    });
    modifyAdmin dialog(nullptr, makeInfo(30, 5400, false, false, "Lab"));
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    KOR_CARD_INF out;
    dialog.getInfo(out);
    QCOMPARE(int(out.modified), 0);
    // Without a size the QByteArray stops at the first zero, so only the text is compared here.
    QCOMPARE(QByteArray(out.label), QByteArray("Lab"));
    QCOMPARE(int(out.expireDays), 30);
}

// Defines main() with a QApplication, which widgets need. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestCardAdminDialogs)
#include "tst_cardadmindialogs.moc"
