// Settings files are outside input: any bytes must read without harm, a write
// must keep what other keys read, and the UTF-8 codec must be stable.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"

namespace {

// The run's own folder, removed when libFuzzer exits at the end of its time
// or runs (a crash leaves it for a look).
class TempFolder {
public:
    TempFolder() {
        if (!mkdtemp(dir_.data())) std::abort();
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_ = "/tmp/qyn-fuzz-settings-XXXXXX";
};

const std::string& FilePath() {
    static const TempFolder folder;
    static const std::string path = folder.dir() + "/fuzz.ini";
    return path;
}

void CheckCodec(std::string_view bytes) {
    const std::u32string text = qyn::Utf8ToUtf32(bytes);
    if (text.size() > bytes.size()) std::abort();
    const std::string again = qyn::Utf32ToUtf8(text);
    if (qyn::Utf8ToUtf32(again) != text) std::abort();
    if (text.find(qyn::kReplacementChar) == std::u32string::npos && again != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckCodec(bytes);

    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    CIniFile ini;
    ini.SetPath(qyn::Utf8ToWide(FilePath()));
    const std::string probe1 = ini.GetStringA("k", "<absent>", "s");
    const std::string probe2 = ini.GetStringA("Key", "<absent>", "CONFIG");
    if (probe1.size() > 1023 || probe2.size() > 1023) std::abort();
    if (ini.GetString(L"k", L"", L"s").size() > 1023) std::abort();
    ini.GetInt(L"k", 0, L"s");
    ini.GetDouble(L"k", 0, L"s");
    std::vector<std::wstring> list;
    ini.GetList(L"k", list, L"s");

    // Small files only: each write syncs to disk.
    if (size <= 4096 && ini.SetStringA("fz_new", " new value ", "s")) {
        if (ini.GetStringA("fz_new", "", "S") != " new value ") std::abort();
        if (ini.GetStringA("k", "<absent>", "s") != probe1) std::abort();
        if (ini.GetStringA("Key", "<absent>", "CONFIG") != probe2) std::abort();
    }
    return 0;
}
