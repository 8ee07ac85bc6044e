// Card texts (label, name, serial number ...) are bytes: shown as Latin-1 with every
// byte, trailing blanks included.
#pragma once
#include <QString>
#include <string>

inline QString cardText(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
}
