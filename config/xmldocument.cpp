/*
 * Wraps a pugixml tree in a cursor made of two handles: mParent, the level being walked, and
 * mMain, the current element on that level or null. Loading replaces the tree and puts the cursor
 * back at the top; searching moves mMain, and IntoElem and OutOfElem change the level. A named
 * search from the start of a level goes through mIndex, which holds node handles into the tree, so
 * code that adds or removes elements or replaces the tree must call structureChanged() first.
 * Saving runs the other way: the tree is written to a string, and that string goes to the file.
 */
#include "config/xmldocument.h"

#include <cstring>

#include "os/boundedread.h"
#include "os/safesave.h"

const char* const CXmlDocument::kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

// Whitespace between elements is formatting, a value of blanks alone is data; the
// declaration is written by us. Comments and processing instructions are the
// administrator's and are kept.
const unsigned CXmlDocument::kParseOptions =
    (pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_comments | pugi::parse_pi) &
    ~pugi::parse_declaration;

namespace {

// depth() is 0 for the root element, so the 256th nested level has depth 255 and passes, while an
// element at depth 256 sets the flag. Text or comments at that depth do not count. Returning false
// ends the traversal, which keeps a later node from overwriting tooDeep.
struct DepthCheck : pugi::xml_tree_walker {
    bool tooDeep = false;
    bool for_each(pugi::xml_node& node) override
    {
        tooDeep = node.type() == pugi::node_element && depth() >= CXmlDocument::kMaxDepth;
        return !tooDeep;
    }
};

bool withinDepth(pugi::xml_document& doc)
{
    DepthCheck check;
    doc.traverse(check);
    return !check.tooDeep;
}

// pugixml reports status_no_document_element for text without any element; allowEmpty lets that
// through, so a new document can start from a declaration alone.
bool acceptable(const pugi::xml_parse_result& result, bool allowEmpty)
{
    return result.status == pugi::status_ok ||
           (allowEmpty && result.status == pugi::status_no_document_element);
}

// pugixml hands over its output in chunks, so each write must append. This also keeps what the
// caller put into text beforehand.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override
    {
        text.append(static_cast<const char*>(data), size);
    }
};

// Bytes from 0x80 up pass, so a UTF-8 letter is accepted byte by byte: é is 0xC3 0xA9 and both
// pass. The parameter must be unsigned, since as a signed char those bytes would be negative and
// fail the comparison.
bool isNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// mParent is built from mDoc, which works because mDoc is declared before it in the class.
CXmlDocument::CXmlDocument() : mParent(mDoc) {}

bool CXmlDocument::SetDoc(const std::string& text)
{
    // The index goes before the parse, because load_buffer destroys the nodes its handles point
    // to. The cursor is just as stale until ResetPos() below.
    structureChanged();
    const bool ok = acceptable(mDoc.load_buffer(text.data(), text.size(), kParseOptions), true);
    if (!ok)
        mDoc.reset();
    ResetPos();
    return ok;
}

bool CXmlDocument::LoadFromMemory(const char* data, size_t size)
{
    structureChanged();
    // The depth is only measured once parsing has succeeded. A document that fails either test is
    // emptied, so no partly parsed tree stays behind.
    const bool ok =
        acceptable(mDoc.load_buffer(data, size, kParseOptions), false) && withinDepth(mDoc);
    if (!ok)
        mDoc.reset();
    ResetPos();
    return ok;
}

bool CXmlDocument::Load(const std::string& path)
{
    std::string text;
    if (!NkFiles::readRegularFile(path, text)) {
        // An unreadable file empties the document just as a malformed one does; the previous
        // content never survives a failed load.
        structureChanged();
        mDoc.reset();
        ResetPos();
        return false;
    }
    return LoadFromMemory(text.data(), text.size());
}

std::string CXmlDocument::ToString() const
{
    StringWriter writer;
    writer.text = kDeclaration;
    // The declaration is already in the writer, so pugixml is told not to write one of its own.
    mDoc.save(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return writer.text;
}

bool CXmlDocument::Save(const std::string& path) const
{
    return NkFiles::saveFile(path, ToString(), NkFiles::NewFile::Plain);
}

const CXmlDocument::ChildIndex& CXmlDocument::indexOf(pugi::xml_node parent)
{
    auto it = mIndex.find(parent.internal_object());
    if (it != mIndex.end())
        return it->second;
    // The entry is created even when the parent has no element children, so a repeated miss costs
    // no second walk. The returned reference stays valid when other parents are added, but not
    // past structureChanged().
    ChildIndex& index = mIndex[parent.internal_object()];
    for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element)
            index.emplace(node.name(), node);  // keeps the first of a name
    return index;
}

// With children a, b, a, the first FindElem("a") takes the first one from the index, the second
// walks the siblings to the third child, and the third call returns false with the position still
// there. A null or empty name matches any element and always walks.
bool CXmlDocument::FindElem(const char* name)
{
    const bool any = !name || !*name;
    if (!any && !mMain) {
        const ChildIndex& index = indexOf(mParent);
        const auto it = index.find(name);
        if (it == index.end())
            return false;
        mMain = it->second;
        return true;
    }
    pugi::xml_node node = mMain ? mMain.next_sibling() : mParent.first_child();
    for (; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && (any || std::strcmp(node.name(), name) == 0)) {
            mMain = node;
            return true;
        }
    }
    return false;
}

bool CXmlDocument::IntoElem()
{
    if (!mMain)
        return false;
    // With mMain null, the next FindElem starts at the first child of the element just entered.
    mParent = mMain;
    mMain = pugi::xml_node();
    return true;
}

bool CXmlDocument::OutOfElem()
{
    if (mParent == mDoc || !mParent.parent())
        return false;
    // The element being left becomes the main position, so a following FindElem goes on with its
    // next sibling.
    mMain = mParent;
    mParent = mParent.parent();
    return true;
}

std::string CXmlDocument::GetTagName() const { return mMain ? mMain.name() : std::string(); }

std::string CXmlDocument::GetData() const
{
    if (!mMain)
        return std::string();
    // Only an element that holds text alone has data.
    std::string data;
    for (pugi::xml_node child = mMain.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            return std::string();
        // Comments are skipped and the text around them is joined: ab<!--x-->cd reads as abcd.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            data += child.value();
    }
    return data;
}

std::string CXmlDocument::GetAttrib(const char* name) const
{
    return mMain ? mMain.attribute(name).value() : std::string();
}

bool CXmlDocument::SetData(const std::string& text)
{
    // An element with child elements is refused, matching GetData, which returns nothing for one.
    // Only text nodes change below, and the index holds elements alone, so it need not be dropped.
    if (!mMain || mMain.type() != pugi::node_element ||
        mMain.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }))
        return false;
    // Only the text goes: a comment inside the value stays.
    for (pugi::xml_node child = mMain.first_child(); child;) {
        // The next sibling is fetched first, since remove_child destroys the node it would be read
        // from.
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            mMain.remove_child(child);
        child = next;
    }
    if (text.empty())
        return true;
    // The writer escapes markup characters; bytes after a NUL cannot be held as text.
    return mMain.append_child(pugi::node_pcdata).set_value(text.c_str());
}

bool CXmlDocument::IsValidName(const char* name)
{
    // An empty name fails here, because its terminating NUL is no start character; the loop may
    // therefore begin at name + 1.
    if (!name || !isNameStart(static_cast<unsigned char>(*name)))
        return false;
    for (const char* p = name + 1; *p; ++p)
        if (!isNameChar(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

bool CXmlDocument::InsertElem(const char* name) { return newElem(name, true); }

bool CXmlDocument::AddElem(const char* name) { return newElem(name, false); }

bool CXmlDocument::newElem(const char* name, bool beforeMain)
{
    // A name that XML cannot hold would leave a file that no longer loads.
    if (!IsValidName(name))
        return false;
    // A document has one root element, so at the top level a second one is refused.
    if (mParent == mDoc && mDoc.document_element())
        return false;
    structureChanged();
    pugi::xml_node node;
    if (!beforeMain)
        node = mParent.append_child(pugi::node_element);
    else if (mMain)
        node = mParent.insert_child_before(pugi::node_element, mMain);
    else
        node = mParent.prepend_child(pugi::node_element);
    if (!node || !node.set_name(name)) {
        // A node that could not be named is taken out again, and mMain stays where it was.
        if (node)
            mParent.remove_child(node);
        return false;
    }
    mMain = node;
    return true;
}

bool CXmlDocument::RemoveElem()
{
    if (!mMain)
        return false;
    // Found before the removal, while mMain still has siblings. With a, b, c and b removed, the
    // position becomes a and the next FindElem() gives c. With a removed it becomes null, and the
    // search starts at b, so a loop that removes elements skips none.
    pugi::xml_node previous = mMain.previous_sibling();
    while (previous && previous.type() != pugi::node_element)
        previous = previous.previous_sibling();
    structureChanged();
    if (!mParent.remove_child(mMain))
        return false;
    mMain = previous;
    return true;
}

void CXmlDocument::ResetPos()
{
    mParent = mDoc;
    mMain = pugi::xml_node();
}

void CXmlDocument::ResetMainPos() { mMain = pugi::xml_node(); }
