// The card lab for tests: one lab root per test process, readers and cards made
// with the lab's own command line, the card state read back from the lab files.
//
// Typical use in a QtTest class:
//   void initTestCase() { CLabFixture::instance(); }   // before anything loads the module
//   void init()         { CLabFixture::instance().reset(); }
//   ...
//   auto& lab = CLabFixture::instance();
//   lab.plug("Reader A");
//   lab.insert("Reader A", {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"});
//   lab.askpassAnswer("1234");                           // the next null-PIN log-ins type this
//   QCOMPARE(lab.card("Reader A")->label, std::string("new label"));
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "lab/korlab/korstate.h"

class CLabFixture {
public:
    // Creates the lab root on first use and sets, in this process's environment,
    // NORDKEY_ROOT=<tmp>/root (the readers' lock files too are the test's own), KORSIM_DIR=
    // <tmp>/korsim and KORSIM_ASKPASS=<the steerable prompt>. The module's
    // loader is a process singleton, so this must run before the first CPkcs11::GetInstance /
    // dlopen of the module. The module is installed at <root>/usr/lib/x64-velmora/libKORP11.so (a
    // symlink to the build).
    static CLabFixture& instance();

    // Empties the lab as `korsim reset` does, makes the prompt cancel, forgets the
    // prompts seen, and removes korAdmin.dll and NordkeyPINTool from the root.
    // A module that stays loaded sees the empty lab at its next call.
    void reset();

    QString root() const;          // NORDKEY_ROOT
    QString labDir() const;        // KORSIM_DIR
    QString modulePath() const;    // <root>/usr/lib/x64-velmora/libKORP11.so
    QString adminLibPath() const;  // <root>/lib/korAdmin.dll
    QString pinToolPath() const;   // <root>/usr/bin/NordkeyPINTool

    // Installs (true) or removes (false) the lab's korAdmin.dll / NordkeyPINTool at
    // their fixed paths. Both are absent after reset(). True on success.
    bool setAdminLibInstalled(bool installed);
    bool setPinToolInstalled(bool installed);

    // Runs the real korsim with args in a child process; returns its exit status
    // (-1 when it could not run). stdout and stderr go to out / err when given.
    int korsim(const QStringList& args, QString* out = nullptr, QString* err = nullptr) const;
    // Shorthands that QVERIFY-friendly return true on success.
    bool plug(const QString& reader) const;
    bool unplug(const QString& reader) const;
    bool remove(const QString& reader) const;
    // `korsim insert READER options...`: the card ID, or an empty string on failure.
    QString insert(const QString& reader, const QStringList& options = {}) const;
    // `korsim swap READER options...`: the card in the reader out and another in, in one
    // commit; the new card's ID, or an empty string on failure.
    QString swap(const QString& reader, const QStringList& options = {}) const;
    // `korsim fail READER CALL [--rv HEX] [--times N]`; rv 0 means the default (0x6),
    // times -1 means every call until clearFault.
    bool fail(const QString& reader, const QString& call, unsigned long rv = 0,
              int times = -1) const;
    bool clearFault(const QString& reader, const QString& call) const;
    bool latency(const QString& reader, int ms) const;

    // The lab as it is now, read from its file (no child process).
    korlab::Lab lab() const;
    // The card in the reader, if any.
    std::optional<korlab::Card> card(const QString& reader) const;
    // The parameter block as the card keeps it (empty when it has none).
    QByteArray block(const QString& reader) const;
    // The card's label without its blank padding.
    QString label(const QString& reader) const;
    // Does pin match the card's user PIN (user true) or SO PIN? Spends no retry.
    // For a key card the SO credential is the key as hexadecimal digits.
    bool verifyPin(const QString& reader, bool user, const QByteArray& pin) const;
    // The 8 bytes the card accepts for the challenge (empty when it has no admin key).
    QByteArray response(const QString& reader, const QByteArray& challenge) const;

    // The prompt program the module runs for a null-PIN log-in: from now on it
    // answers pin (askpassAnswer) or is cancelled, exit status 1 (askpassCancel).
    void askpassAnswer(const QByteArray& pin);
    void askpassCancel();
    // From now on the prompt waits (a person slow to type) until the next askpassAnswer or
    // askpassCancel, and then gives what that one set.
    void askpassHold();
    // The prompt texts it was run with since the last reset(), oldest first.
    QStringList askpassPrompts() const;

    // The built files, as CMake passed them in.
    static QString builtKorsim();
    static QString builtModule();
    static QString builtAdminLib();
    static QString builtPinTool();
    static QString builtAskpass();

private:
    CLabFixture();
    CLabFixture(const CLabFixture&) = delete;
    CLabFixture& operator=(const CLabFixture&) = delete;
    bool install(const QString& target, const QString& link, bool installed) const;

    QTemporaryDir mTmp;
};
