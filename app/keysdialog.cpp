/*
 * Turns button clicks into card work and brings the outcome back to a table. A command settles its
 * questions on the GUI thread, then gives onCard a step; onCard binds the card, opens a session,
 * logs in if asked, runs the step and lists the objects again, all inside the runner. Results and
 * messages come back in locals captured by reference, which relies on the runner returning only
 * after the work has ended. fill writes mObjects to the table in order, so a row number is also an
 * index into mObjects. Only an import asks a question in mid-step, through mQueue.
 */
#include "app/keysdialog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "app/dialogbutton.h"
#include "app/operationrunner.h"
#include "app/renewdialog.h"
#include "app/requestdialog.h"
#include "operations/cardenrolment.h"
#include "operations/inventoryrecorder.h"
#include "operations/namedfile.h"
#include "operations/operation.h"
#include "operations/renewal.h"
#include "operations/signcommand.h"
#include "os/safesave.h"
#include "token/cardbinding.h"
#include "token/ccard.h"

namespace {

// Copies one text field of the card while holding its lock, so the result stays valid when another
// thread changes the field later. The call can wait for that lock. Padding at either end is
// trimmed.
QString cardField(CCard* card, const std::string CCard::*field)
{
    CBaseLocker guard(card->lock());
    const std::string& bytes = card->*field;
    return QString::fromLatin1(bytes.data(), int(bytes.size())).trimmed();
}

QString kindText(CCardObject::Kind kind)
{
    switch (kind) {
    case CCardObject::PrivateKey:
        return CKeysDialog::tr("Private key");
    case CCardObject::PublicKey:
        return CKeysDialog::tr("Public key");
    case CCardObject::Certificate:
        return CKeysDialog::tr("Certificate");
    default:
        return CKeysDialog::tr("Other");
    }
}

// Object, key, label, subject, valid until, id: what the user tells keys apart by first, the
// id (long and rarely read) last.
constexpr int kColumns = 6;

// A certificate's subject in its own order (the order OpenSSL prints on one line, most
// often CN first), written as RFC 4514 writes an attribute and its value.
QString subjectInOrder(const CCardObject& o)
{
    // d2i_X509 moves the pointer it is given past what it has read, so it gets this local one and
    // not the array's own.
    const unsigned char* in = reinterpret_cast<const unsigned char*>(o.der.constData());
    // Without DER, or with DER that does not parse, the subject already held in the object is
    // shown.
    X509* cert = o.der.isEmpty() ? nullptr : d2i_X509(nullptr, &in, long(o.der.size()));
    if (!cert)
        return o.subject;
    QString text = o.subject;
    if (BIO* bio = BIO_new(BIO_s_mem())) {
        // XN_FLAG_RFC2253 brings XN_FLAG_DN_REV, which prints the last attribute first; without it
        // a name encoded as CN=Ann, O=Org reads "CN=Ann,O=Org". Without ASN1_STRFLGS_ESC_MSB,
        // letters beyond ASCII stay UTF-8 bytes for fromUtf8 below and do not become escapes such
        // as \C3\BC.
        if (X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0,
                               XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
            char* data = nullptr;
            // data points into the BIO's own buffer and has no terminating zero: the length is
            // needed, and the text must be copied before BIO_free.
            const long n = BIO_get_mem_data(bio, &data);
            text = QString::fromUtf8(data, int(n));
        }
        BIO_free(bio);
    }
    X509_free(cert);
    return text;
}

}  // namespace

// Builds the widgets and leaves the table empty: nothing is read from the card until refresh, or a
// command, runs.
CKeysDialog::CKeysDialog(std::shared_ptr<CCard> card, std::string reader, Runner runner,
                         QWidget* parent)
    : QDialog(parent), mCard(std::move(card)), mReader(std::move(reader)),
      mRunner(std::move(runner)), mQueue(new CGuiThreadQueue)
{
    setObjectName(QStringLiteral("keysDialog"));
    setWindowTitle(tr("Keys and Certificates"));
    m_objects = new QTableWidget(0, kColumns, this);
    m_objects->setObjectName(QStringLiteral("m_objects"));
    m_objects->setAccessibleName(tr("Keys and certificates on the card"));
    m_objects->setHorizontalHeaderLabels(
        {tr("Object"), tr("Key"), tr("Label"), tr("Subject"), tr("Valid until"), tr("ID")});
    m_objects->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_objects->setSelectionMode(QAbstractItemView::SingleSelection);
    m_objects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_objects->horizontalHeader()->setStretchLastSection(true);
    m_objects->verticalHeader()->hide();
    // Tab leaves the table for the buttons; the arrow keys move between its rows.
    m_objects->setTabKeyNavigation(false);
    // The names given here are part of the wiring: connectSlotsByName looks for a child named
    // m_generate to connect on_m_generate_clicked, and so on. Renaming a button or its slot alone
    // leaves the button without effect.
    m_generate = dialogButton(this, tr("&Generate key pair..."), "m_generate");
    m_request = dialogButton(this, tr("Create &request..."), "m_request");
    m_import = dialogButton(this, tr("&Import certificate..."), "m_import");
    m_export = dialogButton(this, tr("E&xport certificate..."), "m_export");
    m_renew = dialogButton(this, tr("Re&new..."), "m_renew");
    m_delete = dialogButton(this, tr("&Delete"), "m_delete");
    m_close = dialogButton(this, tr("&Close"), "m_close");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_generate, m_request, m_import, m_export, m_renew, m_delete})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_objects, 1);
    layout->addLayout(buttons);
    resize(900, 360);
    // Close has no on_m_close_clicked slot, so it is connected by hand.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_objects, &QTableWidget::itemSelectionChanged, this, &CKeysDialog::updateButtons);
    // Finds children by object name, so it must come after the buttons are made.
    QMetaObject::connectSlotsByName(this);
    m_objects->setFocus();
    // With no row selected yet, this greys the four commands that need one. Generate and import
    // stay enabled, as they work on an empty card too.
    updateButtons();
}

// Defined here because the header only declares CGuiThreadQueue, and mQueue's unique_ptr needs the
// complete type to delete it.
CKeysDialog::~CKeysDialog() = default;

QString CKeysDialog::chooseFile(const char* name, const QString& caption, const QString& filter,
                                bool save)
{
    // Qt's own dialog, as for the card module: the same keys on every desktop.
    QFileDialog files(this, caption, QString(), filter);
    files.setObjectName(QLatin1String(name));
    files.setOption(QFileDialog::DontUseNativeDialog);
    if (save) {
        files.setAcceptMode(QFileDialog::AcceptSave);
        files.setFileMode(QFileDialog::AnyFile);
        // Its "replace?" would promise what is refused below.
        files.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        files.setFileMode(QFileDialog::ExistingFile);
    }
    // A cancelled dialog gives the same empty string as a refused name, and callers stop on either
    // without a further message.
    if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty())
        return QString();
    // exists() follows links, so a link whose target is gone counts as absent; isSymLink() below
    // catches that case.
    const QString path = files.selectedFiles().constFirst();
    // Refused before the card is touched, as the command line does.
    if (save && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        QMessageBox::warning(this, windowTitle(),
                             tr("%1 exists already: it is never overwritten.").arg(path));
        return QString();
    }
    return path;
}

bool CKeysDialog::writeNewFile(const QString& path, const QByteArray& data, unsigned mode)
{
    // chooseFile tested the name before the card step, which can take long; a file may have
    // appeared there since, so the write can still fail and is reported. AT_FDCWD makes a relative
    // path start from the current directory.
    const bool ok = NkFiles::writeNewFile(AT_FDCWD, QFile::encodeName(path).constData(),
                                          data.constData(), size_t(data.size()), mode);
    if (!ok)
        QMessageBox::warning(
            this, windowTitle(),
            tr("%1 cannot be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return ok;
}

bool CKeysDialog::importAnyway(const QString& expired)
{
    // Starts as false, so only a clear Yes lets the import go on.
    bool yes = false;
    // The worker waits here while the GUI thread shows the box. yes is captured by reference and
    // read straight afterwards, so this must stay a blocking call.
    mQueue->call([&] {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        tr("%1 Import it anyway?").arg(expired), QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setObjectName(QStringLiteral("importAnywayQuestion"));
        // Enter and Escape both answer No; importing an expired certificate takes a deliberate
        // choice.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        yes = box.exec() == QMessageBox::Yes;
    });
    return yes;
}

QByteArray CKeysDialog::selectedId() const
{
    const int row = m_objects->currentRow();
    // The current row can outlast the selection, hence the test of selectedItems. The range test
    // matters while fill runs: mObjects is replaced before the table has its new row count.
    if (row < 0 || row >= int(mObjects.size()) || m_objects->selectedItems().isEmpty())
        return QByteArray();
    // An object without an id gives an empty array too, so it counts as no selection.
    return mObjects[size_t(row)].id;
}

// Export and renewal go by id, not by row: with a private key of id 01 selected, both are enabled
// if a certificate of id 01 stands in another row.
void CKeysDialog::updateButtons()
{
    const int row = m_objects->currentRow();
    // A non-empty id also proves that row is a valid index, which the loop below relies on.
    const bool selected = !selectedId().isEmpty();
    bool hasCertificate = false;
    if (selected)
        for (const CCardObject& o : mObjects)
            hasCertificate = hasCertificate || (o.id == mObjects[size_t(row)].id &&
                                                o.kind == CCardObject::Certificate);
    m_request->setEnabled(selected);
    m_export->setEnabled(hasCertificate);
    m_renew->setEnabled(hasCertificate);
    m_delete->setEnabled(selected);
}

void CKeysDialog::showCard(const QString& label, const QString& serial)
{
    setWindowTitle(label.isEmpty() ? tr("Keys and Certificates: %1").arg(serial)
                                   : tr("Keys and Certificates: %1 (%2)").arg(label, serial));
}

void CKeysDialog::showObjects(const std::vector<CCardObject>& objects)
{
    // Must come before fill, which reads mObjects and takes no argument.
    mObjects = objects;
    fill();
}

void CKeysDialog::fill()
{
    // Shrinking drops the surplus rows; those that stay are overwritten cell by cell below.
    m_objects->setRowCount(int(mObjects.size()));
    int row = 0;
    for (const CCardObject& o : mObjects) {
        const QString id = QString::fromLatin1(o.id.toHex());
        QStringList cells;
        // The order must match the header labels set in the constructor, and the number of cells
        // must equal kColumns. The date is given in UTC, and left blank for an object that has
        // none.
        cells << kindText(o.kind) << o.keyType << o.label << subjectInOrder(o)
              << (o.notAfter.isValid() ? o.notAfter.toUTC().toString(Qt::ISODate) : QString())
              << id;
        for (int c = 0; c < cells.size(); ++c) {
            // The table takes ownership in setItem and deletes the item that was in the cell
            // before.
            auto* item = new QTableWidgetItem(cells[c]);
            // The id, which the last column may show only in part, on every cell of its row.
            item->setToolTip(tr("ID %1").arg(id));
            m_objects->setItem(row, c, item);
        }
        ++row;
    }
    // Each column as wide as its widest entry; the id, last, takes what is left.
    m_objects->resizeColumnsToContents();
    // Before the dialog is shown its viewport has no final width; showEvent makes the adjustment
    // then.
    if (isVisible())
        keepColumnsInSight();
    // Each new listing puts the selection back on the first row, since old row numbers mean
    // nothing in the new list.
    if (!mObjects.empty())
        m_objects->selectRow(0);
    // Called outright because the selection signal may not come: row 0 may have been selected
    // already, now with another object in it, or the table may be empty.
    updateButtons();
}

void CKeysDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Laid out by now: the table's width is known.
    keepColumnsInSight();
}

void CKeysDialog::keepColumnsInSight()
{
    int needed = 0;
    // Stops one short of kColumns to leave out the id, which stretches to fill what remains.
    for (int c = 0; c + 1 < kColumns; ++c)
        needed += m_objects->columnWidth(c);
    // Worked example: columns of 1000 in a viewport of 700 miss 300, so a dialog 900 wide wants
    // 1200. A screen with 1100 available limits that to 1100; one with 800 leaves it at 900, as
    // the inner max keeps the dialog from shrinking.
    const int missing = needed - m_objects->viewport()->width();
    if (missing <= 0)
        return;
    int wanted = width() + missing;
    if (QScreen* shown = screen())
        wanted = std::min(wanted, std::max(width(), shown->availableGeometry().width()));
    resize(wanted, height());
}

// Reads without a log-in, so no PIN is asked for. If the runner could not run the work, title and
// table stay as they were.
void CKeysDialog::refresh()
{
    std::vector<CCardObject> found;
    CK_RV rv = CKR_OK;
    const CK_SLOT_ID slot = mCard->mSlotId;
    CCard* card = mCard.get();
    QString label, serial;
    if (!mRunner(this, [&] {
            // Off the GUI thread: the card's lock may be held by its information thread.
            label = cardField(card, &CCard::mLabel);
            serial = cardField(card, &CCard::mSerialNumber);
            // Binding and scope come before the session is opened and last until the listing is
            // done.
            CCardBinding binding(*mCard, mReader);
            CCardBinding::CScope bound(binding);
            CCardObjects objects(slot);
            objects.bindTo(mCard.get());
            rv = objects.open(false);
            if (rv == CKR_OK)
                rv = objects.list(found);
        }))
        return;
    // Label and serial were read before the session was opened, so the title is right even when
    // the listing fails.
    showCard(label, serial);
    if (rv != CKR_OK)
        QMessageBox::warning(
            this, windowTitle(),
            tr("The card's objects cannot be read (0x%1).").arg(qulonglong(rv), 0, 16));
    // Done after a failure too: if the session did not open, found is empty and the table is
    // cleared, so it does not go on showing objects that could not be confirmed.
    mObjects = found;
    fill();
}

// Three outcomes leave the worker apart from each other: ok is the step's own result, listed says
// whether found can replace the table, and error is what to tell the user. False with an empty
// error means that the user cancelled, and no error box is shown.
bool CKeysDialog::onCard(const QString& operation, bool login,
                         const std::function<bool(CCardObjects&, QString*)>& step)
{
    std::vector<CCardObject> found;
    QString error, auditWarning;
    bool ok = false, listed = false;
    CCard* card = mCard.get();
    const QString reader = QString::fromStdString(mReader);
    if (!mRunner(this, [&] {
            // The step works on the card the dialog shows, and no other put in meanwhile.
            CCardBinding binding(*card, mReader);
            CCardBinding::CScope bound(binding);
            const QString serial = cardField(card, &CCard::mSerialNumber);
            // A step the inventory records needs its store; an export does not.
            if (mInventory && !operation.isEmpty() && !mInventory->ready(serial, nullptr, &error))
                return;
            CCardObjects objects(card->mSlotId);
            objects.bindTo(card);
            objects.setAudit(reader, serial, cardField(card, &CCard::mName));
            objects.setInventory(mInventory);
            // Prepared ahead, because both the opening and the log-in below may find that the card
            // has gone.
            const QString lost = COperation::replacedText(binding.serial(), false, QString());
            if (objects.open(true) != CKR_OK) {
                error =
                    objects.cardLost() ? lost : tr("Error occurred while connecting to the card");
                return;
            }
            // The module asks for the user PIN itself, as for Change Label.
            if (login) {
                const CK_RV rv = objects.login(nullptr);
                // A cancelled PIN prompt leaves error empty, so it is not reported as a failure; a
                // named operation still gets its audit line.
                if (rv == CKR_FUNCTION_CANCELED) {
                    if (!operation.isEmpty())
                        objects.auditCancelled(operation, QString());
                    // objects ends with this block, so its warning is copied out before each
                    // return that may have one.
                    auditWarning = objects.auditWarning();
                    return;
                }
                // Tested before the general refusal, so that a card pulled out during the prompt
                // is reported as such and not as a failed log-in.
                if (rv != CKR_OK && objects.cardLost()) {
                    error = lost;
                    return;
                }
                if (rv != CKR_OK) {
                    error = CCardObjects::loginRefusal(rv);
                    return;
                }
            }
            ok = step(objects, &error);
            // Listed whether or not the step succeeded, as a step that failed halfway may have
            // changed the card already.
            listed = objects.list(found) == CKR_OK;
            auditWarning = objects.auditWarning();
        }))
        return false;
    // A return before the step leaves listed false, and the table keeps its last contents.
    if (listed) {
        mObjects = found;
        fill();
    }
    // Shown after a successful step as well: the work may be done while its audit line has a
    // problem.
    if (!auditWarning.isEmpty())
        QMessageBox::warning(this, windowTitle(), auditWarning);
    if (!ok && !error.isEmpty())
        QMessageBox::warning(this, windowTitle(), error);
    return ok;
}

QString CKeysDialog::keyTypeText(ECardKeyType type)
{
    switch (type) {
    case ECardKeyType::Rsa2048:
        return QStringLiteral("RSA 2048");
    case ECardKeyType::Rsa3072:
        return QStringLiteral("RSA 3072");
    case ECardKeyType::Rsa4096:
        return QStringLiteral("RSA 4096");
    case ECardKeyType::EcP256:
        return QStringLiteral("EC P-256");
    case ECardKeyType::EcP384:
        return QStringLiteral("EC P-384");
    }
    // Reached by a value without a case above. The switch has no default, so compilers that check
    // enum switches can point out a new key type.
    return cardKeyTypeName(type);
}

std::unique_ptr<QInputDialog> CKeysDialog::keyTypeDialog(QWidget* parent,
                                                         const std::vector<ECardKeyType>& types)
{
    QStringList offered;
    for (ECardKeyType t : types)
        offered << keyTypeText(t);
    // The dialog has a parent and an owner. Deleting it through the unique_ptr also takes it off
    // the parent's list of children, so it is not deleted twice.
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setObjectName(QStringLiteral("keyTypeDialog"));
    dialog->setWindowTitle(tr("Generate key pair"));
    dialog->setLabelText(tr("Key type:"));
    dialog->setComboBoxItems(offered);
    // Keeps the answer to one of the offered texts, which on_m_generate_clicked turns back into a
    // type.
    dialog->setComboBoxEditable(false);
    return dialog;
}

std::unique_ptr<CRequestDialog> CKeysDialog::subjectDialog(QWidget* parent)
{
    return std::make_unique<CRequestDialog>(parent);
}

// Goes to the card twice: first to learn which key types it offers, without a log-in, then through
// onCard to make the key once type and label are known. Cancelling either dialog ends the command
// before the PIN is asked for.
void CKeysDialog::on_m_generate_clicked()
{
    std::vector<ECardKeyType> types;
    const CK_SLOT_ID slot = mCard->mSlotId;
    if (!mRunner(this, [&] {
            CCardObjects objects(slot);
            for (ECardKeyType t : allCardKeyTypes())
                if (objects.offers(t, nullptr))
                    types.push_back(t);
        }))
        return;
    // Also guarantees the lookup below at least one element.
    if (types.empty()) {
        QMessageBox::warning(this, windowTitle(),
                             tr("The card offers no key type this tool makes."));
        return;
    }
    const std::unique_ptr<QInputDialog> typeDialog = keyTypeDialog(this, types);
    const QStringList offered = typeDialog->comboBoxItems();
    if (typeDialog->exec() != QDialog::Accepted)
        return;
    // offered and types run in the same order, so the text's position selects the type: with "RSA
    // 2048" and "EC P-256" offered, the second gives index 1, EcP256. A text not found gives -1,
    // which max turns into 0.
    const ECardKeyType type =
        types[size_t(std::max<qsizetype>(0, offered.indexOf(typeDialog->textValue())))];
    QInputDialog labelDialog(this);
    labelDialog.setObjectName(QStringLiteral("keyLabelDialog"));
    labelDialog.setWindowTitle(tr("Generate key pair"));
    labelDialog.setLabelText(tr("Label:"));
    if (labelDialog.exec() != QDialog::Accepted)
        return;
    const QString label = labelDialog.textValue();
    onCard(QStringLiteral("keygen"), true, [&](CCardObjects& objects, QString* error) {
        // Only needed by the call; the new key reaches the table through the listing onCard makes
        // afterwards.
        CCardKeyPair pair;
        return objects.generate(type, label, pair, error);
    });
}

void CKeysDialog::on_m_request_clicked()
{
    // Taken once at the start, so the dialogs and the step all work with the same key.
    const QByteArray id = selectedId();
    if (id.isEmpty())
        return;
    // The subject, names, usages and challenge are checked in the dialog itself.
    const std::unique_ptr<CRequestDialog> dialog = subjectDialog(this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QString templ = dialog->subjectTemplate();
    const CRequestExtensions ext = dialog->extensions();
    CSecretBytes challenge;
    dialog->takeChallenge(challenge);
    // The file is chosen before the PIN is asked for, so that giving up here leaves the card
    // alone.
    const QString path = chooseFile("requestFile", tr("Save request"),
                                    tr("Certificate requests (*.csr *.pem)"), true);
    if (path.isEmpty())
        return;
    // Filled by the step on the worker and written only after onCard has returned true, so a
    // failed request leaves no file behind.
    QByteArray pem;
    CCard* card = mCard.get();
    const QString reader = QString::fromStdString(mReader);
    if (!onCard(QStringLiteral("csr"), true, [&](CCardObjects& objects, QString* why) {
            // Read inside the step, where the card is bound and waiting for its lock does not hold
            // up the window.
            CCardObjects::CSubjectValues values;
            values.serial = cardField(card, &CCard::mSerialNumber);
            values.label = cardField(card, &CCard::mLabel);
            values.reader = reader;
            // The card's holder, as the inventory has it.
            if (CCardObjects::subjectNamesHolder(templ) && mInventory &&
                !mInventory->holderOf(values.serial, &values.holder, &values.hasHolder, why))
                return false;
            QString expanded;
            // The order matters: expandSubject fills expanded, which makeRequest then uses, and a
            // failed expansion stops before the card signs anything. A challenge left empty is
            // passed as null, not as an empty value.
            return CCardObjects::expandSubject(templ, values, expanded, why) &&
                   objects.makeRequest(id, expanded, pem, why, &ext,
                                       challenge.empty() ? nullptr : &challenge);
        }))
        return;
    // Readable by its owner only, as the command line and the station write requests.
    writeNewFile(path, pem, 0600);
}

void CKeysDialog::on_m_import_clicked()
{
    const QString path = chooseFile("importFile", tr("Import certificate"),
                                    tr("Certificates (*.pem *.crt *.cer *.der)"), false);
    if (path.isEmpty())
        return;
    // One byte over the limit, so that a larger file is refused as such. The file is
    // checked before the user's PIN is asked for.
    QByteArray data;
    QString why;
    if (!readNamedFile(path, CCardObjects::kCertificateFileLimit + 1, data, &why)) {
        QMessageBox::warning(this, windowTitle(), tr("%1 cannot be read: %2").arg(path, why));
        return;
    }
    // Parsed only to refuse an unusable file early; the step below is given the raw data.
    std::vector<CCardObject> certificates;
    QString refused;
    if (!CCardObjects::readCertificates(data, certificates, &refused)) {
        QMessageBox::warning(this, windowTitle(), refused);
        return;
    }
    onCard(QStringLiteral("import-cert"), true, [&](CCardObjects& objects, QString* error) {
        CCardObject written;
        // Tells an expired certificate from the other refusals, which error gives only as text.
        auto refusal = CCardObjects::ImportRefusal::None;
        if (objects.importCertificate(data, false, written, error, &refusal))
            return true;
        // Only expiry has a way on (the command line's --force); in the same session, so
        // the PIN is not asked again.
        if (refusal != CCardObjects::ImportRefusal::Expired)
            return false;
        // error holds the expiry message, which becomes the question's text. After a No it must be
        // cleared, or onCard would show the user a failure they have just decided on.
        if (!importAnyway(*error)) {
            error->clear();
            return false;
        }
        // The message may still stand in error here; that is harmless on success, as onCard shows
        // it only when the step fails.
        return objects.importCertificate(data, true, written, error);
    });
}

void CKeysDialog::on_m_export_clicked()
{
    const QByteArray id = selectedId();
    if (id.isEmpty())
        return;
    const QString path =
        chooseFile("exportFile", tr("Export certificate"), tr("Certificates (*.pem *.crt)"), true);
    if (path.isEmpty())
        return;
    QByteArray pem;
    // The empty operation name skips the inventory check and false skips the log-in, so an export
    // never asks for the PIN.
    if (!onCard(QString(), false, [&](CCardObjects& objects, QString* error) {
            return objects.exportCertificate(id, pem, error);
        }))
        return;
    // A certificate is public, so others may read the file, unlike a request's.
    writeNewFile(path, pem, 0644);
}

void CKeysDialog::on_m_delete_clicked()
{
    const QByteArray id = selectedId();
    if (id.isEmpty())
        return;
    // The last argument makes No the default, so pressing Enter does not delete the key.
    if (QMessageBox::question(this, windowTitle(),
                              tr("Delete the key pair %1 and its certificates from the card? "
                                 "They cannot be brought back.")
                                  .arg(QString::fromLatin1(id.toHex())),
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        // Nothing on the card is touched: the line is written here.
        CCardObjects objects(mCard->mSlotId);
        // onCard is not entered on this path, so the reader, serial and name it would set for the
        // audit line are set here first. No session is opened.
        objects.setAudit(QString::fromStdString(mReader),
                         cardField(mCard.get(), &CCard::mSerialNumber),
                         cardField(mCard.get(), &CCard::mName));
        // The id is written in hex as the table shows it, so that the line can be matched to a
        // row.
        QJsonObject fields;
        fields.insert("keyId", QString::fromLatin1(id.toHex()));
        objects.auditCancelled(QStringLiteral("delete-key"), QString(), fields);
        if (!objects.auditWarning().isEmpty())
            QMessageBox::warning(this, windowTitle(), objects.auditWarning());
        return;
    }
    // The listing in onCard takes the deleted rows away; the count in removed is not shown.
    onCard(QStringLiteral("delete-key"), true, [&](CCardObjects& objects, QString* error) {
        int removed = 0;
        return objects.deleteKey(id, &removed, error);
    });
}

void CKeysDialog::on_m_renew_clicked()
{
    const QByteArray id = selectedId();
    if (id.isEmpty())
        return;
    CRenewDialog ask(this);
    if (ask.exec() != QDialog::Accepted)
        return;
    // Chooses the way to a certificate: empty means enrolment over SCEP through ca, anything else
    // is the command that signs the request.
    const QString command = ask.signCommand();
    CCardEnrolment ca;
    ca.url = ask.ca();
    ca.caFingerprint = ask.caFingerprint();
    QByteArray issuing;
    CSecretBytes challenge;
    ask.takeChallenge(challenge);
    CCard* card = mCard.get();
    const QString reader = QString::fromStdString(mReader);
    QString renewed;
    if (!onCard(QStringLiteral("renew"), true, [&](CCardObjects& objects, QString* why) {
            // Listed afresh in the logged-in session; mObjects may be older and may lack the
            // private keys.
            std::vector<CCardObject> all;
            const CK_RV rv = objects.list(all);
            if (rv != CKR_OK) {
                *why = tr("The card's objects cannot be read (0x%1).").arg(qulonglong(rv), 0, 16);
                return false;
            }
            CRenewal::CPlan plan;
            // choose comes first, as the later tests read the plan it fills. The two SCEP tests
            // are skipped when a command signs, and namesOf fills in the subject and extensions. A
            // refusal by any of them ends the step before CRenewal::renew is called.
            if (!CRenewal::choose(all, id, plan, why) ||
                (command.isEmpty() && (!CRenewal::overScep(plan, why) || !objects.decrypts(why))) ||
                !objects.offers(plan.keyType, why) ||
                !CRenewal::namesOf(plan.old, plan.subject, plan.extensions, nullptr, why))
                return false;
            // The plan keeps only a pointer; challenge belongs to the enclosing method and
            // outlives the step.
            plan.challenge = challenge.empty() ? nullptr : &challenge;
            const std::vector<std::string> environment = {
                "NK_SERIAL=" + cardField(card, &CCard::mSerialNumber).toStdString(),
                "NK_READER=" + reader.toStdString(),
            };
            // Handed to renew, which gets the new certificate through it without knowing which way
            // was chosen. It captures locals by reference, so it must not be kept beyond this
            // step. issuing is passed on the SCEP path alone.
            const CRenewal::Certify certify = [&](CCardObjects& on, const QByteArray& newId,
                                                  const QByteArray& pem, CCardObject& written,
                                                  QString* error) {
                return command.isEmpty() ? ca.enrol(on, newId, pem, written, error, &issuing)
                                         : CSignCommand::certify(on, command, environment, 60000,
                                                                 pem, written, error);
            };
            CRenewal::CResult result;
            if (!CRenewal::renew(objects, plan, certify, result, why))
                return false;
            // The text is put together on the worker, but shown only after onCard has returned
            // true.
            renewed = CRenewal::renewedText(plan.old, result);
            if (!result.note.isEmpty())
                renewed += QLatin1Char(' ') + result.note;
            // A CA not pinned is named, so that it can be checked and pinned next time.
            CCardObject trusted;
            // The fingerprint is written in upper case with colons: bytes ab 01 become "AB:01".
            if (ca.caFingerprint.isEmpty() && CCardObjects::parseCertificate(issuing, trusted))
                renewed += QLatin1Char(' ') +
                           tr("Trusted the CA \"%1\" as the SCEP server at %2 presented it "
                              "(SHA-256 %3).")
                               .arg(trusted.subject, ca.url.text(),
                                    QString::fromLatin1(QCryptographicHash::hash(
                                                            issuing, QCryptographicHash::Sha256)
                                                            .toHex(':')
                                                            .toUpper()));
            return true;
        }))
        return;
    // Reached only after success; refusals have been shown by onCard.
    QMessageBox done(QMessageBox::Information, windowTitle(), renewed, QMessageBox::Ok, this);
    done.setObjectName(QStringLiteral("renewedMessage"));
    done.exec();
}
