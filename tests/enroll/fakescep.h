// A SCEP server of the test's own on 127.0.0.1, in a thread: it answers GetCACaps and
// GetCACert, and each PKIOperation as the test scripts it (pending, a failure with its
// text, the certificate, or an answer the client must not believe), so that the client's
// polling and its checks of the answer can be seen. The certificate it issues is for the
// key it is given, from a CA of its own.
#pragma once
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <thread>

class CFakeScep {
public:
    enum Answer {
        Pending,           // PENDING, no content at all
        BrokenPending,     // PENDING from the CA's certificate, its signature spoilt
        Failure,           // FAILURE badCertId with a failInfoText
        Success,           // SUCCESS with the certificate for the key, enveloped
        WrongNonce,        // SUCCESS, but recipientNonce is not the request's senderNonce
        WrongTransaction,  // SUCCESS for another transactionID
        ForeignSigner,     // SUCCESS signed by a key that is not the CA's
        OtherKey,          // SUCCESS with a certificate for another key
        OtherCa,           // SUCCESS with a certificate for the key from another CA
    };

    explicit CFakeScep(EVP_PKEY* subjectKey);
    ~CFakeScep();
    CFakeScep(const CFakeScep&) = delete;
    CFakeScep& operator=(const CFakeScep&) = delete;

    // Listens on a free port of 127.0.0.1; false when it cannot.
    bool start();
    int port() const { return mPort; }
    // The answers to the PKIOperations to come, in order; the last one repeats.
    void script(const QList<Answer>& answers);
    // What GetCACaps answers (by default POST, SHA-256 and AES).
    void setCapabilities(const QByteArray& caps);
    // The messageType of each PKIOperation received so far ("19", "20").
    QStringList messageTypes();
    // The HTTP method of each PKIOperation received so far ("POST", "GET").
    QStringList methods();
    // Every request from now on is answered with a redirect (302) to this URL.
    void setRedirect(const QByteArray& url);
    // How many HTTP requests came so far.
    int requests();
    QByteArray caCertificate() const;  // DER

private:
    void serve();
    QByteArray answer(const QByteArray& requestLine, const QByteArray& body, QByteArray& type);
    QByteArray certRep(const QByteArray& pkiMessage);

    EVP_PKEY* mSubjectKey;
    EVP_PKEY* mCaKey = nullptr;
    X509* mCa = nullptr;
    EVP_PKEY* mOtherKey = nullptr;  // the foreign signer's, the other CA's, the other subject's
    X509* mOtherCa = nullptr;
    int mListen = -1;
    int mPort = 0;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
    std::mutex mLock;  // guards the members below
    QList<Answer> mScript;
    QByteArray mCaps = "POSTPKIOperation\nSHA-256\nAES\n";
    QStringList mTypes, mMethods;
    QByteArray mRedirect;
    int mRequests = 0;
};
