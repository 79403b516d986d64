// A program that installs the crash handler and then fails the way its
// argument says; the crash test runs it and reads the report it leaves.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/system/CrashDump.h"
#include "foundation/text/Utf8.h"

namespace {

[[noreturn]] void Throw() {
    throw std::runtime_error("unhandled");
}

}  // namespace

// The failing calls go through volatile pointers, so that the compiler does not
// move them into a separate cold part without an exported name.
extern "C" __attribute__((noinline)) void QynCrashChildFault(const char* how) {
    void (*volatile abortCall)() = std::abort;
    void (*volatile throwCall)() = Throw;
    if (std::strcmp(how, "segv") == 0) {
        // A write to a read-only page: a real fault that no sanitizer claims.
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        abortCall();
    } else if (std::strcmp(how, "throw") == 0) {
        throwCall();
    }
    // Work after the calls keeps them from becoming jumps that drop this frame.
    __asm__ volatile("" ::: "memory");
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::wstring folder = qyn::Utf8ToWide(argv[2]);
    const std::wstring base = argc > 3 ? qyn::Utf8ToWide(argv[3]) : std::wstring();
    if (!InstallCrashDumpHandler(base.c_str(), folder.c_str())) return 4;
    QynCrashChildFault(argv[1]);
    __asm__ volatile("" ::: "memory");
    return 0;
}
