/*
 * Tests parsing of grid.ini into settings entries and GridSettings. The conversions parseReal and
 * parseInt turn text into numbers. Absent keys take defaults, refused numbers are replaced, and
 * the line-matching rules decide which line sets which key. Missing paths, the file's section and
 * line ends, and the design keys, Coverage and the search family, which stop a run with a named
 * message, are also covered. parse adds the header and the four path lines around a case, so each
 * case lists only the lines it tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/Settings.h"
#include "support/TestSupport.h"

namespace covergrid {
namespace {

// The three ephemeris paths and the folder, so that the tests pass.
const std::vector<std::string> paths = {"PathSSB=a", "PathDet=b", "PathDetSSB=c", "PathSave=out"};

std::vector<SettingEntry> parse(std::vector<std::string> lines, bool withHeader = true) {
  // The header goes first and the paths last, so a path line inside a case would be overridden by
  // these.
  if (withHeader) lines.insert(lines.begin(), "[Grid.Settings]");
  lines.insert(lines.end(), paths.begin(), paths.end());
  return parseSettings(lines);
}

// Leading blanks, a sign, a bare point and an exponent without digits are read as far as they form
// a number. Hex, inf, nan and "- 1" give 0. Overflow gives an infinity of the same sign, and
// underflow gives 0.
TEST(Settings, RealConversionFollowsAtofGrammar) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { const char* text; double value; } cases[] = {
      {"0.5", 0.5}, {"  \t0.5abc", 0.5}, {"+.25", 0.25}, {"-3.", -3.0}, {"1e3", 1000.0},
      {"1E-2x", 0.01}, {"2e", 2.0}, {"2e+", 2.0}, {"word", 0.0}, {".", 0.0}, {"", 0.0},
      {"- 1", 0.0}, {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0}, {"1,5", 1.0},
      {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"0e999999999999", 0.0},
      {"0.1", 0.1}, {"1000000", 1000000.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << c.text;
}

// Values beyond the int32 range stop at its ends rather than wrapping. Fractions are cut, not
// rounded: "2.9" gives 2.
TEST(Settings, IntegerConversionSaturates) {
  struct Case { const char* text; std::int32_t value; } cases[] = {
      {"10", 10}, {" -3", -3}, {"+7x", 7}, {"2.9", 2}, {"abc", 0}, {"", 0},
      {"2147483647", 2147483647}, {"2147483648", 2147483647},
      {"-2147483649", -2147483647 - 1}, {"99999999999999999999999", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << c.text;
}

TEST(Settings, AbsentKeysTakeDefaults) {
  const auto e = parse({});
  EXPECT_EQ(e[CovarianceMin].realValue, 0.75);
  EXPECT_EQ(e[CovarianceMax].realValue, 0.75);
  EXPECT_EQ(e[CovarianceStep].realValue, 1.0);
  EXPECT_EQ(e[InitialTimeMin].realValue, -1.0);
  EXPECT_EQ(e[InitialTimeMax].realValue, -1.0);
  EXPECT_EQ(e[InitialTimeStep].realValue, 1000000.0);
  EXPECT_EQ(e[NfftExpLength].intValue, 20);
  EXPECT_EQ(e[SetDataLength].intValue, 0);
  // An absent key keeps -1 in key and an empty text. Its number fields still hold the default
  // shown above.
  EXPECT_EQ(e[CovarianceStep].key, -1);
  EXPECT_EQ(e[CovarianceStep].textValue, "");
  EXPECT_EQ(e[FilePatternGrid].textValue, "grid_Co%C_IT%I_N%N.txt");
  EXPECT_EQ(e[FilePatternFM].textValue, "fisher_IT%I.txt");
  EXPECT_EQ(e[FilePatternDoC].textValue, "DoC_DL%D_N%N.txt");
  // The keys from SaveGrid to SayHello are consecutive, seven in all, one row each. Only the first
  // column is compared.
  const char* texts[][2] = {{"True", ""}, {"False", ""}, {"False", ""}, {"False", ""},
                            {"True", ""}, {"AllSky", ""}, {"False", ""}};
  for (std::size_t k = SaveGrid; k <= SayHello; ++k)
    EXPECT_EQ(e[k].textValue, texts[k - SaveGrid][0]) << settingKeys[k];
  // A key that occurred keeps -1 in the number field of the other kind.
  EXPECT_EQ(e[PathSSB].key, PathSSB);
  EXPECT_EQ(e[PathSSB].intValue, -1);
  EXPECT_EQ(e[PathSSB].realValue, -1.0);
}

TEST(Settings, NumericTests) {
  struct Case { std::vector<std::string> lines; Key key; double real; std::int32_t integer; std::string text; };
  // A refused number falls back to a rule: a default, CovarianceMin for a bad CovarianceMax,
  // InitialTimeMax for a minimum above it, or 20 and 0 for the integers. "word" gives 0, which is
  // in range and so kept. The text field always keeps what was written.
  const Case cases[] = {
      {{"CovarianceMin=1"}, CovarianceMin, 0.75, -1, "1"},
      {{"CovarianceMin=word"}, CovarianceMin, 0.0, -1, "word"},
      {{"CovarianceMin=0.5abc"}, CovarianceMin, 0.5, -1, "0.5abc"},
      {{"CovarianceMin=-0.1"}, CovarianceMin, 0.75, -1, "-0.1"},
      {{"CovarianceMin=0.6", "CovarianceMax=1.5"}, CovarianceMax, 0.6, -1, "1.5"},
      {{"CovarianceStep=0"}, CovarianceStep, 1.0, -1, "0"},
      {{"InitialTimeMin=0"}, InitialTimeMin, -1.0, -1, "0"},
      {{"InitialTimeMin=5", "InitialTimeMax=3"}, InitialTimeMin, 3.0, -1, "5"},
      {{"InitialTimeMin=5", "InitialTimeMax=3"}, InitialTimeMax, 3.0, -1, "3"},
      {{"InitialTimeStep=-2"}, InitialTimeStep, 1000000.0, -1, "-2"},
      {{"NfftExpLength=1"}, NfftExpLength, -1.0, 20, "1"},
      {{"NfftExpLength=2.9"}, NfftExpLength, -1.0, 2, "2.9"},
      {{"SetDataLength=-3"}, SetDataLength, -1.0, 0, "-3"},
      {{"SetDataLength=5"}, SetDataLength, -1.0, 5, "5"},
  };
  for (const auto& c : cases) {
    const auto e = parse(c.lines);
    EXPECT_EQ(e[c.key].realValue, c.real) << c.lines[0];
    EXPECT_EQ(e[c.key].intValue, c.integer) << c.lines[0];
    EXPECT_EQ(e[c.key].textValue, c.text) << c.lines[0];
  }
}

TEST(Settings, LineMatchingRules) {
  struct Case { std::vector<std::string> lines; Key key; std::string text; };
  // A value that is not exactly True or False takes the key's default. That is True for SaveGrid
  // and False for SaveFisherMatrix, which is why the same "# c" tail gives different results.
  const Case cases[] = {
      // A key text anywhere in the line; the value is the rest of the line.
      {{"; comment SaveGrid=False"}, SaveGrid, "False"},
      {{"SaveGrid=True # comment"}, SaveGrid, "True"},       // not "True": normalised to True
      {{"SaveFisherMatrix=True # c"}, SaveFisherMatrix, "False"},
      {{"SaveFisherMatrix=true"}, SaveFisherMatrix, "False"},
      {{"SaveFisherMatrix=True"}, SaveFisherMatrix, "True"},
      {{"Search=Targeted"}, Search, "AllSky"},
      {{"FilePatternFM= a=b "}, FilePatternFM, " a=b "},
      // One line sets several keys, each with the rest after its own "=".
      {{"Chop=True SaveGrid=False"}, Chop, "False"},
      {{"Chop=True SaveGrid=False"}, SaveGrid, "False"},
      // The last occurrence wins.
      {{"FilePatternFM=one", "FilePatternFM=two"}, FilePatternFM, "two"},
      // A blank before "=" is no match.
      {{"FilePatternFM =x"}, FilePatternFM, "fisher_IT%I.txt"},
      {{"FilePatternGrid="}, FilePatternGrid, "grid_Co%C_IT%I_N%N.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.lines)[c.key].textValue, c.text) << c.lines[0];
}

// The paths are checked in this order and the first problem stops parsing. An empty value counts
// as not found. parseSettings is given the lines without a header here.
TEST(Settings, PathFailuresInOrder) {
  struct Case { std::vector<std::string> lines; const char* message; };
  const Case cases[] = {
      {{}, "Can't find PathSSB"},
      {{"PathSSB=a", "PathDetSSB=c", "PathSave=d"}, "Can't find PathDet"},
      {{"PathSSB=a", "PathDet=b", "PathSave=d"}, "Can't find PathDetSSB"},
      {{"PathSSB=a", "PathDet=b", "PathDetSSB=c"}, "Can't open PathSave"},
      {{"PathSSB=", "PathDet=", "PathDetSSB=", "PathSave="}, "Can't find PathSSB"},
  };
  for (const auto& c : cases) {
    try {
      parseSettings(c.lines);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // One blank is not empty.
  EXPECT_NO_THROW(parseSettings({"PathSSB= ", "PathDet= ", "PathDetSSB= ", "PathSave= "}));
}

TEST(Settings, FileSectionAndLineEnds) {
  test::TempDir dir;
  // The header may sit inside a line, and that same line sets PathSave. Lines above it set
  // nothing. The second bracketed line does not end the section, so FilePatternDoC below it is
  // still read. A CR before LF is dropped, but the blank before it stays.
  test::writeText(dir / "grid.ini",
                  "FilePatternFM=above\n"
                  "x [Grid.Settings] PathSave=folder \r\n"
                  "PathSSB=a\r\nPathDet=b\nPathDetSSB=c\n"
                  "[Other.Section]\n"
                  "FilePatternDoC=below\r\n"
                  "FilePatternGrid=last\r");
  const GridSettings s(dir / "grid.ini");
  EXPECT_EQ(s[PathSave].textValue, "folder ");
  EXPECT_EQ(s[PathSSB].textValue, "a");
  EXPECT_EQ(s[FilePatternFM].textValue, "fisher_IT%I.txt");
  EXPECT_EQ(s[FilePatternDoC].textValue, "below");
  EXPECT_EQ(s[FilePatternGrid].textValue, "last\r");  // no line feed: not a line end

  test::writeText(dir / "grid.ini", "PathSSB=a\nPathDet=b\nPathDetSSB=c\nPathSave=d\n");
  // When reading a file, a missing header is a failure even though every path is present.
  EXPECT_THROW(GridSettings(dir / "grid.ini"), std::runtime_error);  // no section header
}

TEST(Settings, MissingFileOrFolder) {
  test::TempDir dir;
  // A missing file and a folder in its place give the same message, which names the full path.
  for (bool asFolder : {false, true}) {
    if (asFolder) std::filesystem::create_directory(dir / "grid.ini");
    try {
      GridSettings s(dir / "grid.ini");
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Can't open file: " + (dir / "grid.ini").string());
    }
  }
}

// The design keys: found only at a word start (SaveDensityOfCovering= ends in
// "Covering="), absent means today's grid, and a value that is not one of the
// two words stops the run rather than quietly giving the other grid.
TEST(Settings, DesignKeysTakeOnlyTheirWords) {
  struct Case {
    std::vector<std::string> lines;
    // An empty lattice marks a case that must fail, and covering then holds the expected message.
    const char* covering;  // expected Covering, or the failure message
    const char* lattice;
  } cases[] = {
      {{}, "Metric", "Standard"},
      {{"Covering=Exact", "Lattice=Thin"}, "Exact", "Thin"},
      {{"  Covering=Exact"}, "Exact", "Standard"},
      {{"SaveDensityOfCovering=True"}, "Metric", "Standard"},
      {{"SaveDensityOfCovering=True", "XLattice=Thin", "MyCovering=Exact"}, "Metric", "Standard"},
      {{"Covering=Exact", "Covering=Metric"}, "Metric", "Standard"},
      {{"Covering=exact"}, "Covering must be Metric or Exact, not \"exact\"", ""},
      {{"Covering=Exact "}, "Covering must be Metric or Exact, not \"Exact \"", ""},
      {{"Lattice="}, "Lattice must be Standard or Thin, not \"\"", ""},
  };
  for (const Case& c : cases) {
    if (std::string(c.lattice).empty()) {
      try {
        parse(c.lines);
        ADD_FAILURE() << c.covering;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.covering);
      }
      continue;
    }
    const auto e = parse(c.lines);
    EXPECT_EQ(e[Covering].textValue, c.covering) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(e[Lattice].textValue, c.lattice) << ::testing::PrintToString(c.lines);
    // SaveDensityOfCovering=True must set only its own key. Its tail "Covering=" is not at a word
    // start, so Covering keeps Metric.
    EXPECT_EQ(e[SaveDensityOfCovering].textValue == "True",
              std::find(c.lines.begin(), c.lines.end(), "SaveDensityOfCovering=True") != c.lines.end());
  }
}

// Coverage: one number η with 0 < η <= 1, 1 when absent; anything else stops
// the run with the key and the range named, as a misspelt design word does.
TEST(Settings, CoverageTakesOnlyAShare) {
  // Unlike the other numeric keys, Coverage must be a number in its whole text. "0.9 " and "95%"
  // are refused rather than read by their prefix.
  const std::string failure = "Coverage must be a number above 0 and at most 1, not ";
  struct Case {
    std::vector<std::string> lines;
    double coverage;    // expected η, or 0 when refused
    std::string text;   // the refused text
  } cases[] = {
      {{}, 1, ""},
      {{"Coverage=0.95"}, 0.95, ""},
      {{"Coverage=1"}, 1, ""},
      {{"Coverage=1e-3"}, 1e-3, ""},
      {{"Coverage=.9"}, 0.9, ""},
      {{"SaveCoverage=0.5", "Coverage=0.8"}, 0.8, ""},
      {{"Coverage=0.5", "Coverage=0.99"}, 0.99, ""},
      {{"Coverage=0"}, 0, "0"},
      {{"Coverage=-0.5"}, 0, "-0.5"},
      {{"Coverage=1.0001"}, 0, "1.0001"},
      {{"Coverage=nan"}, 0, "nan"},
      {{"Coverage=inf"}, 0, "inf"},
      {{"Coverage=most"}, 0, "most"},
      {{"Coverage="}, 0, ""},
      {{"Coverage=   "}, 0, "   "},
      {{"Coverage=0.9 "}, 0, "0.9 "},
      {{"Coverage=95%"}, 0, "95%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    // A coverage of 0 in a case marks a refusal, since 0 itself is outside the accepted range.
    if (c.coverage == 0) {
      try {
        parse(c.lines);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), failure + "\"" + c.text + "\"");
      }
      continue;
    }
    EXPECT_EQ(parse(c.lines)[Coverage].realValue, c.coverage);
  }
}

// Search and Spindowns choose the family; a count other than 1, 2 or 3 stops
// the run, and so do the designs that the family does not have.
TEST(Settings, SearchFamilies) {
  struct Case {
    std::vector<std::string> lines;
    GridShape shape;       // when accepted
    std::string failure;   // when refused
  } cases[] = {
      {{}, {false, 1}, ""},
      {{"Search=Directed"}, {true, 1}, ""},
      {{"Search=Directed", "Spindowns=3"}, {true, 3}, ""},
      {{"Spindowns=2"}, {false, 2}, ""},
      {{"Search=directed", "Spindowns=3"}, {false, 3}, ""},
      {{"Spindowns=0"}, {}, "Spindowns must be 1, 2 or 3, not \"0\""},
      {{"Spindowns=4"}, {}, "Spindowns must be 1, 2 or 3, not \"4\""},
      {{"Spindowns=2 "}, {}, "Spindowns must be 1, 2 or 3, not \"2 \""},
      {{"Spindowns="}, {}, "Spindowns must be 1, 2 or 3, not \"\""},
      {{"Spindowns=two"}, {}, "Spindowns must be 1, 2 or 3, not \"two\""},
      {{"Search=Directed", "Covering=Exact"}, {true, 1}, ""},
      {{"Spindowns=2", "Lattice=Thin"}, {false, 2}, ""},
      {{"Search=Directed", "Spindowns=2", "Coverage=0.9"}, {true, 2}, ""},
      {{"Spindowns=3", "Covering=Exact", "Coverage=0.95"}, {false, 3}, ""},
      {{"Search=Directed", "Spindowns=3", "Lattice=Thin", "Coverage=0.9"}, {true, 3}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    std::vector<std::string> lines = {"[Grid.Settings]"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    lines.insert(lines.end(), paths.begin(), paths.end());
    if (!c.failure.empty()) {
      try {
        // Braces make this a temporary. With parentheses, GridSettings(lines); would declare a new
        // variable named lines instead of parsing them.
        GridSettings{lines};
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), c.failure);
      }
      continue;
    }
    const GridSettings s(lines);
    EXPECT_EQ(s.shape(), c.shape);
  }
}

}  // namespace
}  // namespace covergrid
