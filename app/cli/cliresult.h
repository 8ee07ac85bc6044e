// What a card subcommand did, for a script: with --json one object on standard output at
// the end (outcome, serial, reader, key id, file written, message) and nothing else there;
// without it the sentence that says what was done.
#pragma once
#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

namespace CCliResult {

// --json of the subcommands whose result is one object; parseSubcommand switches the
// result to JSON when it is given.
void addJsonOption(QCommandLineParser& parser);
// Called by parseSubcommand once the arguments are read.
void takeOption(const QCommandLineParser& parser);
bool json();

// The result's facts as they become known (empty: not known).
void setReader(const QString& reader);
void setSerial(const QString& serial);
void setKeyId(const QString& keyId);
void setFile(const QString& path);
// A request or certificate that goes to standard output: with --json it is in the object.
void setPem(const QByteArray& pem);
// The outcome's word, as the audit trail says it: personalized, done, cancelled, failed.
// Unset: done for status 0, else failed.
void setOutcome(const QString& outcome);

// A success sentence: on standard output, with --json the object's message; nothing with
// --quiet.
void done(const QString& text);
// A request or certificate in PEM: on standard output, with --json in the object.
void pem(const QByteArray& pem);

// At the end of the subcommand: the object, when --json was given. The message of a
// failure is the last error said.
void finish(int status);

}  // namespace CCliResult
