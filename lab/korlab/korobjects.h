// The lab card's keys and certificates: attribute values, key generation and
// signing with OpenSSL. The private key stays in the card object's secret.
#pragma once
#include <string>

#include "lab/korlab/korcrypto.h"
#include "lab/korlab/korstate.h"
#include "token/pkcs11.h"

namespace korlab {

Bytes ulongValue(CK_ULONG v);
Bytes boolValue(bool v);
bool boolAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type, bool otherwise);
CK_ULONG ulongAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise);

// The parts of a private key that C_GetAttributeValue never gives out.
bool sensitiveAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type);

// A new key; the public values go to the caller's attributes, the key to secretHex.
CK_RV generateRsa(CK_ULONG bits, const Bytes& publicExponent, Bytes& modulus, Bytes& exponent,
                  std::string& secretHex);
// ecParams: the DER of a named curve's OID (P-256 or P-384). ecPoint: the DER OCTET
// STRING of the uncompressed point, as CKA_EC_POINT carries it.
CK_RV generateEc(const Bytes& ecParams, Bytes& ecPoint, std::string& secretHex);

// The key sizes the card offers.
constexpr CK_ULONG kRsaMinBits = 2048, kRsaMaxBits = 4096;
constexpr CK_ULONG kEcMinBits = 256, kEcMaxBits = 384;
bool rsaSizeOffered(CK_ULONG bits);

// Signs data with the key: CKM_RSA_PKCS (data is the DigestInfo), CKM_SHA256_RSA_PKCS,
// CKM_ECDSA (data is the hash) and CKM_ECDSA_SHA256; ECDSA signatures as r || s.
CK_RV signData(const std::string& secretHex, CK_MECHANISM_TYPE mech, const Bytes& data, Bytes& sig);
// The signature's length for the key, for a length query.
CK_RV signatureLength(const std::string& secretHex, CK_MECHANISM_TYPE mech, CK_ULONG& len);
// Decrypts data encrypted to an RSA key's public half with CKM_RSA_PKCS (PKCS #1 v1.5);
// CKR_ENCRYPTED_DATA_INVALID when it is no such block for this key.
CK_RV decryptData(const std::string& secretHex, CK_MECHANISM_TYPE mech, const Bytes& data,
                  Bytes& plain);
// The most a decryption with the key gives, for a length query.
CK_RV decryptedLength(const std::string& secretHex, CK_MECHANISM_TYPE mech, CK_ULONG& len);

// The DER of an X.509 certificate's subject, issuer and serial number; false when
// der is not a certificate.
bool certificateFields(const Bytes& der, Bytes& subject, Bytes& issuer, Bytes& serial);

// One line for korsim show: class, key type and size, id, label.
std::string describeObject(const CardObject& o);

}  // namespace korlab
