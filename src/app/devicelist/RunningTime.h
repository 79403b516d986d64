// The running time as the device list shows it: days, hours and minutes.
#pragma once

#include <QString>

// seconds: decimal text of a 64-bit count (anything else counts 0). Empty
// for 0; under a minute reads as 0 minutes.
QString formatRunningTime(const QString& seconds);
