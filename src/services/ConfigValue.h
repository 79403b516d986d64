// The upgrade's time-outs and counts in section CONFIG of the program
// settings file, read at every use so that an edit takes effect at the next.
#pragma once

namespace qyn {

// The value of the key; a negative one counts as the default.
int ReadConfig(const wchar_t* key, int def);

}  // namespace qyn
