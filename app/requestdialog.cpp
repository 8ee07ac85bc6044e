/*
 * Collects a certificate request's subject, extensions and challenge password, and tries each
 * value out before the dialog may close. accept() parses into local variables and copies them to
 * the members only when all have passed, so a refused OK leaves earlier results alone. The subject
 * is kept as a template for the caller to expand, while the extensions are kept parsed.
 * takeChallenge() hands the password over and clears the dialog's copy.
 */
#include "app/requestdialog.h"

#include <openssl/x509.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>
#include <memory>

#include "app/labelledfield.h"
#include "app/secretedit.h"
#include "operations/cardobjects.h"

CRequestDialog::CRequestDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("subjectDialog"));
    setWindowTitle(tr("Create request"));
    auto* form = new QVBoxLayout;
    m_subject = addLabelledField(
        this, form, tr("&Subject ({serial}, {label} and {reader} stand for the card's):"),
        "m_subject");
    m_subject->setText(QStringLiteral("/CN={serial}"));
    m_san = addLabelledField(this, form, tr("Alternative &names (email:, upn:, dns:, uri:):"),
                             "m_san", QStringLiteral("email:ann@example.org,upn:ann@corp.example"));
    m_eku = addLabelledField(
        this, form, tr("&Extended key usage:"), "m_eku",
        QStringLiteral("clientAuth,smartcardLogon,emailProtection,codeSigning,1.2.3.4"));
    m_keyUsage = addLabelledField(
        this, form, tr("&Key usage:"), "m_keyUsage",
        QStringLiteral("digitalSignature,keyEncipherment,keyAgreement,nonRepudiation"));
    m_challenge = addLabelledField(
        this, form, tr("C&hallenge password (for a CA that asks for one):"), "m_challenge");
    m_challenge->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("m_buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CRequestDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRequestDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Room for a few names in the fields, however short the labels are in a language.
    setMinimumWidth(480);
    m_subject->setFocus();
    // The preset subject is selected, so typing replaces it.
    m_subject->selectAll();
}

// Covers Cancel, where accept() has not wiped the password.
CRequestDialog::~CRequestDialog() { wipeLineEdit(m_challenge); }

void CRequestDialog::refuse(QLineEdit* edit, const QString& why)
{
    QMessageBox::warning(this, windowTitle(), why);
    edit->setFocus();
    edit->selectAll();
}

void CRequestDialog::accept()
{
    QString subject, why;
    // A trial run: "x" takes the place of each card value, since only the template's validity
    // matters here. The expanded subject, "/CN=x" for the preset, is dropped, and "/CN={serial}"
    // is what gets stored.
    if (!CCardObjects::expandSubject(m_subject->text(), QStringLiteral("x"), QStringLiteral("x"),
                                     QStringLiteral("x"), subject, &why))
        return refuse(m_subject, why);
    CRequestExtensions ext;
    // The card's holder comes in here once the inventory names it.
    if (!ext.setAltNames(m_san->text(), &why, holderPlaceholders(nullptr)))
        return refuse(m_san, why);
    if (!ext.setExtendedKeyUsages(m_eku->text(), &why))
        return refuse(m_eku, why);
    if (!ext.setKeyUsages(m_keyUsage->text(), &why))
        return refuse(m_keyUsage, why);
    CSecretBytes challenge;
    // An empty field skips the trial and leaves challenge empty, which stands for no password.
    if (!m_challenge->text().isEmpty()) {
        QByteArray utf8 = m_challenge->text().toUtf8();
        challenge.assign(utf8.constData(), size_t(utf8.size()));
        // Overwritten before the trial below, because a refusal returns early and would otherwise
        // leave this copy in freed memory.
        explicit_bzero(utf8.data(), size_t(utf8.size()));
        // The password's checks of the request itself, on a request of no use.
        std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> probe(X509_REQ_new(), X509_REQ_free);
        // A fresh CRequestExtensions is used instead of ext, so that only the password is on trial
        // and a failure belongs to its field.
        if (!probe || !CRequestExtensions().addTo(probe.get(), &challenge, &why))
            return refuse(m_challenge, why);
    }
    // Wiped only once nothing can be refused any more; until then the user may still need to
    // correct the text.
    wipeLineEdit(m_challenge);
    mSubject = m_subject->text();
    mExtensions = ext;
    mChallenge.assign(challenge.text().data(), challenge.text().size());
    QDialog::accept();
}

void CRequestDialog::takeChallenge(CSecretBytes& out)
{
    // Copied out first, then cleared, so the password can be fetched only once.
    out.assign(mChallenge.text().data(), mChallenge.text().size());
    mChallenge.clear();
}
