// renew: a key pair's certificate renewed in place on the card (see CRenewal), with the
// certificate from a sign command or a CA (--enroll). Its options are read and checked
// before the card is touched; the key session of the other key commands runs it.
//
//   CRenewCommand renew;
//   parser.addOptions(CRenewCommand::options());
//   if (!renew.read(parser)) return CTerminal::Usage;
//   ...                                       // the card chosen, logged in as the user
//   return session.finish(renew.run(objects, id, values, &error) ..., error);
#pragma once
#include <QCommandLineOption>
#include <QList>
#include <QString>

#include "app/cli/requestoptions.h"
#include "operations/cardobjects.h"

class QCommandLineParser;

class CRenewCommand {
public:
    // --key, --subject, --sign-command, --sign-timeout, --days-before and the request's and
    // enrolment's options.
    static QList<QCommandLineOption> options();
    // False with the message printed (a usage error).
    bool read(const QCommandLineParser& parser);
    // Whether --subject or --san names the card's holder (its values are then looked up).
    bool namesHolder() const;
    QString subjectTemplate() const { return mSubject; }

    enum class EResult { Renewed, NotDue, Failed };
    // Renews the certificate of the key pair id (empty: the card's one with a certificate)
    // on the card of objects, open read-write and logged in; what it did is printed. values:
    // what the subject's and names' placeholders stand for. Failed with *error.
    EResult run(CCardObjects& objects, const QByteArray& id,
                const CCardObjects::CSubjectValues& values, QString* error);

private:
    CRequestOptions mRequest;
    bool mKeyGiven = false;
    ECardKeyType mKeyType = ECardKeyType::EcP256;
    QString mSubject;  // empty: the old certificate's
    bool mSanGiven = false, mEkuGiven = false, mKeyUsageGiven = false;
    QString mSignCommand;
    int mSignTimeoutMs = 60000;
    int mDaysBefore = -1;  // below 0: renewed whenever it expires
};
