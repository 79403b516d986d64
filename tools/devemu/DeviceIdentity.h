// A device's Ed25519 identity, kept for the device's life: the same key for
// one MAC across restarts and factory resets, and for as long as this process
// runs. With a folder, across processes too: one file per MAC holding the
// raw private key, mode 0600, the folder 0700.
#pragma once

#include "devemu/EmuCrypto.h"

#include <cstdint>
#include <string>

namespace devemu {

// The identity of the device with this MAC; folder empty: this process only.
// A folder that cannot be read or written gives a key for this process only
// and a line on standard error.
crypto::Ed25519Pair deviceIdentity(const std::string& mac, const std::string& folder);

// The boot number of a start of the device with this MAC: one more than the
// last one handed out, kept beside its identity (a file <MAC>.boot in the
// folder, else for this process), starting at 1.
uint32_t nextBootNumber(const std::string& mac, const std::string& folder);

}  // namespace devemu
