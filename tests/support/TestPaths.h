#pragma once
// Where the tests find the checkout and the build folder. Only one object file
// knows these folders, so that every other object compiles to the same bytes
// in any clone and the compiler cache shares it between clones.
#include <string>
#include <string_view>

#ifdef QT_CORE_LIB
#include <QString>
#endif

namespace qyn::test {

// The checkout's root with `under` appended ("/tests/vectors/dsp1.vec").
std::string SourcePath(std::string_view under);
// The build folder with `under` appended.
std::string BinaryPath(std::string_view under);

#ifdef QT_CORE_LIB
inline QString SourceQPath(std::string_view under) {
    return QString::fromStdString(SourcePath(under));
}
#endif

}  // namespace qyn::test
