// The frame of the request documents the settings panels build: one <config>
// root with its version and the device namespace, and lists of the values a
// type may take.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "device/http/CMarkupSTL.h"
#include "device/http/DeviceXml.h"

namespace qyn {

// Adds the root and leaves the writer inside it.
inline void openConfigDocument(CMarkupSTL& xml, std::string_view version) {
    xml.AddElem("config");
    xml.SetAttrib("version", version);
    xml.SetAttrib("xmlns", DeviceXmlNamespace());
    xml.IntoElem();
}

// <type><enum>value</enum>...</type>, the writer back where it was.
inline void addEnumType(CMarkupSTL& xml, std::string_view type,
                        std::span<const char* const> values) {
    xml.AddElem(type);
    xml.IntoElem();
    for (const char* value : values) xml.AddElem("enum", value);
    xml.OutOfElem();
}

inline void addEnumType(CMarkupSTL& xml, std::string_view type,
                        std::initializer_list<const char*> values) {
    addEnumType(xml, type, std::span<const char* const>(values.begin(), values.size()));
}

}  // namespace qyn
