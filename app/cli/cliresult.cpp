/*
 * Gathers what a subcommand did in one process-wide record and prints it at the end as a single
 * JSON object, if that was asked for. addJsonOption comes before parsing and takeOption after it;
 * only then do done and pem know whether to print at once or store their text. The setters fill
 * the record in either mode, and finish reads it last, doing nothing without --json.
 */
#include "app/cli/cliresult.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "app/cli/clitext.h"
#include "app/cli/terminal.h"

namespace {

// Written on the subcommand's own thread only: the station, which has card threads, takes
// no --json of this kind.
struct CResult {
    bool offered = false;
    bool json = false;
    QString outcome, reader, serial, keyId, file, message;
    QByteArray pem;
    bool hasPem = false;
};

CResult& result()
{
    static CResult sResult;
    return sResult;
}

const QCommandLineOption& jsonOption()
{
    // Built at the first call, not at program start, so that the description is translated with
    // the translators installed by then.
    static const QCommandLineOption option(
        "json", CCliText::tr("Print the result as one JSON object (outcome, serial, reader, "
                             "keyId, file, message) on standard output."));
    return option;
}

// A default QJsonValue is null, so an unknown fact keeps its key in the object with the value
// null.
QJsonValue orNull(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

}  // namespace

namespace CCliResult {

void addJsonOption(QCommandLineParser& parser)
{
    parser.addOption(jsonOption());
    result().offered = true;
}

void takeOption(const QCommandLineParser& parser)
{
    // offered is tested first because isSet warns about an option the parser was never given.
    result().json = result().offered && parser.isSet(jsonOption());
}

bool json() { return result().json; }

void setReader(const QString& reader) { result().reader = reader; }
void setSerial(const QString& serial) { result().serial = serial.trimmed(); }
void setKeyId(const QString& keyId) { result().keyId = keyId; }
void setFile(const QString& path) { result().file = path; }
void setOutcome(const QString& outcome) { result().outcome = outcome; }

void setPem(const QByteArray& pem)
{
    result().pem = pem;
    result().hasPem = true;
}

void done(const QString& text)
{
    if (result().json)
        result().message = text;
    else if (!CTerminal::quiet())
        CTerminal::out(text);
}

void pem(const QByteArray& pem)
{
    if (result().json) {
        setPem(pem);
        return;
    }
    std::fwrite(pem.constData(), 1, size_t(pem.size()), stdout);
    std::fflush(stdout);
}

void finish(int status)
{
    const CResult& r = result();
    if (!r.json)
        return;
    QJsonObject object;
    // An outcome set earlier wins whatever the status; with none set, status Usage gives "failed".
    object.insert("outcome", !r.outcome.isEmpty()
                                 ? r.outcome
                                 : (status == CTerminal::Done ? QStringLiteral("done")
                                                              : QStringLiteral("failed")));
    object.insert("serial", orNull(r.serial));
    object.insert("reader", orNull(r.reader));
    object.insert("keyId", orNull(r.keyId));
    object.insert("file", orNull(r.file));
    // After a failure, a sentence stored by done is dropped in favour of the last error.
    object.insert("message",
                  orNull(status == CTerminal::Done ? r.message : CTerminal::lastError()));
    // Unlike the keys above, pem is left out when there is none, not null.
    if (r.hasPem)
        object.insert("pem", QString::fromLatin1(r.pem));
    CTerminal::out(
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

}  // namespace CCliResult
