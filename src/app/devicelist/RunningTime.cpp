/*
 * Turns a decimal count of seconds into translated days, hours and minutes, leaving out leading
 * zero units and any leftover seconds.
 */
#include "app/devicelist/RunningTime.h"

#include "foundation/settings/Translator.h"

QString formatRunningTime(const QString& seconds) {
    bool ok = false;
    const qulonglong t = seconds.toULongLong(&ok, 10);
    if (!ok || t == 0) return {};
    // For 90061 seconds: 1 day, then 90061 % 86400 = 3661 gives 1 hour, and 90061 % 3600 = 61
    // gives 1 minute.
    const qulonglong days = t / 86400;
    const qulonglong hours = (t % 86400) / 3600;
    const qulonglong minutes = (t % 3600) / 60;
    const CTranslator& tr = CTranslator::Instance();
    const QString d = tr.Translate("IDCS_DAY");
    const QString h = tr.Translate("IDCS_HOUR");
    const QString m = tr.Translate("IDCS_MINUTE");
    const auto n = [](qulonglong v) { return QString::number(v); };
    // One pass, so that a translation holding "%1" stays as it is.
    if (days > 0) return QStringLiteral("%1%2%3%4%5%6").arg(n(days), d, n(hours), h, n(minutes), m);
    // Leading zero units are left out but inner zeros stay, so 3600 seconds reads as 1 hour 0
    // minutes.
    if (hours > 0) return QStringLiteral("%1%2%3%4").arg(n(hours), h, n(minutes), m);
    if (minutes > 0) return QStringLiteral("%1%2").arg(n(minutes), m);
    return QStringLiteral("%1%2").arg(n(0), m);
}
