/*
 * Obtains a user PIN, an admin PIN or both, as the mode asks. The constructor sets up the fields
 * and generates the random PINs at once; the set button reads the edits back, checks them against
 * the profile's record and only then copies them to userPinText and adminPinText. A generation
 * that fails in the constructor is remembered in mCancelled, which keeps exec() and setVisible()
 * from showing the dialog. The caller reads pinValid and the two texts before it deletes the
 * dialog, because the destructor wipes them.
 */
#include "app/setpin.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/messagebox.h"
#include "app/secretedit.h"
#include "profiles/complexity.h"
#include "ui_setpin.h"

namespace {

// fill() detaches a string that shares its characters, so the zeros reach only this holder's
// buffer and other copies keep their text. Callers here rely on that when they wipe a PIN they
// have just handed on.
void wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

}  // namespace

setPin::setPin(QWidget* parent, int pinMode, KORPASSWDINFO profile, bool randomU, bool randomA)
    : QDialog(parent), ui(new Ui::setPin), randomUser(randomU), randomAdmin(randomA), mode(pinMode),
      record(profile)
{
    ui->setupUi(this);
    setWindowTitle(tr("Set PIN"));

    const QString userText =
        tr("Please make sure to copy and backup the randomly generated User PIN in a safe place!");
    const QString adminText = tr(
        "Please make sure to copy and backup the randomly generated Admin PIN in a safe place!!");
    const QString bothText = tr("Please make sure to copy and backup the randomly generated User "
                                "and Admin PIN in a safe place!");

    // Stays true when nothing has to be generated, so a dialog for typed PINs is never taken for a
    // failed one.
    bool generated = true;
    // The admin edits are off in both branches. A typed PIN is masked, while generate() leaves its
    // PIN readable so that the user can copy it.
    if (mode == 1) {
        ui->m_warn->setPlainText(userText);
        if (randomUser) {
            generated = generate(KOR_PIN_USER, ui->userE, ui->userEC);
            ui->adminE->setEnabled(false);
            ui->adminEC->setEnabled(false);
        } else {
            ui->adminE->setEnabled(false);
            ui->adminEC->setEnabled(false);
            ui->adminL->setEnabled(false);
            ui->m_admin->setEnabled(false);
            ui->adminL_2->setEnabled(false);
            ui->userE->setEchoMode(QLineEdit::Password);
            ui->userEC->setEchoMode(QLineEdit::Password);
        }
    } else if (mode == 2) {
        ui->m_warn->setPlainText(adminText);
        if (randomAdmin) {
            generated = generate(KOR_PIN_UNBLOCK, ui->adminE, ui->adminEC);
            ui->userE->setEnabled(false);
            ui->userEC->setEnabled(false);
        } else {
            ui->userE->setEnabled(false);
            ui->userEC->setEnabled(false);
            ui->m_user->setEnabled(false);
            ui->userL->setEnabled(false);
            ui->userL_2->setEnabled(false);
            ui->adminE->setFocus();
            ui->adminE->setEchoMode(QLineEdit::Password);
            ui->adminEC->setEchoMode(QLineEdit::Password);
        }
    } else if (mode == 0) {
        if (randomUser) {
            ui->m_warn->setPlainText(randomAdmin ? bothText : userText);
            generated = generate(KOR_PIN_USER, ui->userE, ui->userEC);
        } else {
            ui->userE->setEchoMode(QLineEdit::Password);
            ui->userEC->setEchoMode(QLineEdit::Password);
        }
        // After a failed user PIN the dialog is over: one message, not two.
        if (generated) {
            // The warning follows from both flags: with only the admin PIN random, the user branch
            // sets no text and adminText is chosen here; with both random, both places choose
            // bothText.
            if (randomAdmin) {
                ui->m_warn->setPlainText(randomUser ? bothText : adminText);
                generated = generate(KOR_PIN_UNBLOCK, ui->adminE, ui->adminEC);
            } else {
                ui->adminE->setEchoMode(QLineEdit::Password);
                ui->adminEC->setEchoMode(QLineEdit::Password);
            }
        }
    }
    if (!randomUser && !randomAdmin)
        ui->m_warn->hide();

    // A constructor cannot return a failure, so the flag carries it to exec() and setVisible().
    if (!generated) {
        mCancelled = true;
        setResult(QDialog::Rejected);
    }
}

// The body runs before ui and the child widgets are destroyed, so the edits still exist here.
setPin::~setPin()
{
    // The PINs live only here and in the caller's copy; leave nothing in the edits.
    for (QLineEdit* edit : {ui->userE, ui->userEC, ui->adminE, ui->adminEC})
        wipeLineEdit(edit);
    wipe(userPinText);
    wipe(adminPinText);
    // Unlike a memset on an object about to die, explicit_bzero is not optimised away. The record
    // is the dialog's own copy, so the caller's stays as it is.
    explicit_bzero(record.userPin, sizeof(record.userPin));
    explicit_bzero(record.unPin, sizeof(record.unPin));
}

void setPin::showUserPinOnly()
{
    ui->m_admin->hide();
    const QStringList lines = complexityRuleLines(record, KOR_PIN_USER);
    auto* rules = new QGroupBox(tr("Rules for the user PIN"), this);
    rules->setObjectName(QStringLiteral("m_rules"));
    auto* text = new QLabel(lines.join(QLatin1Char('\n')), rules);
    text->setObjectName(QStringLiteral("m_rulesText"));
    auto* layout = new QVBoxLayout(rules);
    layout->addWidget(text);
    // In the admin half's place, taller when the rules need it: what is below moves down.
    const QRect place = ui->m_admin->geometry();
    // The size hint counts the rule lines because label and layout are already in place. With an
    // admin half 100 high and rules needing 130, grow is 30: the warning and both buttons move
    // down by 30 and the dialog gets 30 taller.
    const int height = std::max(place.height(), rules->sizeHint().height());
    rules->setGeometry(place.x(), place.y(), place.width(), height);
    const int grow = height - place.height();
    if (grow > 0) {
        for (QWidget* below : std::initializer_list<QWidget*>{ui->m_warn, ui->m_set, ui->m_can})
            below->move(below->x(), below->y() + grow);
        // The local height hides the method of that name, hence this->.
        resize(width(), this->height() + grow);
    }
    ui->userE->setAccessibleDescription(lines.join(QStringLiteral(", ")));
    rules->show();
}

int setPin::exec()
{
    if (mCancelled)
        return QDialog::Rejected;
    return QDialog::exec();
}

// show() and open() come through here too, so they cannot bring up a failed dialog; hiding still
// passes.
void setPin::setVisible(bool visible)
{
    if (visible && mCancelled)
        return;
    QDialog::setVisible(visible);
}

// The confirmation edit stays empty, which is why on_m_set_clicked() skips checkTyped() for a
// generated PIN.
bool setPin::generate(int pinKind, QLineEdit* edit, QLineEdit* confirm)
{
    QString pin;
    QString failure;
    if (!generateProfilePin(record, pinKind, pin, &failure)) {
        showMessage(failure);
        return false;
    }
    edit->setText(pin);
    // The edit keeps its text, since wiping detaches this local string.
    wipe(pin);
    edit->setEchoMode(QLineEdit::Normal);
    edit->setReadOnly(true);
    confirm->setEnabled(false);
    return true;
}

// pin is taken by value, so the wipe leaves the caller's string intact for the copy made after the
// check.
bool setPin::checkValidPin(QString pin, int pinKind, bool show)
{
    QString message;
    const bool complies = checkPinComplexity(record, pin, pinKind, &message);
    wipe(pin);
    if (!complies && show)
        showMessage(message);
    return complies;
}

// The leading :: matters in this and the next two methods: without it each would call itself
// without end.
unsigned int setPin::irand(unsigned int n) { return ::irand(n); }

unsigned int setPin::fillRandom(unsigned char* buf, unsigned int count, unsigned char first,
                                unsigned int range)
{
    return ::fillRandom(buf, count, first, range);
}

bool setPin::GenPass(_complex_t& minima, unsigned char length, unsigned char* buf)
{
    return ::GenPass(minima, length, buf);
}

// Emptiness is tested first, or two empty fields would pass as equal.
bool setPin::checkTyped(const QString& pin, const QString& confirm)
{
    if (pin.isEmpty() || confirm.isEmpty()) {
        showMessage(tr("Please enter PIN and confirmation PIN values"));
        return false;
    }
    if (pin != confirm) {
        showMessage(tr("Please enter the same values in PIN and confirmation PIN data fields!"));
        return false;
    }
    return true;
}

void setPin::on_m_can_clicked() { reject(); }

void setPin::on_m_set_clicked()
{
    QString user = ui->userE->text();
    QString userConfirm = ui->userEC->text();
    QString admin = ui->adminE->text();
    QString adminConfirm = ui->adminEC->text();
    // Each way out after the edits are read calls this, so no local copy of a PIN is left behind.
    auto forget = [&]() {
        wipe(user);
        wipe(userConfirm);
        wipe(admin);
        wipe(adminConfirm);
    };

    const bool wantsUser = mode == 0 || mode == 1;
    const bool wantsAdmin = mode == 0 || mode == 2;
    // || stops at the first failed pair, so the user sees one message even when both PINs are
    // wrong.
    if ((wantsUser && !randomUser && !checkTyped(user, userConfirm)) ||
        (wantsAdmin && !randomAdmin && !checkTyped(admin, adminConfirm))) {
        forget();
        return;
    }

    bool complies = true;
    if (mode == 0)
        complies =
            checkValidPin(user, KOR_PIN_USER, true) && checkValidPin(admin, KOR_PIN_UNBLOCK, true);
    else if (mode == 1)
        complies = checkValidPin(user, KOR_PIN_USER, true);
    else if (mode == 2)
        complies = checkValidPin(admin, KOR_PIN_UNBLOCK, true);
    if (!complies) {
        forget();
        return;
    }

    // The member shares its characters with the local string until forget() detaches and wipes the
    // local one.
    if (wantsUser)
        userPinText = user;
    if (wantsAdmin)
        adminPinText = admin;
    forget();
    pinValid = true;
    accept();
}
