#include "host/flags.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using host::FlagOutcome;

TEST(FlagsTest, ArgumentVectors) {
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    FlagOutcome outcome;
    std::string port;
    bool log;
    std::string complaint;
  } cases[] = {
      {"no flags", {}, FlagOutcome::kRun, "8090", false, ""},
      {"port separate", {"-port", "9000"}, FlagOutcome::kRun, "9000", false, ""},
      {"port equals", {"-port=9001"}, FlagOutcome::kRun, "9001", false, ""},
      {"two dashes", {"--port", "9002", "--log"}, FlagOutcome::kRun, "9002", true, ""},
      {"port text unvalidated", {"-port", "http"}, FlagOutcome::kRun, "http", false, ""},
      {"port empty after equals", {"-port="}, FlagOutcome::kRun, "", false, ""},
      {"port value may start with dash", {"-port", "-log"}, FlagOutcome::kRun, "-log", false, ""},
      {"last port wins", {"-port=1", "-port=2"}, FlagOutcome::kRun, "2", false, ""},
      {"log bare", {"-log"}, FlagOutcome::kRun, "8090", true, ""},
      {"log true", {"-log=true"}, FlagOutcome::kRun, "8090", true, ""},
      {"log 1", {"-log=1"}, FlagOutcome::kRun, "8090", true, ""},
      {"log T", {"-log=T"}, FlagOutcome::kRun, "8090", true, ""},
      {"log False", {"-log", "-log=False"}, FlagOutcome::kRun, "8090", false, ""},
      {"log 0", {"-log=0"}, FlagOutcome::kRun, "8090", false, ""},
      {"log takes no separate value", {"-log", "false", "-port", "1"}, FlagOutcome::kRun, "8090", true, ""},
      {"stops at non-flag", {"serve", "-port", "1"}, FlagOutcome::kRun, "8090", false, ""},
      {"stops at lone dash", {"-", "-port", "1"}, FlagOutcome::kRun, "8090", false, ""},
      {"double dash ends flags", {"-log", "--", "-bogus"}, FlagOutcome::kRun, "8090", true, ""},
      {"remaining args ignored", {"-port", "7", "x", "-bogus"}, FlagOutcome::kRun, "7", false, ""},
      {"h", {"-h"}, FlagOutcome::kHelp, "8090", false, ""},
      {"help", {"--help"}, FlagOutcome::kHelp, "8090", false, ""},
      {"help after flags", {"-log", "-help", "-bogus"}, FlagOutcome::kHelp, "8090", true, ""},
      {"undefined", {"-verbose"}, FlagOutcome::kBadFlag, "", false, "flag provided but not defined: -verbose"},
      {"undefined with value", {"--x=1"}, FlagOutcome::kBadFlag, "", false, "flag provided but not defined: -x"},
      {"flag names are case-sensitive", {"-Port", "1"}, FlagOutcome::kBadFlag, "", false,
       "flag provided but not defined: -Port"},
      {"port missing value", {"-port"}, FlagOutcome::kBadFlag, "", false, "flag needs an argument: -port"},
      {"bad boolean", {"-log=yes"}, FlagOutcome::kBadFlag, "", false,
       "invalid boolean value \"yes\" for -log: parse error"},
      {"empty boolean", {"-log="}, FlagOutcome::kBadFlag, "", false,
       "invalid boolean value \"\" for -log: parse error"},
      {"three dashes", {"---log"}, FlagOutcome::kBadFlag, "", false, "bad flag syntax: ---log"},
      {"equals without name", {"-=x"}, FlagOutcome::kBadFlag, "", false, "bad flag syntax: -=x"},
      {"control characters escaped", {"-l\nog"}, FlagOutcome::kBadFlag, "", false,
       "flag provided but not defined: -l\\nog"},
      {"bad boolean escaped", {"-log=\x1b[2J"}, FlagOutcome::kBadFlag, "", false,
       "invalid boolean value \"\\x1b[2J\" for -log: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    host::FlagParse parsed = host::ParseFlags(c.args);
    ASSERT_EQ(parsed.outcome, c.outcome);
    if (c.outcome == FlagOutcome::kRun) {
      EXPECT_EQ(parsed.flags.port, c.port);
      EXPECT_EQ(parsed.flags.log, c.log);
    }
    EXPECT_EQ(parsed.complaint, c.complaint);
  }
}

TEST(FlagsTest, UsageListsBothFlagsWithPortDefault) {
  std::string usage = host::Usage("prog");
  EXPECT_EQ(usage,
            "Usage of prog:\n"
            "  -log\n"
            "    \tEnable detailed request/response logging\n"
            "  -port string\n"
            "    \tPort to listen on (default \"8090\")\n");
}

TEST(FlagsTest, EnvironmentPortOverridesWhenNonEmpty) {
  host::Flags fromFlag;
  fromFlag.port = "9000";
  EXPECT_EQ(host::EffectivePort(fromFlag, "7000"), "7000");
  EXPECT_EQ(host::EffectivePort(fromFlag, ""), "9000");
  EXPECT_EQ(host::EffectivePort(fromFlag, nullptr), "9000");
  EXPECT_EQ(host::EffectivePort(host::Flags{}, nullptr), "8090");
  EXPECT_EQ(host::EffectivePort(host::Flags{}, "not-a-number"), "not-a-number");
}

}  // namespace
