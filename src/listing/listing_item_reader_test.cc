#include "listing/listing_item_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/operation_error.h"

namespace k731 {
namespace {

using Items = std::vector<std::string>;

// Every listing item of `bytes`, read until the reader reports the end of the file.
Items allItems(std::string_view bytes, bool asNumbers = false) {
  ListingItemReader reader(bytes);
  Items items;
  for (;;) {
    try {
      items.push_back(asNumbers ? reader.readNumberItem() : reader.readListingItem());
    } catch (const OperationError& error) {
      EXPECT_EQ(62, error.number());
      return items;
    }
    if (items.size() > 100) {
      ADD_FAILURE() << "reader does not end";
      return items;
    }
  }
}

std::string withNul(std::string text) {
  for (char& character : text) {
    if (character == '@') character = '\0';
  }
  return text;
}

TEST(ListingItemReader, ItemRulesOnSmallFixtures) {
  struct Case {
    const char* rule;
    std::string bytes;
    Items items;
  };
  const Case cases[] = {
      {"commas and CR LF separate", "4096\r\n2,A,100\r\n", {"4096", "2", "A", "100"}},
      {"blanks around items are dropped", "  2  ,  A  ,  100  \r\n", {"2", "A", "100"}},
      {"blanks inside an item stay", "1,MAX SPEED,5\r\n", {"1", "MAX SPEED", "5"}},
      {"quoted item keeps comma, CR LF and its own blanks", "\" a,\r\nb \",x\r\n",
       {" a,\r\nb ", "x"}},
      {"after a closing quote: blanks then one comma", "\"a\"  ,b", {"a", "b"}},
      {"after a closing quote: CR LF consumed", "\"a\"\r\nb", {"a", "b"}},
      {"after a closing quote: other text is the next item", "\"a\"b,c", {"a", "b", "c"}},
      {"quoted item runs to the end of the file", "\"abc", {"abc"}},
      {"an empty quoted item", "\"\",x", {"", "x"}},
      {"lone LF does not end an item", "2,A,100\n2,B,5\n", {"2", "A", "1002", "B", "5"}},
      {"a CR right after a dropped LF is dropped too", "ab\n\rcd,e", {"abcd", "e"}},
      {"CR LF after a dropped LF still ends the line", "ab\n\r\r\ncd", {"ab", "cd"}},
      {"a CR without LF ends the item", "a\rb", {"a", "b"}},
      {"leading tabs are dropped, inner and trailing tabs stay", "\t\ta\tb\t,c", {"a\tb\t", "c"}},
      {"blanks after a leading tab are leading too", "\t  5,c", {"5", "c"}},
      {"NUL bytes vanish everywhere", withNul("@4@0@,@\"a@b\"@,c@\r@\nd"), {"40", "ab", "c", "d"}},
      {"Ctrl-Z ends the file", "1,2\x1a,3,4", {"1", "2"}},
      {"Ctrl-Z ends a quoted item", "\"ab\x1a" "cd\"", {"ab"}},
      {"an empty line is one empty item", "1,A,5\r\n\r\n2,B,6\r\n", {"1", "A", "5", "", "2", "B", "6"}},
      {"two commas give an empty item", "a,,b", {"a", "", "b"}},
      {"trailing comma leaves nothing", "a,", {"a"}},
      {"only blanks left is the end of the file", "a\r\n   ", {"a"}},
      {"an empty file has no item", "", {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(row.items, allItems(row.bytes));
  }
}

TEST(ListingItemReader, NumberItemsAlsoEndAtABlank) {
  struct Case {
    const char* rule;
    std::string bytes;
    Items items;
  };
  const Case cases[] = {
      {"blank then comma: one separator", "2  ,A", {"2", "A"}},
      {"blank then CR LF: one line end", "100  \r\n1", {"100", "1"}},
      {"blank then text: the text is the next item", "12 34,5", {"12", "34", "5"}},
      {"comma and CR LF as for any item", "1,2\r\n3", {"1", "2", "3"}},
      {"leading blanks and tabs skipped", "  \t 7,8", {"7", "8"}},
      {"quoted number as a quoted item", "\"1 2\" ,3", {"1 2", "3"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.rule);
    EXPECT_EQ(row.items, allItems(row.bytes, /*asNumbers=*/true));
  }
}

TEST(ListingItemReader, LoaderReadsSizeNameValueWithNumberItems) {
  ListingItemReader reader("  4096  \r\n2 ,SPEED LIMIT , 1500 \r\n4,X,-7\r\n");
  EXPECT_EQ("4096", reader.readNumberItem());
  EXPECT_EQ("2", reader.readNumberItem());
  EXPECT_EQ("SPEED LIMIT", reader.readListingItem());
  EXPECT_EQ("1500", reader.readNumberItem());
  EXPECT_TRUE(reader.hasUnreadData());
  EXPECT_EQ("4", reader.readNumberItem());
  EXPECT_EQ("X", reader.readListingItem());
  EXPECT_EQ("-7", reader.readNumberItem());
  EXPECT_FALSE(reader.hasUnreadData());
}

TEST(ListingItemReader, ReadLineTakesTheRestOfTheLine) {
  ListingItemReader reader(withNul("4096\r\n2,A B,1\r\n\r\nlast@ line\n\x1a" "hidden"));
  EXPECT_EQ("4096", reader.readLine());
  EXPECT_EQ("2,A B,1", reader.readLine());
  EXPECT_EQ("", reader.readLine());
  EXPECT_TRUE(reader.hasUnreadData());
  EXPECT_EQ("last line\n", reader.readLine());
  EXPECT_FALSE(reader.hasUnreadData());
  try {
    reader.readLine();
    FAIL() << "no error at the end of the file";
  } catch (const OperationError& error) {
    EXPECT_EQ(62, error.number());
  }
}

TEST(ListingItemReader, UnreadDataEndsAtCtrlZAndIgnoresNul) {
  EXPECT_FALSE(ListingItemReader("").hasUnreadData());
  EXPECT_FALSE(ListingItemReader("\x1a" "abc").hasUnreadData());
  EXPECT_FALSE(ListingItemReader(std::string("\0\0", 2)).hasUnreadData());
  EXPECT_TRUE(ListingItemReader(" ").hasUnreadData());

  ListingItemReader reader("a,b\r\n");
  reader.readListingItem();
  EXPECT_TRUE(reader.hasUnreadData());
  reader.readListingItem();
  EXPECT_FALSE(reader.hasUnreadData()) << "the line end is consumed with the item";
}

}  // namespace
}  // namespace k731
