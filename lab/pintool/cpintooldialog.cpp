/*
 * Shows the retry counters of the card in one reader and changes its user PIN through a Cryptoki
 * module opened at run time. The constructor builds the widgets, connects the slots by object
 * name, loads the module and then fills in the counters with refresh(). slot() finds the reader
 * anew for each read and each change, so no slot number is kept while cards come and go. A change
 * clears the input fields first, then sets the PIN, reads the counters again and only then words
 * the result, since the message can quote the new count.
 */
#include "lab/pintool/cpintooldialog.h"

#include <dlfcn.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "os/paths.h"

namespace {
// Any negative count means it was not read; 255 is shown as "unlimited", and the rest, 0 included,
// as the number itself.
QString counter(int n)
{
    if (n < 0)
        return QObject::tr("unknown");
    return n == 255 ? QObject::tr("unlimited") : QString::number(n);
}
}  // namespace

CPinToolDialog::CPinToolDialog(const QString& readerName, QWidget* parent)
    : QDialog(parent), mReader(readerName)
{
    setWindowTitle(tr("Nordkey PIN Tool"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* reader = new QLabel(readerName, this);
    reader->setObjectName("reader");
    mCardLabel = new QLabel(this);
    mCardLabel->setObjectName("cardLabel");
    mUserCount = new QLabel(this);
    mUserCount->setObjectName("userRetries");
    mAdminCount = new QLabel(this);
    mAdminCount->setObjectName("adminRetries");
    // The object name is how code outside the class can find a field, as the members are private.
    auto field = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setEchoMode(QLineEdit::Password);
        return e;
    };
    mOld = field("oldPin");
    mNew = field("newPin");
    mConfirm = field("confirmPin");
    form->addRow(tr("Reader"), reader);
    form->addRow(tr("Card label"), mCardLabel);
    form->addRow(tr("PIN attempts left"), mUserCount);
    form->addRow(tr("Admin attempts left"), mAdminCount);
    form->addRow(tr("Current PIN"), mOld);
    form->addRow(tr("New PIN"), mNew);
    form->addRow(tr("Confirm new PIN"), mConfirm);
    layout->addLayout(form);
    mStatus = new QLabel(this);
    mStatus->setObjectName("status");
    mStatus->setWordWrap(true);
    layout->addWidget(mStatus);
    auto* buttons = new QHBoxLayout;
    auto* change = new QPushButton(tr("Change PIN"), this);
    change->setObjectName("change");
    change->setDefault(true);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName("close");
    buttons->addStretch();
    buttons->addWidget(change);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Connects on_change_clicked and on_close_clicked to the children named "change" and "close".
    // It must come after both buttons exist and are named; a renamed button would still compile
    // but do nothing when clicked.
    QMetaObject::connectSlotsByName(this);
    if (!loadModule())
        setStatus(tr("The Cryptoki module could not be loaded."));
    else
        refresh();
}

// The fields are children of the dialog and still exist here; the base class destructor deletes
// them afterwards.
CPinToolDialog::~CPinToolDialog()
{
    mOld->clear();
    mNew->clear();
    mConfirm->clear();
}

bool CPinToolDialog::loadModule()
{
    // The module stays loaded until the program ends, as in the tool.
    void* lib = dlopen((NkPaths::pkcs11Module() + ".so").c_str(), RTLD_NOW);
    if (!lib)
        return false;
    // getList is called only once C_Control was found too, so a non-null mP11 implies a non-null
    // mControl. refresh() relies on this when it calls mControl without a test.
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    mControl = reinterpret_cast<CK_C_Control>(dlsym(lib, "C_Control"));
    if (!getList || !mControl || getList(&mP11) != CKR_OK || !mP11)
        return false;
    const CK_RV rv = mP11->C_Initialize(nullptr);
    // Code elsewhere in the process may have initialized the module already, which serves this
    // dialog just as well.
    return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

// The result counts only when found is true: 0 is returned on failure but can also be a real slot
// number.
CK_SLOT_ID CPinToolDialog::slot(bool& found) const
{
    found = false;
    CK_ULONG n = 0;
    // CK_TRUE limits the list to slots with a card in them, so a reader without a card is reported
    // as not found. This first call gets just the count.
    if (!mP11 || mP11->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK)
        return 0;
    std::vector<CK_SLOT_ID> ids(n);
    // The second call updates n. If a card was removed in between, n shrinks and the loop below
    // stops at the new count; if the list outgrew the vector, the call fails and nothing is found.
    if (n == 0 || mP11->C_GetSlotList(CK_TRUE, ids.data(), &n) != CKR_OK)
        return 0;
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_SLOT_INFO info;
        if (mP11->C_GetSlotInfo(ids[i], &info) != CKR_OK)
            continue;
        // The description is a 64-character field padded with blanks and has no terminating zero,
        // hence the explicit length.
        const QString name =
            QString::fromLatin1(reinterpret_cast<const char*>(info.slotDescription), 64);
        // Only trailing blanks go: "Reader 0" followed by 56 blanks becomes "Reader 0", which can
        // then equal mReader.
        QString trimmed = name;
        while (trimmed.endsWith(' '))
            trimmed.chop(1);
        if (trimmed == mReader) {
            found = true;
            return ids[i];
        }
    }
    return 0;
}

bool CPinToolDialog::refresh()
{
    // Forgetting the old counts first makes a failed read show as "unknown" instead of repeating
    // earlier numbers.
    mUserRetries = mAdminRetries = -1;
    bool found = false;
    const CK_SLOT_ID s = slot(found);
    bool ok = found;
    if (found) {
        CK_TOKEN_INFO info;
        ok = mP11->C_GetTokenInfo(s, &info) == CKR_OK;
        if (ok)
            mCardLabel->setText(
                QString::fromLatin1(reinterpret_cast<const char*>(info.label), 32).trimmed());
        // status[1] holds the attempts left. A failed C_Control leaves its counter at -1 but does
        // not change the result, which depends on the slot and the token information alone.
        unsigned char status[3] = {};
        CK_ULONG len = 3;
        if (mControl(s, KorControl::UserStatus, status, &len) == CKR_OK)
            mUserRetries = status[1];
        // The call gets len by pointer and may have changed it, so it is set again.
        len = 3;
        if (mControl(s, KorControl::AdminStatus, status, &len) == CKR_OK)
            mAdminRetries = status[1];
    } else {
        setStatus(tr("There is no card in \"%1\".").arg(mReader));
    }
    mUserCount->setText(counter(mUserRetries));
    mAdminCount->setText(counter(mAdminRetries));
    return ok;
}

QString CPinToolDialog::statusText() const { return mStatus->text(); }

void CPinToolDialog::setStatus(const QString& text) { mStatus->setText(text); }

void CPinToolDialog::on_change_clicked()
{
    QByteArray oldPin = mOld->text().toLocal8Bit();
    QByteArray newPin = mNew->text().toLocal8Bit();
    // The comparison has to come before the fields are cleared, or two empty texts would always
    // match.
    const bool same = mNew->text() == mConfirm->text();
    mOld->clear();
    mNew->clear();
    mConfirm->clear();
    // QByteArray frees its memory without overwriting it, so each way out of this method calls
    // wipe() once the PINs are no longer needed.
    auto wipe = [&] {
        oldPin.fill('\0');
        newPin.fill('\0');
    };
    if (!same) {
        wipe();
        setStatus(tr("The new PIN and its confirmation differ."));
        return;
    }
    bool found = false;
    const CK_SLOT_ID s = slot(found);
    CK_SESSION_HANDLE h = 0;
    // slot() sets found only with a non-null mP11, so the test of found also guards the call after
    // it.
    if (!found || mP11->C_OpenSession(s, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                      &h) != CKR_OK) {
        wipe();
        setStatus(tr("There is no card in \"%1\".").arg(mReader));
        return;
    }
    // No C_Login comes first: in a read/write session without a login, C_SetPIN changes the user
    // PIN, and the old PIN is the proof.
    const CK_RV rv =
        mP11->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), CK_ULONG(oldPin.size()),
                       reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), CK_ULONG(newPin.size()));
    mP11->C_CloseSession(h);
    wipe();
    // Must run before the switch. A wrong PIN lowers the card's counter, say from 3 to 2, and the
    // message below then says 2. It also lets the result text replace a "no card" status set by
    // refresh().
    refresh();
    switch (rv) {
    case CKR_OK:
        setStatus(tr("The PIN was changed."));
        break;
    case CKR_PIN_INCORRECT:
        setStatus(tr("Wrong PIN. Attempts left: %1").arg(counter(mUserRetries)));
        break;
    case CKR_PIN_LOCKED:
        setStatus(tr("The PIN is blocked."));
        break;
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_INVALID:
        setStatus(tr("The new PIN does not comply with the card's PIN rules."));
        break;
    default:
        // The code is shown in hexadecimal, so CKR_PIN_EXPIRED (0xA3) reads as "A3".
        setStatus(
            tr("The PIN could not be changed (error %1).").arg(QString::number(rv, 16).toUpper()));
    }
}

void CPinToolDialog::on_close_clicked() { accept(); }
