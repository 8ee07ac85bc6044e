/*
 * Turns PINs into salted PBKDF2 records, computes the card's 3DES answer to a challenge and
 * converts bytes to and from hexadecimal text. hashPin and verifyPin both go through pinHash, so a
 * stored record matches only while the rounds, digest and output size stay the same. cardResponse
 * takes its key from adminKeyOf, which decodes a stored key or derives one from the lab's master
 * key, and passes it to tdesEncrypt. An empty key means "no key" along that path and ends as
 * false.
 */
#include "lab/korlab/korcrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace korlab {

namespace {
// verifyPin uses this constant, not a value from the record, so changing it makes every PIN record
// already stored fail.
constexpr int kPbkdf2Rounds = 4096;
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Bytes pinHash(const uint8_t* pin, size_t len, const Bytes& salt)
{
    Bytes out(kHashSize);
    static const uint8_t empty = 0;
    // An empty PIN is hashed as zero bytes at a valid address, so pin may be null when len is 0.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(len ? pin : &empty), int(len), salt.data(),
                          int(salt.size()), kPbkdf2Rounds, EVP_sha256(), int(out.size()),
                          out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}
}  // namespace

std::string toHex(const uint8_t* data, size_t len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

// out is left empty on each failure, so a caller never sees a half-decoded value. Text of length 0
// is valid and gives no bytes.
bool fromHex(const std::string& hex, Bytes& out)
{
    out.clear();
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

Bytes randomBytes(size_t n)
{
    Bytes b(n);
    if (n && RAND_bytes(b.data(), int(n)) != 1)
        throw std::runtime_error("no random bytes");
    return b;
}

uint64_t randomU64()
{
    const Bytes b = randomBytes(8);
    uint64_t v = 0;
    std::memcpy(&v, b.data(), 8);
    return v;
}

PinRecord hashPin(const uint8_t* pin, size_t len)
{
    const Bytes salt = randomBytes(kSaltSize);
    Bytes h = pinHash(pin, len, salt);
    PinRecord r;
    r.set = true;
    r.length = uint32_t(len);
    r.salt = toHex(salt);
    r.hash = toHex(h);
    cleanse(h);
    return r;
}

// An unset or damaged record answers like a wrong PIN. The size test on the hash keeps sameBytes
// inside both 32-byte buffers; only a failure of PBKDF2 itself throws.
bool verifyPin(const PinRecord& rec, const uint8_t* pin, size_t len)
{
    if (!rec.set)
        return false;
    Bytes salt, want;
    if (!fromHex(rec.salt, salt) || !fromHex(rec.hash, want) || want.size() != kHashSize)
        return false;
    Bytes got = pinHash(pin, len, salt);
    const bool ok = sameBytes(got.data(), want.data(), kHashSize);
    cleanse(got);
    return ok;
}

bool tdesEncrypt(const Bytes& key, const uint8_t in[8], uint8_t out[8])
{
    uint8_t k[24];
    if (key.size() == 24) {
        std::memcpy(k, key.data(), 24);
    } else if (key.size() == 16) {
        std::memcpy(k, key.data(), 16);
        std::memcpy(k + 16, key.data(), 8);
    } else if (key.size() == 8) {
        for (int i = 0; i < 3; ++i)
            std::memcpy(k + 8 * i, key.data(), 8);
    } else {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // Padding is switched off because with it 8 bytes of input would become 16 and overrun out.
    // The chain stops at the first call that fails, and EVP_CIPHER_CTX_free accepts null.
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, in, 8) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + n, &m) == 1 && n + m == 8;
    EVP_CIPHER_CTX_free(ctx);
    cleanse(k, sizeof k);
    return ok;
}

Bytes deriveKey(const std::string& masterKeyHex, const uint8_t* div, size_t len)
{
    Bytes master;
    // The empty result is the sign for "no key": tdesEncrypt refuses it by its length.
    if (!fromHex(masterKeyHex, master) || master.empty())
        return {};
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha256(), master.data(), int(master.size()), div, len, mac, &macLen)) {
        cleanse(master);
        return {};
    }
    Bytes key(mac, mac + 16);
    cleanse(mac, sizeof mac);
    cleanse(master);
    return key;
}

// Other admin kinds leave key empty, and so does a stored key that is not hexadecimal, because
// fromHex clears its output.
Bytes adminKeyOf(const Lab& lab, const Card& card)
{
    Bytes key;
    if (card.adminKind == AdminKind::Key)
        fromHex(card.adminKey, key);
    else if (card.adminKind == AdminKind::DerivedKey)
        key = deriveKey(lab.masterKey, card.divData.data(), card.divData.size());
    return key;
}

bool cardResponse(const Lab& lab, const Card& card, const uint8_t challenge[8], uint8_t out[8])
{
    Bytes key = adminKeyOf(lab, card);
    const bool ok = tdesEncrypt(key, challenge, out);
    cleanse(key);
    return ok;
}

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t len)
{
    return CRYPTO_memcmp(a, b, len) == 0;
}

void cleanse(void* p, size_t len)
{
    if (p && len)
        OPENSSL_cleanse(p, len);
}
// Overwrites size() bytes and keeps the length, so the container then holds zeros and is not
// empty. A vector without storage may pass null, which the guard above lets through.
void cleanse(Bytes& b) { cleanse(b.data(), b.size()); }
void cleanse(std::string& s) { cleanse(&s[0], s.size()); }

}  // namespace korlab
