// The command line's conversation: questions, typed PINs and challenge responses are
// read from standard input; prompts and failures go to standard error, results to
// standard output. Typed secrets are never echoed when input is a terminal.
#pragma once
#include <QString>

namespace CTerminal {

// Exit statuses of every subcommand.
enum Status { Done = 0, Failed = 1, Usage = 2, NoCard = 3 };

void out(const QString& text);     // a line on standard output
void error(const QString& text);   // a line on standard error
void prompt(const QString& text);  // on standard error, without a line feed

// "question [y/N] "; true only for an answer of y or yes. End of input is No.
bool ask(const QString& question);
// One line after prompt, without its line end; false at end of input.
bool readLine(const QString& promptText, QString& line);
// Like readLine, with echo off while a terminal reads it; the buffers are cleared.
bool readSecret(const QString& promptText, QString& secret);

// Clears text's characters before dropping them.
void wipe(QString& text);

}  // namespace CTerminal
