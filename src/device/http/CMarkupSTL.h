// Element-cursor view of a device XML document, on pugixml.
//
// The document has three positions: the parent level, the main element on
// that level and a child of the main element. A search by name goes forward
// from the current position of its level and leaves the position where it
// was when nothing matches, so readers find the elements of one level in the
// order in which they look for them; an element standing before one already
// found is passed over until the level's position is reset.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace qyn {

class CMarkupSTL {
public:
    CMarkupSTL();

    // Parses `text` (exactly its bytes, no terminator needed). False, with an
    // empty document, when it is not well-formed XML.
    [[nodiscard]] bool SetDoc(std::string_view text);
    // The document as devices get it: the declaration line, then the elements
    // without line breaks. CDATA sections holding "]]>" are split safely.
    std::string GetDoc() const;

    // Next element on the main level after the main position (any name when
    // `name` is empty). Found: it becomes the main position, the child position
    // is cleared. Not found: nothing moves.
    [[nodiscard]] bool FindElem(std::string_view name = {});
    // Next child of the main element after the child position. With no main
    // position the first element of the level is taken as main first.
    [[nodiscard]] bool FindChildElem(std::string_view name = {});
    // The main element becomes the parent level, its child position the main
    // one. False without a main position.
    bool IntoElem();
    // Back to the parent level; the level left becomes the child position.
    bool OutOfElem();
    // Before the first element of the main level (the child position too).
    void ResetMainPos();
    // Before the first child of the main element.
    void ResetChildPos();
    // Back to the document level, nothing selected.
    void ResetPos();

    std::string GetTagName() const;
    std::string GetChildTagName() const;
    // Element text (PCDATA or CDATA); empty without a position.
    std::string GetData() const;
    std::string GetChildData() const;
    // Attribute text; empty when the element or the attribute is missing.
    std::string GetAttrib(std::string_view name) const;
    std::string GetChildAttrib(std::string_view name) const;

    // Adds an element after the main position (at the end of the level when
    // there is none); it becomes the main position. `cdata` writes the text as
    // a CDATA section.
    bool AddElem(std::string_view name, std::string_view text = {}, bool cdata = false);
    bool AddElem(std::string_view name, long long value);
    // Adds a child after the child position of the main element (at the end
    // when there is none); it becomes the child position.
    bool AddChildElem(std::string_view name, std::string_view text = {}, bool cdata = false);
    bool AddChildElem(std::string_view name, long long value);
    bool SetAttrib(std::string_view name, std::string_view value);
    bool SetAttrib(std::string_view name, long long value);
    bool SetChildAttrib(std::string_view name, std::string_view value);
    bool SetChildAttrib(std::string_view name, long long value);

private:
    static pugi::xml_node nextElement(pugi::xml_node parent, pugi::xml_node after,
                                      std::string_view name);
    static pugi::xml_node insertAfter(pugi::xml_node parent, pugi::xml_node after,
                                      std::string_view name, std::string_view text, bool cdata);

    pugi::xml_document doc_;
    pugi::xml_node parent_;
    pugi::xml_node main_;
    pugi::xml_node child_;
};

}  // namespace qyn
