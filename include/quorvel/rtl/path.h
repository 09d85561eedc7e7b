// TPath and TFile: the file-name and file operations the system needs for temporary files.
#pragma once

#include <string>

namespace Rtl {

class TPath {
public:
    // The directory for temporary files ($TMPDIR when set, else /tmp), ending in '/'.
    static std::string GetTempPath();
    // A new GUID as 32 upper-case hexadecimal digits, or in 8-4-4-4-12 groups with UseSeparator.
    static std::string GetGUIDFileName(bool UseSeparator = false);
    // Replaces (or adds) the extension of the last path component; Extension may start with '.'
    // or not, and an empty one removes the extension.
    static std::string ChangeExtension(const std::string& Path, const std::string& Extension);
    // Path2 when it is absolute, else Path1 and Path2 joined by one '/'.
    static std::string Combine(const std::string& Path1, const std::string& Path2);
    static std::string GetFileName(const std::string& Path);
    // The directory part without the trailing '/', "" when there is none.
    static std::string GetDirectoryName(const std::string& Path);
    // The extension with its '.', "" when there is none.
    static std::string GetExtension(const std::string& Path);
};

class TFile {
public:
    // True for an existing regular file (not a directory).
    static bool Exists(const std::string& Path);
    // Removes the file; a file that does not exist is not an error, any other failure raises
    // EInOutError with the system's message.
    static void Delete(const std::string& Path);
};

}  // namespace Rtl
