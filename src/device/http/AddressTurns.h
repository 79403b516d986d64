// A device can answer on either of its two addresses: a request goes to
// each in turn until one takes it.
#pragma once

#include <span>
#include <string>

namespace qyn {

// Calls attempt with each address in order until it returns true; true when
// one did, false when every address failed (or there was none).
template <typename Attempt>
bool tryAddressesInTurn(std::span<const std::string> addresses, Attempt&& attempt) {
    for (const std::string& address : addresses) {
        if (attempt(address)) return true;
    }
    return false;
}

}  // namespace qyn
