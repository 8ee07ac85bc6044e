// A document with a current position, the way the configuration database walks it:
// a parent element, a main element among the parent's children, and the operations
// that move between them. Written once over pugixml.
#pragma once
#include <pugixml.hpp>
#include <string>
#include <unordered_map>

class CXmlDocument {
public:
    CXmlDocument();

    // Replaces the document by the given text (a declaration alone is accepted).
    bool SetDoc(const std::string& text);
    // Reads and parses the whole file; false when it cannot be read (not a regular file,
    // larger than the read bound), is not well-formed or nests deeper than 256 elements.
    bool Load(const std::string& path);
    bool LoadFromMemory(const char* data, size_t size);
    // Serialises to memory, then saves through the one safe save (NkFiles::saveFile);
    // false when any step fails, the old file whole.
    bool Save(const std::string& path) const;
    std::string ToString() const;

    // Next element after the main position with this name (any element when empty).
    bool FindElem(const char* name = nullptr);
    bool IntoElem();
    bool OutOfElem();
    std::string GetTagName() const;
    std::string GetData() const;
    std::string GetAttrib(const char* name) const;
    bool SetData(const std::string& text);
    // A new empty element before the main position (first when there is none).
    bool InsertElem(const char* name);
    // A new empty element at the end of the current level.
    bool AddElem(const char* name);
    bool RemoveElem();
    void ResetPos();
    void ResetMainPos();

    // Whether text can stand as an element name in a well-formed document.
    static bool IsValidName(const char* name);

    static const char* const kDeclaration;
    // How files are parsed.
    static const unsigned kParseOptions;
    // Deeper than any real configuration: a document whose elements nest deeper reads as
    // damaged instead of costing time and memory with every save.
    static constexpr int kMaxDepth = 256;

private:
    // The first child element of each name, per parent, built when a parent is first
    // searched by name from its start: the database looks values up among a few hundred
    // siblings on every read. Any change of structure drops it.
    typedef std::unordered_map<std::string, pugi::xml_node> ChildIndex;
    const ChildIndex& indexOf(pugi::xml_node parent);
    void structureChanged() { mIndex.clear(); }
    // InsertElem (beforeMain) and AddElem: the new element becomes the main position.
    bool newElem(const char* name, bool beforeMain);

    pugi::xml_document mDoc;
    std::unordered_map<pugi::xml_node_struct*, ChildIndex> mIndex;
    pugi::xml_node mParent;
    pugi::xml_node mMain;  // null: no main position
};
