// The user's own folders: the home folder and the XDG base folders under it, and making
// folders that only their owner can enter. Any thread.
#pragma once

#include <string>

// $HOME when it is absolute, else the password database's entry; "" when neither gives
// an absolute path.
std::string OSA_GetHomeFolder();

// The base folder that the XDG variable names when it holds an absolute path (the
// base-directory rules ignore a relative one), else underHome inside the home folder
// ("$HOME/.config" for XDG_CONFIG_HOME, say). No trailing slash; "" without a home folder.
std::string OSA_GetXDGBaseFolder(const char* xdgVariable, const char* underHome);

// Makes each missing folder of the path with mode 0700; folders already there keep
// theirs. True when the whole path is a folder afterwards.
bool OSA_MakeFolders(const std::string& folder);
