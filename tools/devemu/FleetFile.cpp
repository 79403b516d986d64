/*
 * Turns a JSON fleet description into a FleetPlan and then into a running Fleet's devices.
 * loadFleetFile checks the file's size, hands its text to parseFleetJson and then resolves each
 * device's relative clip path. parseFleetJson reads the options, the timings, the generated
 * devices built from a template and the listed devices, each through its own Reader. All Readers
 * of one parse write into one shared error string, so only the first mistake is kept. populate
 * then adds each planned device and its faults to a Fleet, and must run before Fleet::start
 * because addDevice may only be called then.
 */
#include "devemu/FleetFile.h"

#include "devemu/RtspSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <climits>

namespace devemu {
namespace {

// loadFleetFile rejects any file larger than this (4 MiB) before reading a byte of it.
constexpr qint64 kMaxFile = 4 * 1024 * 1024;
// Bounds both generate.count and the total number of devices; the error text in parseFleetJson
// states 10000 itself and must change with it.
constexpr int kMaxDevices = 10000;

// Reads one JSON object of the file. Every key read is remembered, so that
// the keys left over can be named as unknown; the first error names the
// place in the file ("devices[2] (02:00:00:00:00:03).greeting"), the key and
// what is wrong, and later reads only return their defaults.
class Reader {
public:
    // error is held by reference and shared by every Reader of one parse, so nested Readers report
    // into the same string; a Reader must not outlive it.
    Reader(const QJsonObject& o, std::string where, std::string& error)
        : o_(o), where_(std::move(where)), error_(error) {}

    const std::string& where() const { return where_; }
    bool ok() const { return error_.empty(); }
    // Only the first failure is recorded and later ones are dropped. It returns false so callers
    // can write "return r.fail(...)".
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = where_ + ": " + what;
        return false;
    }

    std::string str(const char* k, const std::string& def) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return def;
        // The comma expression records the error through wrong() and still yields the default.
        if (!v.isString()) return wrong(k, "a text"), def;
        return v.toString().toStdString();
    }
    // JSON numbers arrive as doubles, so a value is whole when it survives a round trip through
    // long long. For example, 2.5 fails as "a whole number", while 1e10 is whole but exceeds
    // INT_MAX and fails the range test.
    int num(const char* k, int def, int min = INT_MIN, int max = INT_MAX) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return def;
        const double d = v.toDouble();
        if (!v.isDouble() || d != static_cast<double>(static_cast<long long>(d))) {
            return wrong(k, "a whole number"), def;
        }
        // A value of -1 with min 0 reports "\"k\" -1 is out of range (0 to 2147483647)" and
        // returns the default.
        if (d < min || d > max) {
            fail("\"" + std::string(k) + "\" " + QString::number(d, 'g', 17).toStdString() +
                 " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
            return def;
        }
        return static_cast<int>(d);
    }
    bool flag(const char* k, bool def) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return def;
        if (!v.isBool()) return wrong(k, "true or false"), def;
        return v.toBool();
    }
    // Comparing with toInt() rejects fractions such as 80.5, and the range test rejects 70000 or
    // -1. Any of these records the error and keeps the default port.
    uint16_t port(const char* k, uint16_t def) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return def;
        if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInt()) || v.toInt() < 0 ||
            v.toInt() > 65535) {
            fail("port \"" + std::string(k) + "\" " + text(v) + " is not a port (0 to 65535)");
            return def;
        }
        return static_cast<uint16_t>(v.toInt());
    }
    // The value as it stands, null included.
    QJsonValue raw(const char* k) { return take(k); }
    // A missing or null key gives an empty object, so callers simply see no keys. A value of the
    // wrong type records an error and also gives an empty object.
    QJsonObject object(const char* k) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isObject()) return wrong(k, "an object"), QJsonObject{};
        return v.toObject();
    }
    // An empty result makes the caller's loop run zero times, whether the key was absent, null or
    // of the wrong type.
    QJsonArray array(const char* k) {
        const QJsonValue v = take(k);
        if (v.isUndefined() || v.isNull()) return {};
        if (!v.isArray()) return wrong(k, "a list"), QJsonArray{};
        return v.toArray();
    }
    // After every read: a key nothing asked for is a mistake (a typing
    // error would otherwise leave its setting at the default unseen).
    bool finish() {
        // Once an error is recorded, unknown keys go unreported, so the first message stays the
        // most specific one.
        if (!ok()) return false;
        for (auto it = o_.begin(); it != o_.end(); ++it) {
            if (!seen_.contains(it.key())) {
                return fail("unknown key \"" + it.key().toStdString() + "\"");
            }
        }
        return true;
    }

private:
    // The key counts as seen even when it is absent, so finish() passes only when every key the
    // code knows has been asked for, defaults included.
    QJsonValue take(const char* k) {
        const QString key = QLatin1String(k);
        seen_.insert(key);
        return o_.value(key);
    }
    // Null never reaches this, because every reader returns its default on null before
    // complaining; whatever is neither text, number nor bool is therefore a list or an object.
    static std::string text(const QJsonValue& v) {
        if (v.isString()) return "\"" + v.toString().toStdString() + "\"";
        if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17).toStdString();
        if (v.isBool()) return v.toBool() ? "true" : "false";
        return v.isArray() ? "a list" : "an object";
    }
    // The key is looked up again instead of passing the value, so the message shows what the file
    // actually holds.
    void wrong(const char* k, const char* want) {
        fail("\"" + std::string(k) + "\" must be " + want + ", not " +
             text(o_.value(QLatin1String(k))));
    }

    QJsonObject o_;
    std::string where_;
    std::string& error_;
    QSet<QString> seen_;
};

// The line and column of a character offset, for JSON syntax errors.
std::string position(const std::string& json, int offset) {
    int line = 1, column = 1;
    for (int i = 0; i < offset && i < static_cast<int>(json.size()); ++i) {
        if (json[static_cast<size_t>(i)] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Configuration items ({"id", "recordSize", "count", "hex"}) and the
// upgrade page's answer ("uploadStatusCode": a text, or null for a page
// without a title element).
bool readItemsAndUpload(Reader& r, DeviceConfig& c, std::string& error) {
    // A list entry that is not an object reads as an empty object, so its id defaults to -1 and
    // fails the 16-bit check below.
    const QJsonArray items = r.array("configItems");
    for (qsizetype i = 0; i < items.size(); ++i) {
        Reader io(items[i].toObject(), r.where() + ".configItems[" + std::to_string(i) + "]",
                  error);
        const int id = io.num("id", -1);
        const int size = io.num("recordSize", 0);
        const int count = io.num("count", 0);
        const std::string hex = io.str("hex", "");
        if (!io.finish()) return false;
        // Each of the three values must fit in uint16_t before being narrowed in the assignment
        // further down.
        if (id < 0 || id > 0xFFFF || size < 0 || size > 0xFFFF || count < 0 || count > 0xFFFF) {
            return io.fail("configItems: id, recordSize and count must be 16-bit numbers");
        }
        // recordSize 4 and count 3 need 12 bytes, which is 24 hex digits. fromHex skips characters
        // it cannot read, so a malformed text usually ends up with the wrong size and fails here.
        const QByteArray data = QByteArray::fromHex(QByteArray::fromStdString(hex));
        // The product is taken in qsizetype because 65535 * 65535 would overflow int.
        if (static_cast<qsizetype>(size) * count != data.size()) {
            return io.fail("configItems: item " + std::to_string(id) +
                           " needs recordSize * count bytes");
        }
        // An id listed twice keeps its later entry, and items copied from the base config stay
        // unless they are overwritten.
        c.configItems[static_cast<uint16_t>(id)] = {static_cast<uint16_t>(size),
                                                    static_cast<uint16_t>(count),
                                                    std::vector<uint8_t>(data.begin(), data.end())};
    }
    // raw() keeps absent and null apart. An absent key leaves the base value as it is, while null
    // clears it, meaning a page without a title element.
    const QJsonValue code = r.raw("uploadStatusCode");
    if (code.isNull()) {
        c.uploadStatusCode.reset();
    } else if (code.isString()) {
        c.uploadStatusCode = code.toString().toStdString();
    } else if (!code.isUndefined()) {
        return r.fail("\"uploadStatusCode\" must be a text or null");
    }
    return true;
}

// When "greeting" is missing, every key falls back to its default. Most defaults come from the
// current config, but protocolVersion falls back to 3 and loginNonce to 0 whatever the base held.
bool readGreeting(Reader& device, DeviceConfig& c, std::string& error) {
    Reader g(device.object("greeting"), device.where() + ".greeting", error);
    // A minimum of 0 keeps the cast to uint32_t from wrapping a negative number, so the largest
    // value accepted is INT_MAX.
    c.greeting.protocolVersion = static_cast<uint32_t>(g.num("protocolVersion", 3, 0));
    c.greeting.deviceType =
        static_cast<uint32_t>(g.num("deviceType", static_cast<int>(c.greeting.deviceType), 0));
    c.greeting.productType =
        static_cast<uint32_t>(g.num("productType", static_cast<int>(c.greeting.productType), 0));
    c.greeting.encryptType =
        static_cast<uint32_t>(g.num("encryptType", static_cast<int>(c.greeting.encryptType), 0));
    c.greeting.secureMode =
        static_cast<uint8_t>(g.num("secureMode", c.greeting.secureMode, 0, 255));
    // Only the low 24 bits are kept: 305419896 (0x12345678) becomes 0x345678.
    c.greeting.loginNonce = static_cast<uint32_t>(g.num("loginNonce", 0, 0)) & 0xFFFFFF;
    const std::string key = g.str("encryptKey", "");
    // Key and type errors are reported before the encryptKey format is checked.
    if (!g.finish()) return false;
    if (!key.empty()) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(key));
        // The text must be exactly 8 characters and decode to 4 bytes, and re-encoding must give
        // back its lowercase form. This rejects anything fromHex skipped, while both "0A0B0C0D"
        // and "0a0b0c0d" pass.
        if (key.size() != 8 || bytes.size() != 4 ||
            bytes.toHex() != QByteArray::fromStdString(key).toLower()) {
            return g.fail("\"encryptKey\" must be 8 hex digits, not \"" + key + "\"");
        }
        for (int i = 0; i < 4; ++i) c.greeting.encryptKey[i] = static_cast<uint8_t>(bytes[i]);
    }
    return true;
}

bool readFaults(Reader& device, FleetDeviceSpec& out, std::string& error) {
    // Faults are appended to out.faults. For the template they are later copied into each
    // generated device.
    const QJsonArray faults = device.array("faults");
    for (qsizetype i = 0; i < faults.size(); ++i) {
        Reader f(faults[i].toObject(), device.where() + ".faults[" + std::to_string(i) + "]",
                 error);
        FleetDeviceSpec::PlannedFault pf;
        const std::string road = f.str("road", "binary");
        // An attempt of 0 means the fault applies every time; populate sends it to always()
        // instead of onAttempt().
        pf.attempt = f.num("attempt", 0, 0);
        const std::string kind = f.str("kind", "none");
        pf.fault.value = f.num("value", 0);
        pf.fault.value2 = f.num("value2", 0);
        const std::string method = f.str("method", "");
        if (!f.finish()) return false;
        if (road == "dsp1") {
            pf.road = Road::Dsp1;
        } else if (road == "http") {
            pf.road = Road::Http;
        } else if (road == "rtsp") {
            pf.road = Road::Rtsp;
        } else if (road == "binary") {
            pf.road = Road::Binary;
        } else {
            return f.fail("unknown road \"" + road + "\" (dsp1, binary, http or rtsp)");
        }
        // The kind defaults to "none" and must be a name that parseFaultKind accepts.
        if (!parseFaultKind(kind, pf.fault.kind)) return f.fail("unknown fault kind " + kind);
        // An RTSP status fault may name its method instead of a number.
        if (!method.empty()) {
            pf.fault.value2 = rtspMethodNumber(method);
            if (pf.fault.value2 == 0) return f.fail("unknown RTSP method " + method);
        }
        out.faults.push_back(pf);
    }
    return true;
}

// "a.b", each part a number of 0 to 255 without leading zeros.
bool twoAddressParts(const std::string& prefix) {
    // "10.77" passes. "10.077" fails because "77" differs from "077", and "10.77.1" fails on its
    // part count.
    const QStringList parts = QString::fromStdString(prefix).split(QLatin1Char('.'));
    if (parts.size() != 2) return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255 || p != QString::number(v)) return false;
    }
    return true;
}

// where names the device in errors: its place in the file and its MAC.
bool readDevice(const QJsonObject& o, const DeviceConfig& base, const std::string& where,
                FleetDeviceSpec& out, std::string& error) {
    // The device starts as a copy of base, so every key it leaves out keeps the base's value. Both
    // callers pass a default DeviceConfig, so listed devices do not inherit the template.
    Reader r(o, where, error);
    DeviceConfig c = base;
    c.mac = r.str("mac", c.mac);
    c.ip = r.str("ip", c.ip);
    c.ip2 = r.str("ip2", c.ip2);
    c.mask = r.str("mask", c.mask);
    c.mask2 = r.str("mask2", c.mask2);
    c.gateway = r.str("gateway", c.gateway);
    c.dns1 = r.str("dns1", c.dns1);
    c.dns2 = r.str("dns2", c.dns2);
    c.dhcp = r.flag("dhcp", c.dhcp);
    c.dspPort = r.port("dspPort", c.dspPort);
    c.dataPort = r.port("dataPort", c.dataPort);
    c.httpPort = r.port("httpPort", c.httpPort);
    c.rtspPort = r.port("rtspPort", c.rtspPort);
    c.httpType = r.num("httpType", c.httpType);
    c.user = r.str("user", c.user);
    c.password = r.str("password", c.password);
    c.activated = r.flag("activated", c.activated);
    c.passwordLevel = r.num("passwordLevel", c.passwordLevel);
    c.name = r.str("name", c.name);
    c.series = r.str("series", c.series);
    c.model = r.str("model", c.model);
    c.softwareVer = r.str("softwareVer", c.softwareVer);
    c.upgradeVersion = r.str("upgradeVersion", c.upgradeVersion);
    c.buildDate = r.str("buildDate", c.buildDate);
    c.kernelVer = r.str("kernelVer", c.kernelVer);
    c.hardwareVer = r.str("hardwareVer", c.hardwareVer);
    c.manufacturer = r.str("manufacturer", c.manufacturer);
    c.build = r.num("build", c.build);
    c.streamFile = r.str("streamFile", c.streamFile);
    c.h265 = r.flag("h265", c.h265);
    c.width = static_cast<uint32_t>(r.num("width", static_cast<int>(c.width), 0));
    c.height = static_cast<uint32_t>(r.num("height", static_cast<int>(c.height), 0));
    c.audioFrames = r.flag("audioFrames", c.audioFrames);
    c.httpAuth = r.str("httpAuth", c.httpAuth);
    c.realm = r.str("realm", c.realm);
    c.fragmentAbove =
        static_cast<size_t>(r.num("fragmentAbove", static_cast<int>(c.fragmentAbove), 0));
    c.fragmentChunk =
        static_cast<size_t>(r.num("fragmentChunk", static_cast<int>(c.fragmentChunk), 0));
    c.rtspAuth = r.str("rtspAuth", c.rtspAuth);
    const QJsonObject docs = r.object("documents");
    // Document names are added to the base's documents, and a name already present is replaced.
    for (auto it = docs.begin(); it != docs.end(); ++it) {
        if (!it.value().isString()) {
            return r.fail("document \"" + it.key().toStdString() + "\" must be a text");
        }
        c.documents[it.key().toStdString()] = it.value().toString().toStdString();
    }
    // r.ok() catches errors in the fields above. The helpers take the greeting, configItems,
    // uploadStatusCode and faults keys, so r.finish() must come last or it would call them
    // unknown.
    if (!r.ok() || !readGreeting(r, c, error) || !readItemsAndUpload(r, c, error) ||
        !readFaults(r, out, error) || !r.finish()) {
        return false;
    }
    // The value checks come after every read, so a type or key error in the same device is
    // reported first.
    if (!Fleet::secondAddressAllowed(c.ip2)) {
        return r.fail("second address \"" + c.ip2 + "\" is neither a loopback address nor 0.0.0.0");
    }
    if (c.rtspAuth != "digest" && c.rtspAuth != "none") {
        return r.fail("rtspAuth must be digest or none, not \"" + c.rtspAuth + "\"");
    }
    if (c.httpAuth != "any" && c.httpAuth != "basic" && c.httpAuth != "digest") {
        return r.fail("httpAuth must be any, basic or digest, not \"" + c.httpAuth + "\"");
    }
    // The config is stored only after all checks pass.
    out.config = c;
    return true;
}

}  // namespace

bool parseFleetJson(const std::string& json, FleetPlan& out, std::string& error) {
    // Clearing is required because Readers record only into an empty string; a stale message would
    // block every later error and make ok() false.
    error.clear();
    QJsonParseError pe{};
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &pe);
    if (pe.error != QJsonParseError::NoError) {
        // pe.offset is turned into a line and column so the syntax error can be found in the file.
        error = "not JSON at " + position(json, pe.offset) + ": " + pe.errorString().toStdString();
        return false;
    }
    if (!doc.isObject()) {
        error = "not a JSON object";
        return false;
    }
    Reader root(doc.object(), "fleet", error);
    // Resetting out keeps a reused plan from piling up devices from an earlier call.
    out = {};
    out.options.group = root.str("group", out.options.group);
    // The file's defaults, 19750 here and 19751 for NOTIFY, differ from FleetOptions' own 0.
    out.options.groupPort = root.port("groupPort", 19750);
    out.options.multicast = root.flag("multicast", true);
    out.options.notifyGroupPort = root.port("notifyGroupPort", 19751);
    // Addresses off loopback, taken only where the fleet's network is its
    // own (Fleet::start checks).
    out.options.offLoopbackInOwnNetwork = root.flag("offLoopbackInOwnNetwork", false);
    out.options.groupAdapter = root.str("groupAdapter", out.options.groupAdapter);
    // The timings Reader names itself "timings", and every value must be 0 or more.
    Reader t(root.object("timings"), "timings", error);
    auto& tm = out.options.timings;
    tm.keepaliveMs = t.num("keepaliveMs", tm.keepaliveMs, 0);
    tm.rebootDownMs = t.num("rebootDownMs", tm.rebootDownMs, 0);
    tm.upgradeRebootDelayMs = t.num("upgradeRebootDelayMs", tm.upgradeRebootDelayMs, 0);
    tm.frameIntervalMs = t.num("frameIntervalMs", tm.frameIntervalMs, 0);
    tm.ioTimeoutMs = t.num("ioTimeoutMs", tm.ioTimeoutMs, 0);
    tm.idleTimeoutMs = t.num("idleTimeoutMs", tm.idleTimeoutMs, 0);
    if (!t.finish()) return false;
    Reader gen(root.object("generate"), "generate", error);
    // A count of 0 is allowed as long as "devices" lists at least one device.
    const int count = gen.num("count", 0, 0, kMaxDevices);
    const int base = gen.num("addressBase", 0, 0);
    // The first two parts of the generated devices' first addresses.
    const std::string prefix = gen.str("addressPrefix", "127.1");
    const QJsonObject tmplObject = gen.object("template");
    // identityFolder and devices are read before root.finish() so they count as known keys.
    const std::string keys = root.str("identityFolder", "");
    const QJsonArray listed = root.array("devices");
    // root.finish() runs only after every root key, the nested objects included, has been taken.
    if (!gen.finish() || !root.finish()) return false;
    if (!twoAddressParts(prefix)) {
        return gen.fail("\"addressPrefix\" \"" + prefix +
                        "\" is not two address parts (\"10.77\")");
    }
    FleetDeviceSpec tmpl;
    // The template is read even when count is 0, so mistakes in it are reported anyway.
    if (!readDevice(tmplObject, DeviceConfig{}, "generate.template", tmpl, error)) return false;
    for (int i = 0; i < count; ++i) {
        FleetDeviceSpec d = tmpl;
        // Each generated device copies the template's faults and gets its own address and MAC from
        // numbered(). Devices are numbered from 0 onwards from addressBase.
        d.config = Fleet::numbered(i, tmpl.config, base, prefix);
        out.devices.push_back(d);
    }
    for (qsizetype i = 0; i < listed.size(); ++i) {
        FleetDeviceSpec d;
        // Unlike config items and faults, a listed device that is not an object is an error of its
        // own.
        if (!listed[i].isObject()) {
            error = "devices[" + std::to_string(i) + "]: must be an object";
            return false;
        }
        const auto o = listed[i].toObject();
        const QJsonValue mac = o.value(QLatin1String("mac"));
        // The MAC, when it is text, goes into the error location; otherwise the default config's
        // MAC is shown.
        const std::string where =
            "devices[" + std::to_string(i) + "] (" +
            (mac.isString() ? mac.toString().toStdString() : DeviceConfig{}.mac) + ")";
        if (!readDevice(o, DeviceConfig{}, where, d, error)) return false;
        // Generated devices come first in the plan and are followed by the listed ones in file
        // order.
        out.devices.push_back(d);
    }
    // The total of generated and listed devices is checked, so a full generate block plus one
    // listed device fails.
    if (out.devices.empty() || out.devices.size() > static_cast<size_t>(kMaxDevices)) {
        error = "a fleet needs 1 to 10000 devices";
        return false;
    }
    // The devices' identity keys, kept from one run to the next.
    for (auto& d : out.devices) d.config.identityFolder = keys;
    return true;
}

bool loadFleetFile(const std::string& path, FleetPlan& out, std::string& error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "cannot open " + path;
        return false;
    }
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (f.size() > kMaxFile) {
        error = "fleet file too large";
        return false;
    }
    // The path is put in front of the parse error, for example "fleet.json: fleet.timings: ...".
    if (!parseFleetJson(f.readAll().toStdString(), out, error)) {
        error = path + ": " + error;
        return false;
    }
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
    // Each planned device is added in plan order. Its faults go either to one numbered attempt or
    // to always(), depending on whether attempt is above 0.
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
