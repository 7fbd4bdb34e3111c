#include "identity/controller_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/operation_error.h"

namespace k731 {
namespace {

TEST(ListingCodeRecognition, FirstSixCharactersDecideWithCaseAndLength) {
  struct Case {
    std::string code;
    bool recognised;
    const char* why;
  };
  const Case cases[] = {
      {"518244 ", true, "MX40 code with a blank variant"},
      {"518244B", true, "MX40 code with variant B"},
      {"2207K40", true, "MX180 code with a digit as variant"},
      {"2207K4", true, "exactly six characters, no variant"},
      {"2207k4 ", false, "lower-case k"},
      {"51824", false, "five characters"},
      {"", false, "empty"},
      {"518245 ", false, "last digit differs"},
      {" 518244", false, "shifted by a blank"},
      {std::string("5182\0" "4 ", 7), false, "NUL inside"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.recognised, isRecognisedListingCode(row.code));
  }
}

TEST(ListingVariant, OnlyASeventhBlankCountsAsBlank) {
  ControllerIdentity identity;
  identity.listingCode = "518244 ";
  EXPECT_TRUE(hasBlankListingVariant(identity));
  identity.listingCode = "518244B";
  EXPECT_FALSE(hasBlankListingVariant(identity));
  identity.listingCode = "518244";
  EXPECT_FALSE(hasBlankListingVariant(identity)) << "no variant character is not blank";
}

TEST(WordPairDecoding, GivesTheUnsignedWordOfTwoCharacterCodes) {
  struct Case {
    std::string pair;
    const char* text;
  };
  const Case cases[] = {
      {"AB", "16706"},
      {"01", "12337"},
      {"  ", "8224"},
      {std::string("\0\0", 2), "0"},
      {"\xff\xff", "65535"},  // unsigned: not folded to 1
      {"\x80\x01", "32769"},
      {std::string("\x80\0", 2), "32768"},
      {"\x7f\xff", "32767"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    // The pair stands at positions 7 and 8, as in a register reply.
    EXPECT_EQ(row.text, decodeWordPair("\x02\x80" "3230" + row.pair + "\x03" "00", 7));
  }
}

TEST(WordPairDecoding, PositionsCountFromOneAtTheFirstCharacter) {
  EXPECT_EQ("12594", decodeWordPair("12345", 1));  // '1','2'
  EXPECT_EQ("13365", decodeWordPair("12345", 4));  // '4','5'
}

TEST(WordPairDecoding, AReplyEndingBeforeTheSecondCharacterIsError5) {
  for (int position : {5, 6, 0}) {
    SCOPED_TRACE(position);
    try {
      decodeWordPair("12345", position);
      FAIL() << "no error";
    } catch (const OperationError& error) {
      EXPECT_EQ(5, error.number());
    }
  }
}

TEST(StructureCrcDecoding, ReadsFourHexDigitsIncludingLowerCase) {
  struct Case {
    std::string text;
    const char* decimal;
  };
  const Case cases[] = {
      {"1A2F", "6703"},
      {"FFFF", "65535"},
      {"0000", "0"},
      {"09AF", "2479"},
      {"ffff", "65535"},   // lower-case hex letters are the digits 10 to 15
      {"1a2F", "6703"},
      {"   0", "69888"},   // blanks give -16 each; the sign is dropped
      {"G000", "65536"},   // G is 16 by the plain code arithmetic
      {"g000", "196608"},  // g is not a hex letter: 103 - 55 = 48
      {"1A2F9", "6703"},   // only the first four count
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.decimal, decodeStructureCrc(row.text));
  }
}

TEST(StructureCrcDecoding, FewerThanFourCharactersIsError5) {
  for (std::string text : {"1A2", ""}) {
    SCOPED_TRACE(text);
    try {
      decodeStructureCrc(text);
      FAIL() << "no error";
    } catch (const OperationError& error) {
      EXPECT_EQ(5, error.number());
    }
  }
}

}  // namespace
}  // namespace k731
