/*
 * Turns a search record's fixed-size character fields into the window's shared device record. It
 * derives two shown values on the way: the software version, marked with the build number and the
 * 3.4.2 tag, and the translated series name.
 */
#include "app/devicelist/DeviceOnliveInfo.h"

#include <QRegularExpression>

#include <cstring>

#include "device/search/DeviceSInfo.h"
#include "foundation/settings/Translator.h"

namespace {

// Reads up to the first NUL, or all N bytes when there is none, so a field filled to the brim is
// never read past its end; the bytes are decoded as UTF-8.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

QString spaceWhenEmpty(QString text) {
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

}  // namespace

QString deviceSoftwareVersion(const QString& version, int32_t build, const QString& mask2) {
    QString ver = version;
    // A build of -1 adds no mark.
    if (build != -1) {
        const QString mark = QStringLiteral("(%1)").arg(build);
        // Every "beta", in any case, gets the mark before it and comes out lower-case: "V1.2BETA"
        // with build 12 becomes "V1.2(12)beta".
        if (ver.contains(QLatin1String("beta"), Qt::CaseInsensitive)) {
            static const QRegularExpression beta(QStringLiteral("beta"),
                                                 QRegularExpression::CaseInsensitiveOption);
            ver.replace(beta, mark + QStringLiteral("beta"));
        } else {
            // "V1.2" with build 12 becomes "V1.2(12)".
            ver += mark;
        }
    }
    if (ver.startsWith(QLatin1String("3.4.2"))) {
        const qsizetype dot = mask2.indexOf(QLatin1Char('.'));
        // The text before the first dot, or the whole text when there is none. Text that is not a
        // number gives 0, which is skipped.
        const int first = (dot < 0 ? mask2 : mask2.left(dot)).toInt();
        if (first != 0 && first != 255) {
            ver.replace(QLatin1String("3.4.2"), QStringLiteral("3.4.2.%1").arg(first));
        }
    }
    return ver;
}

// Matching is exact and case-sensitive: "ipc" is not "IPC".
QString deviceTypeDisplayName(const QString& series) {
    static const struct {
        const char* series;
        const char* key;
    } kNames[] = {
        {"IPC", "IDCS_QYN_IPC"},
        {"DVR", "IDCS_QYN_DVR"},
        {"NVR", "IDCS_QYN_NVR"},
        {"MDVR", "IDCS_QYN_MDVR"},
        {"STORAGE", "IDCS_QYN_STORAGE"},
        {"DECODER", "IDCS_QYN_DECODER"},
        {"NETKEYBOARD", "IDCS_QYN_NETKEYBOARD"},
    };
    for (const auto& n : kNames) {
        if (series == QLatin1String(n.series)) return CTranslator::Instance().Translate(n.key);
    }
    // ONVIF is shown untranslated.
    if (series == QLatin1String("ONVIF")) return series;
    return {};
}

DeviceOnlivePtr makeDeviceOnliveInfo(const _device_s_info_& from) {
    auto info = std::make_shared<_DEVICE_ONLIVE_INFO_>();
    info->name = fieldText(from.devName);
    info->ip = fieldText(from.ip);
    info->mask = fieldText(from.mask);
    info->mask2 = fieldText(from.mask2);
    info->ip2 = fieldText(from.ip2);
    info->gateway = fieldText(from.route);
    info->dns1 = fieldText(from.dns1);
    info->dns2 = fieldText(from.dns2);
    info->mac = fieldText(from.mac);
    info->type = deviceTypeDisplayName(fieldText(from.productSeries));
    // Uses info->mask2, so mask2 must be set before this line.
    info->softwareVer = deviceSoftwareVersion(fieldText(from.softwareVer), from.build, info->mask2);
    info->softwareBuildDate = fieldText(from.softwareBuildDate);
    info->hardwareVer = fieldText(from.hardwareVer);
    info->kernelVer = fieldText(from.kernelVer);
    info->productModel = spaceWhenEmpty(fieldText(from.productModel));
    info->runningTime = fieldText(from.runningTime);
    info->bootTime = fieldText(from.bootTime);
    info->manufacturer = spaceWhenEmpty(fieldText(from.manufacturer));
    info->dataPort = from.dataPort;
    info->httpPort = from.httpPort;
    // Any non-zero value counts as true.
    info->dhcp = from.dhcp != 0;
    info->activated = from.activated != 0;
    info->httpType = from.httpType;
    info->passwordLevel = from.passwordLevel;
    return info;
}

// Returns UTF-8 bytes.
QByteArray toLocal8BitString(const QString& text) {
    return text.toUtf8();
}
