// objects, keygen, csr, import-cert, export-cert, delete-key and renew: the keys and certificates
// on the card in a named reader, through the core's card objects.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/cli/cardjob.h"
#include "app/cli/cliresult.h"
#include "app/cli/clisignals.h"
#include "app/cli/clitext.h"
#include "app/cli/elapsedline.h"
#include "app/cli/inventoryoption.h"
#include "app/cli/pinsources.h"
#include "app/cli/renewcommand.h"
#include "app/cli/requestoptions.h"
#include "app/cli/revokeoptions.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "operations/cardobjects.h"
#include "operations/inventoryrecorder.h"
#include "operations/namedfile.h"
#include "operations/operation.h"
#include "os/readerlock.h"
#include "os/safesave.h"
#include "os/secretmemory.h"
#include "token/cardbinding.h"
#include "token/ccard.h"

namespace {

// One shared option object: the subcommands add it to their parsers, and parseId reads the value
// through it. It is built at the first call, so the translated text is looked up then and not at
// program start.
const QCommandLineOption& idOption()
{
    static const QCommandLineOption option(
        "id", CCliText::tr("The key pair's id in hexadecimal, as objects prints it."), "HEX");
    return option;
}

// The id given with --id; false with the message printed when it is not hexadecimal.
bool parseId(const QCommandLineParser& parser, QByteArray& id)
{
    const QString text = parser.value(idOption());
    // Whole pairs of digits are needed, at least one pair: "0a1B" passes and becomes the two bytes
    // 0a 1b, while "0a1" is refused. The check has to come first because QByteArray::fromHex skips
    // characters that are not hexadecimal instead of failing on them.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!hex.match(text).hasMatch()) {
        CTerminal::error(
            text.isEmpty()
                ? CCliText::tr("Missing option: --id HEX")
                : CCliText::tr("The id %1 is not hexadecimal (two digits a byte).").arg(text));
        return false;
    }
    id = QByteArray::fromHex(text.toLatin1());
    return true;
}

// The user PIN for the log-in: given by --pin-file or --pin-fd, else typed at the
// terminal without echo; false with the message printed, and *cancelled set when the input
// ended at the prompt. The caller clears pin.
bool userPinFor(const CPinSources& sources, QByteArray& pin, bool* cancelled)
{
    // A PIN from a file or descriptor is used as it is, with no prompt, and *cancelled keeps the
    // value the caller gave it. pin gets a copy of its own, which is the one the caller clears.
    if (sources.has(CPinSources::ERole::User)) {
        const std::string& given = sources.pin(CPinSources::ERole::User).text();
        pin = QByteArray(given.data(), int(given.size()));
        return true;
    }
    QString typed;
    bool read = false;
    {
        // asking lives in this inner block so that it ends as soon as the prompt returns, before
        // the PIN is converted or a message is printed.
        CCliSignals::CAsking asking;
        read = CTerminal::readSecret(
            QCoreApplication::translate("CCliHost", "User PIN") + QStringLiteral(": "), typed);
    }
    pin = typed.toUtf8();
    // typed is a second copy of the PIN. It is wiped as soon as pin holds the UTF-8 form, and so
    // before the returns below.
    CTerminal::wipe(typed);
    *cancelled = !read;
    // An empty PIN that was entered is refused, but it is not a cancellation: read is true, so
    // *cancelled is false and start writes no audit line for it.
    if (read && !pin.isEmpty())
        return true;
    // The text about a missing terminal is kept for a read that failed with input that is no
    // terminal. A read that ended at a real terminal and an empty PIN both get the plain refusal.
    CTerminal::error(!read && !CTerminal::inputIsTerminal()
                         ? CPinSources::noTerminalText(CPinSources::ERole::User)
                         : QStringLiteral("PIN is not valid"));
    return false;
}

// Writes data to a new file, never over an existing one nor through a link; false with the
// message printed.
bool writeNewFile(const QString& path, const QByteArray& data, mode_t mode)
{
    // AT_FDCWD makes a relative path count from the working directory. The mode is the caller's
    // choice: 0600 for a request, 0644 for a certificate.
    if (NkFiles::writeNewFile(AT_FDCWD, QFile::encodeName(path).constData(), data.constData(),
                              size_t(data.size()), mode))
        return true;
    CTerminal::error(CCliText::tr("%1 cannot be written: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

// Refuses an output file that exists already, before the card is touched.
bool outputFree(const QString& path)
{
    // An empty path means that no file was asked for. exists() follows links and says no for one
    // whose target is missing, so isSymLink is asked as well. This check only makes the refusal
    // early; a file that appears later is still refused by writeNewFile when it creates its own.
    if (path.isEmpty() || (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()))
        return true;
    CTerminal::error(CCliText::tr("%1 exists already: it is never overwritten.").arg(path));
    return false;
}

// The card in the chosen reader with a session open, locked against the tool's other
// processes, logged in when asked; the audit lines name it, and the card inventory records
// the steps of an operation (its store ready before the card is touched).
class CKeySession {
public:
    // CTerminal::Done, else the status with the message printed. operation: the audit name
    // of what the session is for, whose line records a cancelled log-in; empty: none (and
    // nothing to record).
    int start(const QCommandLineParser& parser, bool readWrite, bool login,
              const QString& operation = QString())
    {
        // Read before the card and its reader's lock: a file that cannot be read holds
        // nobody off.
        CPinSources sources;
        // Without a log-in no PIN source is read, so a subcommand that passes login as false, such
        // as export-cert, need not add the PIN options to its parser.
        int status = login ? sources.read(parser) : int(CTerminal::Done);
        if (status != CTerminal::Done)
            return status;
        // A subcommand that passes an operation name must also have added inventoryOption() to its
        // parser, because openInventory asks for that value. With an empty name mInventory stays
        // null, and the later uses of it test for that.
        if (!operation.isEmpty() && !(mInventory = NkCli::openInventory(parser, &status)))
            return status;
        status = chosenCard(parser, mReader, mCard);
        if (status != CTerminal::Done)
            return status;
        QByteArray pin;
        // Wipes the PIN on every return from here on. It is declared after pin and so destroyed
        // before it, while the bytes still exist. explicit_bzero is used because a plain memset of
        // memory that is about to be freed may be optimised away.
        struct Cleared {
            QByteArray& pin;
            ~Cleared()
            {
                explicit_bzero(pin.data(), size_t(pin.size()));
                NkSecretMemory::wipeUnusedStack();
            }
        } cleared{pin};
        // The lock is a member, so a lock that was gained is held for the whole subcommand and not
        // just for start. tryLock failing ends the run here with the reason, before the session is
        // opened.
        mLock.reset(new CReaderLock(mReader));
        if (!mLock->tryLock()) {
            CTerminal::error(readerLockError(*mLock));
            return CTerminal::Failed;
        }
        QString name;
        {
            // The card's own lock is held only while its name is copied; the block ends before
            // cardSerial is called with the same card.
            CBaseLocker guard(mCard->lock());
            name = QString::fromLatin1(mCard->mName.data(), int(mCard->mName.size()));
        }
        mSerial = cardSerial(mCard.get()).trimmed();
        QString why;
        // The recorder is asked before the session opens, so an inventory that cannot take this
        // card's record stops the operation while the card is still unchanged.
        if (mInventory && !mInventory->ready(mSerial, nullptr, &why)) {
            CTerminal::error(why);
            return CTerminal::Failed;
        }
        // The session opens on the card chosen, and no other put in meanwhile.
        mBinding.reset(new CCardBinding(*mCard, mReader));
        mBound.reset(new CCardBinding::CScope(*mBinding));
        // The order matters: the objects are bound to the card and given their audit names and
        // inventory before open, so that open already works with all of them. setInventory gets a
        // plain pointer, null when there is no operation to record; mInventory keeps ownership.
        mObjects.reset(new CCardObjects(mCard->mSlotId));
        mObjects->bindTo(mCard.get());
        mObjects->setAudit(QString::fromStdString(mReader), mSerial, name.trimmed());
        mObjects->setInventory(mInventory.get());
        CK_RV rv = mObjects->open(readWrite);
        if (rv != CKR_OK) {
            // A card that was exchanged since it was chosen gets its own message, naming the
            // serial number the binding holds, instead of the general connection error.
            CTerminal::error(
                mObjects->cardLost()
                    ? COperation::replacedText(mBinding->serial(), false, QString())
                    : QCoreApplication::translate("MainWindow",
                                                  "Error occurred while connecting to the card"));
            return CTerminal::Failed;
        }
        // The session is usable from here without a log-in, which is enough for export-cert and
        // for objects without --login. No PIN is asked for.
        if (!login)
            return CTerminal::Done;
        bool cancelled = false;
        if (!userPinFor(sources, pin, &cancelled)) {
            // Only input that ended at the prompt is audited as cancelled, and only for a named
            // operation.
            if (cancelled && !operation.isEmpty())
                mObjects->auditCancelled(operation, QStringLiteral("PIN is not valid"));
            return CTerminal::Failed;
        }
        rv = mObjects->login(&pin);
        // The PIN is of no more use once login has returned, so it is wiped before the result is
        // even looked at. Waiting for cleared would keep it in memory while the messages are
        // printed.
        explicit_bzero(pin.data(), size_t(pin.size()));
        if (rv != CKR_OK) {
            CTerminal::error(mObjects->cardLost()
                                 ? COperation::replacedText(mBinding->serial(), false, QString())
                                 : CCardObjects::loginRefusal(rv));
            // CKR_FUNCTION_CANCELED is the log-in being called off rather than a refused PIN, so
            // it is audited in the same way as a prompt that was ended.
            if (rv == CKR_FUNCTION_CANCELED && !operation.isEmpty())
                mObjects->auditCancelled(operation, CCardObjects::loginRefusal(rv));
            return CTerminal::Failed;
        }
        return CTerminal::Done;
    }

    // The exit status for ok, with the audit log's warning printed once.
    int finish(bool ok, const QString& error = QString())
    {
        if (!ok && !error.isEmpty())
            CTerminal::error(error);
        // The audit warning is printed after success too, and does not alter the exit status by
        // itself.
        if (mObjects && !mObjects->auditWarning().isEmpty())
            CTerminal::error(mObjects->auditWarning());
        // A step done on the card whose record failed is not done as asked (a card without
        // a serial number is not held by the inventory at all).
        const bool recordFailed = mObjects && mObjects->inventoryMissed() && !mSerial.isEmpty();
        return ok && !recordFailed ? CTerminal::Done : CTerminal::Failed;
    }

    // Valid only after start has returned CTerminal::Done: before that mObjects may still be null,
    // and it is dereferenced without a test.
    CCardObjects& objects() { return *mObjects; }
    QString reader() const { return QString::fromStdString(mReader); }
    QString serial() const { return mSerial; }
    QString label() const { return cardLabel(mCard.get()).trimmed(); }
    // What a request's placeholders stand for: the card's values, and its holder as the
    // inventory has it (when the template or, with namesHolder, the request's other names
    // name one); false with *error.
    bool subjectValues(const QString& templ, bool namesHolder, CCardObjects::CSubjectValues& values,
                       QString* error)
    {
        // The card's own values are filled in first, so they are there even when the holder is not
        // looked up or the look-up fails.
        values.serial = mSerial;
        values.label = label();
        values.reader = reader();
        // The inventory is asked only when a holder's value is really needed, so a subject such as
        // /CN={serial} works without a look-up.
        if ((!namesHolder && !CCardObjects::subjectNamesHolder(templ)) || !mInventory)
            return true;
        return mInventory->holderOf(mSerial, &values.holder, &values.hasHolder, error);
    }

private:
    // The members from here to mObjects are in dependency order, and C++ destroys them in reverse:
    // the card objects first, then the scope and the binding, the reader's lock, the card, and the
    // recorder last. Moving one could leave mObjects with a dangling pointer or release the reader
    // while the session is still open.
    std::unique_ptr<CInventoryRecorder> mInventory;  // outlives mObjects
    std::string mReader;
    std::shared_ptr<CCard> mCard;
    std::unique_ptr<CReaderLock> mLock;
    std::unique_ptr<CCardBinding> mBinding;
    std::unique_ptr<CCardBinding::CScope> mBound;
    std::unique_ptr<CCardObjects> mObjects;  // closed before the binding ends
    QString mSerial;
};

// Lower-case digits without separators, a form that parseId accepts again: the bytes 0a 1b print
// as 0a1b.
QString idText(const QByteArray& id) { return QString::fromLatin1(id.toHex()); }

// A subject template checked before the card is touched: its placeholders and its form.
bool subjectTemplateOk(const QString& templ)
{
    QString error;
    if (CCardObjects::checkSubjectTemplate(templ, &error))
        return true;
    CTerminal::error(error);
    return false;
}

// What a request for the session's card says: its subject, the card's values in the
// template, and what request adds, its holder's values in both. Worked out before the card
// is touched; false with *error when the card lacks a holder or value they name.
struct CRequestNames {
    // The template with its placeholders already replaced, ready for makeRequest.
    QString subject;
    // May be empty, in which case writeRequest passes a null pointer to makeRequest instead.
    CRequestExtensions extensions;
};

bool requestNames(CKeySession& session, const QString& templ, const CRequestOptions& request,
                  CRequestNames& names, QString* error)
{
    CCardObjects::CSubjectValues values;
    // The chain stops at the first failure, whose reason is then in *error. subjectValues has to
    // run first because the other two read what it fills in. When the inventory has no holder for
    // the card, extensionsFor gets a null pointer and not an empty holder.
    return session.subjectValues(templ, request.namesHolder(), values, error) &&
           CCardObjects::expandSubject(templ, values, names.subject, error) &&
           request.extensionsFor(values.hasHolder ? &values.holder : nullptr, names.extensions,
                                 error);
}

// Makes the request for id with names and writes it to path (when empty: standard output,
// unless it goes to a CA).
bool writeRequest(CKeySession& session, const QByteArray& id, const CRequestNames& names,
                  const QString& path, const CRequestOptions& request, QByteArray& pem,
                  QString* error, const std::function<void(const QString&)>& say)
{
    // The card signs the request here, so the session must be logged in. pem is filled whatever
    // happens to the text afterwards, because enrolRequest needs it even when it is also written
    // to a file.
    if (!session.objects().makeRequest(
            id, names.subject, pem, error,
            names.extensions.isEmpty() ? nullptr : &names.extensions, request.challenge()))
        return false;
    // With --enroll and no file the request stays in pem only; printing it would mix it with the
    // subcommand's own result.
    if (path.isEmpty() && request.enrols())
        return true;
    if (path.isEmpty()) {
        CCliResult::pem(pem);
        return true;
    }
    // writeNewFile has printed its reason already, so *error is left empty and finish adds nothing
    // for csr. The mode is 0600 because a request can hold a challenge password.
    if (!writeNewFile(path, pem, 0600))
        return false;
    CCliResult::setFile(path);
    say(CCliText::tr("The request for %1 is in %2.").arg(names.subject, path));
    return true;
}

QString writtenLine(const CCardObject& written)
{
    // The arguments go in with one call, which replaces all the markers in a single pass. With
    // chained calls a "%2" inside a certificate's subject would be taken for a marker. The date is
    // given in UTC, as in 2030-01-31T23:59:59Z.
    return CCliText::tr("Certificate %1 (serial %2, until %3) written next to key pair %4.")
        .arg(written.subject, written.serial, written.notAfter.toUTC().toString(Qt::ISODate),
             idText(written.id));
}

// Sends the request to the CA and writes its certificate onto the card; false with the
// message in *error.
bool enrolRequest(CKeySession& session, CRequestOptions& request, const QByteArray& id,
                  const QByteArray& pem, QString* error,
                  const std::function<void(const QString&)>& say)
{
    CCardObject written;
    QString note;
    // note is separate from error: it can be set when the enrolment succeeded, so it is printed
    // before ok is looked at and does not change the result.
    const bool ok = request.enrol(session.objects(), id, pem, written, error, &note);
    if (!note.isEmpty())
        CTerminal::error(note);
    if (ok)
        say(writtenLine(written));
    return ok;
}

// The checks of the request's options that need none of the card; false with the message
// printed. A request that holds a challenge password never goes to standard output.
bool requestChoiceOk(const CRequestOptions& request, const QString& out)
{
    // All three must hold for a refusal: a challenge password, no file and no CA. With --enroll
    // the request is sent and not printed, so a missing file is fine there.
    if (request.challenge() && out.isEmpty() && !request.enrols()) {
        CTerminal::error(CCliText::tr("A request with a challenge password goes to a file or to "
                                      "the CA (--enroll), never to standard output."));
        return false;
    }
    return true;
}

QString objectLine(const CCardObject& o)
{
    // One line per object with tabs between the fields. An empty key type or id becomes "-", so
    // that the column is still filled. The certificate's fields come after these four, which keeps
    // the first columns the same for each kind of object.
    QString line = QStringLiteral("%1\t%2\tid %3\tlabel %4")
                       .arg(cardObjectKindName(o.kind), o.keyType.isEmpty() ? "-" : o.keyType,
                            o.id.isEmpty() ? QStringLiteral("-") : idText(o.id), o.label);
    if (o.kind == CCardObject::Certificate)
        line += QStringLiteral("\tsubject %1\tissuer %2\tserial %3\tnot after %4\tsha256 %5")
                    .arg(o.subject, o.issuer, o.serial, o.notAfter.toUTC().toString(Qt::ISODate),
                         QString::fromLatin1(o.sha256));
    return line;
}

}  // namespace

int runObjects(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "List the keys and certificates on the card in a reader: public objects, and with "
        "--login the private keys too."));
    const QCommandLineOption login("login", CCliText::tr("Log in as the user first."));
    const QCommandLineOption json("json", CCliText::tr("Print one JSON document."));
    parser.addOptions(readerOptions() << login << json);
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    CKeySession session;
    // No operation name is passed, so no inventory is opened, and this parser has no --inventory
    // option. The session is read-only, and the PIN is read only with --login.
    if ((status = session.start(parser, false, parser.isSet(login))) != CTerminal::Done)
        return status;
    std::vector<CCardObject> all;
    const CK_RV rv = session.objects().list(all);
    // The code is printed in base 16, the way PKCS#11 lists its return values: 48 appears as 0x30.
    if (rv != CKR_OK)
        return session.finish(
            false,
            CCliText::tr("The card's objects cannot be read (0x%1).").arg(qulonglong(rv), 0, 16));
    if (parser.isSet(json)) {
        QJsonArray list;
        for (const CCardObject& o : all)
            list.append(cardObjectJson(o));
        QJsonObject document;
        document.insert("reader", session.reader());
        document.insert("serial", session.serial());
        document.insert("loggedIn", parser.isSet(login));
        document.insert("objects", list);
        // toJson ends its indented text with a newline, which trimmed takes off again.
        CTerminal::out(
            QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)).trimmed());
    } else {
        for (const CCardObject& o : all)
            CTerminal::out(objectLine(o));
        // An empty card is no failure: the remark is a note and the status is still decided by
        // finish(true). With --json the same case is simply an empty "objects" list.
        if (all.empty())
            CTerminal::note(CCliText::tr("The card holds no keys or certificates that this "
                                         "session may see."));
    }
    return session.finish(true);
}

// Works in three stages. The options are checked against each other without the card, then the
// card's abilities and the request's names are checked, and only then is the key pair generated. A
// new check belongs before the generation, since a failure after it leaves a key pair on the card.
int runKeygen(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Generate a key pair on the card in a reader (the private key never leaves it), and "
        "with --subject and --csr a certificate request signed by the card, or with --subject "
        "and --enroll the certificate a CA issues for it."));
    const QCommandLineOption key(
        "key", CCliText::tr("rsa2048, rsa3072, rsa4096, ec-p256 or ec-p384."), "TYPE");
    const QCommandLineOption label("label", CCliText::tr("The key pair's label."), "TEXT");
    const QCommandLineOption subject(
        "subject",
        CCliText::tr("The request's subject, /CN=.../O=... or CN=...,O=...; {serial}, {label} "
                     "and {reader} stand for the card's, {holder.id}, {holder.name}, "
                     "{holder.email} and {holder.upn} for its holder's in the inventory."),
        "DN");
    const QCommandLineOption csr(
        "csr", CCliText::tr("Write the request (PEM) to FILE, a new file."), "FILE");
    parser.addOptions(readerOptions()
                      << key << label << subject << csr << CRequestOptions::requestOptions()
                      << CRequestOptions::enrolOptions() << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    CRequestOptions request;
    if (!request.read(parser))
        return CTerminal::Usage;
    ECardKeyType type;
    if (!parseCardKeyType(parser.value(key), type)) {
        CTerminal::error(parser.value(key).isEmpty()
                             ? CCliText::tr("Missing option: --key TYPE")
                             : CCliText::tr("Unknown key type %1: rsa2048, rsa3072, rsa4096, "
                                            "ec-p256 or ec-p384.")
                                   .arg(parser.value(key)));
        return CTerminal::Usage;
    }
    // This test comes before the next one, so that past it --enroll is known to have a subject.
    if (!parser.isSet(subject) && (request.enrols() || request.shapesRequest())) {
        CTerminal::error(CCliText::tr("--san, --eku, --key-usage, --challenge-password-file and "
                                      "--enroll make a request: they go with --subject."));
        return CTerminal::Usage;
    }
    // Without a CA the two options are needed together or not at all: --subject alone is refused,
    // and so is --csr alone. With --enroll the subject is enough, and --csr just adds a copy of
    // the request in a file.
    if (!request.enrols() && parser.isSet(subject) != parser.isSet(csr)) {
        CTerminal::error(CCliText::tr("--subject and --csr go together."));
        return CTerminal::Usage;
    }
    if (!request.suitsKeyType(type))
        return CTerminal::Usage;
    if (parser.isSet(subject) && !subjectTemplateOk(parser.value(subject)))
        return CTerminal::Usage;
    // An existing file gives Failed and not Usage: the command is well formed, but it cannot be
    // carried out. Without --csr the value is empty and passes.
    if (!outputFree(parser.value(csr)))
        return CTerminal::Failed;

    CKeySession session;
    if ((status = session.start(parser, true, true, QStringLiteral("keygen"))) != CTerminal::Done)
        return status;
    QString error;
    // Enrolment over SCEP needs a card that can decrypt, so this is asked while nothing has been
    // generated yet. Asked later, it could leave a new key pair whose certificate cannot be
    // fetched.
    if (!session.objects().offers(type, &error) ||
        (request.enrolsOverScep() && !session.objects().decrypts(&error)))
        return session.finish(false, error);
    CRequestNames names;
    // The names are worked out before the generation, so a card without the holder that the
    // template names is refused with no key pair made. finish is called here for its messages; its
    // status is dropped in favour of Usage.
    if (parser.isSet(subject) &&
        !requestNames(session, parser.value(subject), request, names, &error)) {
        session.finish(false, error);
        return CTerminal::Usage;
    }
    // Signals are held from here to the end, because the steps that follow change the card. The
    // PIN prompt in start is over by now and could still be interrupted.
    CCliSignals::hold();
    CCardKeyPair pair;
    bool generated = false;
    {
        // The block ends the elapsed-time line before the id or an error is printed.
        const CElapsedLine working(CCliText::tr("Generating the key pair on the card"));
        generated = session.objects().generate(type, parser.value(label), pair, &error);
    }
    if (!generated)
        return session.finish(false, error);
    // The id alone on standard output, for a script to take; the sentence beside it.
    const QString sentence =
        CCliText::tr("Key pair %1 (%2) generated on the card.").arg(idText(pair.id), pair.keyType);
    // The new id is known only now, unlike in the subcommands that take it from --id.
    CCliResult::setKeyId(idText(pair.id));
    if (CCliResult::json()) {
        CCliResult::done(sentence);
    } else {
        CTerminal::out(idText(pair.id));
        CTerminal::note(sentence);
    }
    QByteArray pem;
    // The steps run from left to right and stop at the first that fails: request, file, then CA.
    // They report through CTerminal::note and not CCliResult::done, since the key pair is this
    // subcommand's result and has been reported above.
    if (parser.isSet(subject) &&
        (!writeRequest(session, pair.id, names, parser.value(csr), request, pem, &error,
                       CTerminal::note) ||
         (request.enrols() &&
          !enrolRequest(session, request, pair.id, pem, &error, CTerminal::note))))
        return session.finish(false, error + QLatin1Char(' ') +
                                         CCliText::tr("The key pair stays on the card."));
    return session.finish(true);
}

// Follows the same path as runKeygen from the request onwards, for a key pair that exists already.
// Here --subject is required, and the request may go to standard output when no file is named and
// no CA is used.
int runCsr(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Make a certificate request (PKCS#10, PEM) for a key pair on the card in a reader, "
        "signed by the card; with --enroll, send it to a CA and write the certificate it issues "
        "onto the card."));
    const QCommandLineOption subject(
        "subject",
        CCliText::tr("The subject, /CN=.../O=... or CN=...,O=...; {serial}, {label} and {reader} "
                     "stand for the card's, {holder.id}, {holder.name}, {holder.email} and "
                     "{holder.upn} for its holder's in the inventory."),
        "DN");
    const QCommandLineOption out(
        "out", CCliText::tr("Write it to FILE, a new file (else standard output)."), "FILE");
    parser.addOptions(readerOptions()
                      << idOption() << subject << out << CRequestOptions::requestOptions()
                      << CRequestOptions::enrolOptions() << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    QByteArray id;
    if (!parseId(parser, id))
        return CTerminal::Usage;
    // Handed over before the remaining checks, so that a run which is refused later has its key id
    // set too.
    CCliResult::setKeyId(idText(id));
    CRequestOptions request;
    // read must come first: requestChoiceOk goes by the challenge and the enrolment that it took
    // from the parser.
    if (!request.read(parser) || !requestChoiceOk(request, parser.value(out)))
        return CTerminal::Usage;
    if (!parser.isSet(subject)) {
        CTerminal::error(CCliText::tr("Missing option: --subject DN"));
        return CTerminal::Usage;
    }
    if (!subjectTemplateOk(parser.value(subject)))
        return CTerminal::Usage;
    if (!outputFree(parser.value(out)))
        return CTerminal::Failed;
    CKeySession session;
    if ((status = session.start(parser, true, true, QStringLiteral("csr"))) != CTerminal::Done)
        return status;
    QString error;
    if (request.enrolsOverScep() && !session.objects().decrypts(&error))
        return session.finish(false, error);
    CRequestNames names;
    if (!requestNames(session, parser.value(subject), request, names, &error)) {
        session.finish(false, error);
        return CTerminal::Usage;
    }
    QByteArray pem;
    if (!writeRequest(session, id, names, parser.value(out), request, pem, &error,
                      CCliResult::done))
        return session.finish(false, error);
    // A plain request writes nothing to the card, so the run ends here without holding the
    // signals. They are held below only for the enrolment, which puts a certificate on the card.
    if (!request.enrols())
        return session.finish(true);
    CCliSignals::hold();
    // finish takes error by reference, so it sees the text that enrolRequest writes while the
    // arguments are worked out. Taking it by value could copy the string before it is filled.
    return session.finish(enrolRequest(session, request, id, pem, &error, CCliResult::done), error);
}

int runImportCert(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Write a certificate (PEM or DER) onto the card in a reader, next to the key pair "
        "whose public key it carries."));
    parser.addPositionalArgument("FILE", CCliText::tr("The certificate."));
    const QCommandLineOption force("force", CCliText::tr("Write an expired certificate too."));
    parser.addOptions(readerOptions() << force << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status, 1) || !readerChoiceGiven(parser, &status))
        return status;
    // A missing name has to be refused here, because constFirst below needs a list that is not
    // empty.
    if (parser.positionalArguments().size() != 1) {
        CTerminal::error(CCliText::tr("Give the certificate's file."));
        return CTerminal::Usage;
    }
    const QString path = parser.positionalArguments().constFirst();
    // One byte over the limit, so that a larger file is refused as such.
    QByteArray data;
    QString why;
    if (!readNamedFile(path, CCardObjects::kCertificateFileLimit + 1, data, &why)) {
        CTerminal::error(CCliText::tr("%1 cannot be read: %2").arg(path, why));
        return CTerminal::Usage;
    }
    std::vector<CCardObject> certificates;
    QString error;
    auto refusal = CCardObjects::ImportRefusal::None;
    // The file is parsed before the card is touched, so a wrong file costs neither a lock nor a
    // log-in. The result serves only the early checks: importCertificate is given the file's bytes
    // again and makes its own choice.
    if (!CCardObjects::readCertificates(data, certificates, &error, &refusal)) {
        CTerminal::error(
            refusal == CCardObjects::ImportRefusal::NotACertificate
                ? CCliText::tr("%1 is not an X.509 certificate (PEM or DER).").arg(path)
                : error);
        return CTerminal::Usage;
    }
    // Shared by the early check and the one after the import, so that both print the same text.
    // The early one returns its status; the later one uses just the message and lets finish
    // decide.
    const auto expired = [&](const CCardObject& c) {
        CTerminal::error(CCliText::tr("The certificate expired on %1: --force writes it anyway.")
                             .arg(c.notAfter.toUTC().toString(Qt::ISODate)));
        return CTerminal::Failed;
    };
    // Of several, the one to write is known once the card's keys are seen.
    if (certificates.size() == 1 && certificates[0].notAfter < QDateTime::currentDateTimeUtc() &&
        !parser.isSet(force))
        return expired(certificates[0]);
    CKeySession session;
    // The early expiry check covers a file with exactly one certificate. A file with two, one of
    // them expired, gets as far as this session and is judged by importCertificate.
    if ((status = session.start(parser, true, true, QStringLiteral("import-cert"))) !=
        CTerminal::Done)
        return status;
    CCliSignals::hold();
    CCardObject written;
    if (!session.objects().importCertificate(data, parser.isSet(force), written, &error,
                                             &refusal)) {
        // written is read here although the import failed: it names the expired certificate, which
        // gives the date for the message. finish then gets no error text, so the refusal is
        // printed once.
        if (refusal == CCardObjects::ImportRefusal::Expired) {
            expired(written);
            return session.finish(false);
        }
        return session.finish(false, error);
    }
    // The id comes from the certificate as written, since the user names a file here and not a key
    // pair.
    CCliResult::setKeyId(idText(written.id));
    CCliResult::done(writtenLine(written));
    return session.finish(true);
}

int runExportCert(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Print the certificate of a key pair on the card in a reader (PEM)."));
    const QCommandLineOption out(
        "out", CCliText::tr("Write it to FILE, a new file (else standard output)."), "FILE");
    parser.addOptions(readerOptions() << idOption() << out);
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    QByteArray id;
    if (!parseId(parser, id))
        return CTerminal::Usage;
    CCliResult::setKeyId(idText(id));
    if (!outputFree(parser.value(out)))
        return CTerminal::Failed;
    CKeySession session;
    // Read-only, without a log-in and without an operation name: no PIN is asked for and no
    // inventory is opened.
    if ((status = session.start(parser, false, false)) != CTerminal::Done)
        return status;
    QByteArray pem;
    QString error;
    if (!session.objects().exportCertificate(id, pem, &error))
        return session.finish(false, error);
    // Three outcomes: no file, so the PEM goes to the result; a file that cannot be written, whose
    // reason is already printed; or a written file, whose name is noted. Mode 0644 lets others
    // read the file, as a certificate holds nothing secret.
    if (parser.value(out).isEmpty())
        CCliResult::pem(pem);
    else if (!writeNewFile(parser.value(out), pem, 0644))
        return session.finish(false);
    else
        CCliResult::setFile(parser.value(out));
    return session.finish(true);
}

int runDeleteKey(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Delete a key pair and its certificates from the card in a reader."));
    const QCommandLineOption yes("yes", CCliText::tr("Delete without asking."));
    parser.addOptions(readerOptions() << idOption() << yes << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    QByteArray id;
    if (!parseId(parser, id))
        return CTerminal::Usage;
    CCliResult::setKeyId(idText(id));
    CKeySession session;
    if ((status = session.start(parser, true, true, QStringLiteral("delete-key"))) !=
        CTerminal::Done)
        return status;
    std::vector<CCardObject> all;
    session.objects().list(all);
    int count = 0;
    // Counts the objects of each kind that share the id, so the question shows the full extent: a
    // private key, a public key and one certificate under the id give 3.
    for (const CCardObject& o : all)
        count += o.id == id ? 1 : 0;
    if (count && !parser.isSet(yes)) {
        bool agreed = false;
        {
            // As for the PIN, asking covers the question alone and is gone before the answer is
            // acted on.
            CCliSignals::CAsking asking;
            agreed = CTerminal::ask(
                CCliText::tr("Delete the key pair %1 and its certificates (%2 objects) from the "
                             "card? They cannot be brought back.")
                    .arg(idText(id))
                    .arg(count));
        }
        if (!agreed) {
            // A refusal at the question is recorded as cancelled, in the result and in the audit
            // log with the key's id. The exit status is still Failed, without an error message,
            // because nothing was deleted.
            CCliResult::setOutcome(QStringLiteral("cancelled"));
            QJsonObject fields;
            fields.insert("keyId", idText(id));
            session.objects().auditCancelled(QStringLiteral("delete-key"), QString(), fields);
            return session.finish(false);
        }
    }
    // Held only after the question, so the user can still break off while it waits, but not
    // between the deletions of a pair's objects.
    CCliSignals::hold();
    int removed = 0;
    QString error;
    // removed is what was really deleted and is what the closing line reports; it need not equal
    // the number in the question.
    if (!session.objects().deleteKey(id, &removed, &error))
        return session.finish(false, error);
    CCliResult::done(
        CCliText::tr("Key pair %1 deleted (%2 objects).").arg(idText(id)).arg(removed));
    return session.finish(true);
}

int runRenew(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Renew the certificate of a key pair on the card in a reader: a new key pair on the "
        "card, a request with the old certificate's subject and extensions, the certificate "
        "from a sign command or a CA written next to it, and only then the old key pair and "
        "certificate deleted. A failure leaves the old ones as they were."));
    // Has the same name as idOption() but a help text of its own, because the id may be left out
    // here. parseId still works with it, since QCommandLineParser finds a value by the option's
    // name.
    const QCommandLineOption id(
        "id",
        CCliText::tr("The key pair's id in hexadecimal, as objects prints it (else the card's "
                     "one key pair with a certificate)."),
        "HEX");
    parser.addOptions(readerOptions() << id << NkCli::inventoryOption());
    parser.addOptions(CRenewCommand::options());
    // The old certificate's revocation, as superseded.
    parser.addOptions(CRevokeOptions::options(false));
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    QByteArray keyId;
    // parseId takes a missing id for an error, so it is called only when --id was given. Otherwise
    // keyId stays empty, and renew.run is left to find the key pair.
    if (parser.isSet(id) && !parseId(parser, keyId))
        return CTerminal::Usage;
    if (!keyId.isEmpty())
        CCliResult::setKeyId(idText(keyId));
    // Both are declared before session and so outlive it, which matters because the session's
    // recorder is handed the revoker that revocation supplies.
    CRenewCommand renew;
    CRevokeOptions revocation;
    if (!renew.read(parser) || !revocation.read(parser, false))
        return CTerminal::Usage;
    CKeySession session;
    if ((status = session.start(parser, true, true, QStringLiteral("renew"))) != CTerminal::Done)
        return status;
    // Has to be set before renew.run, during which the old certificate is replaced.
    if (CInventoryRecorder* const inventory = session.objects().inventory())
        inventory->setRevoker(revocation.revoker());
    CCardObjects::CSubjectValues values;
    QString error;
    // A failed holder look-up ends the run before anything on the card has changed. As in
    // runKeygen, finish prints the reason and Usage is the status returned.
    if (!session.subjectValues(renew.subjectTemplate(), renew.namesHolder(), values, &error)) {
        session.finish(false, error);
        return CTerminal::Usage;
    }
    // Held over the whole renewal, because it creates a new key pair and deletes the old one in
    // several steps, and a break between them would leave the card half way.
    CCliSignals::hold();
    const CRenewCommand::EResult result = renew.run(session.objects(), keyId, values, &error);
    // Each result other than Failed counts as done, and finish prints error only when the renewal
    // failed. A failed inventory record can still turn the status into Failed.
    return session.finish(result != CRenewCommand::EResult::Failed, error);
}
