// A PIN or key held only as long as it is needed: zeroed when it goes out of scope,
// on every way out.
#pragma once
#include <QString>
#include <string>

class CSecretBytes {
public:
    CSecretBytes() = default;
    CSecretBytes(const CSecretBytes&) = delete;
    CSecretBytes& operator=(const CSecretBytes&) = delete;
    ~CSecretBytes() { clear(); }

    void assign(const char* data, size_t length);
    // The text's 8-bit form.
    void assign(const QString& text);
    void clear();
    bool empty() const { return mBytes.empty(); }
    int size() const { return int(mBytes.size()); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(&mBytes[0]); }
    const std::string& text() const { return mBytes; }

private:
    std::string mBytes;
};

// Overwrites a text's characters before it is dropped.
void wipeText(QString& text);
