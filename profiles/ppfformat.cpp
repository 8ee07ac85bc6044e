/*
 * Converts profile records to text and back, driven by the table kKorProfileLines, whose entries
 * tie a label to a kind and an offset in the record. parseProfile and formatProfile walk that
 * table in the same order, so a line's position selects the field and its label confirms it. Both
 * leave out group D while useSig is 0, so parsing needs the entry that stores useSig to come
 * before that group. The default-profile file has its own two-line format, handled by the last two
 * functions.
 */
#include "profiles/ppfformat.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "profiles/korlabels.h"

namespace {

// A name of the default-profile file is at most this long.
constexpr long kMaxDefNameLength = 255;

char* fieldAt(KORPASSWDINFO& r, std::size_t offset) { return reinterpret_cast<char*>(&r) + offset; }
const char* fieldAt(const KORPASSWDINFO& r, std::size_t offset)
{
    return reinterpret_cast<const char*>(&r) + offset;
}

// Copies bytes instead of casting the pointer, so the offset needs no alignment. T must have the
// width of the field, or its neighbours are overwritten.
template <typename T> void put(KORPASSWDINFO& r, std::size_t offset, T value)
{
    std::memcpy(fieldAt(r, offset), &value, sizeof value);
}

template <typename T> T get(const KORPASSWDINFO& r, std::size_t offset)
{
    T value;
    std::memcpy(&value, fieldAt(r, offset), sizeof value);
    return value;
}

// Numbers are read as strtol reads them: blanks, sign, digits, then anything.
void storeNumber(KORPASSWDINFO& r, const KorProfileLine& line, long value)
{
    switch (line.kind) {
    case KorValueKind::Int16:
        put<int16_t>(r, line.offset, static_cast<int16_t>(value));
        break;
    case KorValueKind::Int32:
        put<int32_t>(r, line.offset, static_cast<int32_t>(value));
        break;
    case KorValueKind::Flag:
        // Any non-zero number sets a flag: 256 gives 1 here, while the UInt8 kind keeps the low
        // byte and gives 0.
        put<uint8_t>(r, line.offset, value != 0 ? 1 : 0);
        break;
    case KorValueKind::UInt8:
        put<uint8_t>(r, line.offset, static_cast<uint8_t>(value));
        break;
    // Text kinds are left alone, so a PIN or label whose line is absent keeps the zeros of the
    // caller's record.
    default:
        break;
    }
}

void storeValue(KORPASSWDINFO& r, const KorProfileLine& line, const std::string& value)
{
    switch (line.kind) {
    case KorValueKind::Label: {
        char* label = fieldAt(r, line.offset);
        // Short labels are padded with blanks up to the capacity and the zero byte goes after
        // them, so the field must hold capacity + 1 bytes.
        std::memset(label, ' ', line.capacity);
        std::memcpy(label, value.data(), std::min(value.size(), line.capacity));
        label[line.capacity] = '\0';
        break;
    }
    // No terminator is written: after a shorter text the zeros of the zeroed record remain, and a
    // text that fills the field has none.
    case KorValueKind::PinText:
        // A text longer than its field is cut: the length line gives the value anyway.
        std::memcpy(fieldAt(r, line.offset), value.data(), std::min(value.size(), line.capacity));
        break;
    default:
        storeNumber(r, line, std::strtol(value.c_str(), nullptr, 10));
        break;
    }
}

// Keeps one line buffer for the whole file, so a reference from line() shows new content after
// each next() and wipeLine() clears the text it refers to.
class ValueLines {
public:
    explicit ValueLines(std::istream& in) : mIn(in) {}
    // The next line that is not a comment; false once the file has ended.
    bool next()
    {
        // Blank lines are returned, not skipped, because they hold the place of a field.
        while (std::getline(mIn, mLine)) {
            if (mLine.compare(0, 1, KOR_COMMENT) != 0)
                return true;
        }
        mLine.clear();
        return false;
    }
    const std::string& line() const { return mLine; }
    void wipeLine() { explicit_bzero(mLine.data(), mLine.size()); }

private:
    std::istream& mIn;
    std::string mLine;
};

template <typename T> void appendNumber(std::string& out, T value)
{
    // Enough for any 64-bit number, which takes at most 20 characters with its sign. to_chars adds
    // no zero byte, so the end comes from res.ptr.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void appendValue(std::string& out, const KORPASSWDINFO& r, const KorProfileLine& line)
{
    switch (line.kind) {
    case KorValueKind::Int16:
        appendNumber(out, get<int16_t>(r, line.offset));
        break;
    case KorValueKind::Int32:
        appendNumber(out, get<int32_t>(r, line.offset));
        break;
    case KorValueKind::Flag:
        out += get<uint8_t>(r, line.offset) != 0 ? '1' : '0';
        break;
    case KorValueKind::UInt8:
        appendNumber(out, unsigned{get<uint8_t>(r, line.offset)});
        break;
    case KorValueKind::Label: {
        const char* label = fieldAt(r, line.offset);
        out.append(label, strnlen(label, 32));
        break;
    }
    case KorValueKind::PinText: {
        // The entry's second limit applies only when it differs from the first and the admin does
        // not use a PIN.
        int limit = line.writeLimit;
        if (line.keyWriteLimit != line.writeLimit && !adminByPin(r))
            limit = line.keyWriteLimit;
        // The length field is clamped before use: -1 writes nothing. A length of 8 over the text
        // "1234" writes 4 characters, since strnlen stops at the zero byte.
        const int length = std::clamp<int>(get<int16_t>(r, line.lengthOffset), 0, limit);
        const char* text = fieldAt(r, line.offset);
        out.append(text, strnlen(text, static_cast<std::size_t>(length)));
        break;
    }
    }
}

}  // namespace

bool parseProfile(std::istream& in, KORPASSWDINFO& record)
{
    ValueLines lines(in);
    for (const KorProfileLine& entry : kKorProfileLines) {
        if (entry.group == 'D' && record.useSig == 0)
            continue;
        const bool have = lines.next();
        const std::string& line = lines.line();
        const std::size_t labelLength = std::strlen(entry.label);
        const std::size_t pos = have ? line.find(entry.label, 0, labelLength) : std::string::npos;
        if (pos == std::string::npos) {
            // Group B accepts a blank line or the end of the file as 0, but other text fails the
            // parse. Groups past B fall back to the entry's default.
            switch (entry.group) {
            case 'A':
                return false;
            case 'B':
                if (have && !line.empty())
                    return false;
                storeNumber(record, entry, 0);
                break;
            default:
                // The line is used up; the next field reads the line after it.
                storeNumber(record, entry, entry.defaultValue);
                break;
            }
            continue;
        }
        // The label is found anywhere in the line and cut out, so the value is what stands before
        // it joined to what follows.
        std::string value = line.substr(0, pos);
        value.append(line, pos + labelLength, std::string::npos);
        storeValue(record, entry, value);
        // Two copies of the PIN exist by now, the cut-out value and the line buffer. The stream's
        // own text is left to the caller.
        if (entry.kind == KorValueKind::PinText) {
            explicit_bzero(value.data(), value.size());
            lines.wipeLine();
        }
    }
    return true;
}

std::string formatProfile(const KORPASSWDINFO& record)
{
    std::string out;
    // Room for the longest file, so that no copy of the PINs is left behind by a reallocation.
    out.reserve(4096);
    for (const char* header : KOR_HEADER_LINES) {
        out += KOR_COMMENT;
        out += header;
        out += '\n';
    }
    for (const KorProfileLine& entry : kKorProfileLines) {
        if (entry.group == 'D' && record.useSig == 0)
            continue;
        out += entry.label;
        appendValue(out, record, entry);
        out += '\n';
    }
    return out;
}

bool parseDefProfile(std::istream& in, std::string& name)
{
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    // A missing or non-numeric second line reads as 0, which gives an empty name and still returns
    // true.
    const long length = std::strtol(second.c_str(), nullptr, 10);
    // A length beyond any real name would only make us allocate what the file asks for.
    if (length < 0 || length > kMaxDefNameLength)
        return false;
    // Cuts or pads to the stated length: "abcdef" with 3 becomes "abc", and "abc" with 5 gains two
    // zero bytes.
    first.resize(static_cast<std::size_t>(length), '\0');
    name = std::move(first);
    return true;
}

std::string formatDefProfile(const std::string& name)
{
    // Drops everything from the first zero byte on, padding from parseDefProfile included, so the
    // length written matches the visible name.
    const std::string written = name.substr(0, name.find('\0'));
    return written + '\n' + std::to_string(written.size()) + '\n';
}
