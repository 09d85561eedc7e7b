/*
 * Path helpers for '/'-separated paths, plus a few file checks. Most helpers work on the text
 * alone; GetTempPath reads TMPDIR, and Exists and Delete call the system.
 */
#include <quorvel/rtl/path.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/guid.h>

namespace Rtl {

namespace {

// Position of the '.' that starts the extension of the last component, npos when none.
std::size_t ExtensionDot(const std::string& Path) {
    const std::size_t Slash = Path.rfind('/');
    const std::size_t Dot = Path.rfind('.');
    // A dot inside a directory name, as in "dir.x/file", does not start an extension.
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return std::string::npos;
    return Dot;
}

}  // namespace

std::string TPath::GetTempPath() {
    const char* Env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and the result always ends with '/'.
    std::string Dir = Env && *Env ? Env : "/tmp";
    if (Dir.back() != '/') Dir += '/';
    return Dir;
}

std::string TPath::GetGUIDFileName(bool UseSeparator) {
    std::string S = GUIDToString(CreateGUID());
    // The braces are removed, leaving 36 characters with hyphens, or 32 when the hyphens are
    // erased.
    S = S.substr(1, S.size() - 2);
    if (!UseSeparator) std::erase(S, '-');
    return S;
}

std::string TPath::ChangeExtension(const std::string& Path, const std::string& Extension) {
    const std::size_t Dot = ExtensionDot(Path);
    std::string Base = Dot == std::string::npos ? Path : Path.substr(0, Dot);
    if (Extension.empty()) return Base;
    // Example: ("dir/a.txt", "md") and ("dir/a.txt", ".md") both give "dir/a.md"; an empty
    // Extension removes the extension.
    return Base + (Extension.front() == '.' ? "" : ".") + Extension;
}

std::string TPath::Combine(const std::string& Path1, const std::string& Path2) {
    // An absolute Path2 replaces Path1 entirely.
    if (Path1.empty() || (!Path2.empty() && Path2.front() == '/')) return Path2;
    if (Path2.empty()) return Path1;
    return Path1.back() == '/' ? Path1 + Path2 : Path1 + "/" + Path2;
}

std::string TPath::GetFileName(const std::string& Path) {
    const std::size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string TPath::GetDirectoryName(const std::string& Path) {
    const std::size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) return "";
    // "/a" gives "/", while "a" has no slash and gives "".
    if (Slash == 0) return "/";
    return Path.substr(0, Slash);
}

std::string TPath::GetExtension(const std::string& Path) {
    const std::size_t Dot = ExtensionDot(Path);
    return Dot == std::string::npos ? "" : Path.substr(Dot);
}

bool TFile::Exists(const std::string& Path) {
    struct stat St{};
    // True only for a regular file; directories and missing paths give false.
    return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

void TFile::Delete(const std::string& Path) {
    // A file that is already missing is not an error.
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
        throw EInOutError("Cannot delete file \"" + Path + "\". " + std::strerror(errno));
}

}  // namespace Rtl
