#include <gtest/gtest.h>

#include <sstream>

#include "config/SettingsReport.h"

namespace covergrid::test {
namespace {

constexpr double tolerance = 1e-12;

std::vector<std::string> linesOf(const std::string& text) {
  std::istringstream in(text);
  return readLines(in);
}

// A valid file: header on line 1, the four paths on lines 2-5; a case's
// lines start at line 6.
const std::string header = "[Grid.Settings]\nPathSSB=a\nPathDet=b\nPathDetSSB=c\nPathSave=d\n";

std::vector<std::string> findings(const std::string& text) {
  std::vector<std::string> lines;
  // Only mistakes are collected. The strings compared are the full lines a user sees, including
  // the file name and the line number.
  for (const Finding& f : reportSettings(linesOf(text), tolerance).mistakes) lines.push_back(findingLine(f));
  return lines;
}

// Each mistake a new user makes, alone in an otherwise valid file, and the
// lines the report (and so the warnings of a run) give for it.
TEST(SettingsReport, EachMistakeIsNamedWithItsLine) {
  // An empty expected list means the case gives no finding. The lists are compared in order, so
  // several findings from one line must come in the order shown.
  struct Case {
    std::string lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"SaveFisherMatrix=true\n",
       {"grid.ini line 6: SaveFisherMatrix=\"true\" is not exactly True or False, so \"False\" is used; "
        "to mean True write exactly True"}},
      {"SaveFisherMatrix=Ture\n",
       {"grid.ini line 6: SaveFisherMatrix=\"Ture\" is not exactly True or False, so \"False\" is used; "
        "to mean True write exactly True"}},
      {"SaveFisherMatrix=True \n",
       {"grid.ini line 6: SaveFisherMatrix=\"True \" is not exactly True or False, so \"False\" is used; "
        "to mean True write exactly True"}},
      {"SaveFisherMatrix=True ; yes\n",
       {"grid.ini line 6: SaveFisherMatrix=\"True ; yes\" is not exactly True or False, so \"False\" is used; "
        "to mean True write exactly True"}},
      {"SaveGrid=no\n",
       {"grid.ini line 6: SaveGrid=\"no\" is not exactly True or False, so \"True\" is used; "
        "to mean False write exactly False"}},
      {"Chop=maybe\n", {"grid.ini line 6: Chop=\"maybe\" is not exactly True or False, so \"False\" is used"}},
      {"SaveFisherMatrix =True\n",
       {"grid.ini line 6: \"SaveFisherMatrix =\" has a blank before \"=\", so SaveFisherMatrix is not set by this line"}},
      {"SaveFisherMatrices=True\n",
       {"grid.ini line 6: \"SaveFisherMatrices\" is not a key (did you mean SaveFisherMatrix?), so the line sets "
        "nothing for it"}},
      {"covarianceMin=0.5\n",
       {"grid.ini line 6: \"covarianceMin\" is not a key (did you mean CovarianceMin?), so the line sets nothing for it"}},
      {"InitialTimStep = 1\n",
       {"grid.ini line 6: \"InitialTimStep\" is not a key (did you mean InitialTimeStep?), so the line sets nothing for it"}},
      {"Colour=blue\n", {"grid.ini line 6: unknown key \"Colour\" is ignored"}},
      {"SaveGrid: False\n", {"grid.ini line 6: SaveGrid is not directly followed by \"=\", so this line does not set it"}},
      {"CovarianceMax=1.0\n",
       {"grid.ini line 6: CovarianceMax=\"1.0\" is 1 or above, so 0.75 is used (the value of CovarianceMin)"}},
      {"CovarianceMin=75\n",
       {"grid.ini line 6: CovarianceMin=\"75\" is 1 or above, so 0.75 is used; a covariance lies in [0, 1): "
        "for 75% write 0.75"}},
      {"CovarianceMin=-0.5\n", {"grid.ini line 6: CovarianceMin=\"-0.5\" is below 0, so 0.75 is used"}},
      {"CovarianceMin=0.9\nCovarianceMax=0.8\n",
       {"grid.ini line 6: CovarianceMin 0.9 is above CovarianceMax 0.8: there is no covariance, so no grid file is "
        "written and the table has only its heading"}},
      {"#SaveGrid=False\n",
       {"grid.ini line 6: SaveGrid behind \"#\" still takes effect: grid.ini has no comments",
        "grid.ini line 6: SaveGrid, SaveFisherMatrix and SaveDensityOfCovering are all False: nothing is written"}},
      {"; NfftExpLength=16\n",
       {"grid.ini line 6: NfftExpLength behind \";\" still takes effect: grid.ini has no comments"}},
      {"Search=Targeted\n",
       {"grid.ini line 6: Search=\"Targeted\" is not exactly AllSky or Directed, so \"AllSky\" is used"}},
      {"SetDataLength=5\n",
       {"grid.ini line 6: SetDataLength=\"5\" chooses the table run, which writes only the table, and "
        "SaveDensityOfCovering is not True: nothing is written"}},
      {"SaveGrid=False\n",
       {"grid.ini line 6: SaveGrid, SaveFisherMatrix and SaveDensityOfCovering are all False: nothing is written"}},
      {"NfftExpLength=1\n", {"grid.ini line 6: NfftExpLength=\"1\" is 1 or below, so 20 is used"}},
      {"CovarianceStep=0\n", {"grid.ini line 6: CovarianceStep=\"0\" is 0 or below, so 1 is used"}},
      {"InitialTimeMin=0\n",
       {"grid.ini line 6: InitialTimeMin=\"0\" is above InitialTimeMax (-1, absent), so -1 is used"}},
      {"CovarianceStep=0.05 ; note\n",
       {"grid.ini line 6: only the number at the start of CovarianceStep=\"0.05 ; note\" is read (0.05), but its "
        "whole text (11 characters) sets the length of %C in file names"}},
      {"CovarianceMax=0.8 \nInitialTimeStep= 1\n",
       {"grid.ini line 7: only the number at the start of InitialTimeStep=\" 1\" is read (1), but its whole text "
        "(2 characters) sets the length of %I in file names"}},
      {"Chop=False\nChop=False\nChop=False\nChop=False\nChop=False\n",
       {"grid.ini line 10: Chop is set again (before on lines 6, 7, 8 and 1 more); this last line wins"}},
      {"CovarianceMax=abc\n",
       {"grid.ini line 6: CovarianceMax=\"abc\" holds no number, so 0 is used",
        "grid.ini line 6: CovarianceMin 0.75 is above CovarianceMax 0: there is no covariance, so no grid file is written "
        "and the table has only its heading"}},
      {"PathSave=out \n",
       {"grid.ini line 6: PathSave is set again (before on line 5); this last line wins",
        "grid.ini line 6: PathSave=\"out \" ends with a blank, which is part of the path"}},
      {"Chop=True SaveGrid=False\n",
       {"grid.ini line 6: one line sets Chop, SaveGrid: each takes the whole rest of the line after its own \"=\"",
        "grid.ini line 6: Chop=\"True SaveGrid=False\" is not exactly True or False, so \"False\" is used; "
        "to mean True write exactly True",
        "grid.ini line 6: SaveGrid, SaveFisherMatrix and SaveDensityOfCovering are all False: nothing is written"}},
      {"NfftExpLength=18\nNfftExpLength=19\n",
       {"grid.ini line 7: NfftExpLength is set again (before on line 6); this last line wins"}},
      {"x SayHello=True\n", {"grid.ini line 6: the text \"x\" before SayHello= is ignored and the line sets SayHello"}},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(header + c.lines), c.expected) << c.lines;
}

// Only lines from the [Grid.Settings] line onward set keys. Key lines above it are named, and
// plain text and "# a = b" there give no finding.
TEST(SettingsReport, TextOutsideTheSection) {
  // Key lines above the header set nothing; commentary there is fine.
  EXPECT_EQ(findings("Notes about this run.\nPathSave=x\nSaveGrids = False\n# a = b\n" + header),
            (std::vector<std::string>{"grid.ini line 2: above the [Grid.Settings] line, so PathSave is not set here "
                                      "(the section starts at that line)",
                                      "grid.ini line 3: above the [Grid.Settings] line, so \"SaveGrids\" is ignored "
                                      "(the section starts at that line)"}));
  // No header at all: every line is ignored, and a near miss of it is named.
  EXPECT_EQ(findings("[Grid.settings]\nPathSSB=a\n"),
            (std::vector<std::string>{
                "grid.ini line 2: above the [Grid.Settings] line, so PathSSB is not set here (the section starts at "
                "that line)",
                "grid.ini line 1: \"[Grid.settings]\" is not the section header [Grid.Settings] (spelling and case "
                "count)",
                "grid.ini: no line holds [Grid.Settings], so the whole file is ignored and every key is absent"}));
}

// The report's values are the parser's: same records, and each key's origin
// and line follow from where the parser took it.
TEST(SettingsReport, ValuesAndOriginsAreTheParsers) {
  const std::string text = "intro\n" + header +
                           "CovarianceMin=0.5\nCovarianceMax=2\nSaveGrid=true\nChop=False\n#Quiet=False\n";
  const auto lines = linesOf(text);
  const SettingsReport r = reportSettings(lines, tolerance);
  // The parser is given the lines from the header on. Its entries must equal the report's, field
  // by field, for every key.
  const std::vector<std::string> section(lines.begin() + 1, lines.end());
  const auto parsed = parseSettings(section);
  ASSERT_EQ(r.tested.entries.size(), parsed.size());
  for (std::size_t k = 0; k < keyCount; ++k) {
    EXPECT_EQ(r.tested.entries[k].key, parsed[k].key);
    EXPECT_EQ(r.tested.entries[k].textValue, parsed[k].textValue);
    EXPECT_EQ(r.tested.entries[k].intValue, parsed[k].intValue);
    EXPECT_EQ(r.tested.entries[k].realValue, parsed[k].realValue);
  }
  EXPECT_EQ(r.sectionLine, 2u);
  struct Expect { Key key; Origin origin; std::size_t line; std::string value; } expected[] = {
      {CovarianceMin, Origin::set, 7, "0.5"},
      {CovarianceMax, Origin::replaced, 8, "0.5"},
      {CovarianceStep, Origin::absent, 0, "1"},
      {PathSave, Origin::set, 6, "\"d\""},
      {SaveGrid, Origin::replaced, 9, "\"True\""},
      {SaveFisherMatrix, Origin::absent, 0, "\"False\""},
      {Chop, Origin::set, 10, "\"False\""},
      {Quiet, Origin::set, 11, "\"False\""},
  };
  for (const auto& e : expected) {
    const KeyReport& k = r.keys[e.key];
    EXPECT_EQ(k.origin, e.origin) << settingKeys[e.key];
    EXPECT_EQ(k.line, e.line) << settingKeys[e.key];
    EXPECT_EQ(k.value, e.value) << settingKeys[e.key];
  }
  // The detail records the refused text and the rule it broke, while value holds what is used
  // instead.
  EXPECT_EQ(r.keys[CovarianceMax].detail, "refused \"2\": below 0, or 1 and above");
  EXPECT_EQ(r.keys[SaveGrid].detail, "refused \"true\": not exactly True or False");

  // A settings failure is reported, not thrown, and matches the parser's.
  const TestedSettings failed = testSettings({"[Grid.Settings]", "PathSSB=a"});
  // testSettings puts the failure in a field, while parseSettings throws on the same lines.
  EXPECT_EQ(failed.failure, "Can't find PathDet");
  EXPECT_THROW(parseSettings({"[Grid.Settings]", "PathSSB=a"}), std::runtime_error);
}

TEST(SettingsReport, NearMissesAndNumberPrefixes) {
  // An empty key means no suggestion. PathSave is already a key, and Colour and Path get none.
  // One-letter slips such as Cop and Qiet do get one.
  struct Near { const char* word; const char* key; } near[] = {
      {"SaveFisherMatrices", "SaveFisherMatrix"}, {"savegrid", "SaveGrid"}, {"Chopp", "Chop"},
      {"NfftExpLenght", "NfftExpLength"}, {"PathSave", ""}, {"Colour", ""}, {"Cop", "Chop"}, {"Qiet", "Quiet"},
      {"Path", ""},
  };
  for (const auto& n : near) EXPECT_EQ(nearestKeyName(n.word), n.key) << n.word;
  EXPECT_EQ(editDistance("Ture", "True"), 1u);
  EXPECT_EQ(editDistance("", "abc"), 3u);

  // The length of the number that atof/atoi read: what follows it changes nothing.
  struct Prefix { const char* text; bool integer; std::size_t end; } prefixes[] = {
      {"0.75", false, 4}, {" -1.5e3x", false, 7}, {"1e", false, 1}, {"1e+", false, 1}, {".5", false, 2},
      {".", false, 0}, {"abc", false, 0}, {"2.9", true, 1}, {"+7 ; note", true, 2}, {"", true, 0},
  };
  for (const auto& p : prefixes) {
    const std::string t = p.text;
    EXPECT_EQ(numberEnd(t, p.integer), p.end) << t;
    // Parsing only the prefix must give the same value as parsing the whole text, which shows that
    // the text after the end changes nothing.
    if (p.integer) EXPECT_EQ(parseInt(t.substr(0, p.end)), parseInt(t)) << t;
    else EXPECT_EQ(parseReal(t.substr(0, p.end)), parseReal(t)) << t;
  }
}

}  // namespace
}  // namespace covergrid::test
