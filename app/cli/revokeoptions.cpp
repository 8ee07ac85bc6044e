/*
 * Decides how certificates are to be revoked and builds the CRevoker for it: a shell command from
 * the options, a CMP request to a CA, or else the configured command. The caller's cmp flag says
 * whether the subcommand offers the CMP way, and it must be the same for options and read. For CMP
 * the protection options of enrolment are reused, and their secrets are loaded into members that
 * the CMP settings point to.
 */
#include "app/cli/revokeoptions.h"

#include <QCommandLineParser>
#include <QFile>

#include "app/cli/clitext.h"
#include "app/cli/requestoptions.h"
#include "app/cli/terminal.h"
#include "operations/revocation.h"
#include "operations/secretfile.h"

namespace {

// A certificate file's most.
constexpr qint64 kPublicFileLimit = 1024 * 1024;

QCommandLineOption commandOption()
{
    return QCommandLineOption(
        "revoke-command",
        CCliText::tr("Revoke certificates through CMD, run by /bin/sh with the certificate (PEM) "
                     "on its input and NK_CERT_SERIAL, NK_SERIAL and NK_REVOKE_REASON in its "
                     "environment (default: the revoke-command key of nordkey-format.ini)."),
        "CMD");
}

QCommandLineOption cmpOption()
{
    return QCommandLineOption(
        "revoke-cmp",
        CCliText::tr("Revoke certificates with a CMP revocation request to the CA at "
                     "cmp://HOST:PORT/PATH, protected with --cmp-secret-file or --cmp-cert and "
                     "--cmp-key."),
        "URL");
}

// Enrolment's CMP protection options, the same for a revocation.
QList<QCommandLineOption> protectionOptions()
{
    // Picks by the prefix "cmp-", which leaves out --enroll and --enroll-ca-fingerprint. A new
    // enrolment option with that prefix would be offered here too, but read has to be taught to
    // use it.
    QList<QCommandLineOption> found;
    for (const QCommandLineOption& o : CRequestOptions::enrolOptions())
        if (o.names().constFirst().startsWith(QLatin1String("cmp-")))
            found << o;
    return found;
}

QString value(const QCommandLineParser& parser, const char* name)
{
    return parser.value(QString::fromLatin1(name));
}

// Always false, so that a check can print its message and leave in one return statement.
bool refuse(const QString& why)
{
    CTerminal::error(why);
    return false;
}

bool readPublic(const QString& path, QByteArray& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(CCliText::tr("%1 cannot be read: %2").arg(path, file.errorString()));
    out = file.read(kPublicFileLimit);
    return true;
}

bool readSecret(const QString& path, CSecretBytes& out)
{
    QString why;
    // refuse runs only if the reading failed, and its false then becomes the result.
    return CSecretFile::read(path, out, &why) || refuse(why);
}

}  // namespace

QList<QCommandLineOption> CRevokeOptions::options(bool cmp)
{
    // One option without cmp, seven with it: the command, the CMP address and five for protection.
    QList<QCommandLineOption> all{commandOption()};
    if (cmp)
        all << cmpOption() << protectionOptions();
    return all;
}

bool CRevokeOptions::read(const QCommandLineParser& parser, bool cmp)
{
    const bool command = parser.isSet(QStringLiteral("revoke-command"));
    // The flag is tested first because a parser that was not given --revoke-cmp would make Qt warn
    // when asked for it.
    const bool overCmp = cmp && parser.isSet(QStringLiteral("revoke-cmp"));
    // Tells whether the command line chose a way; a command taken from the configuration does not
    // count.
    mGiven = command || overCmp;
    if (command && overCmp)
        return refuse(CCliText::tr("--revoke-command and --revoke-cmp are two ways to revoke: "
                                   "give one."));
    if (cmp && !overCmp)
        for (const QCommandLineOption& o : protectionOptions())
            if (parser.isSet(o))
                return refuse(
                    CCliText::tr("--%1 goes with --revoke-cmp.").arg(o.names().constFirst()));
    if (command) {
        const QString text = value(parser, "revoke-command");
        if (text.trimmed().isEmpty())
            return refuse(CCliText::tr("--revoke-command needs a command."));
        mRevoker = CRevoker::command(text);
        return true;
    }
    // With neither option the configured command is used. If there is none either, mRevoker stays
    // as it was and the result is still true, so having no way to revoke is not a usage error.
    if (!overCmp) {
        const QString configured = CRevoker::configuredCommand();
        if (!configured.isEmpty())
            mRevoker = CRevoker::command(configured);
        return true;
    }
    QString why;
    if (!CEnrollUrl::parse(value(parser, "revoke-cmp"), mCmp.url, &why))
        return refuse(why);
    // The parser of addresses is shared with enrolment and knows SCEP as well, so a valid address
    // may still be of the wrong kind.
    if (mCmp.url.protocol != CEnrollUrl::Cmp)
        return refuse(CCliText::tr("--revoke-cmp takes a cmp://HOST:PORT/PATH address."));
    const bool mac = parser.isSet(QStringLiteral("cmp-secret-file"));
    const bool signature =
        parser.isSet(QStringLiteral("cmp-cert")) || parser.isSet(QStringLiteral("cmp-key"));
    // Both kinds of protection or neither is refused. A lone --cmp-cert or --cmp-key gets past
    // this test and is caught in the branch for signatures.
    if (mac == signature)
        return refuse(CCliText::tr("A revocation over CMP needs --cmp-secret-file FILE or "
                                   "--cmp-cert FILE --cmp-key FILE."));
    if (mac) {
        if (!readSecret(value(parser, "cmp-secret-file"), mSecret))
            return false;
        // A pointer into mSecret, which must stay unchanged as long as mCmp is used; the same
        // holds for mKey below.
        mCmp.secret = &mSecret.text();
        mCmp.reference = value(parser, "cmp-reference").toUtf8();
    } else {
        if (!parser.isSet(QStringLiteral("cmp-cert")) || !parser.isSet(QStringLiteral("cmp-key")))
            return refuse(CCliText::tr("--cmp-cert and --cmp-key go together."));
        if (parser.isSet(QStringLiteral("cmp-reference")))
            return refuse(CCliText::tr("--cmp-reference goes with --cmp-secret-file."));
        if (!readPublic(value(parser, "cmp-cert"), mCmp.clientCertificate) ||
            !readSecret(value(parser, "cmp-key"), mKey))
            return false;
        mCmp.clientKey = &mKey.text();
    }
    if (parser.isSet(QStringLiteral("cmp-trusted")) &&
        !readPublic(value(parser, "cmp-trusted"), mCmp.trustedCertificates))
        return false;
    // Asked once all settings are in place, since the address, the protection and the trusted
    // certificates are all part of mCmp.
    if (!CCmpClient(mCmp).ready(&why))
        return refuse(why);
    mRevoker = CRevoker::cmp(mCmp);
    return true;
}
