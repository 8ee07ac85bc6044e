// The command line's conversation: questions, typed PINs and challenge responses are
// read from standard input; prompts and failures go to standard error, results to
// standard output. Typed secrets are never echoed when input is a terminal.
#pragma once
#include <QString>

namespace CTerminal {

// Exit statuses of every subcommand.
enum Status { Done = 0, Failed = 1, Usage = 2, NoCard = 3 };

void out(const QString& text);  // a line on standard output
// An error or warning on standard error, after "nordkey-format: " as every tool says it.
void error(const QString& text);
// A line on standard error without the program's name: what the conversation shows (a
// challenge, why a typed PIN is refused) and lines under a result (a station's card notes).
void plain(const QString& text);
// What is said besides the result (what was done, what is going on), on standard error;
// nothing with --quiet.
void note(const QString& text);
void prompt(const QString& text);  // on standard error, without a line feed

// --quiet: note() says nothing, and neither do the sentences that report a success.
void setQuiet(bool quiet);
bool quiet();
// The text of the last error() (the message of a JSON result); empty before any.
QString lastError();

// The subcommand whose usage an error is about ("format", "inventory list"); empty for the
// program itself.
void setUsageName(const QString& name);
// After a usage error: "Try 'nordkey-format SUBCOMMAND --help'."
void tryHelp();

// No terminal reads standard input: a PIN cannot be typed unseen, and end of input there
// means that nothing will be typed.
bool inputIsTerminal();

// "question [y/N] "; true only for an answer of y or yes. End of input is No.
bool ask(const QString& question);
// One line after prompt, without its line end; false at end of input.
bool readLine(const QString& promptText, QString& line);
// Like readLine, with echo off while a terminal reads it; the buffers are cleared.
bool readSecret(const QString& promptText, QString& secret);

// Clears text's characters before dropping them.
void wipe(QString& text);

}  // namespace CTerminal
