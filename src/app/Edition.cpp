/*
 * Holds the compile date and time from the __DATE__ and __TIME__ macros.
 */
#include "app/Edition.h"

namespace qyn::edition {

const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;

}  // namespace qyn::edition
