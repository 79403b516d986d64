/*
 * Tests the cursor model of CMarkupSTL: SetDoc parses text, then FindElem, FindChildElem, IntoElem
 * and OutOfElem move a main and a child position, and the getters read what sits under them. A
 * search on one level only moves forward from the last match until ResetMainPos, and a failed
 * search or step leaves the position where it was. The last test builds a document with the Add
 * and Set calls and parses its text back.
 */
#include "device/http/CMarkupSTL.h"

#include <gtest/gtest.h>

#include <string>

namespace qyn {
namespace {

constexpr char kImage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<config version=\"1.0\" xmlns=\"http://www.example.invalid/ver10\">"
    "<types><blcMode><enum>off</enum><enum>on</enum></blcMode></types>"
    "<image><contrast min=\"0\" max=\"100\" default=\"50\">40</contrast>"
    "<bright min=\"1\" max=\"99\" default=\"48\">30</bright></image>"
    "</config>";

TEST(CMarkupSTL, SearchGoesForwardOnlyUntilReset) {
    CMarkupSTL xml;
    ASSERT_TRUE(xml.SetDoc(kImage));
    ASSERT_TRUE(xml.FindElem("config"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("image"));
    ASSERT_TRUE(xml.IntoElem());
    // bright stands after contrast: found first, contrast is then passed over.
    ASSERT_TRUE(xml.FindElem("bright"));
    EXPECT_EQ(xml.GetAttrib("default"), "48");
    // Matching resumes after the current element, so the earlier sibling contrast cannot be
    // reached.
    EXPECT_FALSE(xml.FindElem("contrast"));
    EXPECT_EQ(xml.GetTagName(), "bright") << "a failed search moves nothing";
    // Rewinding the level lets the search start again from the first child of image.
    xml.ResetMainPos();
    ASSERT_TRUE(xml.FindElem("contrast"));
    EXPECT_EQ(xml.GetAttrib("max"), "100");
    EXPECT_EQ(xml.GetData(), "40");
    EXPECT_EQ(xml.GetAttrib("missing"), "");
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetTagName(), "image");
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetTagName(), "config");
    EXPECT_FALSE(xml.OutOfElem());
    // types stands before image on the level: passed over.
    EXPECT_FALSE(xml.FindElem("types"));
}

TEST(CMarkupSTL, ChildSearchAndRepeatedElements) {
    CMarkupSTL xml;
    ASSERT_TRUE(xml.SetDoc(kImage));
    ASSERT_TRUE(xml.FindElem("config"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("types"));
    ASSERT_TRUE(xml.FindChildElem("blcMode"));
    EXPECT_EQ(xml.GetChildTagName(), "blcMode");
    ASSERT_TRUE(xml.IntoElem());
    std::string modes;
    while (xml.FindChildElem("enum")) modes += xml.GetChildData() + ";";
    EXPECT_EQ(modes, "off;on;");
}

TEST(CMarkupSTL, RefusesBrokenTextAndEmptyCursor) {
    CMarkupSTL xml;
    EXPECT_FALSE(xml.SetDoc("<config><image></config>"));
    EXPECT_FALSE(xml.FindElem("config"));
    EXPECT_FALSE(xml.IntoElem());
    EXPECT_EQ(xml.GetData(), "");
    // Only the given bytes are read: a cut document is broken.
    const std::string full = kImage;
    // The view stops mid-element while the buffer behind it goes on, and the whole string then
    // parses, so only the cut makes the first call fail.
    EXPECT_FALSE(xml.SetDoc(std::string_view(full).substr(0, full.size() / 2)));
    EXPECT_TRUE(xml.SetDoc(full));
}

TEST(CMarkupSTL, BuildsDocumentInDeviceForm) {
    CMarkupSTL xml;
    ASSERT_TRUE(xml.AddElem("config"));
    EXPECT_FALSE(xml.AddElem("second")) << "one root element";
    ASSERT_TRUE(xml.SetAttrib("version", "1.0"));
    // The value holds the CDATA end marker, so the expected text splits it over two CDATA
    // sections; parsing back joins them into the original value.
    ASSERT_TRUE(xml.AddChildElem("name", "a]]>b<c", true));
    ASSERT_TRUE(xml.SetChildAttrib("type", "string"));
    ASSERT_TRUE(xml.AddChildElem("count", -12));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.AddElem("list"));
    ASSERT_TRUE(xml.AddChildElem("item", "x&y"));
    ASSERT_TRUE(xml.SetChildAttrib("id", 3));
    const std::string text = xml.GetDoc();
    EXPECT_NE(
        text.find("<config version=\"1.0\"><name type=\"string\"><![CDATA[a]]]]><![CDATA[>b<c]]>"
                  "</name><count>-12</count><list><item id=\"3\">x&amp;y</item></list></config>"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);

    CMarkupSTL back;
    ASSERT_TRUE(back.SetDoc(text));
    ASSERT_TRUE(back.FindElem("config"));
    ASSERT_TRUE(back.FindChildElem("name"));
    EXPECT_EQ(back.GetChildData(), "a]]>b<c");
}

}  // namespace
}  // namespace qyn
