// A camera's image answer is outside input: any bytes must parse without
// harm, and the request built afterwards must stay one well-formed document
// with a single terminating zero.
#include <QApplication>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "panels/DevicePicParamDlg.h"

namespace {

QApplication* app = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(*argc, *argv);  // lives for the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DevicePicParamDlg panel;
    // The fuzzer looks for faults in the reader and the request, not for
    // whether the answer read.
    (void)panel.parseImageConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<char[]> buffer;
    int length = 0;
    panel.buildImageXml(buffer, length);
    if (!buffer || length < 1 || buffer[length - 1] != '\0') std::abort();
    const std::string_view text(buffer.get(), static_cast<std::size_t>(length - 1));
    if (text.find('\0') != std::string_view::npos) std::abort();
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) std::abort();
    if (!doc.child("config").child("image")) std::abort();
    return 0;
}
