// Names replaced by a keyed hash: the same person gets the same code in every export made with
// the same key, and no one without the key can tell who it is.
#pragma once
#include <string>
#include <string_view>

#include "export/survey_row.hpp"

namespace zexp {

// Reads the key file, which must be a regular file of at least 16 bytes that only its owner
// may read. False with the reason in error otherwise. The file is never written.
bool LoadKey(const std::string& path, std::string& key, std::string& error);

// 32 hexadecimal digits of HMAC-SHA-256 over the person's key; empty for a nameless row.
std::string PersonCode(const std::string& key, const SurveyRow& row);
// 2 * bytes hexadecimal digits of HMAC-SHA-256 over kind, a unit separator and text: codes for
// the survey and the station that only the key's holder can link to the stored ones.
std::string KeyedCode(const std::string& key, std::string_view kind, std::string_view text,
                      std::size_t bytes);

}  // namespace zexp
