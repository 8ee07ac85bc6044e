/*
 * Asks where a renewed certificate is to come from and keeps the answer for the caller. accept()
 * checks the fields in turn, and the first one that fails goes to refuse(), which leaves the
 * dialog open. Results are stored only after the last check, so a refused OK changes none of them.
 * The caller reads them after acceptance and fetches the challenge password with takeChallenge(),
 * which gives up the dialog's copy.
 */
#include "app/renewdialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cstring>

#include "app/labelledfield.h"
#include "app/secretedit.h"

CRenewDialog::CRenewDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("renewDialog"));
    setWindowTitle(tr("Renew certificate"));
    auto* form = new QVBoxLayout;
    // What Renew does, for a screen reader; the fields say the rest.
    setAccessibleDescription(tr("A new key pair is made on the card with a request carrying the "
                                "old certificate's names; once its certificate is on the card, "
                                "the old key pair and certificate are deleted."));
    m_signCommand =
        addLabelledField(this, form,
                         tr("&Sign command (the request on its input, the certificate on its "
                            "output):"),
                         "m_signCommand", QStringLiteral("ca-sign --profile smartcard"));
    m_enrollUrl = addLabelledField(this, form, tr("or the SCEP &CA:"), "m_enrollUrl",
                                   QStringLiteral("scep://ca.example:8080/scep"));
    m_challenge = addLabelledField(
        this, form, tr("C&hallenge password (for a CA that asks for one):"), "m_challenge");
    m_challenge->setEchoMode(QLineEdit::Password);
    m_caFingerprint = addLabelledField(
        this, form, tr("The SCEP CA's SHA-256 &fingerprint (pins it; else it is named after):"),
        "m_caFingerprint", QStringLiteral("E4:69:0B:FA:..."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("m_buttons"));
    // OK goes to the override, not straight to QDialog, so the dialog closes only when the checks
    // pass.
    connect(buttons, &QDialogButtonBox::accepted, this, &CRenewDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRenewDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(480);
    m_signCommand->setFocus();
}

// Cancel leaves the typed password in its edit, so it is wiped here too; the child widgets still
// exist while this body runs.
CRenewDialog::~CRenewDialog() { wipeLineEdit(m_challenge); }

void CRenewDialog::refuse(QLineEdit* edit, const QString& why)
{
    QMessageBox::warning(this, windowTitle(), why);
    edit->setFocus();
    edit->selectAll();
}

void CRenewDialog::accept()
{
    const QString command = m_signCommand->text().trimmed();
    const QString url = m_enrollUrl->text().trimmed();
    // Equal emptiness means both or neither were given. With neither, the focus goes to the sign
    // command; with both, to the CA.
    if (command.isEmpty() == url.isEmpty())
        return refuse(command.isEmpty() ? m_signCommand : m_enrollUrl,
                      tr("Give a sign command or a SCEP CA, one of them."));
    // With a sign command, ca keeps its default value and is stored that way.
    CEnrollUrl ca;
    QString why;
    if (!url.isEmpty() && !CEnrollUrl::parse(url, ca, &why))
        return refuse(m_enrollUrl, why);
    // CMP needs its MAC secret or client key from files of the user's: the command line's
    // renew takes them.
    if (!url.isEmpty() && ca.protocol != CEnrollUrl::Scep)
        return refuse(m_enrollUrl, tr("Only a SCEP CA is reached from here; renew over CMP "
                                      "with the command line's renew --enroll."));
    QString fingerprint = m_caFingerprint->text().trimmed();
    fingerprint.remove(QLatin1Char(':'));
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // This check has to come before fromHex(), which skips characters that are not hexadecimal
    // instead of failing. A fingerprint beside a sign command is refused as well.
    if (!fingerprint.isEmpty() && (url.isEmpty() || !sha256.match(fingerprint).hasMatch()))
        return refuse(m_caFingerprint,
                      url.isEmpty() ? tr("The fingerprint pins a SCEP CA: give the CA too.")
                                    : tr("The fingerprint is the CA certificate's SHA-256: 64 "
                                         "hexadecimal digits, colons allowed."));
    // 64 digits become 32 bytes, and an empty field becomes an empty array, meaning no pin.
    mCaFingerprint = QByteArray::fromHex(fingerprint.toLatin1());
    mSignCommand = command;
    mCa = ca;
    // The password is read only now, after all checks, so a refusal elsewhere does not make the
    // user type it again. The UTF-8 copy is overwritten before it is freed, then the edit is
    // wiped.
    QByteArray utf8 = m_challenge->text().toUtf8();
    mChallenge.assign(utf8.constData(), size_t(utf8.size()));
    explicit_bzero(utf8.data(), size_t(utf8.size()));
    wipeLineEdit(m_challenge);
    QDialog::accept();
}

void CRenewDialog::takeChallenge(CSecretBytes& out)
{
    // The copy must be made before the clear; call this once, after acceptance.
    out.assign(mChallenge.text().data(), mChallenge.text().size());
    mChallenge.clear();
}
