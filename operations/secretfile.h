// A secret kept in a file (a challenge password, a MAC secret, a private key, a PIN), read
// only from a file that no one but its owner can read or change: the tool is never given a
// secret on its command line.
#pragma once
#include <QCoreApplication>
#include <QString>

class CSecretBytes;

class CSecretFile {
    Q_DECLARE_TR_FUNCTIONS(CSecretFile)
public:
    // Reads path into out. Refused unless it is a regular file (a link is followed and
    // what it reaches is checked) of the user's own with no group or other permission, of
    // at most 4 KiB and not empty; one trailing line end is dropped. The messages name the
    // file, never its contents.
    static bool read(const QString& path, CSecretBytes& out, QString* error);

    enum class EProblem { None, Unreadable, NotRegular, OtherOwner, OpenToOthers, TooLarge, Empty };
    // The same reading and checks for a caller that words its own messages: the problem,
    // and in *detail the system's reason (Unreadable), the file's mode in octal
    // (OpenToOthers) or the size limit (TooLarge).
    static EProblem readChecked(const QString& path, CSecretBytes& out, QString* detail);
};
