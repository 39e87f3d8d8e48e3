// The set of 57 item texts a survey shows: the built-in one, or a file an institution installs
// (zr7.items) to show the wording it holds a licence for. Each protocol names the set it showed.
#pragma once
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kItemSetEntries = 57;
inline constexpr int kItemSetMaxLines = 3;
inline constexpr int kItemSetLineWidth = 72;
inline constexpr const char* kItemSetFile = "zr7.items";
inline constexpr const char* kItemSetEnv = "ZR7_ITEMS";
// The built-in texts' name, and the name surveys stored before sets were recorded read back as.
inline constexpr const char* kBuiltInItemSetName = "zr7-ru-1";
inline constexpr const char* kEarlierItemSetName = "zr7-ru-0";

struct ItemSet {
  std::string Name;                             // UTF-8
  std::vector<std::vector<std::string>> Items;  // 57 entries of 1..3 CP866 lines, spaces kept
  std::string Texts;   // the canonical UTF-8 text of the entries (see ItemSetTexts)
  std::string Sha256;  // of Texts, 64 lower-case hex digits

  // Lines of item n (1..57); none outside.
  const std::vector<std::string>& Lines(int n) const;
};

// The texts compiled into the program.
const ItemSet& BuiltInItemSet();

// What is hashed and stored: every entry's lines in UTF-8, each ended by "\n", the entries
// separated by one empty line; no name, no comments, no trailing spaces.
std::string ItemSetTexts(const std::vector<std::vector<std::string>>& items);

// The file form, as data/zr7.items holds the built-in set: the name line, two comment lines,
// then the entries as ItemSetTexts has them.
std::string ItemSetFileText(const ItemSet& set);

// Reads the file form (UTF-8; a byte-order mark and CR line ends are taken too). False with
// error naming the line and entry ("line 12: entry 3: ...") when it is not a valid set.
bool ParseItemSet(std::string_view text, ItemSet& out, std::string& error);

// The set the station shows: the file ZR7_ITEMS names (env, when not null or empty), else
// zr7.items in the current folder (any letter case), else the installed copy, else the
// built-in set (file left empty). False when a file was found but cannot be used: error is
// then one line naming the file, the entry and what is wrong.
bool LoadItemSet(const char* env, ItemSet& out, std::string& file, std::string& error);
