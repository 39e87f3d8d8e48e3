// Found by fuzzing: the decoder must give the same keys for the same bytes however the reads
// cut them, also around terminal strings (OSC, DCS) longer than the longest sequence it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/input.hpp"

namespace {

using plat::term::Decoded;
using plat::term::InputDecoder;

// The keys as (character, scan) pairs, after the Esc timeout has passed.
std::string Decode(const std::string& bytes, std::size_t readSize) {
  InputDecoder d;
  std::vector<Decoded> out;
  for (std::size_t at = 0; at < bytes.size(); at += readSize)
    d.Feed(std::string_view(bytes).substr(at, readSize), 1000, out);
  d.Tick(1000 + InputDecoder::kEscTimeoutMs, out);
  EXPECT_EQ(d.Pending(), 0u);
  std::string keys;
  for (const Decoded& e : out)
    keys += "(" + std::to_string(e.ch) + "," + std::to_string(e.scan) + ")";
  return keys;
}

TEST(DecoderReads, LongStringsDecodeAlikeHoweverTheReadsFall) {
  const std::size_t longest = InputDecoder::kMaxSequence;
  for (std::size_t body : {std::size_t{10}, longest - 3, longest - 2, longest - 1, longest,
                           longest + 5, 4 * longest}) {
    for (const char* intro : {"\x1b]", "\x1bP"}) {
      for (const std::string end : {"\x07y", "\x1b\\y", "\x1bx", "\x1b"}) {
        const std::string bytes = intro + std::string(body, 'a') + end;
        SCOPED_TRACE("string of " + std::to_string(body) + " ending " +
                     testing::PrintToString(end));
        const std::string whole = Decode(bytes, bytes.size());
        for (std::size_t readSize : {1, 2, 7, 64}) EXPECT_EQ(Decode(bytes, readSize), whole);
        if (end == "\x07y" || end == "\x1b\\y") {
          EXPECT_EQ(whole, "(121,0)") << "only the key after the string";
        }
      }
    }
  }
}

// The fuzzer's case: a title string too long to keep, cut off by a lone Esc at the end of a read.
TEST(DecoderReads, AnEscAfterAnOverlongStringIsTheEscKey) {
  const std::string bytes = "\x1b]0;" + std::string(InputDecoder::kMaxSequence + 40, 'x') + "\x1b";
  EXPECT_EQ(Decode(bytes, bytes.size()), "(27,0)");
  EXPECT_EQ(Decode(bytes, 5), "(27,0)");
}

}  // namespace
