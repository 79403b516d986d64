// A small GIF89a writer for looping animations of indexed frames, so that the
// skin's animation is drawn and written by the project itself.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace makeskin {

// LZW-compresses 8-bit colour indices as a GIF image body (minimum code size 8).
std::vector<std::uint8_t> gifLzw(std::span<const std::uint8_t> indices);

// Writes frames of one size, each Format_Indexed8 with the colour table of the
// first frame (at most 256 colours), shown delayCs hundredths of a second each
// and looping forever. False with a reason in *error when it cannot.
bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs, QString* error);

}  // namespace makeskin
