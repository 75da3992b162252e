// Files: resources found through search paths, and the client's writable folder.
//
// Resources live in the "Resources" folder beside the program; that folder is the
// first search path until the paths are set otherwise. A relative search path is taken
// inside the resource folder. Resource names come from the page as well as from our own
// code, so a relative name may not climb out of its search path ("..") and is never
// looked up anywhere else; absolute paths are used as given.
//
// The writable folder is $XDG_DATA_HOME/velmora/ (an absolute XDG_DATA_HOME only), else
// ~/.local/share/velmora/; it is made on first use, readable by its owner only.
//
// Any thread; one lock guards the paths.
#pragma once

#include "osa/CritSect.h"

#include <string>
#include <vector>

namespace cocos2d {

class FileUtils {
public:
    // Made on first use, never destroyed.
    static FileUtils* getInstance();

    // The resource folder beside the program, with a trailing '/'; "" when the program's
    // own path cannot be read.
    std::string getDefaultResourceRootPath() const;
    // Replaces it (tests, tools), and with it the meaning of relative search paths.
    void setDefaultResourceRootPath(const std::string& path);
    // Each kept once, with a trailing '/'; relative ones inside the resource folder.
    // Empty entries are skipped.
    void setSearchPaths(const std::vector<std::string>& searchPaths);
    // At the end, or at the front (moved there when it is already a search path).
    void addSearchPath(const std::string& path, bool front = false);
    std::vector<std::string> getSearchPaths() const;

    // The full path of the first regular file of that name in the search paths, in
    // their order; an absolute name as it is when it names a regular file. "" when there
    // is none or the name is refused.
    std::string fullPathForFilename(const std::string& filename) const;
    // A regular file, found as fullPathForFilename finds it.
    bool isFileExist(const std::string& filename) const;
    // An absolute path, or a relative one found in the search paths.
    bool isDirectoryExist(const std::string& dirPath) const;
    // The entries of a folder (absolute, or found in the search paths) as full paths,
    // folders with a trailing '/', sorted by name; "." and ".." are left out.
    std::vector<std::string> listFiles(const std::string& dirPath) const;
    // Deletes a file given by its absolute path; folders are refused.
    bool removeFile(const std::string& filepath) const;
    // The name as fopen wants it; on this platform the name itself.
    std::string getSuitableFOpen(const std::string& filename) const { return filename; }

    // The writable folder, with a trailing '/', made when missing and narrowed to its
    // owner when others could enter it; "" when it cannot be had.
    std::string getWritablePath() const;

private:
    FileUtils();
    // Resolves name to an existing path of the given kind, or "".
    std::string find(const std::string& name, bool folder) const;
    std::string normalisedSearchPath(const std::string& path) const; // under _lock

    mutable CritSect _lock;
    std::string _defaultResRootPath;       // guarded by _lock
    std::vector<std::string> _searchPaths; // guarded by _lock
};

} // namespace cocos2d
