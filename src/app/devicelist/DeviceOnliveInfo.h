// The window's record of one found device, made from the search manager's
// record on the search thread and handed to the GUI thread by shared pointer.
// Only the name and the running time change afterwards, on the GUI thread.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>

struct _device_s_info_;

struct _DEVICE_ONLIVE_INFO_ {
    QString name;
    QString ip;
    QString mask;
    QString mask2;
    QString ip2;
    QString gateway;
    QString dns1;
    QString dns2;
    QString mac;
    QString type;  // the display name of the product series
    QString softwareVer;
    QString softwareBuildDate;
    QString hardwareVer;
    QString kernelVer;
    QString productModel;
    QString runningTime;  // seconds as decimal text
    QString bootTime;
    QString manufacturer;
    int32_t dataPort = 9008;
    int32_t httpPort = 80;
    bool dhcp = false;
    bool activated = false;
    int32_t httpType = 0;
    int32_t passwordLevel = 3;
};

using DeviceOnlivePtr = std::shared_ptr<_DEVICE_ONLIVE_INFO_>;
Q_DECLARE_METATYPE(DeviceOnlivePtr)

// The record of a search record, with the version rules and the display name
// of the series; an empty model or manufacturer becomes a single space.
[[nodiscard]] DeviceOnlivePtr makeDeviceOnliveInfo(const _device_s_info_& from);

// The software version as shown: the build number marked in it (before any
// "beta", else at the end; none for -1), and a 3.4.2 version tagged with the
// first part of the second mask unless that is 0 or 255.
QString deviceSoftwareVersion(const QString& version, int32_t build, const QString& mask2);

// The shown name of a product series; "ONVIF" as it is, empty when unknown.
QString deviceTypeDisplayName(const QString& series);

// Text for the device services' 8-bit interfaces (UTF-8 here).
QByteArray toLocal8BitString(const QString& text);
