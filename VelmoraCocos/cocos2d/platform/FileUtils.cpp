/*
 * Turns resource names into full paths by trying the search paths in order, and prepares the
 * folder the client may write to. The lookups go through find, which works on a copy of the search
 * paths, so the file system is not touched while the lock is held. Relative search paths are
 * resolved against the resource root when they are added; paths already stored keep the root they
 * were given, so the root has to be set first. Failures come back as an empty string, an empty
 * list or false.
 */
#include "cocos2d/platform/FileUtils.h"

#include "log/KXLog.h"
#include "osa/OSAUserFolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cocos2d {

namespace {

std::string withSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path;
}

std::string programFolder()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::string();
    // readlink writes no terminating null, so the returned length bounds the string.
    const std::string program(buffer, static_cast<size_t>(length));
    const size_t slash = program.find_last_of('/');
    // The slash is kept: "/opt/app/client" gives "/opt/app/".
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

bool isKind(const std::string& path, bool folder)
{
    struct stat info;
    // stat follows symbolic links, so a link counts as what it points to, and a dangling one as
    // nothing.
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

// A relative name that would reach outside the folder it is looked up in.
bool climbsOut(const std::string& name)
{
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Only a whole component counts: "a/../b" is refused, while "a..b" and "..." pass.
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

FileUtils* FileUtils::getInstance()
{
    // Never destroyed: other statics may look files up while the process ends.
    static FileUtils* instance = new FileUtils();
    return instance;
}

FileUtils::FileUtils() : _lock("FileUtils")
{
    const std::string program = programFolder();
    if (!program.empty()) {
        _defaultResRootPath = program + "Resources/";
        _searchPaths.push_back(_defaultResRootPath);
    }
}

std::string FileUtils::getDefaultResourceRootPath() const
{
    CritSectScope scope(_lock);
    return _defaultResRootPath;
}

void FileUtils::setDefaultResourceRootPath(const std::string& path)
{
    CritSectScope scope(_lock);
    _defaultResRootPath = withSlash(path);
}

std::string FileUtils::normalisedSearchPath(const std::string& path) const
{
    if (path.empty())
        return std::string();
    // With the root "/opt/app/Resources/", "fonts" becomes "/opt/app/Resources/fonts/", while
    // "/srv/data" only gains its slash.
    return withSlash(path.front() == '/' ? path : _defaultResRootPath + path);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths)
{
    CritSectScope scope(_lock);
    _searchPaths.clear();
    for (const std::string& path : searchPaths) {
        const std::string full = normalisedSearchPath(path);
        // Compared after normalising, so "fonts" and "fonts/" are one entry, which keeps the place
        // of the first.
        if (!full.empty() && std::find(_searchPaths.begin(), _searchPaths.end(), full) == _searchPaths.end())
            _searchPaths.push_back(full);
    }
}

void FileUtils::addSearchPath(const std::string& path, bool front)
{
    CritSectScope scope(_lock);
    const std::string full = normalisedSearchPath(path);
    if (full.empty())
        return;
    auto there = std::find(_searchPaths.begin(), _searchPaths.end(), full);
    if (there != _searchPaths.end()) {
        if (!front)
            return;
        // The old entry goes before the insert, and begin() is taken afresh below, because erasing
        // invalidates iterators.
        _searchPaths.erase(there);
    }
    _searchPaths.insert(front ? _searchPaths.begin() : _searchPaths.end(), full);
}

std::vector<std::string> FileUtils::getSearchPaths() const
{
    CritSectScope scope(_lock);
    return _searchPaths;
}

std::string FileUtils::find(const std::string& name, bool folder) const
{
    // The system calls stop at the first null character, so a name holding one would be looked up
    // as a shorter name than the one checked here.
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::string();
    if (name.front() == '/')
        return isKind(name, folder) ? name : std::string();
    if (climbsOut(name)) {
        KXLogLine(LOG_LEVEL_WARNING, "FileUtils: refused '%s': a resource name may not leave its folder", name.c_str());
        return std::string();
    }
    for (const std::string& path : getSearchPaths()) {
        std::string candidate = path + name;
        if (isKind(candidate, folder))
            return candidate;
    }
    return std::string();
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const
{
    std::string full = find(filename, false);
    if (full.empty() && !filename.empty())
        KXLogLine(LOG_LEVEL_INFO, "FileUtils: no file '%s' in the search paths", filename.c_str());
    return full;
}

bool FileUtils::isFileExist(const std::string& filename) const { return !find(filename, false).empty(); }

bool FileUtils::isDirectoryExist(const std::string& dirPath) const { return !find(dirPath, true).empty(); }

std::vector<std::string> FileUtils::listFiles(const std::string& dirPath) const
{
    std::vector<std::string> entries;
    const std::string folder = find(dirPath, true);
    if (folder.empty())
        return entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        KXLogLine(LOG_LEVEL_WARNING, "FileUtils: cannot list '%s': %s", folder.c_str(), std::strerror(errno));
        return entries;
    }
    // An absolute name may come back from find with or without its trailing slash; the entries
    // need exactly one separator.
    const std::string base = withSlash(folder);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::string full = base + entry->d_name;
        if (isKind(full, true))
            full.push_back('/');
        entries.push_back(std::move(full));
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool FileUtils::removeFile(const std::string& filepath) const
{
    if (filepath.empty() || filepath.front() != '/' || filepath.find('\0') != std::string::npos) {
        KXLogLine(LOG_LEVEL_WARNING, "FileUtils: refused to remove '%s': not an absolute path", filepath.c_str());
        return false;
    }
    struct stat info;
    // lstat does not follow links, so a symbolic link, even one to a folder, passes and is itself
    // removed, leaving its target alone.
    if (::lstat(filepath.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        KXLogLine(LOG_LEVEL_WARNING, "FileUtils: refused to remove '%s': not a file", filepath.c_str());
        return false;
    }
    if (::unlink(filepath.c_str()) != 0) {
        KXLogLine(LOG_LEVEL_WARNING, "FileUtils: cannot remove '%s': %s", filepath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string FileUtils::getWritablePath() const
{
    const std::string data = OSA_GetXDGBaseFolder("XDG_DATA_HOME", ".local/share");
    if (data.empty()) {
        KXLogLine(LOG_LEVEL_ERROR, "FileUtils: no home folder, so nothing can be written");
        return std::string();
    }
    const std::string folder = data + "/velmora";
    struct stat info;
    if (!OSA_MakeFolders(folder) || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        KXLogLine(LOG_LEVEL_ERROR, "FileUtils: cannot make the writable folder '%s'", folder.c_str());
        return std::string();
    }
    // The owner is checked before the mode, so another user's folder is refused rather than
    // narrowed.
    if (info.st_uid != ::geteuid()) {
        KXLogLine(LOG_LEVEL_ERROR, "FileUtils: the writable folder '%s' belongs to someone else", folder.c_str());
        return std::string();
    }
    // Only group and other bits call for a change: 0755 becomes 0700, while 0700 is left as it is.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) {
        KXLogLine(LOG_LEVEL_ERROR, "FileUtils: cannot make the writable folder '%s' private: %s", folder.c_str(),
                  std::strerror(errno));
        return std::string();
    }
    return folder + "/";
}

} // namespace cocos2d
