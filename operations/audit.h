// The audit trail: one JSON line per card operation, from the window or the command
// line, in ~/.kor/audit.log (0600) and in the system log. Never a PIN, key, challenge
// or response: only the facts below.
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <string>

#include "operations/operation.h"

// What one card operation did to one card.
struct CCardRecord {
    QDateTime time;         // when it ended (a "started" line: when the change began), UTC
    QString operation;      // "format", "wipe", "label", "settings"
    QString reader;         // the reader's full name
    QString serial;         // the card's serial number as the card reported it
    QString card;           // the card's name
    QString profile;        // the profile's file name (format only)
    QString profileSha256;  // of the profile bytes the operation read, 64 hex digits (format only)
    // "personalized", "done", "skipped", "failed", "cancelled"; "started" on the line written
    // when the first change to the card begins (its outcome's line follows at the end)
    QString outcome;
    QString message;  // the window's text the operation ended with
    qint64 ms = 0;    // what the card work took, without the time spent waiting on answers
    // Keys and certificates only (keyId, keyType, csrSha256, certSerial, certSha256,
    // certNotAfter); added to the line as they are, none for the other operations.
    QJsonObject keyFields;
    // The card inventory could not record it: the line says "inventory":"missing".
    bool inventoryMissing = false;
};

// The shared keys of a manifest and an audit line: time, reader, serial, card,
// profile, profileSha256, outcome, message, ms, the record's keyFields, module (the
// module file) when another than the maker's module is used, and inventory ("missing")
// when the card inventory could not record it.
QJsonObject cardRecordFields(const CCardRecord& record);
// One compact JSON line with its line feed.
QByteArray jsonLine(const QJsonObject& object);

// Appends line to path: created 0600 when missing, never through a symbolic link, never
// waiting on a FIFO, only a regular file of this user, its mode narrowed to 0600; written
// under an exclusive lock, then flushed to disk with its folder. A line that cannot be
// written whole is taken back. False with *error set (the reason) on any failure.
bool appendPrivateLine(const std::string& path, const QByteArray& line, QString* error);
// The checks of appendPrivateLine, made before any card is touched; with writeProbe, a
// block is also written to the disk and taken back, leaving the file as it was, so that
// a full disk or an exhausted quota shows now. False with *error set.
bool checkPrivateFile(const std::string& path, bool writeProbe, QString* error);

class CAuditTrail {
public:
    // $HOME/.kor/audit.log (the password database's home when HOME is unset).
    static std::string logPath();
    // Opens the log as append does (its folder made when missing), before an operation's
    // card work; the warning to show once, as append returns it.
    static QString check();
    // Adds user and host to record's fields and appends the line to the audit log and to
    // the system log (ident "nordkey-format"). Never throws. Returns the warning to show
    // when this is the process's first failure to write the log, else an empty text:
    // the caller shows it once and goes on.
    static QString append(const CCardRecord& record);

    // syslog(3)'s shape, so that a test can see the line; returns the previous sink.
    using SyslogSink = void (*)(int priority, const char* line);
    static SyslogSink setSyslogSink(SyslogSink sink);
};

// Runs op, the one way the window and the command line run a card operation, and appends
// its audit lines (none when the reader held no card): a "started" line just before the
// first change to the card, so that a process that dies leaves a trace, and the outcome's
// line when the card work ends, before the operation's final message. Operation
// "format", "wipe", "label" or "settings" by op's kind, the profile of a personalization.
// A log that cannot be written is shown once through the context's host; it never stops
// the operation.
// With the context's inventory, the operation is recorded in it before its outcome's line
// (see CInventoryRecorder); a store that is not ready, or a personalization the inventory
// refuses, ends the run before the card is touched: failed, with the reason shown, and no
// line written (the record returned marked missing when the store failed).
// Returns what happened (for a station's manifest); the operation's result in *result.
CCardRecord runAudited(COperation& op, const COperationContext& context, COperationResult* result);
