// Names replaced by a keyed hash: the same person gets the same code in every export made with
// the same key, and no one without the key can tell who it is.
#pragma once
#include <string>

#include "export/survey_row.hpp"

namespace zexp {

// Reads the key file, which must be a regular file of at least 16 bytes that only its owner
// may read. False with the reason in error otherwise. The file is never written.
bool LoadKey(const std::string& path, std::string& key, std::string& error);

// 32 hexadecimal digits of HMAC-SHA-256 over the person's key; empty for a nameless row.
std::string PersonCode(const std::string& key, const SurveyRow& row);

}  // namespace zexp
