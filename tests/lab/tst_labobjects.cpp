// Keys and certificates on the lab card, through the module's entry points and
// checked from outside with OpenSC's pkcs11-tool and the openssl command.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/lab/labmodule.h"
#include "tests/support/outsidetool.h"

namespace {
const QString kA = QStringLiteral("Lab Reader A");
const QByteArray kSo = "12345678";
const QByteArray kUser = "1234";
// These are complete DER object identifiers, tag and length included, because CKA_EC_PARAMS takes
// the encoded form. The key pair test also compares the card's answer with them byte for byte.
const QByteArray kP256 = QByteArray::fromHex("06082a8648ce3d030107");
const QByteArray kP384 = QByteArray::fromHex("06052b81040022");
const QByteArray kP521 = QByteArray::fromHex("06052b81040023");

// CK_ATTRIBUTE holds a plain non-const pointer to its value, so the templates need variables with
// an address rather than literals. They are shared by the templates of all tests here and have to
// keep their values.
CK_BBOOL kTrue = CK_TRUE, kFalse = CK_FALSE;

int runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr,
            const QByteArray& input = QByteArray())
{
    return runOutsideTool(program, args, out, input);
}

// The SubjectPublicKeyInfo of an EC public key from its CKA_EC_PARAMS and CKA_EC_POINT.
QByteArray ecPublicKeyDer(const QByteArray& params, const QByteArray& point)
{
    // The d2i functions move the pointer they are given past what they parsed, so they get the
    // local copies p and q. Malformed input gives a null object, and the function then returns an
    // empty array.
    const auto* p = reinterpret_cast<const unsigned char*>(params.constData());
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, params.size());
    const auto* q = reinterpret_cast<const unsigned char*>(point.constData());
    // CKA_EC_POINT wraps the point in a DER OCTET STRING, while OpenSSL wants the bare point. For
    // an uncompressed P-256 point that means 67 bytes in and 65 in os->data, after a two-byte
    // header.
    ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &q, point.size());
    QByteArray der;
    if (obj && os) {
        char group[64];
        // With the last argument 0 the identifier is written as its registered name where OpenSSL
        // knows one, for example prime256v1, and that name is what the group parameter below
        // expects.
        OBJ_obj2txt(group, sizeof group, obj, 0);
        // The parameters point at group and os->data without copying them, so both must stay alive
        // until EVP_PKEY_fromdata has run. The length 0 lets OpenSSL measure the string itself.
        OSSL_PARAM ps[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, os->data,
                                                             size_t(os->length)),
                           OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* key = nullptr;
        // These calls can report failure with zero or a negative number, hence the comparison with
        // 0. On failure key stays null and der stays empty.
        if (ctx && EVP_PKEY_fromdata_init(ctx) > 0 &&
            EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, ps) > 0) {
            unsigned char* buf = nullptr;
            // Because buf is null, i2d_PUBKEY allocates the output itself. QByteArray copies the
            // bytes, so the buffer can be released straight afterwards.
            const int n = i2d_PUBKEY(key, &buf);
            if (n > 0)
                der = QByteArray(reinterpret_cast<const char*>(buf), n);
            OPENSSL_free(buf);
        }
        // The OpenSSL free functions accept null, so this one way out serves the failed cases as
        // well as the successful one.
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
    }
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(os);
    return der;
}

bool haveTool(const QString& name) { return haveOutsideTool(name); }
}  // namespace

// One loaded module serves all tests, while init() resets the lab before each test function and
// each data row. A test then calls card() for a personalized card, opens a session on it, and
// compares three views: the module's answers, the lab's own record of the card, and what separate
// tool processes report.
class TestLabObjects : public QObject {
    Q_OBJECT
    CLabFixture* lab = nullptr;
    LabModule m;
    // The directory lasts as long as the test object, so data rows that use the same file names
    // overwrite each other's files.
    QTemporaryDir tmp;

    // Extra options are appended after the personalization ones, as in card({"--free-memory",
    // "800"}). The slot is looked up after the card went in, so callers should take the returned
    // value again after a reset.
    CK_SLOT_ID card(QStringList extra = {})
    {
        lab->plug(kA);
        lab->insert(kA,
                    QStringList{"--personalized", "--so-pin", kSo, "--user-pin", kUser} + extra);
        return m.slotOf(kA);
    }

    // Returns 0 both when no session could be opened and when the log-in was refused, so a single
    // QVERIFY on the handle covers the two steps.
    CK_SESSION_HANDLE userSession(CK_SLOT_ID s)
    {
        const CK_SESSION_HANDLE h = m.open(s);
        if (h && m.login(h, CKU_USER, kUser) != CKR_OK)
            return 0;
        return h;
    }

    // Generates a key pair with id; bits for RSA, ecParams for EC.
    CK_RV generate(CK_SESSION_HANDLE h, CK_ULONG bits, QByteArray ecParams, QByteArray id,
                   CK_OBJECT_HANDLE* priv = nullptr, CK_BBOOL* sensitive = &kTrue)
    {
        // An empty ecParams selects RSA; otherwise bits is ignored. The byte arrays are taken by
        // value because the templates need writable pointers that stay valid during the call.
        CK_MECHANISM mech{ecParams.isEmpty() ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN,
                          nullptr, 0};
        std::vector<CK_ATTRIBUTE> pub{{CKA_TOKEN, &kTrue, 1},
                                      {CKA_ID, id.data(), CK_ULONG(id.size())}};
        if (ecParams.isEmpty())
            pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        else
            pub.push_back({CKA_EC_PARAMS, ecParams.data(), CK_ULONG(ecParams.size())});
        // CKA_DECRYPT is left out, and rsaKeyDecrypts relies on an RSA key made this way being
        // allowed to decrypt. Passing &kFalse as sensitive is how refusals() asks for a key the
        // card must not make.
        CK_ATTRIBUTE prv[] = {{CKA_TOKEN, &kTrue, 1},
                              {CKA_PRIVATE, &kTrue, 1},
                              {CKA_SENSITIVE, sensitive, 1},
                              {CKA_SIGN, &kTrue, 1},
                              {CKA_ID, id.data(), CK_ULONG(id.size())}};
        CK_OBJECT_HANDLE a = 0, b = 0;
        const CK_RV rv =
            m.f->C_GenerateKeyPair(h, &mech, pub.data(), CK_ULONG(pub.size()), prv, 5, &a, &b);
        if (priv)
            *priv = b;
        return rv;
    }

    // Handles are fetched two at a time until a round brings none: three objects come as 2, 1 and
    // 0. The final call is needed because a session holds one search at a time, and a search left
    // open would make the next C_FindObjectsInit fail. A search that cannot start looks like an
    // empty result.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls)
    {
        CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> all;
        if (m.f->C_FindObjectsInit(h, &t, 1) != CKR_OK)
            return all;
        CK_OBJECT_HANDLE one[2];
        CK_ULONG n = 0;
        while (m.f->C_FindObjects(h, one, 2, &n) == CKR_OK && n)
            all.insert(all.end(), one, one + n);
        m.f->C_FindObjectsFinal(h);
        return all;
    }

    // Names the lab's module to pkcs11-tool, which loads it in its own process. Log-ins and
    // sessions of this process therefore do not carry over to the tool.
    QStringList p11(const QStringList& args) const
    {
        return QStringList{"--module", lab->modulePath()} + args;
    }

private slots:
    void initTestCase()
    {
        // The helpers use this pointer, so it must be set before any of them runs. A failed check
        // in initTestCase makes Qt Test skip the tests.
        lab = &CLabFixture::instance();
        QVERIFY(m.load());
        QVERIFY(tmp.isValid());
    }
    void init() { lab->reset(); }

    void keyPairSignsAndNeverShowsItsKey_data()
    {
        // A row is RSA when bits is non-zero and EC when curve is non-empty; exactly one of the
        // two is set. The test branches on bits and generate() on curve, so a new row must keep
        // them in step. The mechanism is spelled the way pkcs11-tool expects it.
        QTest::addColumn<CK_ULONG>("bits");
        QTest::addColumn<QByteArray>("curve");
        QTest::addColumn<QString>("mechanism");
        QTest::newRow("rsa2048") << CK_ULONG(2048) << QByteArray() << "SHA256-RSA-PKCS";
        QTest::newRow("rsa3072") << CK_ULONG(3072) << QByteArray() << "SHA256-RSA-PKCS";
        QTest::newRow("rsa4096") << CK_ULONG(4096) << QByteArray() << "SHA256-RSA-PKCS";
        QTest::newRow("ec-p256") << CK_ULONG(0) << kP256 << "ECDSA-SHA256";
        QTest::newRow("ec-p384") << CK_ULONG(0) << kP384 << "ECDSA-SHA256";
    }
    void keyPairSignsAndNeverShowsItsKey()
    {
        QFETCH(CK_ULONG, bits);
        QFETCH(QByteArray, curve);
        QFETCH(QString, mechanism);
        if (!haveTool("pkcs11-tool") || !haveTool("openssl"))
            QSKIP("pkcs11-tool (Debian package opensc) and openssl are needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        // Taken after personalization and before the key pair is made, so the later difference is
        // the size of the two new objects alone.
        const uint32_t freeBefore = lab->card(kA)->freeMemory;
        const CK_SESSION_HANDLE h = userSession(s);
        QVERIFY(h);
        CK_OBJECT_HANDLE priv = 0;
        QCOMPARE(generate(h, bits, curve, "\x0a\x0b", &priv), CKR_OK);

        // The private key's value is never given; its flags say so.
        CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE;
        unsigned char value[8];
        CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &sensitive, 1}, {CKA_EXTRACTABLE, &extractable, 1}};
        // Both variables start with the opposite of the expected value, so a call that returned
        // CKR_OK without filling them in would be noticed.
        QCOMPARE(m.f->C_GetAttributeValue(h, priv, flags, 2), CKR_OK);
        QCOMPARE(int(sensitive), int(CK_TRUE));
        QCOMPARE(int(extractable), int(CK_FALSE));
        // The secret part of an RSA key is asked for as its private exponent, that of an EC key as
        // CKA_VALUE. The second entry is harmless and reuses sensitive as its buffer, to show that
        // one refused attribute does not stop the others.
        CK_ATTRIBUTE secret[] = {{bits ? CKA_PRIVATE_EXPONENT : CKA_VALUE, value, sizeof value},
                                 {CKA_SIGN, &sensitive, 1}};
        QCOMPARE(m.f->C_GetAttributeValue(h, priv, secret, 2), CKR_ATTRIBUTE_SENSITIVE);
        QCOMPARE(secret[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
        QCOMPARE(secret[1].ulValueLen, CK_ULONG(1));  // the others are still answered
        const auto c = lab->card(kA);
        QCOMPARE(c->objects.size(), size_t(2));
        QCOMPARE(c->freeMemory, freeBefore - c->objects[0].size() - c->objects[1].size());
        m.f->C_CloseSession(h);

        // Another process, loading the module afresh, lists and signs with it.
        QByteArray out;
        QCOMPARE(runTool("pkcs11-tool", p11({"--list-objects"}), &out), 0);
        QVERIFY2(out.contains("Public Key Object") && out.contains("0a0b"), out);
        QVERIFY2(!out.contains("Private Key Object"), out);  // not without the user's log-in
        QCOMPARE(runTool("pkcs11-tool", p11({"--login", "--pin", kUser, "--list-objects"}), &out),
                 0);
        QVERIFY2(out.contains("Private Key Object") && out.contains("never extractable"), out);
        const QString msg = tmp.filePath("msg"), sig = tmp.filePath("sig"),
                      pub = tmp.filePath("pub.der");
        QFile f(msg);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("to be signed\n") > 0);
        f.close();
        // The openssl signature format matters for ECDSA: it gives the DER structure that openssl
        // dgst verifies, instead of the two bare numbers joined together.
        QCOMPARE(runTool("pkcs11-tool",
                         p11({"--login", "--pin", kUser, "--sign", "--id", "0a0b", "-m", mechanism,
                              "--signature-format", "openssl", "-i", msg, "-o", sig}),
                         &out),
                 0);
        if (bits) {
            QCOMPARE(runTool("pkcs11-tool",
                             p11({"--read-object", "--type", "pubkey", "--id", "0a0b", "-o", pub}),
                             &out),
                     0);
        } else {
            // pkcs11-tool 0.23 cannot export P-384 public keys; the key is built from the
            // card's CKA_EC_PARAMS and CKA_EC_POINT instead, which checks their encoding.
            QFile pf(pub);
            QVERIFY(pf.open(QIODevice::WriteOnly));
            // No log-in is made here, since the public key has to be readable without one.
            const CK_SESSION_HANDLE hp = m.open(s);
            const auto pubs = find(hp, CKO_PUBLIC_KEY);
            QCOMPARE(pubs.size(), size_t(1));
            // The buffers are larger than the answers need; an encoded uncompressed P-384 point
            // takes 99 of the 128 bytes.
            QByteArray params(16, 0), point(128, 0);
            CK_ATTRIBUTE a[] = {{CKA_EC_PARAMS, params.data(), CK_ULONG(params.size())},
                                {CKA_EC_POINT, point.data(), CK_ULONG(point.size())}};
            QCOMPARE(m.f->C_GetAttributeValue(hp, pubs[0], a, 2), CKR_OK);
            m.f->C_CloseSession(hp);
            // The module replaces each ulValueLen with the real length. The 16 bytes for the
            // parameters shrink to 10 for P-256 and to 7 for P-384, which the comparison with
            // curve depends on.
            params.truncate(int(a[0].ulValueLen));
            point.truncate(int(a[1].ulValueLen));
            QCOMPARE(params, curve);
            // Both branches leave a DER public key in the same file, so one verify command fits
            // both. Here pf closes at the end of the block, which flushes the key before openssl
            // reads it.
            const QByteArray spki = ecPublicKeyDer(params, point);
            QVERIFY(!spki.isEmpty() && pf.write(spki) == spki.size());
        }
        QCOMPARE(
            runTool("openssl",
                    {"dgst", "-sha256", "-verify", pub, "-keyform", "DER", "-signature", sig, msg},
                    &out),
            0);
        QVERIFY2(out.contains("Verified OK"), out);
        // Without the log-in the card signs nothing.
        QVERIFY(runTool("pkcs11-tool",
                        p11({"--sign", "--id", "0a0b", "-m", mechanism, "-i", msg, "-o", sig}),
                        &out) != 0);
    }

    void refusals()
    {
        const CK_SLOT_ID s = card();
        CK_SESSION_HANDLE h = m.open(s);
        QCOMPARE(generate(h, 2048, {}, "\x01"), CKR_USER_NOT_LOGGED_IN);
        QCOMPARE(m.login(h, CKU_USER, kUser), CKR_OK);
        // From here the user is logged in, so each refusal comes from the one unsuitable value in
        // its request: the RSA size, the curve, or the key not being sensitive. None of them may
        // leave an object behind.
        QCOMPARE(generate(h, 1024, {}, "\x01"), CKR_KEY_SIZE_RANGE);
        QCOMPARE(generate(h, 0, kP521, "\x01"), CKR_CURVE_NOT_SUPPORTED);
        QCOMPARE(generate(h, 0, kP256, "\x01", nullptr, &kFalse), CKR_TEMPLATE_INCONSISTENT);
        QCOMPARE(lab->card(kA)->objects.size(), size_t(0));
        CK_OBJECT_HANDLE priv = 0;
        QCOMPARE(generate(h, 0, kP256, "\x01", &priv), CKR_OK);
        CK_MECHANISM rsa{CKM_SHA256_RSA_PKCS, nullptr, 0}, ec{CKM_ECDSA, nullptr, 0};
        // The refused start must leave no operation active, or the next C_SignInit would not
        // succeed. That second one stays open on purpose until C_Sign is tried after the log-out.
        QCOMPARE(m.f->C_SignInit(h, &rsa, priv), CKR_KEY_TYPE_INCONSISTENT);
        QCOMPARE(m.f->C_SignInit(h, &ec, priv), CKR_OK);
        // Named after it was made; what it may do stays as it was made.
        QByteArray newId("\x01\x02\x03");
        // The id grows from one byte to three, so the new length has to be stored too. CKA_SIGN
        // was true when the key was made, and writing another value is refused because the
        // attribute is fixed.
        CK_ATTRIBUTE rename{CKA_ID, newId.data(), 3}, widen{CKA_SIGN, &kFalse, 1};
        QCOMPARE(m.f->C_SetAttributeValue(h, priv, &rename, 1), CKR_OK);
        QCOMPARE(m.f->C_SetAttributeValue(h, priv, &widen, 1), CKR_ATTRIBUTE_READ_ONLY);
        QByteArray back(8, 0);
        CK_ATTRIBUTE read{CKA_ID, back.data(), 8};
        QCOMPARE(m.f->C_GetAttributeValue(h, priv, &read, 1), CKR_OK);
        QCOMPARE(back.left(int(read.ulValueLen)), newId);
        QCOMPARE(m.f->C_Logout(h), CKR_OK);
        unsigned char hash[32] = {1}, sig[128];
        CK_ULONG len = sizeof sig;
        // The signature was started while the user was logged in, so this shows that logging out
        // withdraws the permission from a running operation. The 128-byte buffer has room for a
        // P-256 signature of 64 bytes, so size is not the reason.
        QCOMPARE(m.f->C_Sign(h, hash, sizeof hash, sig, &len), CKR_USER_NOT_LOGGED_IN);
        // Without the log-in the private key is not there at all.
        QCOMPARE(find(h, CKO_PRIVATE_KEY).size(), size_t(0));
        // One public key is the half of the single successful pair that stays visible without a
        // log-in.
        QCOMPARE(find(h, CKO_PUBLIC_KEY).size(), size_t(1));
        QCOMPARE(m.f->C_SignInit(h, &ec, priv), CKR_USER_NOT_LOGGED_IN);
        m.f->C_CloseSession(h);

        // A card with too little memory left refuses the key and keeps nothing.
        lab->reset();
        // The reset makes the old handle and slot useless to this part, so both are obtained again
        // from a new card with 800 bytes free.
        h = userSession(card({"--free-memory", "800"}));
        QVERIFY(h);
        QCOMPARE(generate(h, 2048, {}, "\x02"), CKR_DEVICE_MEMORY);
        QCOMPARE(lab->card(kA)->objects.size(), size_t(0));
        // The exact figure shows that the refused key took no memory, not even for one half of the
        // pair.
        QCOMPARE(lab->card(kA)->freeMemory, uint32_t(800));
        QCOMPARE(generate(h, 0, kP256, "\x02"), CKR_OK);  // a smaller one fits
    }

    // An RSA key that may decrypt opens a PKCS #1 v1.5 block made with its public key by
    // openssl, and pkcs11-tool from outside gets the same; a key made without CKA_DECRYPT,
    // an EC key, a spoilt block and a session without the user's log-in are refused.
    void rsaKeyDecrypts()
    {
        if (!haveTool("pkcs11-tool") || !haveTool("openssl"))
            QSKIP("pkcs11-tool (Debian package opensc) and openssl are needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        CK_MECHANISM_INFO info{};
        QCOMPARE(m.f->C_GetMechanismInfo(s, CKM_RSA_PKCS, &info), CKR_OK);
        QVERIFY(info.flags & CKF_DECRYPT);
        const CK_SESSION_HANDLE h = userSession(s);
        QVERIFY(h);
        CK_OBJECT_HANDLE priv = 0;
        QCOMPARE(generate(h, 2048, {}, "\x0e", &priv), CKR_OK);
        QByteArray out;
        const QString pub = tmp.filePath("rsa-pub.der"), plain = tmp.filePath("plain"),
                      secret = tmp.filePath("secret.bin"), back = tmp.filePath("back");
        QCOMPARE(runTool("pkcs11-tool",
                         p11({"--read-object", "--type", "pubkey", "--id", "0e", "-o", pub}), &out),
                 0);
        QFile f(plain);
        // The text is 17 bytes long, and the same 17 comes back below as the length of the
        // decrypted data.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("a content key, 16") == 17);
        f.close();
        // For an RSA key pkeyutl pads with PKCS #1 v1.5 unless told otherwise, which matches
        // CKM_RSA_PKCS on the card's side.
        QCOMPARE(runTool("openssl", {"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                                     pub, "-in", plain, "-out", secret},
                         &out),
                 0);
        QFile enc(secret);
        QVERIFY(enc.open(QIODevice::ReadOnly));
        QByteArray block = enc.readAll();
        // An RSA block is as long as the modulus: 2048 bits are 256 bytes.
        QCOMPARE(block.size(), 256);

        CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, priv), CKR_OK);
        // A second start is refused while the first is pending, and the first must survive it
        // because the calls below use it.
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, priv), CKR_OPERATION_ACTIVE);
        CK_ULONG len = 0;
        auto* data = reinterpret_cast<CK_BYTE_PTR>(block.data());
        // A null output buffer asks for the size and keeps the operation going. The answer is an
        // upper limit, not the real length: v1.5 padding takes at least 11 bytes, so 256 leaves
        // 245.
        QCOMPARE(m.f->C_Decrypt(h, data, CK_ULONG(block.size()), nullptr, &len), CKR_OK);
        QCOMPARE(len, CK_ULONG(256 - 11));
        QByteArray opened(int(len), 0);
        CK_ULONG small = 4;
        // With room for 4 bytes the call reports the 17 it needs and again keeps the operation, so
        // the same block can be sent once more.
        QCOMPARE(m.f->C_Decrypt(h, data, CK_ULONG(block.size()),
                                reinterpret_cast<CK_BYTE_PTR>(opened.data()), &small),
                 CKR_BUFFER_TOO_SMALL);
        QCOMPARE(small, CK_ULONG(17));
        // On entry len is still 245, the size of opened; on return it is the 17 bytes actually
        // written.
        QCOMPARE(m.f->C_Decrypt(h, data, CK_ULONG(block.size()),
                                reinterpret_cast<CK_BYTE_PTR>(opened.data()), &len),
                 CKR_OK);
        QCOMPARE(opened.left(int(len)), QByteArray("a content key, 16"));
        // The operation ended with the answer.
        QCOMPARE(m.f->C_Decrypt(h, data, CK_ULONG(block.size()),
                                reinterpret_cast<CK_BYTE_PTR>(opened.data()), &len),
                 CKR_OPERATION_NOT_INITIALIZED);

        // A spoilt block, and one of the wrong length.
        block[100] = char(block[100] ^ 0x5a);
        // len was reduced to the plaintext's length above, so the full capacity is restored before
        // the next attempts.
        len = CK_ULONG(opened.size());
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, priv), CKR_OK);
        QCOMPARE(m.f->C_Decrypt(h, data, CK_ULONG(block.size()),
                                reinterpret_cast<CK_BYTE_PTR>(opened.data()), &len),
                 CKR_ENCRYPTED_DATA_INVALID);
        // That a new start succeeds here shows that the failed decryption ended its operation. The
        // same holds after the wrong length below, where the bad mechanism is reported instead of
        // an operation still active.
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, priv), CKR_OK);
        // One byte less than the modulus length is enough to be refused, before the padding
        // matters.
        QCOMPARE(m.f->C_Decrypt(h, data, 255, reinterpret_cast<CK_BYTE_PTR>(opened.data()), &len),
                 CKR_ENCRYPTED_DATA_LEN_RANGE);
        CK_MECHANISM sha{CKM_SHA256_RSA_PKCS, nullptr, 0};
        QCOMPARE(m.f->C_DecryptInit(h, &sha, priv), CKR_MECHANISM_INVALID);

        // A key that was not made to decrypt, and an EC key.
        CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 2048;
        QByteArray id("\x0f");
        CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &kTrue, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}};
        // The templates are written out because generate() has no way to set CKA_DECRYPT to false.
        CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &kTrue, 1},
                                {CKA_SENSITIVE, &kTrue, 1},
                                {CKA_DECRYPT, &kFalse, 1},
                                {CKA_ID, id.data(), 1}};
        CK_OBJECT_HANDLE a = 0, signOnly = 0, ec = 0;
        QCOMPARE(m.f->C_GenerateKeyPair(h, &gen, pubT, 2, privT, 4, &a, &signOnly), CKR_OK);
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, signOnly), CKR_KEY_FUNCTION_NOT_PERMITTED);
        QCOMPARE(generate(h, 0, kP256, "\x10", &ec), CKR_OK);
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, ec), CKR_KEY_FUNCTION_NOT_PERMITTED);

        // Not without the user's log-in, in this process or another.
        QCOMPARE(m.f->C_Logout(h), CKR_OK);
        QCOMPARE(m.f->C_DecryptInit(h, &pkcs, priv), CKR_USER_NOT_LOGGED_IN);
        m.f->C_CloseSession(h);
        QVERIFY(runTool("pkcs11-tool", p11({"--decrypt", "--id", "0e", "-m", "RSA-PKCS", "-i",
                                            secret, "-o", back}),
                        &out) != 0);
        // The file still holds the untouched ciphertext, since the spoiling above changed the copy
        // in memory. This is the command that just failed, now with a log-in.
        QCOMPARE(runTool("pkcs11-tool", p11({"--login", "--pin", kUser, "--decrypt", "--id", "0e",
                                             "-m", "RSA-PKCS", "-i", secret, "-o", back}),
                         &out),
                 0);
        QFile opened2(back);
        QVERIFY(opened2.open(QIODevice::ReadOnly));
        QCOMPARE(opened2.readAll(), QByteArray("a content key, 16"));

        // A fault on the card's decryption is the card's answer.
        QVERIFY(lab->fail(kA, "C_Decrypt", CKR_DEVICE_ERROR));
        // The same command succeeded just before, so the planted fault is the one thing that
        // differs.
        QVERIFY(runTool("pkcs11-tool", p11({"--login", "--pin", kUser, "--decrypt", "--id", "0e",
                                            "-m", "RSA-PKCS", "-i", secret, "-o", back}),
                        &out) != 0);
    }

    void certificateKeptUntilTheCardIsWiped()
    {
        if (!haveTool("pkcs11-tool") || !haveTool("openssl"))
            QSKIP("pkcs11-tool (Debian package opensc) and openssl are needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        // Kept for the end of the test, where initializing the token must give back the memory of
        // the keys.
        const uint32_t freeBlank = lab->card(kA)->freeMemory;
        CK_SESSION_HANDLE h = userSession(s);
        QVERIFY(h);
        QCOMPARE(generate(h, 0, kP256, "\x0c"), CKR_OK);
        const QString der = tmp.filePath("cert.der");
        // openssl makes a new key of its own for this self-signed certificate. It is tied to the
        // card's key pair by nothing but the shared id.
        QCOMPARE(runTool("openssl",
                         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes", "-keyout", tmp.filePath("k.pem"), "-subj", "/CN=Lab Test",
                          "-days", "2", "-outform", "DER", "-out", der}),
                 0);
        QFile f(der);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray value = f.readAll(), id("\x0c"), garbage("not a certificate");
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_TOKEN, &kTrue, 1},
                            {CKA_ID, id.data(), 1},
                            {CKA_VALUE, garbage.data(), CK_ULONG(garbage.size())}};
        CK_OBJECT_HANDLE cert = 0;
        // The rest of the template is valid and is used again for the accepted call, so the
        // refusal is about the value alone.
        QCOMPARE(m.f->C_CreateObject(h, t, 4, &cert), CKR_ATTRIBUTE_VALUE_INVALID);
        t[3] = {CKA_VALUE, value.data(), CK_ULONG(value.size())};
        QCOMPARE(m.f->C_CreateObject(h, t, 4, &cert), CKR_OK);
        m.f->C_CloseSession(h);

        QByteArray out;
        QCOMPARE(runTool("pkcs11-tool",
                         p11({"--read-object", "--type", "cert", "--id", "0c", "-o",
                              tmp.filePath("back.der")}),
                         &out),
                 0);
        QFile back(tmp.filePath("back.der"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), value);

        // The certificate goes with its handle; initializing the token takes the rest.
        h = userSession(s);
        QCOMPARE(find(h, CKO_CERTIFICATE).size(), size_t(1));
        // cert was obtained in a session that has since been closed. The handle of an object on
        // the token must still work in a later session of the same process.
        QCOMPARE(m.f->C_DestroyObject(h, cert), CKR_OK);
        QCOMPARE(find(h, CKO_CERTIFICATE).size(), size_t(0));
        QCOMPARE(lab->card(kA)->objects.size(), size_t(2));
        // PKCS #11 refuses C_InitToken while a session with the token is open, so this has to come
        // first.
        m.f->C_CloseSession(h);
        // The call takes a label of exactly 32 bytes, padded with blanks and without a terminating
        // zero: here 5 letters and 27 blanks.
        QByteArray label = QByteArray("Again").leftJustified(32, ' ');
        QCOMPARE(
            m.f->C_InitToken(s, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kSo.data())),
                             CK_ULONG(kSo.size()), reinterpret_cast<CK_UTF8CHAR_PTR>(label.data())),
            CKR_OK);
        QCOMPARE(lab->card(kA)->objects.size(), size_t(0));
        QCOMPARE(lab->card(kA)->freeMemory, freeBlank);
    }

    void showListsObjectsAndKeygenHasItsLatency()
    {
        const CK_SLOT_ID s = card();
        // Ordinary calls get no delay and key generation gets 400 ms, so the time measured below
        // belongs to the generation. The timer starts after the log-in for the same reason.
        QCOMPARE(lab->korsim({"latency", kA, "0", "--keygen", "400"}), 0);
        const CK_SESSION_HANDLE h = userSession(s);
        QVERIFY(h);
        QElapsedTimer t;
        t.start();
        QCOMPARE(generate(h, 0, kP256, "\x0d"), CKR_OK);
        // There is a lower bound and no upper one, so a slow machine cannot fail the test.
        QVERIFY(t.elapsed() >= 400);
        m.f->C_CloseSession(h);
        QString out;
        QCOMPARE(lab->korsim({"show", kA}, &out), 0);
        QVERIFY2(out.contains("key generation 400 ms"), qPrintable(out));
        QVERIFY2(out.contains("private key, EC prime256v1, id 0D"), qPrintable(out));
        QVERIFY2(out.contains("public key, EC prime256v1, id 0D"), qPrintable(out));
        // A delay that is not a number must be rejected with exit code 2.
        QCOMPARE(lab->korsim({"latency", kA, "0", "--keygen", "x"}), 2);
    }
};

QTEST_GUILESS_MAIN(TestLabObjects)
#include "tst_labobjects.moc"
