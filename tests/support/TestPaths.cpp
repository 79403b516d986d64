/*
 * Joins the build-time checkout or build folder, from QYN_SOURCE_DIR and QYN_BINARY_DIR, with a
 * caller's suffix.
 */
#include "support/TestPaths.h"

namespace qyn::test {

std::string SourcePath(std::string_view under) {
    std::string path(QYN_SOURCE_DIR);
    path += under;
    return path;
}

std::string BinaryPath(std::string_view under) {
    std::string path(QYN_BINARY_DIR);
    path += under;
    return path;
}

}  // namespace qyn::test
