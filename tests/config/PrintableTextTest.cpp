#include <gtest/gtest.h>

#include <string>

#include "config/PrintableText.h"

namespace covergrid::test {
namespace {

TEST(PrintableText, EscapesWhatCouldSteerATerminalAndKeepsTheRest) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"grid_Co0.75_IT0_N20.txt", "grid_Co0.75_IT0_N20.txt"},
      {"out\\grid 1.txt", "out\\grid 1.txt"},  // backslashes and spaces stay
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\nline\r\x7f", "tab\\x09here\\x0aline\\x0d\\x7f"},
      {"Gr\xc3\xbc\xc3\x9f" "e/\xe2\x82\xac/\xf0\x9f\x99\x82", "Gr\xc3\xbc\xc3\x9f" "e/\xe2\x82\xac/\xf0\x9f\x99\x82"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                 // C1 control CSI, UTF-8 encoded
      {"\x9b" "2J", "\\x9b2J"},                          // CSI as a lone byte
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},                                 // a sequence cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // beyond U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    EXPECT_EQ(printable(c.shown), c.shown) << "twice: " << c.shown;
  }
}

}  // namespace
}  // namespace covergrid::test
