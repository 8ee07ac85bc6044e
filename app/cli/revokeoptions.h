// How the command line revokes a card's certificates: --revoke-command CMD, run by /bin/sh
// with the certificate (PEM) on its input and NK_CERT_SERIAL, NK_SERIAL and
// NK_REVOKE_REASON in its environment, else the key "revoke-command" of nordkey-format.ini;
// or (inventory mark and revoke-pending) a CMP revocation request to --revoke-cmp URL,
// protected as enrolment's CMP is (--cmp-secret-file with --cmp-reference, or --cmp-cert
// with --cmp-key, and --cmp-trusted). Secrets come only from files of the user's own.
//
//   CRevokeOptions revocation;
//   parser.addOptions(CRevokeOptions::options(true));
//   ...
//   if (!revocation.read(parser, true)) return CTerminal::Usage;
//   recorder.setRevoker(revocation.revoker());   // null: none configured
#pragma once
#include <QCommandLineOption>
#include <QList>
#include <memory>

#include "enroll/cmpclient.h"
#include "operations/secretbytes.h"

class CRevoker;
class QCommandLineParser;

class CRevokeOptions {
public:
    CRevokeOptions() = default;
    CRevokeOptions(const CRevokeOptions&) = delete;
    CRevokeOptions& operator=(const CRevokeOptions&) = delete;

    // --revoke-command; with cmp, --revoke-cmp and the CMP protection options too.
    static QList<QCommandLineOption> options(bool cmp);

    // Reads and checks what parser holds of options(cmp); false with the message printed
    // (a usage error).
    bool read(const QCommandLineParser& parser, bool cmp);
    // Whether an option (not the settings file) asked for a revocation.
    bool given() const { return mGiven; }
    // Null when no revocation is configured.
    std::shared_ptr<const CRevoker> revoker() const { return mRevoker; }

private:
    bool mGiven = false;
    CSecretBytes mSecret, mKey;  // the CMP options point into them
    CCmpOptions mCmp;
    std::shared_ptr<const CRevoker> mRevoker;
};
