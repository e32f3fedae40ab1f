#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "app/CommandLine.h"
#include "app/RunSummary.h"

namespace covergrid::test {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// The summary counts what the run reports written; the progress line appears
// only after the delay, rewrites itself on a terminal at most every 200 ms
// (and is cleared before the summary), and elsewhere is a plain line at most
// every ten seconds. The clock is the test's own: it moves only where a case
// says, by `between` from the first covariance to the second.
TEST(RunSummary, ProgressAndSummary) {
  using std::chrono::seconds;
  struct Case {
    bool terminal;
    milliseconds after, between;
    std::string progress;  // what comes before the summary
  } cases[] = {
      {false, milliseconds(0), milliseconds(0), "covergrid: covariance 1 of 5\n"},
      {true, milliseconds(0), milliseconds(0), "\rcovariance 1 of 5\r                 \r"},
      {false, milliseconds(0), seconds(9), "covergrid: covariance 1 of 5\n"},
      {false, milliseconds(0), seconds(10), "covergrid: covariance 1 of 5\ncovergrid: covariance 2 of 5\n"},
      {true, milliseconds(0), milliseconds(199), "\rcovariance 1 of 5\r                 \r"},
      {true, milliseconds(0), milliseconds(200), "\rcovariance 1 of 5\rcovariance 2 of 5\r                 \r"},
      {false, hours(1), milliseconds(0), ""},
      {true, hours(1), milliseconds(0), ""},
      {false, seconds(3), seconds(3), "covergrid: covariance 2 of 5\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    std::chrono::steady_clock::time_point now{};
    RunSummary s(err, c.terminal, c.after, [&] { return now; });
    s.setCovariances("5");
    s.covarianceBegun(0);
    s.written(ResultKind::grid);
    now += c.between;
    s.covarianceBegun(1);
    s.written(ResultKind::grid);
    s.written(ResultKind::fisher);
    s.written(ResultKind::table);
    now += milliseconds(1234);
    s.finish("out", false);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f", std::chrono::duration<double>(c.between + milliseconds(1234)).count());
    EXPECT_EQ(err.str(), c.progress + "covergrid: wrote 2 grid files, 1 Fisher file and 1 table into out in " +
                             shown + " s\n")
        << c.terminal << " " << c.between.count();
  }
}

// Covering=Exact: one line per designed grid, before the summary, naming the
// key, C, T, C', the saving and the worst; a grid that could not be made
// sparser says so.
TEST(RunSummary, ExactCoveringLines) {
  std::ostringstream err;
  RunSummary s(err, false, hours(1));
  s.exactSeries(344656, 96, 3);
  s.designed(0.7, -0.5, 0.6402, 0.2386, 0.7002461, true);
  s.designed(0.9, 0.25, 0.9, 0.0, 0.8999, false);
  // Holds C, but no C' showed the margin; and a C whose margin passes 1.
  s.designed(0.995, 0, 0.995, 0.0, 0.99512, false);
  s.designed(0.9999, 0, 0.9999, 0.0, 0.99993, false);
  s.written(ResultKind::grid);
  s.finish("out", false);
  const std::string text = err.str();
  const std::string lines =
      "covergrid: Covering=Exact: the exact covariance sums 96 nodes (3 fitted stretches) for 344656 samples\n"
      "covergrid: Covering=Exact, C 0.7, T -0.5: built for C' 0.6402, 23.9% fewer templates, worst exact "
      "covariance 0.700246\n"
      "covergrid: Covering=Exact, C 0.9, T 0.25: built for C' 0.9, 0.0% fewer templates, worst exact "
      "covariance 0.899900 (below C: the grid for C itself)\n"
      "covergrid: Covering=Exact, C 0.995, T 0: built for C' 0.995, 0.0% fewer templates, worst exact "
      "covariance 0.995120 (no C' <= C showed C + 2e-4: the grid for C itself, which holds C)\n"
      "covergrid: Covering=Exact, C 0.9999, T 0: built for C' 0.9999, 0.0% fewer templates, worst exact "
      "covariance 0.999930 (C + 2e-4 is not below 1, so no sparser grid can show the margin: the grid for C "
      "itself)\n"
      "covergrid: wrote 1 grid file, ";
  EXPECT_EQ(text.substr(0, lines.size()), lines) << text;
}

// The command line as agreed: information requests first, options anywhere
// and combined, any other entry starting with "-" refused.
TEST(CommandLine, Grammar) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    bool pause, quiet, verbose;
    std::string refused;
  } cases[] = {
      {{"covergrid"}, Action::run, false, false, false, ""},
      {{"covergrid", "s"}, Action::run, true, false, false, ""},
      {{"s", "x"}, Action::run, true, false, false, ""},  // the name counts for "s"
      {{"covergrid", "--help", "--hlep"}, Action::help, false, false, false, ""},
      {{"covergrid", "-h"}, Action::help, false, false, false, ""},
      {{"covergrid", "--version", "s"}, Action::version, false, false, false, ""},
      {{"covergrid", "--check"}, Action::check, false, false, false, ""},
      {{"covergrid", "s", "--check", "--quiet"}, Action::check, true, true, false, ""},
      {{"covergrid", "--quiet", "s", "-v"}, Action::run, true, true, true, ""},
      {{"covergrid", "x", "--verbose"}, Action::run, false, false, true, ""},
      {{"covergrid", "--hlep"}, Action::refuse, false, false, false, "--hlep"},
      {{"covergrid", "--check", "-V"}, Action::refuse, false, false, false, "-V"},
      {{"covergrid", "s", "--help"}, Action::refuse, true, false, false, "--help"},
      {{"covergrid", "-"}, Action::refuse, false, false, false, "-"},
      {{"covergrid", ""}, Action::run, false, false, false, ""},
  };
  for (const auto& c : cases) {
    const CommandLine l = parseCommandLine(c.args);
    const std::string shown = c.args.back();
    EXPECT_EQ(l.action, c.action) << shown;
    EXPECT_EQ(l.pauseOnError, c.pause) << shown;
    EXPECT_EQ(l.quiet, c.quiet) << shown;
    EXPECT_EQ(l.verbose, c.verbose) << shown;
    EXPECT_EQ(l.refused, c.refused) << shown;
  }
}

}  // namespace
}  // namespace covergrid::test
