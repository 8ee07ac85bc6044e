// The folder where the command line leaves generated PINs, one file per card
// (SERIAL.pin, 0600). A generated PIN is never printed: it exists on the card and in
// that file only.
#pragma once
#include <QByteArray>
#include <QString>

class CPinFolder {
public:
    CPinFolder() = default;
    CPinFolder(const CPinFolder&) = delete;
    CPinFolder& operator=(const CPinFolder&) = delete;
    ~CPinFolder();

    // Creates the folder 0700 when missing. Refused (false, *error set) when it is not a
    // folder of this user, is reached through a symbolic link, or is group- or
    // world-accessible.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return mFd >= 0; }
    QString path() const { return mPath; }

    // A folder's path as bytes for open(2), without trailing slashes: "link/" would follow
    // the link and get past O_NOFOLLOW, which looks at the last name alone ("/" stays).
    static QByteArray nativeFolderPath(const QString& path);

    // The file name for a card's serial number: trailing blanks dropped, every
    // character but letters, digits, '-' and '_' replaced by '_'; empty for no serial.
    static QString fileName(const QString& serial);
    // Does the card's file exist already?
    bool exists(const QString& serial) const;
    // What a card whose file exists already is refused with.
    QString existsText(const QString& serial) const;
    // The user PIN of the card's file (its "User PIN:" line), read without following a link
    // or waiting on anything but a regular file. False with *error set when there is none;
    // the caller wipes pin.
    bool readUserPin(const QString& serial, QByteArray& pin, QString* error) const;
    // Writes the generated PINs (either may be empty) into a new file, never over an
    // existing one or through a link. False with *error set on any failure.
    bool write(const QString& serial, const QString& userPin, const QString& adminPin,
               QString* error);
    // Renames the card's file SERIAL.pin.void, replacing an older one: its PINs may never
    // have reached the card, and a new run must not be refused for them. *voidPath is
    // the new name. False with *error set on any failure.
    bool voidFile(const QString& serial, QString* voidPath, QString* error);
    // Renames the card's file SERIAL.pin.old-N, N the first number free (from 1), never
    // over an existing file: the PINs of a card wiped since, kept for the record. *oldPath
    // is the new name. False with *error set on any failure (the file keeps its name).
    bool retire(const QString& serial, QString* oldPath, QString* error);
    // Gives the file written for one serial the name of another, never over an existing
    // file. False with *error set on any failure (the file keeps its name).
    bool rename(const QString& fromSerial, const QString& toSerial, QString* error);

private:
    int mFd = -1;  // the folder, so that a renamed or replaced path cannot redirect a write
    QString mPath;
};
