// The address form a device is connected to: strict dotted IPv4 text.
#pragma once

#include <string_view>

namespace qyn {

// True for strict dotted IPv4 text: four decimal fields 0 to 255, no
// leading zero, sign, blank or anything after them; none of the forms
// inet_aton also takes ("0x7f.1", "010.0.0.1", "127.1"). Device addresses
// are connected to only in this form. Any thread.
bool isStrictIpv4(std::string_view text);

}  // namespace qyn
