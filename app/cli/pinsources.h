// The PINs a subcommand would ask at the terminal, given instead by a file or a file
// descriptor: --pin-file FILE or --pin-fd N for the user PIN, --so-pin-file FILE or
// --so-pin-fd N for the SO PIN (the admin PIN). Never on the command line or in the
// environment, where others see them. A file holds the PIN alone, or is a PIN file as
// --pins writes it ("User PIN: ..." and "Admin PIN: ..." lines); only its owner may read it.
#pragma once
#include <QCommandLineOption>
#include <QList>
#include <QString>

#include "operations/secretbytes.h"

class QCommandLineParser;

class CPinSources {
public:
    enum class ERole { User, So };

    // --pin-file and --pin-fd, or --so-pin-file and --so-pin-fd.
    static QList<QCommandLineOption> options(ERole role);
    // Reads the PINs the parsed options name, before any card is touched. CTerminal::Done,
    // else the exit status with the message printed.
    int read(const QCommandLineParser& parser);

    bool has(ERole role) const { return role == ERole::User ? mHasUser : mHasSo; }
    // The role's PIN as given; empty when none.
    const CSecretBytes& pin(ERole role) const { return role == ERole::User ? mUser : mSo; }
    // The option that gave it, for a message ("--pin-file").
    QString given(ERole role) const { return role == ERole::User ? mUserOption : mSoOption; }

    // What is said when the PIN would be typed but standard input is no terminal and ends.
    static QString noTerminalText(ERole role);

private:
    int readRole(const QCommandLineParser& parser, ERole role);

    CSecretBytes mUser;
    CSecretBytes mSo;
    bool mHasUser = false;
    bool mHasSo = false;
    QString mUserOption;
    QString mSoOption;
};
