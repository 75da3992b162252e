/*
 * Finds the user's home and XDG base folders from the environment, falling back to the password
 * database, and creates missing folders from the top down.
 */
#include "osa/OSAUserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string OSA_GetHomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; found is then null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string OSA_GetXDGBaseFolder(const char* xdgVariable, const char* underHome)
{
    if (const char* xdg = xdgVariable ? std::getenv(xdgVariable) : nullptr; xdg && *xdg == '/') {
        std::string folder = xdg;
        // The size check keeps a lone "/" intact.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    const std::string home = OSA_GetHomeFolder();
    if (home.empty())
        return std::string();
    return home + "/" + underHome;
}

bool OSA_MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return true;
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const size_t slash = folder.find_last_of('/');
    // Parents come first; the recursion ends at an existing folder, the root or a name without a
    // slash.
    if (slash != std::string::npos && slash > 0 && !OSA_MakeFolders(folder.substr(0, slash)))
        return false;
    // EEXIST covers a folder that someone else made since the stat.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
