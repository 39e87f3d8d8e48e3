// Health data at rest: who may read the files the station and its tools create, and text from
// stored data made safe to show.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace plat {

// The mode for a new file in folder dir: 0600, or 0660 when the folder's group is shared
// (the folder is setgid, or ZR7_SHARED_GROUP is set in the environment).
mode_t NewFileMode(const std::string& dir);
// The folder a path lies in ("." for a bare name).
std::string FolderOfPath(const std::string& path);
// Gives a file just created on fd the mode NewFileMode chose, whatever the umask took away.
void SetNewFileMode(int fd, const std::string& path);

// Bad bytes replaced by U+FFFD; true when anything was replaced.
bool MakeValidUtf8(std::string& s);
// Cut to at most max bytes without splitting a character; true when cut.
bool CutUtf8(std::string& s, std::size_t max);
// Control characters (C0, DEL, C1) as visible escapes such as \x1b, and bad bytes as \xNN, so
// stored text sent to a terminal never drives it.
std::string VisibleText(std::string_view s);
// The same for text of several lines: the line breaks stay.
std::string VisibleLines(std::string_view s);

}  // namespace plat
