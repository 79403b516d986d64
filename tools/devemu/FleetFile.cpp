#include "devemu/FleetFile.h"

#include "devemu/RtspSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devemu {
namespace {

constexpr qint64 kMaxFile = 4 * 1024 * 1024;
constexpr int kMaxDevices = 10000;

std::string str(const QJsonObject& o, const char* k, const std::string& def) {
    auto v = o.value(QLatin1String(k));
    return v.isString() ? v.toString().toStdString() : def;
}
int num(const QJsonObject& o, const char* k, int def) {
    auto v = o.value(QLatin1String(k));
    return v.isDouble() ? v.toInt() : def;
}
bool flag(const QJsonObject& o, const char* k, bool def) {
    auto v = o.value(QLatin1String(k));
    return v.isBool() ? v.toBool() : def;
}
uint16_t port(const QJsonObject& o, const char* k, uint16_t def) {
    int p = num(o, k, def);
    return p >= 0 && p <= 65535 ? static_cast<uint16_t>(p) : def;
}

// Configuration items ({"id", "recordSize", "count", "hex"}) and the
// upgrade page's answer ("uploadStatusCode": a text, or null for a page
// without a title element).
bool readItemsAndUpload(const QJsonObject& o, DeviceConfig& c, std::string& error) {
    for (auto iv : o.value(QLatin1String("configItems")).toArray()) {
        auto io = iv.toObject();
        const int id = num(io, "id", -1);
        const int size = num(io, "recordSize", 0);
        const int count = num(io, "count", 0);
        if (id < 0 || id > 0xFFFF || size < 0 || size > 0xFFFF || count < 0 || count > 0xFFFF) {
            error = "configItems: id, recordSize and count must be 16-bit numbers";
            return false;
        }
        const QByteArray data = QByteArray::fromHex(QByteArray::fromStdString(str(io, "hex", "")));
        if (static_cast<qsizetype>(size) * count != data.size()) {
            error = "configItems: item " + std::to_string(id) + " needs recordSize * count bytes";
            return false;
        }
        c.configItems[static_cast<uint16_t>(id)] = {static_cast<uint16_t>(size),
                                                    static_cast<uint16_t>(count),
                                                    std::vector<uint8_t>(data.begin(), data.end())};
    }
    const auto code = o.value(QLatin1String("uploadStatusCode"));
    if (code.isNull())
        c.uploadStatusCode.reset();
    else if (code.isString())
        c.uploadStatusCode = code.toString().toStdString();
    return true;
}

// label names the device in errors: its place in the file.
bool readDevice(const QJsonObject& o, const DeviceConfig& base, const std::string& label,
                FleetDeviceSpec& out, std::string& error) {
    DeviceConfig c = base;
    c.mac = str(o, "mac", c.mac);
    c.ip = str(o, "ip", c.ip);
    c.ip2 = str(o, "ip2", c.ip2);
    if (!Fleet::secondAddressAllowed(c.ip2)) {
        error =
            label + ": second address \"" + c.ip2 + "\" is neither a loopback address nor 0.0.0.0";
        return false;
    }
    c.mask = str(o, "mask", c.mask);
    c.mask2 = str(o, "mask2", c.mask2);
    c.gateway = str(o, "gateway", c.gateway);
    c.dns1 = str(o, "dns1", c.dns1);
    c.dns2 = str(o, "dns2", c.dns2);
    c.dhcp = flag(o, "dhcp", c.dhcp);
    c.dspPort = port(o, "dspPort", c.dspPort);
    c.dataPort = port(o, "dataPort", c.dataPort);
    c.httpPort = port(o, "httpPort", c.httpPort);
    c.rtspPort = port(o, "rtspPort", c.rtspPort);
    c.httpType = num(o, "httpType", c.httpType);
    c.user = str(o, "user", c.user);
    c.password = str(o, "password", c.password);
    c.activated = flag(o, "activated", c.activated);
    c.passwordLevel = num(o, "passwordLevel", c.passwordLevel);
    c.name = str(o, "name", c.name);
    c.series = str(o, "series", c.series);
    c.model = str(o, "model", c.model);
    c.softwareVer = str(o, "softwareVer", c.softwareVer);
    c.upgradeVersion = str(o, "upgradeVersion", c.upgradeVersion);
    c.buildDate = str(o, "buildDate", c.buildDate);
    c.kernelVer = str(o, "kernelVer", c.kernelVer);
    c.hardwareVer = str(o, "hardwareVer", c.hardwareVer);
    c.manufacturer = str(o, "manufacturer", c.manufacturer);
    c.build = num(o, "build", c.build);
    c.streamFile = str(o, "streamFile", c.streamFile);
    c.h265 = flag(o, "h265", c.h265);
    c.width = static_cast<uint32_t>(num(o, "width", static_cast<int>(c.width)));
    c.height = static_cast<uint32_t>(num(o, "height", static_cast<int>(c.height)));
    c.audioFrames = flag(o, "audioFrames", c.audioFrames);
    c.httpAuth = str(o, "httpAuth", c.httpAuth);
    c.realm = str(o, "realm", c.realm);
    c.fragmentAbove =
        static_cast<size_t>(num(o, "fragmentAbove", static_cast<int>(c.fragmentAbove)));
    c.fragmentChunk =
        static_cast<size_t>(num(o, "fragmentChunk", static_cast<int>(c.fragmentChunk)));
    c.rtspAuth = str(o, "rtspAuth", c.rtspAuth);
    if (c.rtspAuth != "digest" && c.rtspAuth != "none") {
        error = "rtspAuth must be digest or none";
        return false;
    }
    if (c.httpAuth != "any" && c.httpAuth != "basic" && c.httpAuth != "digest") {
        error = "httpAuth must be any, basic or digest";
        return false;
    }
    auto g = o.value(QLatin1String("greeting")).toObject();
    c.greeting.protocolVersion = static_cast<uint32_t>(num(g, "protocolVersion", 3));
    c.greeting.deviceType =
        static_cast<uint32_t>(num(g, "deviceType", static_cast<int>(c.greeting.deviceType)));
    c.greeting.productType =
        static_cast<uint32_t>(num(g, "productType", static_cast<int>(c.greeting.productType)));
    c.greeting.encryptType =
        static_cast<uint32_t>(num(g, "encryptType", static_cast<int>(c.greeting.encryptType)));
    c.greeting.secureMode = static_cast<uint8_t>(num(g, "secureMode", c.greeting.secureMode));
    c.greeting.loginNonce = static_cast<uint32_t>(num(g, "loginNonce", 0)) & 0xFFFFFF;
    std::string key = str(g, "encryptKey", "");
    for (size_t i = 0; i < 4 && 2 * i + 1 < key.size(); ++i)
        c.greeting.encryptKey[i] =
            static_cast<uint8_t>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
    auto docs = o.value(QLatin1String("documents")).toObject();
    for (auto it = docs.begin(); it != docs.end(); ++it)
        c.documents[it.key().toStdString()] = it.value().toString().toStdString();
    if (!readItemsAndUpload(o, c, error)) return false;
    out.config = c;
    for (auto fv : o.value(QLatin1String("faults")).toArray()) {
        auto f = fv.toObject();
        FleetDeviceSpec::PlannedFault pf;
        std::string road = str(f, "road", "binary");
        pf.road = road == "dsp1"   ? Road::Dsp1
                  : road == "http" ? Road::Http
                  : road == "rtsp" ? Road::Rtsp
                                   : Road::Binary;
        pf.attempt = num(f, "attempt", 0);
        if (!parseFaultKind(str(f, "kind", "none"), pf.fault.kind)) {
            error = "unknown fault kind " + str(f, "kind", "");
            return false;
        }
        pf.fault.value = num(f, "value", 0);
        pf.fault.value2 = num(f, "value2", 0);
        // An RTSP status fault may name its method instead of a number.
        if (auto m = str(f, "method", ""); !m.empty()) {
            pf.fault.value2 = rtspMethodNumber(m);
            if (pf.fault.value2 == 0) {
                error = "unknown RTSP method " + m;
                return false;
            }
        }
        out.faults.push_back(pf);
    }
    return true;
}

}  // namespace

bool parseFleetJson(const std::string& json, FleetPlan& out, std::string& error) {
    QJsonParseError pe{};
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &pe);
    if (!doc.isObject()) {
        error = "not a JSON object: " + pe.errorString().toStdString();
        return false;
    }
    auto root = doc.object();
    out = {};
    out.options.group = str(root, "group", out.options.group);
    out.options.groupPort = port(root, "groupPort", 19750);
    out.options.multicast = flag(root, "multicast", true);
    out.options.notifyGroupPort = port(root, "notifyGroupPort", 19751);
    auto t = root.value(QLatin1String("timings")).toObject();
    auto& tm = out.options.timings;
    tm.keepaliveMs = num(t, "keepaliveMs", tm.keepaliveMs);
    tm.rebootDownMs = num(t, "rebootDownMs", tm.rebootDownMs);
    tm.upgradeRebootDelayMs = num(t, "upgradeRebootDelayMs", tm.upgradeRebootDelayMs);
    tm.frameIntervalMs = num(t, "frameIntervalMs", tm.frameIntervalMs);
    tm.ioTimeoutMs = num(t, "ioTimeoutMs", tm.ioTimeoutMs);
    tm.idleTimeoutMs = num(t, "idleTimeoutMs", tm.idleTimeoutMs);
    auto gen = root.value(QLatin1String("generate")).toObject();
    int count = num(gen, "count", 0);
    if (count < 0 || count > kMaxDevices) {
        error = "generate.count out of range";
        return false;
    }
    FleetDeviceSpec tmpl;
    if (!readDevice(gen.value(QLatin1String("template")).toObject(), DeviceConfig{},
                    "generate.template", tmpl, error))
        return false;
    int base = num(gen, "addressBase", 0);
    for (int i = 0; i < count; ++i) {
        FleetDeviceSpec d = tmpl;
        d.config = Fleet::numbered(i, tmpl.config, base);
        out.devices.push_back(d);
    }
    const auto listed = root.value(QLatin1String("devices")).toArray();
    for (qsizetype i = 0; i < listed.size(); ++i) {
        FleetDeviceSpec d;
        const auto o = listed[i].toObject();
        const std::string label =
            "devices[" + std::to_string(i) + "] (" + str(o, "mac", DeviceConfig{}.mac) + ")";
        if (!readDevice(o, DeviceConfig{}, label, d, error)) return false;
        out.devices.push_back(d);
    }
    if (out.devices.empty() || out.devices.size() > static_cast<size_t>(kMaxDevices)) {
        error = "a fleet needs 1 to 10000 devices";
        return false;
    }
    // The devices' identity keys, kept from one run to the next.
    const std::string keys = str(root, "identityFolder", "");
    for (auto& d : out.devices) d.config.identityFolder = keys;
    return true;
}

bool loadFleetFile(const std::string& path, FleetPlan& out, std::string& error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "cannot open " + path;
        return false;
    }
    if (f.size() > kMaxFile) {
        error = "fleet file too large";
        return false;
    }
    if (!parseFleetJson(f.readAll().toStdString(), out, error)) return false;
    // A clip named by a relative path lies beside the fleet file.
    const QDir beside = QFileInfo(f).absoluteDir();
    for (auto& d : out.devices) {
        std::string& clip = d.config.streamFile;
        if (clip.empty() || QDir::isAbsolutePath(QString::fromStdString(clip))) continue;
        clip = QDir::cleanPath(beside.absoluteFilePath(QString::fromStdString(clip))).toStdString();
    }
    return true;
}

void populate(Fleet& fleet, const FleetPlan& plan) {
    for (auto& d : plan.devices) {
        auto& dev = fleet.addDevice(d.config);
        for (auto& f : d.faults) {
            if (f.attempt > 0)
                dev.faults().onAttempt(f.road, f.attempt, f.fault);
            else
                dev.faults().always(f.road, f.fault);
        }
    }
}

}  // namespace devemu
