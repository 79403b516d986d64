// Device documents reach the encoding tab's four readers: whatever they hold,
// the readers stay within their caps and the request built afterwards is
// still a well-formed document.
#include <QApplication>
#include <QComboBox>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "panels/DeviceCodeConfigDlg.h"
#include "services/TaskRecords.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *instance;
}

const char kCaps[] =
    "<config><streamList count=\"3\"><item id=\"1\"><resolutionCaps><item maxFrameRate=\"25\">"
    "1920x1080</item></resolutionCaps></item><item id=\"2\"><resolutionCaps><item "
    "maxFrameRate=\"25\">704x576</item></resolutionCaps></item><item id=\"3\"><resolutionCaps>"
    "<item maxFrameRate=\"25\">352x288</item></resolutionCaps></item></streamList></config>";

void checkCaps(DeviceCodeConfigDlg& panel) {
    for (int r = 0; r < DeviceCodeConfigDlg::kRows; ++r) {
        const auto* rate = panel.findChild<QComboBox*>("bitRate" + QString::number(r));
        const auto* frames = panel.findChild<QComboBox*>("frameRate" + QString::number(r));
        // The rates of one list, plus the current one appended.
        if (rate->count() > DeviceCodeConfigDlg::kMaxRates + 1) std::abort();
        if (frames->count() > DeviceCodeConfigDlg::kMaxFrameRateItems) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    app();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DeviceCodeConfigDlg panel;
    // The fuzzer looks for faults in the readers and the request, not for
    // whether a document read.
    (void)panel.parseStreamCaps(text);
    checkCaps(panel);
    if (!panel.parseStreamCaps(kCaps)) std::abort();
    (void)panel.parseStreamConfig(text);
    checkCaps(panel);
    for (int r = -1; r <= DeviceCodeConfigDlg::kRows; ++r) (void)panel.parseBitRateLists(r, text);
    (void)panel.parseSpecialProduct(text);
    checkCaps(panel);
    (void)panel.checkParams(true);
    TaskBody body;
    int length = 0;
    panel.buildStreamConfigXml(body, length);
    if (length != body.size() || length < 1 || body.bytes().back() != 0) std::abort();
    pugi::xml_document doc;
    const std::string_view request = body.text();
    if (!doc.load_buffer(request.data(), request.size())) std::abort();
    return 0;
}
