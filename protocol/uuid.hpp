// Survey ids: time-ordered UUIDs (version 7), so ids sort by when the survey was stored and
// never collide across stations.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// Lower-case with hyphens: 48 bits of Unix milliseconds, then the random bytes with the version
// and variant bits set over six of their bits (74 random bits remain).
std::string FormatUuidV7(int64_t unixMs, const std::array<uint8_t, 10>& random);

// A fresh id for the given time, with random bits from the platform.
std::string NewUuidV7(int64_t unixMs);

// Whether text is a UUID of that form (any version), lower-case with hyphens.
bool IsUuidText(const std::string& text);
