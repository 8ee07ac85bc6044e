/*
 * Keeps a lab of readers and cards in a directory of text files that several processes can share.
 * stateText and parse are the two halves of one line format; Store::load turns files into a Lab
 * without taking the lock, while Store::update loads under it, lets a caller change the Lab and
 * writes the result back. Cards in readers live in the state file and the others in files of their
 * own, so the order of writes and removals in update keeps load consistent. Functions such as
 * insertCard change only the Lab they are given.
 */
#include "lab/korlab/korstate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lab/korlab/korcrypto.h"

namespace korlab {

namespace {

// Text fields are percent-encoded so that every value is one blank-free token.
std::string enc(const std::string& s)
{
    // An empty value still needs a token for >> to read. A lone % cannot mean anything else, since
    // a real percent sign is written as %25.
    if (s.empty())
        return "%";
    std::string out;
    for (unsigned char c : s) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out.push_back(char(c));
        } else {
            char buf[4];
            // The three characters and the terminator fill the four bytes exactly; a blank becomes
            // %20.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Undoes enc. When it returns false, out may hold the part decoded so far.
bool dec(const std::string& s, std::string& out)
{
    out.clear();
    if (s == "%")
        return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        Bytes b;
        // Two digits must follow the sign: at i = 0, "%20" has size 3 and passes, while "%2" has
        // size 2 and fails.
        if (i + 2 >= s.size())
            return false;
        if (!fromHex(s.substr(i + 1, 2), b) || b.size() != 1)
            return false;
        out.push_back(char(b[0]));
        i += 2;
    }
    return true;
}

std::string pinText(const PinRecord& p)
{
    return std::to_string(p.set) + " " + std::to_string(p.length) + " " + enc(p.salt) + " " +
           enc(p.hash);
}

int64_t ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Holds an exclusive lock on a file for as long as the object lives. Callers must test ok(),
// because the constructor reports failure only there.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        // O_CLOEXEC matters because the lock belongs to the open file: a program started meanwhile
        // would inherit the descriptor and keep the lock. The lock file is not deleted after use,
        // since two processes could then hold locks on different files of the same name.
        mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mFd >= 0 && ::flock(mFd, LOCK_EX) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~FileLock()
    {
        if (mFd >= 0)
            ::close(mFd);  // closing releases the lock
    }
    bool ok() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// A file that does not exist is a success with missing set and out untouched, so callers must look
// at missing before they use the text.
bool readAll(const std::string& path, std::string& out, bool& missing)
{
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        missing = errno == ENOENT;
        return missing;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            cleanse(buf, sizeof buf);
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    cleanse(buf, sizeof buf);  // the state holds the admin keys
    return true;
}

}  // namespace

// The pointer leads into the lab's own list, so a change made through it changes the lab, and it
// must not be kept past that reader's removal.
Reader* Lab::findReader(const std::string& name)
{
    for (auto& r : readers)
        if (r.name == name)
            return &r;
    return nullptr;
}

Reader* Lab::findSlot(uint64_t slotId)
{
    for (auto& r : readers)
        if (r.slotId == slotId)
            return &r;
    return nullptr;
}

Card* Lab::findCard(const std::string& id)
{
    for (auto& c : cards)
        if (c.id == id)
            return &c;
    return nullptr;
}

// secret is hexadecimal text, so half its length is the key's size in bytes: 1200 characters and
// one 4-byte attribute give 32 + 600 + 12 = 644.
uint32_t CardObject::size() const
{
    // A fixed share for the object's header, then every value and the key itself.
    uint32_t n = 32 + uint32_t(secret.size() / 2);
    for (const auto& kv : attrs)
        n += 8 + uint32_t(kv.second.size());
    return n;
}

CardObject* Card::findObject(uint64_t handle)
{
    for (auto& o : objects)
        if (o.handle == handle)
            return &o;
    return nullptr;
}

bool Card::addObject(CardObject o)
{
    // Measured before o is moved away below. An object that does not fit leaves the card as it
    // was.
    const uint32_t n = o.size();
    if (n > freeMemory)
        return false;
    freeMemory -= n;
    objects.push_back(std::move(o));
    return true;
}

void Card::removeObject(uint64_t handle)
{
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it->handle == handle) {
            // The size is computed anew at removal and may be larger than what addObject charged;
            // the minimum keeps free memory from passing the total.
            freeMemory = std::min(totalMemory, freeMemory + it->size());
            cleanse(it->secret);
            objects.erase(it);
            return;
        }
}

void Card::removeAllObjects()
{
    // Going through removeObject wipes each secret and credits each size. The handle comes from
    // the first object, so each call finds a match and the loop ends.
    while (!objects.empty())
        removeObject(objects.front().handle);
}

// Null has two meanings: the reader is empty, or it names a card that is not in this Lab.
Card* Lab::cardIn(const Reader& r) { return r.cardId.empty() ? nullptr : findCard(r.cardId); }

// Pass the ID of a card: an empty string would match a reader that holds none.
Reader* Lab::readerOf(const std::string& cardId)
{
    for (auto& r : readers)
        if (r.cardId == cardId)
            return &r;
    return nullptr;
}

// KORSIM_DIR wins when it is set and not empty. Otherwise the directory is .korsim under HOME, or
// under the current directory when HOME is unset or empty.
std::string labDir()
{
    const char* d = std::getenv("KORSIM_DIR");
    if (d && *d)
        return d;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.korsim";
}

namespace {

// cardField finds a line by its first word but reads the values after it by position, so values
// must not be reordered within a line. A new line needs a branch there too, because unknown names
// are refused.
void writeCard(std::ostream& o, const Card& c)
{
    o << "card " << enc(c.id) << "\n";
    o << " name " << enc(c.name) << "\n";
    o << " serial " << enc(c.serial) << "\n";
    o << " label " << enc(c.label) << "\n";
    o << " versions " << int(c.fwMajor) << " " << int(c.fwMinor) << " " << c.osMajor << " "
      << c.osMinor << "\n";
    o << " memory " << c.totalMemory << " " << c.freeMemory << "\n";
    o << " caps " << c.biometrics << " " << c.x931 << " " << c.adminCard << "\n";
    o << " state " << c.personalized << " " << c.mustChange << " " << c.validFlag << " "
      << int(c.adminKind) << " " << c.userPinFlag << "\n";
    // "-" stands for no block; it is not hexadecimal, so it cannot be taken for a value.
    o << " block " << (c.hasBlock ? toHex(c.block.data(), c.block.size()) : "-") << "\n";
    o << " so " << pinText(c.soPin) << "\n";
    o << " user " << pinText(c.userPin) << "\n";
    o << " key " << enc(c.adminKey) << "\n";
    o << " retries " << c.soRetries << " " << c.soMax << " " << c.userRetries << " " << c.userMax
      << "\n";
    o << " div " << toHex(c.divData.data(), c.divData.size()) << "\n";
    o << " challenge " << (c.challengePending ? toHex(c.challenge.data(), c.challenge.size()) : "-")
      << "\n";
    o << " insert " << c.insertSeq << "\n";
    o << " adminid " << enc(c.adminId) << "\n";
    o << " nextobject " << c.nextObject << "\n";
    for (const CardObject& obj : c.objects) {
        // Attribute types are decimal and values hexadecimal: type 3 with the bytes 6B 31 is
        // written 3=6B31, and with no bytes 3=.
        o << " object " << obj.handle << " " << enc(obj.secret);
        for (const auto& kv : obj.attrs)
            o << " " << kv.first << "=" << toHex(kv.second);
        o << "\n";
    }
    o << "end\n";
}

// A kept card's file: the card alone, in the state file's form.
std::string keptText(const Card& c)
{
    std::ostringstream o;
    o << "korlab 1\n";
    writeCard(o, c);
    return o.str();
}

// Card IDs are any blank-free text: a kept card's file is named by the ID's bytes in hex.
std::string keptPathIn(const std::string& dir, const std::string& cardId)
{
    // Hex keeps slashes and dots in an ID out of the file name: "a/b" becomes 612F62. It also lets
    // loadKept recover the ID of a card whose file it cannot parse.
    return dir + "/cards/" + toHex(reinterpret_cast<const uint8_t*>(cardId.data()), cardId.size());
}

bool inReader(const Lab& lab, const std::string& cardId)
{
    for (const Reader& r : lab.readers)
        if (r.cardId == cardId)
            return true;
    return false;
}

// The state file: the readers and the cards in them.
std::string stateText(const Lab& lab, bool allCards)
{
    std::ostringstream o;
    o << "korlab 1\n";
    o << "instance " << lab.instance << "\n";
    o << "counters " << lab.nextSlot << " " << lab.nextCard << " " << lab.nextInsert << "\n";
    o << "master " << enc(lab.masterKey) << "\n";
    for (const Reader& r : lab.readers) {
        o << "reader " << enc(r.name) << " " << r.slotId << " " << enc(r.cardId) << " " << r.events
          << " " << r.latencyMs << " " << r.keygenMs << "\n";
        // A fault line does not name its reader; it belongs to the reader line before it, so the
        // two must stay together.
        for (const Fault& f : r.faults)
            o << "fault " << enc(f.call) << " " << f.rv << " " << f.times << "\n";
    }
    for (const Card& c : lab.cards)
        if (allCards || inReader(lab, c.id))
            writeCard(o, c);
    return o.str();
}

}  // namespace

std::string serialize(const Lab& lab) { return stateText(lab, true); }

namespace {

// A hex field of exactly n bytes.
bool fixedHex(const std::string& hex, uint8_t* dst, size_t n)
{
    Bytes b;
    if (!fromHex(hex, b) || b.size() != n)
        return false;
    // The size test above keeps this copy within dst, and dst stays untouched when the field is
    // bad.
    std::memcpy(dst, b.data(), n);
    return true;
}

bool pinField(std::istringstream& s, PinRecord& p)
{
    std::string salt, hash;
    int set = 0;
    if (!(s >> set >> p.length >> salt >> hash) || !dec(salt, p.salt) || !dec(hash, p.hash))
        return false;
    p.set = set != 0;
    return true;
}

// "object HANDLE SECRET TYPE=HEX...": one object of the card.
bool objectField(std::istringstream& s, Card& card)
{
    CardObject obj;
    std::string a;
    bool ok = (s >> obj.handle >> a) && dec(a, obj.secret);
    std::string attr;
    while (ok && s >> attr) {
        const size_t eq = attr.find('=');
        uint64_t type = 0;
        Bytes value;
        // The first character that is not a digit must be the equals sign, so the type is all
        // digits: "3=6B" passes, while in "x3=6B" that character is at 0 and the sign at 2.
        ok = eq != std::string::npos && eq > 0 && attr.find_first_not_of("0123456789") == eq &&
             fromHex(attr.substr(eq + 1), value);
        if (ok) {
            type = std::stoull(attr.substr(0, eq));
            obj.attrs[type] = value;
        }
    }
    // The object joins the card only when its whole line was sound.
    if (ok)
        card.objects.push_back(std::move(obj));
    return ok;
}

// One line inside a card's entry, key read; known false for a field the format lacks.
bool cardField(const std::string& key, std::istringstream& s, Card& card, bool& known)
{
    // A field that does not appear in the entry keeps the value Card starts with; only unknown
    // names and bad values are refused.
    known = true;
    std::string a;
    if (key == "name")
        return (s >> a) && dec(a, card.name);
    if (key == "serial")
        return (s >> a) && dec(a, card.serial);
    if (key == "label")
        return (s >> a) && dec(a, card.label);
    if (key == "versions") {
        // Read as int because >> into a uint8_t takes a single character: "12" would be read as
        // the character '1'.
        int fa = 0, fb = 0;
        const bool ok = bool(s >> fa >> fb >> card.osMajor >> card.osMinor);
        card.fwMajor = uint8_t(fa);
        card.fwMinor = uint8_t(fb);
        return ok;
    }
    if (key == "memory")
        return bool(s >> card.totalMemory >> card.freeMemory);
    if (key == "caps")
        return bool(s >> card.biometrics >> card.x931 >> card.adminCard);
    if (key == "state") {
        // Checked against the range 0 to 3, and a number outside it fails the line, which makes
        // parse drop the whole Lab.
        int kind = 0;
        const bool ok = bool(s >> card.personalized >> card.mustChange >> card.validFlag >> kind >>
                             card.userPinFlag) &&
                        kind >= 0 && kind <= 3;
        card.adminKind = AdminKind(kind);
        return ok;
    }
    if (key == "block") {
        bool ok = bool(s >> a);
        card.hasBlock = ok && a != "-";
        if (card.hasBlock)
            ok = fixedHex(a, card.block.data(), kBlockSize);
        return ok;
    }
    if (key == "so")
        return pinField(s, card.soPin);
    if (key == "user")
        return pinField(s, card.userPin);
    if (key == "key")
        return (s >> a) && dec(a, card.adminKey);
    if (key == "retries")
        return bool(s >> card.soRetries >> card.soMax >> card.userRetries >> card.userMax);
    if (key == "div")
        return (s >> a) && fixedHex(a, card.divData.data(), kDivDataSize);
    if (key == "challenge") {
        bool ok = bool(s >> a);
        card.challengePending = ok && a != "-";
        if (card.challengePending)
            ok = fixedHex(a, card.challenge.data(), 8);
        return ok;
    }
    if (key == "insert")
        return bool(s >> card.insertSeq);
    if (key == "adminid")
        return (s >> a) && dec(a, card.adminId);
    if (key == "nextobject")
        return bool(s >> card.nextObject);
    if (key == "object")
        return objectField(s, card);
    known = false;
    return false;
}

// One line outside a card's entry, key read; a "card" line opens one (card). "" when
// the line is sound, else what is wrong with it.
std::string labEntry(const std::string& key, std::istringstream& s, Lab& lab, Card*& card)
{
    std::string a, b;
    if (key == "instance")
        return (s >> lab.instance) ? "" : "bad instance";
    if (key == "counters")
        return (s >> lab.nextSlot >> lab.nextCard >> lab.nextInsert) ? "" : "bad counters";
    if (key == "master")
        return ((s >> a) && dec(a, lab.masterKey)) ? "" : "bad master key";
    if (key == "reader") {
        Reader r;
        if (!(s >> a >> r.slotId >> b >> r.events >> r.latencyMs) || !dec(a, r.name) ||
            !dec(b, r.cardId))
            return "bad reader";
        if (!(s >> r.keygenMs))
            r.keygenMs = 0;  // a line without it: key generation has no latency of its own
        lab.readers.push_back(r);
        return "";
    }
    if (key == "fault") {
        Fault f;
        if (lab.readers.empty() || !(s >> a >> f.rv >> f.times) || !dec(a, f.call))
            return "bad fault";
        lab.readers.back().faults.push_back(f);
        return "";
    }
    if (key == "card") {
        Card c;
        if (!(s >> a) || !dec(a, c.id))
            return "bad card";
        lab.cards.push_back(c);
        // Points into lab.cards, so it must not be used once another card is added. parse sets it
        // to null at the "end" line, and until then a further "card" line is refused as an unknown
        // field.
        card = &lab.cards.back();
        return "";
    }
    return "unknown entry " + key;
}

}  // namespace

bool parse(const std::string& text, Lab& out, std::string* err)
{
    // Everything is read into a local Lab and moved to out at the very end, so a bad line leaves
    // out unchanged.
    Lab lab;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    Card* card = nullptr;
    auto fail = [&](const std::string& why) {
        if (err)
            *err = "lab state line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty())
            continue;
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (lineNo == 1) {
            int version = 0;
            if (key != "korlab" || !(s >> version) || version != 1)
                return fail("not a lab state file");
            continue;
        }
        if (card && key == "end") {
            card = nullptr;
        } else if (card) {
            bool known = true;
            if (!cardField(key, s, *card, known))
                return fail((known ? "bad card field " : "unknown card field ") + key);
        } else {
            const std::string why = labEntry(key, s, lab, card);
            if (!why.empty())
                return fail(why);
        }
    }
    if (lineNo == 0)
        return fail("empty file");
    // A file cut off in the middle of a card is caught here, since the "end" line is the last one
    // writeCard writes.
    if (card)
        return fail("card without end");
    out = std::move(lab);
    return true;
}

// Each write puts a new file in place, so inode and change time count besides size and
// modification time: two texts of equal length written within one clock tick can still differ in
// inode.
bool Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs && size == o.size;
}

Store::Store(std::string dir) : mDir(std::move(dir)), mStatePath(mDir + "/state") {}

// No thread may use the store any more, so the current mapping and those set aside by
// remapGeneration can all go.
Store::~Store()
{
    if (uint64_t* p = mGeneration.load())
        ::munmap(p, sizeof(uint64_t));
    for (uint64_t* p : mRetiredGenerations)
        ::munmap(p, sizeof(uint64_t));
}

// Maps the counter file on first use and returns null when that fails, so the next call tries
// again.
uint64_t* Store::mappedGeneration() const
{
    // Once the file is mapped this path needs no mutex. The second look under the mutex stops two
    // threads that both found null from mapping the file twice.
    if (uint64_t* p = mGeneration.load(std::memory_order_acquire))
        return p;
    std::lock_guard<std::mutex> guard(mGenerationMutex);
    if (uint64_t* p = mGeneration.load(std::memory_order_relaxed))
        return p;
    if (!ensureDir(nullptr))
        return nullptr;
    const std::string path = mDir + "/generation";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // Every process grows a new file to the same size; growing never clears the count.
    struct stat sb;
    // The size must be settled before mapping, because touching a mapped page beyond the end of an
    // empty file raises SIGBUS. The bytes ftruncate adds are zero, so a new count starts at 0, and
    // the mapping stays valid after the descriptor is closed.
    void* map = MAP_FAILED;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) &&
        (sb.st_size >= off_t(sizeof(uint64_t)) || ::ftruncate(fd, sizeof(uint64_t)) == 0))
        map = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    auto* p = static_cast<uint64_t*>(map);
    mGeneration.store(p, std::memory_order_release);
    return p;
}

// The old mapping stays until the store ends: another thread may still be reading it.
void Store::remapGeneration() const
{
    std::lock_guard<std::mutex> guard(mGenerationMutex);
    // With mGeneration null, the next call opens the path again and so picks up a counter file
    // that was replaced.
    if (uint64_t* p = mGeneration.exchange(nullptr))
        mRetiredGenerations.push_back(p);
}

// False means that no counter could be mapped, not that nothing has changed.
bool Store::generation(uint64_t& out) const
{
    uint64_t* p = mappedGeneration();
    if (!p)
        return false;
    out = __atomic_load_n(p, __ATOMIC_ACQUIRE);
    return true;
}

// A failed stat for whatever reason leaves exists at its default, as for a file that is not there.
Stamp Store::stamp() const
{
    Stamp st;
    struct stat sb;
    if (::stat(statePath().c_str(), &sb) == 0) {
        st.exists = true;
        st.dev = sb.st_dev;
        st.ino = sb.st_ino;
        st.mtimeNs = ns(sb.st_mtim);
        st.ctimeNs = ns(sb.st_ctim);
        st.size = sb.st_size;
    }
    return st;
}

bool Store::load(Lab& out, std::string* err, Stamp* stampOut, bool withKept) const
{
    // At most 20 rounds, so that steady commits cannot hold a caller here for ever; the twentieth
    // result is returned even if a commit overlapped it.
    for (int tries = 1;; ++tries) {
        // The stamp is taken first: a commit between the two steps shows as a change next time.
        const Stamp st = stamp();
        std::string text;
        bool missing = false;
        if (!readAll(statePath(), text, missing)) {
            if (err)
                *err = sysError("cannot read " + statePath());
            return false;
        }
        if (stampOut)
            *stampOut = st;
        // No state file yet means an empty lab, not an error.
        if (missing)
            out = Lab();
        else if (!parse(text, out, err))
            return false;
        if (!withKept) {
            // The directory is copied into the function, so out does not depend on this Store
            // staying alive. newCard uses it to refuse the ID of a kept card that was not loaded.
            const std::string dir = mDir;
            out.keptExists = [dir](const std::string& id) {
                return ::access(keptPathIn(dir, id).c_str(), F_OK) == 0;
            };
            return true;
        }
        if (!loadKept(out, nullptr, err, false))
            return false;
        // A commit that takes a kept card into a reader removes its file after the new
        // state is in place: read again when a commit came between the two reads.
        if (stamp() == st || tries == 20)
            return true;
    }
}

std::string Store::keptPath(const std::string& cardId) const { return keptPathIn(mDir, cardId); }

// Adds the kept cards to lab.cards; a card that the state file holds too (a commit that
// moved it into a reader and has not yet removed its kept file) counts as the state's.
bool Store::loadKept(Lab& lab, std::vector<std::pair<std::string, std::string>>* texts,
                     std::string* err, bool lenient) const
{
    const std::string dir = mDir + "/cards";
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // update creates this directory only when it has a kept card to write, so a missing one
        // means there are none.
        if (errno == ENOENT)
            return true;
        if (err)
            *err = sysError("cannot read " + dir);
        return false;
    }
    std::vector<std::string> names;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // A kept card's file name is pure hexadecimal; anything with a dot, such as the ".tmp."
        // file of a write under way, is passed over.
        if (name != "." && name != ".." && name.find('.') == std::string::npos)
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());  // a stable order for show
    for (const std::string& name : names) {
        std::string text;
        bool missing = false;
        // Each file is parsed into a Lab of its own, so it can be held to exactly one card and no
        // readers before anything reaches lab.
        Lab one;
        const std::string path = dir + "/" + name;
        const bool read = readAll(path, text, missing);
        if (read && missing)
            continue;  // taken into a reader meanwhile
        if (!read || !parse(text, one, err) || one.cards.size() != 1 || !one.readers.empty()) {
            cleanse(text);
            // A damaged file is noted under the ID from its name with empty text. update then
            // rewrites it if the lab has a kept card with that ID, because no card's text is
            // empty, and deletes it if the lab has no such card.
            if (lenient) {
                if (texts) {
                    Bytes idBytes;
                    if (fromHex(name, idBytes))
                        texts->emplace_back(std::string(idBytes.begin(), idBytes.end()),
                                            std::string());
                }
                continue;
            }
            if (err)
                *err = (read ? "damaged kept card " : sysError("cannot read ")) + path;
            return false;
        }
        Card& c = one.cards.front();
        // A file must carry the name its card's ID gives. A renamed copy would otherwise bring in
        // a card that is later written and removed under another path.
        if (keptPath(c.id) != path) {
            cleanse(text);
            continue;
        }
        if (texts)
            texts->emplace_back(c.id, text);
        cleanse(text);
        if (!lab.findCard(c.id))
            lab.cards.push_back(std::move(c));
    }
    return true;
}

bool Store::writeFile(const std::string& path, const std::string& text, std::string* err) const
{
    // The temporary file sits beside the target because rename replaces a file in one step only
    // within one file system. Readers therefore see the old text or the new one, never a part. The
    // process ID keeps the names of different processes apart.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (err)
            *err = sysError("cannot write " + tmp);
        return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from done until the whole text is
    // out.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (err)
                *err = sysError("cannot write " + tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // The result of close counts too: a delayed write error can show up there first, and such a
    // file must not replace the good one.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (err)
            *err = sysError("cannot replace " + path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Store::ensureDir(std::string* err) const
{
    // Creates the last directory of the path only; its parent must exist already.
    if (::mkdir(mDir.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (err)
        *err = sysError("cannot create the lab directory " + mDir);
    return false;
}

bool Store::update(const std::function<bool(Lab&)>& fn, std::string* err, Stamp* stampOut,
                   bool startOver, bool withKept) const
{
    if (!ensureDir(err))
        return false;
    // Held until the function returns, over reading, change and writing, so two updates cannot
    // start from the same state and lose one change. Each call opens the lock file anew, so
    // threads of one process exclude each other as well.
    FileLock lock(mDir + "/lock");
    if (!lock.ok()) {
        if (err)
            *err = sysError("cannot lock " + mDir + "/lock");
        return false;
    }
    Lab lab;
    std::vector<std::pair<std::string, std::string>> keptBefore;
    // With startOver an unreadable state counts as an empty lab; without it the caller gets the
    // error and the files stay as they are.
    if (!load(lab, err, stampOut, false)) {
        if (!startOver)
            return false;
        lab = Lab();
    }
    if (withKept && !loadKept(lab, &keptBefore, err, startOver))
        return false;
    // Taken before fn runs, to tell afterwards which cards have moved into a reader and so have a
    // kept file to remove.
    std::vector<std::string> activeBefore;
    for (const Reader& r : lab.readers)
        if (!r.cardId.empty())
            activeBefore.push_back(r.cardId);
    // 0 means "not chosen yet", and setting the lowest bit rules it out, so an instance once saved
    // is not drawn again.
    if (lab.instance == 0)
        lab.instance = randomU64() | 1;
    // Made once and then kept: deriveKey builds the keys of DerivedKey cards from it, so a new
    // master key would change them all.
    if (lab.masterKey.empty())
        lab.masterKey = toHex(randomBytes(24));
    // False from fn means there is nothing to save. The changed copy is dropped, along with an
    // instance or master key made just above, and the call still counts as a success.
    if (!fn(lab))
        return true;

    // Kept cards are written before the state that no longer holds them, and their files
    // removed only after the state that took them in: a reader without the lock always
    // finds every card, at worst twice (and then takes the state's).
    auto keptBeforeText = [&](const std::string& id) -> const std::string* {
        for (const auto& kv : keptBefore)
            if (kv.first == id)
                return &kv.second;
        return nullptr;
    };
    bool madeCards = false;
    for (const Card& c : lab.cards) {
        if (inReader(lab, c.id))
            continue;
        std::string text = keptText(c);
        const std::string* before = keptBeforeText(c.id);
        // A kept card whose text has not changed is not written again. Without withKept there is
        // no earlier text, so each card outside the readers is written.
        if (!before || *before != text) {
            if (!madeCards && ::mkdir((mDir + "/cards").c_str(), 0700) != 0 && errno != EEXIST) {
                if (err)
                    *err = sysError("cannot create " + mDir + "/cards");
                cleanse(text);
                return false;
            }
            madeCards = true;
            const bool written = writeFile(keptPath(c.id), text, err);
            cleanse(text);  // it may hold an admin key
            if (!written)
                return false;
        }
        cleanse(text);
    }
    std::string text = stateText(lab, false);
    const bool written = writeFile(statePath(), text, err);
    cleanse(text);  // it holds the admin keys
    for (auto& kv : keptBefore)
        cleanse(kv.second);
    if (!written)
        return false;
    // Raised after the rename: a reader that sees the new count finds the new file.
    if (uint64_t* p = mappedGeneration())
        __atomic_fetch_add(p, 1, __ATOMIC_RELEASE);
    // Covers cards that are in a reader now but were not before. A brand-new card has no kept
    // file; the unlink then fails and its result is ignored.
    for (const Reader& r : lab.readers)
        if (!r.cardId.empty() &&
            std::find(activeBefore.begin(), activeBefore.end(), r.cardId) == activeBefore.end())
            ::unlink(keptPath(r.cardId).c_str());
    // A card that had a kept file and is no longer in the lab was deleted by fn, as resetLab does.
    for (const auto& kv : keptBefore)
        if (!lab.findCard(kv.first))
            ::unlink(keptPath(kv.first).c_str());
    // Replaces the stamp load took before the change, so the caller does not mistake its own
    // commit for someone else's.
    if (stampOut)
        *stampOut = stamp();
    return true;
}

std::string checkReaderName(const std::string& name)
{
    if (name.empty())
        return "a reader name must not be empty";
    if (name.size() > kMaxReaderName)
        return "a reader name has at most 64 bytes";
    if (name.back() == ' ' || name.front() == ' ')
        return "a reader name must not begin or end with a blank";
    // unsigned char is needed: as signed values, bytes from 0x80 up would be below 0x20, and names
    // with UTF-8 letters would be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return "a reader name must not hold control characters";
    return std::string();
}

// Fills out but does not add the card to lab.cards; that is left to the caller.
std::string newCard(Lab& lab, const std::string& id, Card& out)
{
    Card c;
    // Counted even when the caller gives an ID, because the serial number is built from n as well.
    const uint64_t n = lab.nextCard++;
    c.id = id.empty() ? "card" + std::to_string(n) : id;
    // A kept card need not be in lab.cards, because load can leave them out; keptExists then looks
    // for its file.
    if (lab.findCard(c.id) || (lab.keptExists && lab.keptExists(c.id)))
        return "a card with ID " + c.id + " exists already";
    c.name = "Nordkey Lab Card";
    char serial[17];
    // Three letters, 13 digits and the terminator fill the 17 bytes: number 7 gives
    // NKL0000000000007.
    std::snprintf(serial, sizeof serial, "NKL%013llu", static_cast<unsigned long long>(n));
    c.serial = serial;
    // deriveKey mixes these bytes with the master key, so cards of one lab get different derived
    // keys.
    const Bytes div = randomBytes(kDivDataSize);
    std::memcpy(c.divData.data(), div.data(), kDivDataSize);
    out = c;
    return std::string();
}

std::string plugReader(Lab& lab, const std::string& name)
{
    const std::string bad = checkReaderName(name);
    if (!bad.empty())
        return bad;
    if (lab.findReader(name))
        return "reader \"" + name + "\" is plugged already";
    Reader r;
    r.name = name;
    // Slot numbers only go up, so a reader plugged again under its old name gets a new one.
    r.slotId = lab.nextSlot++;
    lab.readers.push_back(r);
    return std::string();
}

std::string unplugReader(Lab& lab, const std::string& name)
{
    for (auto it = lab.readers.begin(); it != lab.readers.end(); ++it)
        if (it->name == name) {
            // A challenge is dropped whenever its card leaves a reader; removeCard and insertCard
            // do the same.
            if (Card* c = lab.cardIn(*it))
                c->challengePending = false;
            lab.readers.erase(it);  // its card stays in the lab, by its ID
            return std::string();
        }
    return "no reader \"" + name + "\"";
}

std::string insertCard(Lab& lab, const std::string& reader, const std::string& cardId)
{
    Reader* r = lab.findReader(reader);
    if (!r)
        return "no reader \"" + reader + "\"";
    if (!r->cardId.empty())
        return "reader \"" + reader + "\" holds card " + r->cardId + " already";
    Card* c = lab.findCard(cardId);
    if (!c)
        return "no card " + cardId;
    if (Reader* other = lab.readerOf(cardId))
        return "card " + cardId + " is in reader \"" + other->name + "\"";
    // A new number for each insertion lets a card that was taken out and put back be told from one
    // that stayed.
    c->insertSeq = lab.nextInsert++;
    c->challengePending = false;
    r->cardId = cardId;
    // Insertion and removal both raise the count, so a card swapped between two looks shows as two
    // more events even if the reader is full both times.
    ++r->events;
    return std::string();
}

std::string removeCard(Lab& lab, const std::string& reader)
{
    Reader* r = lab.findReader(reader);
    if (!r)
        return "no reader \"" + reader + "\"";
    if (r->cardId.empty())
        return "reader \"" + reader + "\" holds no card";
    if (Card* c = lab.cardIn(*r))
        c->challengePending = false;
    r->cardId.clear();
    ++r->events;
    return std::string();
}

void resetLab(Lab& lab)
{
    // Counters and instance survive, so that a module that stays loaded never
    // mistakes a new reader for an old one.
    lab.readers.clear();
    // The master key stays too. The files of kept cards go only when update loaded those cards and
    // then finds them missing from the lab.
    lab.cards.clear();
}

std::string paddedLabel(const Card& c)
{
    // The result is exactly kLabelSize bytes with no terminator: a longer label is cut, a shorter
    // one filled with blanks.
    std::string l = c.label.substr(0, kLabelSize);
    l.resize(kLabelSize, ' ');
    return l;
}

}  // namespace korlab
