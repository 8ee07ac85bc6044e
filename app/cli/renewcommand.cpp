/*
 * Turns the options of the renew subcommand into checked settings and then carries the renewal out
 * on an open card. read works on the parser alone and has to succeed before run, which relies on
 * the members it filled. run lists the card's objects, lets CRenewal choose the old pair, stops
 * early when the certificate is not due, and builds a plan from the old certificate's names with
 * the given options laid over them. CRenewal::renew then does the work and calls back into run for
 * the certificate, which comes from a CA or from the sign command.
 */
#include "app/cli/renewcommand.h"

#include <QCommandLineParser>

#include "app/cli/cliresult.h"
#include "app/cli/clitext.h"
#include "app/cli/terminal.h"
#include "operations/renewal.h"
#include "operations/signcommand.h"

namespace {

// Each value is an index into the list of ownOptions, so the two must keep the same order. A new
// option goes at the same place in both.
enum EOption { Key, Subject, Sign, SignTimeout, DaysBefore };

const QList<QCommandLineOption>& ownOptions()
{
    static const QList<QCommandLineOption> all = {
        QCommandLineOption("key",
                           CCliText::tr("The new key pair's type: rsa2048, rsa3072, rsa4096, "
                                        "ec-p256 or ec-p384 (else the old one's)."),
                           "TYPE"),
        QCommandLineOption(
            "subject",
            CCliText::tr("The new request's subject, /CN=.../O=... or CN=...,O=... (else the "
                         "old certificate's); {serial}, {label} and {reader} stand for the "
                         "card's, {holder.id}, {holder.name}, {holder.email} and {holder.upn} "
                         "for its holder's in the inventory."),
            "DN"),
        QCommandLineOption("sign-command",
                           CCliText::tr("Run CMD through /bin/sh with the request (PEM) on its "
                                        "input and NK_SERIAL, NK_READER set; the certificate it "
                                        "prints goes onto the card."),
                           "CMD"),
        QCommandLineOption("sign-timeout",
                           CCliText::tr("Seconds the sign command may take (default 60)."), "S"),
        QCommandLineOption("days-before",
                           CCliText::tr("Renew only a certificate that expires within N days "
                                        "(else say \"not due\" and leave the card as it is)."),
                           "N"),
    };
    return all;
}

// Two lower-case hexadecimal digits for each byte: the bytes 0x01 0xAB give "01ab".
QString idText(const QByteArray& id) { return QString::fromLatin1(id.toHex()); }

}  // namespace

QList<QCommandLineOption> CRenewCommand::options()
{
    return ownOptions() + CRequestOptions::requestOptions() + CRequestOptions::enrolOptions();
}

// Members are set while the checks go on, so after false some are already changed and the object
// is not fit for run.
bool CRenewCommand::read(const QCommandLineParser& parser)
{
    const QList<QCommandLineOption>& o = ownOptions();
    // This comes first because suitsKeyType and enrols below answer from what mRequest has read.
    if (!mRequest.read(parser))
        return false;
    if (parser.isSet(o[Key])) {
        mKeyGiven = true;
        if (!parseCardKeyType(parser.value(o[Key]), mKeyType)) {
            CTerminal::error(CCliText::tr("Unknown key type %1: rsa2048, rsa3072, rsa4096, "
                                          "ec-p256 or ec-p384.")
                                 .arg(parser.value(o[Key])));
            return false;
        }
        // suitsKeyType prints its own message, so nothing is added here. Without --key the type is
        // known only from the card, and run makes the same check there.
        if (!mRequest.suitsKeyType(mKeyType))
            return false;
    }
    if (parser.isSet(o[Subject])) {
        mSubject = parser.value(o[Subject]);
        QString why;
        // A blank subject is caught before the template is checked, so why stays empty and the
        // message about the missing option is used. Otherwise why tells what is wrong with the
        // template.
        if (mSubject.trimmed().isEmpty() || !CCardObjects::checkSubjectTemplate(mSubject, &why)) {
            CTerminal::error(why.isEmpty() ? CCliText::tr("Missing option: --subject DN") : why);
            return false;
        }
    }
    // Whether an option was given is kept apart from its value, since run replaces only those
    // names of the old certificate whose option was given.
    mSanGiven = parser.isSet(QStringLiteral("san"));
    mEkuGiven = parser.isSet(QStringLiteral("eku"));
    mKeyUsageGiven = parser.isSet(QStringLiteral("key-usage"));
    mSignCommand = parser.value(o[Sign]);
    if (parser.isSet(o[Sign]) && mSignCommand.trimmed().isEmpty()) {
        CTerminal::error(CCliText::tr("--sign-command needs a command."));
        return false;
    }
    // Equal means both or neither: with both there would be two sources for the certificate, with
    // neither there would be none.
    if (mRequest.enrols() == parser.isSet(o[Sign])) {
        CTerminal::error(CCliText::tr("The new certificate comes from a sign command or a CA: "
                                      "give --sign-command or --enroll, one of them."));
        return false;
    }
    if (parser.isSet(o[SignTimeout])) {
        bool ok = false;
        const double seconds = parser.value(o[SignTimeout]).toDouble(&ok);
        if (!parser.isSet(o[Sign])) {
            CTerminal::error(CCliText::tr("--sign-timeout goes with --sign-command."));
            return false;
        }
        // The comparison is written as !(seconds > 0) so that a NaN is refused too. The upper
        // bound of 86400 keeps the milliseconds at 86400000 or less, which fits an int.
        if (!ok || !(seconds > 0) || seconds > 86400) {
            CTerminal::error(CCliText::tr("--sign-timeout needs a number of seconds above 0."));
            return false;
        }
        // The conversion cuts off the fraction, so 0.0004 seconds would become 0 ms; it is raised
        // to 1.
        mSignTimeoutMs = std::max(1, int(seconds * 1000));
    }
    if (parser.isSet(o[DaysBefore])) {
        bool ok = false;
        // A given value lies between 0 and 36500, so it can't be mistaken for the -1 that stands
        // for no limit.
        mDaysBefore = parser.value(o[DaysBefore]).toInt(&ok);
        if (!ok || mDaysBefore < 0 || mDaysBefore > 36500) {
            CTerminal::error(CCliText::tr("--days-before needs a number of days, 0 or more."));
            return false;
        }
    }
    return true;
}

bool CRenewCommand::namesHolder() const
{
    // An empty mSubject means the old certificate's subject is kept, which has no placeholders to
    // fill.
    return mRequest.namesHolder() ||
           (!mSubject.isEmpty() && CCardObjects::subjectNamesHolder(mSubject));
}

CRenewCommand::EResult CRenewCommand::run(CCardObjects& objects, const QByteArray& id,
                                          const CCardObjects::CSubjectValues& values,
                                          QString* error)
{
    // Lets each step below leave with one statement; a null error is allowed and drops the text.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return EResult::Failed;
    };
    std::vector<CCardObject> all;
    const CK_RV rv = objects.list(all);
    // The return value is shown in base 16, so CKR_DEVICE_ERROR reads as 0x30.
    if (rv != CKR_OK)
        return fail(
            CCliText::tr("The card's objects cannot be read (0x%1).").arg(qulonglong(rv), 0, 16));
    CRenewal::CPlan plan;
    QString why;
    // A failed choice ends the run unless plan.old was still filled in and --key was given; the
    // test of the id tells a pair that was found from none at all.
    const bool chosen = CRenewal::choose(all, id, plan, &why);
    // A key type the tool does not make is no obstacle when --key names the new one.
    if (!chosen && (plan.old.id.isEmpty() || !mKeyGiven))
        return fail(why);
    // Set this early so that the outcomes below, "not due" and failures included, name the old
    // pair. A successful renewal replaces it with the new pair's id.
    CCliResult::setKeyId(idText(plan.old.id));
    if (mDaysBefore >= 0 && !CRenewal::due(plan.old, mDaysBefore)) {
        CCliResult::setOutcome(QStringLiteral("not due"));
        CCliResult::done(CCliText::tr("not due: the certificate %1 of key pair %2 expires on %3, "
                                      "more than %4 days from now.")
                             .arg(plan.old.serial, idText(plan.old.id),
                                  plan.old.notAfter.toUTC().toString(Qt::ISODate))
                             .arg(mDaysBefore));
        return EResult::NotDue;
    }
    // The plan already holds the old pair's type. When that type is kept, suitsKeyType prints the
    // reason for a refusal, so the error passed on is empty.
    if (mKeyGiven)
        plan.keyType = mKeyType;
    else if (!mRequest.suitsKeyType(plan.keyType))
        return fail(QString());
    // Asked before anything is generated: the card must offer the key type, and for SCEP it must
    // also decrypt, because the CA's answer is encrypted to the key.
    if (!objects.offers(plan.keyType, &why) ||
        (mRequest.enrolsOverScep() && !objects.decrypts(&why)))
        return fail(why);
    // The old certificate's names, each replaced by the one given.
    QStringList dropped;
    // Fills the plan's subject and extensions from the old certificate, so it has to run before
    // the replacements below or it would overwrite them.
    if (!CRenewal::namesOf(plan.old, plan.subject, plan.extensions, &dropped, &why))
        return fail(why);
    if (!mSubject.isEmpty() && !CCardObjects::expandSubject(mSubject, values, plan.subject, &why))
        return fail(why);
    // given holds values only for the options that were used. Copying it whole would wipe out the
    // old certificate's other extensions, hence one test for each field.
    CRequestExtensions given;
    if (!mRequest.extensionsFor(values.hasHolder ? &values.holder : nullptr, given, &why))
        return fail(why);
    if (mSanGiven)
        plan.extensions.altNames = given.altNames;
    if (mEkuGiven)
        plan.extensions.extendedKeyUsages = given.extendedKeyUsages;
    if (mKeyUsageGiven)
        plan.extensions.keyUsage = given.keyUsage;
    if (!dropped.isEmpty())
        CTerminal::error(CCliText::tr("Not carried over from the old certificate: %1.")
                             .arg(dropped.join(QStringLiteral(", "))));
    plan.challenge = mRequest.challenge();

    // Called from within CRenewal::renew once there is a request to certify. It captures by
    // reference, so it must not be kept after run returns.
    const CRenewal::Certify certify = [&](CCardObjects& card, const QByteArray& newId,
                                          const QByteArray& request, CCardObject& written,
                                          QString* certifyError) {
        if (mRequest.enrols()) {
            QString note;
            const bool ok = mRequest.enrol(card, newId, request, written, certifyError, &note);
            if (!note.isEmpty())
                CTerminal::error(note);
            return ok;
        }
        // Entries have the form NAME=value; a card with serial 0042 gives NK_SERIAL=0042.
        const std::vector<std::string> environment = {
            "NK_SERIAL=" + values.serial.toStdString(),
            "NK_READER=" + values.reader.toStdString(),
        };
        return CSignCommand::certify(card, mSignCommand, environment, mSignTimeoutMs, request,
                                     written, certifyError);
    };
    // Read below even when renew fails: a pair or certificate that already reached the card has
    // its id set and is reported before the error is returned.
    CRenewal::CResult result;
    const bool renewed = CRenewal::renew(objects, plan, certify, result, &why);
    // What was made on the way, beside the result.
    if (!result.pair.id.isEmpty())
        CTerminal::note(CCliText::tr("Key pair %1 (%2) generated on the card.")
                            .arg(idText(result.pair.id), result.pair.keyType));
    if (!result.written.id.isEmpty())
        CTerminal::note(CCliText::tr("Certificate %1 (serial %2, until %3) written next to key "
                                     "pair %4.")
                            .arg(result.written.subject, result.written.serial,
                                 result.written.notAfter.toUTC().toString(Qt::ISODate),
                                 idText(result.written.id)));
    if (!renewed)
        return fail(why);
    // From here on the key pair of the result is the new one, no longer the old one set above.
    CCliResult::setKeyId(idText(result.pair.id));
    CCliResult::done(CRenewal::renewedText(plan.old, result));
    if (!result.note.isEmpty())
        CTerminal::error(result.note);
    return EResult::Renewed;
}
