// The card lab's shared state: readers, cards and injected faults, kept in one
// file in the lab directory and shared by every process that uses the lab.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "operations/parameterblock.h"

namespace korlab {

constexpr size_t kBlockSize = KOR_PARAMETER_BLOCK_SIZE;
constexpr size_t kLabelSize = 32;
constexpr size_t kSerialSize = 16;
constexpr size_t kMaxReaderName = 64;
constexpr size_t kMaxCardName = 67;  // 68 bytes in the card information record, NUL included
constexpr size_t kDivDataSize = 8;

// A PIN as the card keeps it: never the value, only a salted hash and its length.
struct PinRecord {
    bool set = false;
    uint32_t length = 0;
    std::string salt;  // hex
    std::string hash;  // hex
};

// "make CALL fail with rv": times < 0 means every call until cleared.
struct Fault {
    std::string call;  // "C_Login", "C_Control", "C_Control:65", ...
    uint32_t rv = 0x6;
    int32_t times = -1;
};

struct Reader {
    std::string name;
    uint64_t slotId = 0;
    std::string cardId;   // empty: no card in the reader
    uint64_t events = 0;  // insertions and removals since plugging
    uint32_t latencyMs = 0;
    uint32_t keygenMs = 0;  // C_GenerateKeyPair takes this long instead of latencyMs
    std::vector<Fault> faults;
};

// A key or certificate on the card: its attributes as the module returns them (CK_ULONG
// and CK_BBOOL values in this machine's layout) and, for a private key, the key itself.
struct CardObject {
    uint64_t handle = 0;
    std::map<uint64_t, std::vector<uint8_t>> attrs;
    std::string secret;  // hex of the private key's PKCS#8 DER; never leaves the card
    // What the object takes of the card's memory.
    uint32_t size() const;
};

// How the card's admin proves his rights.
enum class AdminKind : int {
    None = 0,        // not personalized
    SoPin = 1,       // SO PIN
    Key = 2,         // 3DES key given to C_InitToken
    DerivedKey = 3,  // admin-card card: key derived from the lab's master key and the div data
};

struct Card {
    std::string id;
    std::string name;    // card name of the card information record
    std::string serial;  // up to 16 characters
    std::string label;   // up to 32 bytes, without the blank padding
    uint8_t fwMajor = 1, fwMinor = 0;
    uint16_t osMajor = 3, osMinor = 2;
    uint32_t totalMemory = 81920, freeMemory = 65536;
    bool biometrics = false;    // may be personalized for biometric verification
    bool x931 = false;          // may generate ANSI X9.31 key pairs
    bool adminCard = false;     // holds the admin keys of other cards
    bool personalized = false;  // CKF_TOKEN_INITIALIZED
    bool hasBlock = false;
    std::array<uint8_t, kBlockSize> block{};  // the parameter block as last written
    bool mustChange = false;                  // byte 26 of the block read back
    bool validFlag = false;                   // control codes 115 / 117
    AdminKind adminKind = AdminKind::None;
    PinRecord soPin;
    std::string adminKey;  // hex; the card must use its key, so only the card file holds it
    PinRecord userPin;
    bool userPinFlag = false;          // flag of the last C_InitPIN2
    int soRetries = 0, soMax = 0;      // max 0: unlimited
    int userRetries = 0, userMax = 0;  // max 0: unlimited
    std::array<uint8_t, kDivDataSize> divData{};
    bool challengePending = false;
    std::array<uint8_t, 8> challenge{};
    uint64_t insertSeq = 0;  // changes at every insertion: old sessions die with the removal
    std::string adminId;     // hex, set by the admin-card library
    std::vector<CardObject> objects;
    uint64_t nextObject = 1;  // object handles are not reused on one card

    CardObject* findObject(uint64_t handle);
    // Takes the object's memory; false when the card has too little left.
    bool addObject(CardObject o);
    void removeObject(uint64_t handle);
    void removeAllObjects();
};

struct Lab {
    uint64_t instance = 0;  // random; a new lab directory gets a new one
    uint64_t nextSlot = 1;  // slot ids are never reused within a lab, not even after reset
    uint64_t nextCard = 1;
    uint64_t nextInsert = 1;
    std::string masterKey;        // hex, the admin card's key from which derived keys come
    std::vector<Reader> readers;  // in plugging order = slot order
    std::vector<Card> cards;      // the cards in readers, and the kept ones when loaded with them
    // Set by a load without the kept cards: whether a card of that ID is kept.
    std::function<bool(const std::string&)> keptExists;

    Reader* findReader(const std::string& name);
    Reader* findSlot(uint64_t slotId);
    Card* findCard(const std::string& id);
    Card* cardIn(const Reader& r);
    Reader* readerOf(const std::string& cardId);
};

// $KORSIM_DIR, else $HOME/.korsim.
std::string labDir();

// Serialized form; parse returns false (with a reason) on a damaged text. The state file
// holds the cards in readers; each kept card is a file of its own in $dir/cards, so that a
// commit costs the same however many cards the lab has seen.
std::string serialize(const Lab& lab);
bool parse(const std::string& text, Lab& out, std::string* err);

// What one stat(2) of the state file says; equal stamps mean an unchanged file.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    off_t size = 0;
    bool operator==(const Stamp& o) const;
    bool operator!=(const Stamp& o) const { return !(*this == o); }
};

class Store {
public:
    explicit Store(std::string dir = labDir());
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    const std::string& dir() const { return mDir; }
    // Made once: the module stats it on its calls, and allocates nothing for that.
    const std::string& statePath() const { return mStatePath; }

    Stamp stamp() const;
    // The commit counter in $dir/generation, raised after every commit. Reading it is
    // a load from shared memory, no system call. False when the file cannot be mapped.
    bool generation(uint64_t& out) const;
    // Maps the counter afresh: the lab directory was replaced under us.
    void remapGeneration() const;
    // The last committed state, read without the lock (every commit is a rename).
    // withKept false leaves out the kept cards: what a card call needs, at a cost that
    // does not grow with the cards seen.
    bool load(Lab& out, std::string* err, Stamp* stampOut = nullptr, bool withKept = true) const;
    // Runs fn on the freshest state under the exclusive file lock and commits
    // it atomically when fn returns true. False with err on an I/O failure, and on
    // a state file that does not parse unless startOver says to begin from an empty lab.
    // A card that fn takes out of every reader becomes a kept card.
    bool update(const std::function<bool(Lab&)>& fn, std::string* err, Stamp* stampOut = nullptr,
                bool startOver = false, bool withKept = true) const;

private:
    bool ensureDir(std::string* err) const;
    std::string keptPath(const std::string& cardId) const;
    bool loadKept(Lab& lab, std::vector<std::pair<std::string, std::string>>* texts,
                  std::string* err, bool lenient) const;
    bool writeFile(const std::string& path, const std::string& text, std::string* err) const;
    uint64_t* mappedGeneration() const;
    std::string mDir;
    std::string mStatePath;               // mDir + "/state"
    mutable std::mutex mGenerationMutex;  // guards mapping and unmapping
    mutable std::atomic<uint64_t*> mGeneration{nullptr};
    mutable std::vector<uint64_t*> mRetiredGenerations;
};

// Lab-level operations shared by korsim, the admin library and the fixture.
// Each returns an empty string on success, else the reason.
std::string newCard(Lab& lab, const std::string& id, Card& out);
std::string plugReader(Lab& lab, const std::string& name);
std::string unplugReader(Lab& lab, const std::string& name);
std::string insertCard(Lab& lab, const std::string& reader, const std::string& cardId);
std::string removeCard(Lab& lab, const std::string& reader);
void resetLab(Lab& lab);
std::string checkReaderName(const std::string& name);

// The label padded with blanks to 32 bytes.
std::string paddedLabel(const Card& c);

}  // namespace korlab
