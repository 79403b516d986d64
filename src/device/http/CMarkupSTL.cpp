/*
 * Implements the element cursor over the pugixml document held in doc_, where parent_, main_ and
 * child_ are node handles into that tree and every find, add and read works relative to them.
 * Searches go through nextElement, which starts just after the level's current node (or at the
 * first child when that node is null) and skips non-element nodes. Inserts go through insertAfter,
 * so a new element lands right after the current position and then becomes it. SetDoc and ResetPos
 * put parent_ back on the document node with main_ and child_ cleared, which every walk starts
 * from.
 */
#include "device/http/CMarkupSTL.h"

#include "device/http/DeviceXml.h"

namespace qyn {

namespace {

// Only element nodes count, so text, comments and processing instructions between elements are
// stepped over; an empty name accepts any element.
bool nameMatches(pugi::xml_node node, std::string_view name) {
    return node.type() == pugi::node_element &&
           (name.empty() || std::string_view(node.name()) == name);
}

void setText(pugi::xml_node element, std::string_view text, bool cdata) {
    // Empty text adds no text node unless CDATA is asked for, so AddElem("x") gives an empty
    // element while an empty CDATA request still writes an empty CDATA section.
    if (text.empty() && !cdata) return;
    // pugixml takes NUL-terminated C strings, which a string_view does not promise, hence the
    // copy.
    const std::string value(text);
    element.append_child(cdata ? pugi::node_cdata : pugi::node_pcdata).set_value(value.c_str());
}

// All text of an element: a CDATA section holding "]]>" is written as two.
std::string textOf(pugi::xml_node element) {
    // Only direct text children are joined; text inside nested elements is left out, so
    // <a>x<b>y</b>z</a> gives "xz".
    std::string text;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    }
    return text;
}

std::string attribOf(pugi::xml_node element, std::string_view name) {
    // A null element (no position) gives an empty string; a missing attribute gives the empty
    // value of pugixml's null attribute.
    if (!element) return {};
    return element.attribute(std::string(name).c_str()).value();
}

bool setAttribOf(pugi::xml_node element, std::string_view name, std::string_view value) {
    if (!element) return false;
    const std::string key(name);
    pugi::xml_attribute attr = element.attribute(key.c_str());
    // An existing attribute is overwritten in place and keeps its order; only a new name is
    // appended at the end.
    if (!attr) attr = element.append_attribute(key.c_str());
    return attr.set_value(std::string(value).c_str());
}

}  // namespace

// The parent level starts at the document node itself, so the first FindElem searches the
// top-level elements.
CMarkupSTL::CMarkupSTL() : parent_(doc_) {}

bool CMarkupSTL::SetDoc(std::string_view text) {
    // The positions are cleared together with the tree, since handles into the old tree would
    // point at freed nodes.
    doc_.reset();
    ResetPos();
    const pugi::xml_parse_result ok =
        doc_.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    // A failed parse may leave a partial tree, so it is dropped again; GetDoc then yields only the
    // declaration line.
    if (!ok) {
        doc_.reset();
        return false;
    }
    return true;
}

std::string CMarkupSTL::GetDoc() const {
    return DeviceXmlText(doc_);
}

pugi::xml_node CMarkupSTL::nextElement(pugi::xml_node parent, pugi::xml_node after,
                                       std::string_view name) {
    // A null `after` means "before the first", which is exactly the state the Reset methods leave
    // behind.
    pugi::xml_node node = after ? after.next_sibling() : parent.first_child();
    for (; node; node = node.next_sibling()) {
        if (nameMatches(node, name)) return node;
    }
    return {};
}

bool CMarkupSTL::FindElem(std::string_view name) {
    const pugi::xml_node found = nextElement(parent_, main_, name);
    if (!found) return false;
    main_ = found;
    // The old child position belonged to the previous main element, so it must not carry over.
    child_ = pugi::xml_node();
    return true;
}

bool CMarkupSTL::FindChildElem(std::string_view name) {
    // When the level has no element at all, this fails and nothing moves.
    if (!main_ && !FindElem()) return false;
    const pugi::xml_node found = nextElement(main_, child_, name);
    if (!found) return false;
    child_ = found;
    return true;
}

bool CMarkupSTL::IntoElem() {
    if (!main_) return false;
    parent_ = main_;
    // The child position may be null, and then the next FindElem starts at the first child of the
    // new parent.
    main_ = child_;
    child_ = pugi::xml_node();
    return true;
}

bool CMarkupSTL::OutOfElem() {
    // At the document level there is nothing to climb to; the second test also stops at a node
    // without a parent.
    if (parent_ == doc_ || !parent_.parent()) return false;
    child_ = main_;
    main_ = parent_;
    parent_ = parent_.parent();
    return true;
}

void CMarkupSTL::ResetMainPos() {
    main_ = pugi::xml_node();
    child_ = pugi::xml_node();
}

void CMarkupSTL::ResetChildPos() {
    child_ = pugi::xml_node();
}

void CMarkupSTL::ResetPos() {
    parent_ = doc_;
    ResetMainPos();
}

std::string CMarkupSTL::GetTagName() const {
    return main_ ? main_.name() : "";
}
std::string CMarkupSTL::GetChildTagName() const {
    return child_ ? child_.name() : "";
}
std::string CMarkupSTL::GetData() const {
    return textOf(main_);
}
std::string CMarkupSTL::GetChildData() const {
    return textOf(child_);
}

std::string CMarkupSTL::GetAttrib(std::string_view name) const {
    return attribOf(main_, name);
}
std::string CMarkupSTL::GetChildAttrib(std::string_view name) const {
    return attribOf(child_, name);
}

pugi::xml_node CMarkupSTL::insertAfter(pugi::xml_node parent, pugi::xml_node after,
                                       std::string_view name, std::string_view text, bool cdata) {
    // An empty name adds nothing, so both Add methods return false for it.
    if (name.empty()) return {};
    const std::string tag(name);
    pugi::xml_node added =
        after ? parent.insert_child_after(tag.c_str(), after) : parent.append_child(tag.c_str());
    if (added) setText(added, text, cdata);
    return added;
}

bool CMarkupSTL::AddElem(std::string_view name, std::string_view text, bool cdata) {
    // A document holds one root element.
    if (parent_ == doc_ && doc_.document_element()) return false;
    // With no main position the element is appended at the end of the level.
    const pugi::xml_node added = insertAfter(parent_, main_, name, text, cdata);
    if (!added) return false;
    main_ = added;
    child_ = pugi::xml_node();
    return true;
}

bool CMarkupSTL::AddElem(std::string_view name, long long value) {
    // The number is written as decimal text, e.g. -5 gives "-5", never as CDATA.
    return AddElem(name, std::to_string(value));
}

bool CMarkupSTL::AddChildElem(std::string_view name, std::string_view text, bool cdata) {
    if (!main_) return false;
    const pugi::xml_node added = insertAfter(main_, child_, name, text, cdata);
    if (!added) return false;
    // Only the child position moves; the main element stays selected.
    child_ = added;
    return true;
}

bool CMarkupSTL::AddChildElem(std::string_view name, long long value) {
    return AddChildElem(name, std::to_string(value));
}

bool CMarkupSTL::SetAttrib(std::string_view name, std::string_view value) {
    return setAttribOf(main_, name, value);
}
bool CMarkupSTL::SetAttrib(std::string_view name, long long value) {
    return SetAttrib(name, std::to_string(value));
}
bool CMarkupSTL::SetChildAttrib(std::string_view name, std::string_view value) {
    return setAttribOf(child_, name, value);
}
bool CMarkupSTL::SetChildAttrib(std::string_view name, long long value) {
    return SetChildAttrib(name, std::to_string(value));
}

}  // namespace qyn
