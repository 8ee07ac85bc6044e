// A site's sign command: a shell command that takes a certificate request (PEM) on its
// standard input and prints the certificate its CA issues. The station, a renewal and the
// window's Renew... run it the one way, bounded in time, and write what it prints onto the
// card only when it is a certificate for the request's key.
//
//   CCardObject written;
//   if (!CSignCommand::certify(objects, "ca-sign --profile smartcard", env, 60000, pem,
//                              written, &error))
//       fail(error);                       // its message, or why it did not finish
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "operations/cardobjects.h"

class CSignCommand {
    // Its texts are the command line's, in its translation context.
    Q_DECLARE_TR_FUNCTIONS(NkCli)
public:
    // Runs command through /bin/sh in a process group of its own with input on its standard
    // input and environment added to ours; its standard output in out. False with *error
    // (its message, or why it did not run or finish within timeoutMs).
    static bool run(const QString& command, const QByteArray& input,
                    const std::vector<std::string>& environment, int timeoutMs, QByteArray& out,
                    QString* error);
    // The request's DER and public key from its PEM; false when it is none.
    static bool readRequest(const QByteArray& pem, QByteArray& der, EVP_PKEY** key);
    // The certificate in data for the public key, read as the import reads certificates;
    // false with the reason.
    static bool certificateFor(const QByteArray& data, EVP_PKEY* key, CCardObject& certificate,
                               QString* error);
    // Runs command with the request of a key pair on the card and writes the certificate it
    // prints next to that key pair (the import's audit line and record); false with the
    // reason and nothing written.
    static bool certify(CCardObjects& objects, const QString& command,
                        const std::vector<std::string>& environment, int timeoutMs,
                        const QByteArray& request, CCardObject& written, QString* error);
};
