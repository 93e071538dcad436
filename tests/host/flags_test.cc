/*
 * Feeds argument lists to host::ParseFlags and compares either the resulting flags or the exact
 * complaint, then holds host::Usage against that same parser and tries host::EffectivePort with an
 * environment value. Most tests are tables of cases whose id labels a failure. Tables in which a
 * case is simply accepted or refused go through ExpectEachParse, which leaves the field
 * comparisons to a lambda; the tables that look at help and version, or that hold accepted lines
 * only, run their own loop. The tests share no state, so they can run in any order.
 */
#include "host/flags.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a command line should come to.
enum class Want { kRun, kHelp, kVersion, kBadFlag };

// Parses each case's arguments: a case with a complaint must be refused
// with exactly it; the flags of any other are handed to `check`.
template <typename Case, size_t N, typename Check>
void ExpectEachParse(const Case (&cases)[N], Check check) {
  // Case is each test's own local struct; it needs the members id, args and complaint, and `check`
  // knows the rest. An ASSERT that fails here returns from this function, so the remaining cases
  // of the table are not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const base::Result<host::CommandLine> parsed = host::ParseFlags(c.args);
    // An empty complaint marks a case as accepted, so a case to be refused must spell out its
    // text. error() is read only after a failed parse, hence the conditional in the message.
    ASSERT_EQ(parsed.ok(), c.complaint.empty()) << (parsed.ok() ? "" : parsed.error());
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error(), c.complaint);
      // A refused line has no flags to compare, so the expected values in such a row are mere
      // fillers.
      continue;
    }
    check(c, parsed.value().flags);
  }
}

// The two kinds of flag differ in how they take a value. -port takes the next argument whatever it
// looks like, so "-port -log" gives the port "-log" and leaves log false. -log takes a value only
// after an equals sign, so in "-log false -port 1" the word "false" is the first non-flag: parsing
// stops there, log is true and the port stays 8090.
TEST(FlagsTest, ArgumentVectors) {
  struct Case {
    const char* id;
    // The arguments without the program's name: the first element is already the first thing to
    // parse. The views point at string literals, which outlive the table.
    std::vector<std::string_view> args;
    Want outcome;
    // port and log are compared for kRun rows only; in the other rows they just fill the columns.
    std::string port;
    bool log;
    // Compared for kBadFlag rows only. Control characters from the command line are expected in
    // escaped form: a line feed inside a flag's name comes back as a backslash and an n.
    std::string complaint;
  } cases[] = {
      {"no flags", {}, Want::kRun, "8090", false, ""},
      {"port separate", {"-port", "9000"}, Want::kRun, "9000", false, ""},
      {"port equals", {"-port=9001"}, Want::kRun, "9001", false, ""},
      {"two dashes", {"--port", "9002", "--log"}, Want::kRun, "9002", true, ""},
      {"port text unvalidated", {"-port", "http"}, Want::kRun, "http", false, ""},
      {"port empty after equals", {"-port="}, Want::kRun, "", false, ""},
      {"port value may start with dash", {"-port", "-log"}, Want::kRun, "-log", false, ""},
      {"last port wins", {"-port=1", "-port=2"}, Want::kRun, "2", false, ""},
      {"log bare", {"-log"}, Want::kRun, "8090", true, ""},
      {"log true", {"-log=true"}, Want::kRun, "8090", true, ""},
      {"log 1", {"-log=1"}, Want::kRun, "8090", true, ""},
      {"log T", {"-log=T"}, Want::kRun, "8090", true, ""},
      {"log False", {"-log", "-log=False"}, Want::kRun, "8090", false, ""},
      {"log 0", {"-log=0"}, Want::kRun, "8090", false, ""},
      {"log takes no separate value", {"-log", "false", "-port", "1"}, Want::kRun, "8090", true, ""},
      {"stops at non-flag", {"serve", "-port", "1"}, Want::kRun, "8090", false, ""},
      {"stops at lone dash", {"-", "-port", "1"}, Want::kRun, "8090", false, ""},
      {"double dash ends flags", {"-log", "--", "-bogus"}, Want::kRun, "8090", true, ""},
      {"remaining args ignored", {"-port", "7", "x", "-bogus"}, Want::kRun, "7", false, ""},
      {"h", {"-h"}, Want::kHelp, "8090", false, ""},
      {"help", {"--help"}, Want::kHelp, "8090", false, ""},
      {"help after flags", {"-log", "-help", "-bogus"}, Want::kHelp, "8090", true, ""},
      {"version", {"-version"}, Want::kVersion, "8090", false, ""},
      {"version two dashes, rest unread", {"--version", "-bogus"}, Want::kVersion, "8090", false, ""},
      {"version true", {"-version=1"}, Want::kVersion, "8090", false, ""},
      {"version false", {"-version=false", "-port", "3"}, Want::kRun, "3", false, ""},
      {"version bad boolean",
       {"-version=yes"},
       Want::kBadFlag,
       "",
       false,
       "invalid boolean value \"yes\" for -version: parse error"},
      {"version after a bad flag",
       {"-bogus", "-version"},
       Want::kBadFlag,
       "",
       false,
       "flag provided but not defined: -bogus"},
      {"version is not abbreviated", {"-v"}, Want::kBadFlag, "", false, "flag provided but not defined: -v"},
      {"undefined", {"-verbose"}, Want::kBadFlag, "", false, "flag provided but not defined: -verbose"},
      {"undefined with value", {"--x=1"}, Want::kBadFlag, "", false, "flag provided but not defined: -x"},
      {"flag names are case-sensitive",
       {"-Port", "1"},
       Want::kBadFlag,
       "",
       false,
       "flag provided but not defined: -Port"},
      {"port missing value", {"-port"}, Want::kBadFlag, "", false, "flag needs an argument: -port"},
      {"bad boolean", {"-log=yes"}, Want::kBadFlag, "", false, "invalid boolean value \"yes\" for -log: parse error"},
      {"empty boolean", {"-log="}, Want::kBadFlag, "", false, "invalid boolean value \"\" for -log: parse error"},
      {"three dashes", {"---log"}, Want::kBadFlag, "", false, "bad flag syntax: ---log"},
      {"equals without name", {"-=x"}, Want::kBadFlag, "", false, "bad flag syntax: -=x"},
      {"control characters escaped", {"-l\nog"}, Want::kBadFlag, "", false, "flag provided but not defined: -l\\nog"},
      {"bad boolean escaped",
       {"-log=\x1b[2J"},
       Want::kBadFlag,
       "",
       false,
       "invalid boolean value \"\\x1b[2J\" for -log: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const base::Result<host::CommandLine> parsed = host::ParseFlags(c.args);
    // Asking for help or the version is a successful parse; only kBadFlag expects an error.
    ASSERT_EQ(parsed.ok(), c.outcome != Want::kBadFlag) << (parsed.ok() ? "" : parsed.error());
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error(), c.complaint);
      continue;
    }
    // Both switches are compared for every accepted row, so a kRun row also shows that neither was
    // set: "-version=false -port 3" must leave version off and go on to read port 3.
    EXPECT_EQ(parsed.value().help, c.outcome == Want::kHelp);
    EXPECT_EQ(parsed.value().version, c.outcome == Want::kVersion);
    if (c.outcome == Want::kRun) {
      EXPECT_EQ(parsed.value().flags.port, c.port);
      EXPECT_EQ(parsed.value().flags.log, c.log);
    }
  }
}

// -listen, -log-level and -stop-grace: accepted values and the complaints
// that end the program with the usage.
TEST(FlagsTest, ListenLogLevelAndStopGrace) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using Level = logging::LogLevel;
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    std::string listen;
    Level level;
    // Nanoseconds hold every duration in the table exactly, as 1.5s and 250us (250000 ns) would
    // not fit whole seconds. A plain 0 needs no unit, but 10 without one is refused. The {} in
    // refused rows is a zero that is not compared.
    nanoseconds grace;
    std::string complaint;  // empty when the line is accepted
  } cases[] = {
      {"defaults", {}, "", Level::kDebug, std::chrono::seconds(30), ""},
      {"listen IPv4", {"-listen", "127.0.0.1"}, "127.0.0.1", Level::kDebug, std::chrono::seconds(30), ""},
      {"listen IPv6 bracketed", {"-listen=[::1]"}, "[::1]", Level::kDebug, std::chrono::seconds(30), ""},
      {"listen IPv6 bare", {"--listen", "::1"}, "::1", Level::kDebug, std::chrono::seconds(30), ""},
      {"listen host name", {"-listen", "localhost"}, "localhost", Level::kDebug, std::chrono::seconds(30), ""},
      {"listen empty is every address", {"-listen="}, "", Level::kDebug, std::chrono::seconds(30), ""},
      {"log level info", {"-log-level", "info"}, "", Level::kInfo, std::chrono::seconds(30), ""},
      {"log level debug", {"-log-level=debug"}, "", Level::kDebug, std::chrono::seconds(30), ""},
      {"grace milliseconds", {"-stop-grace", "500ms"}, "", Level::kDebug, milliseconds(500), ""},
      {"grace seconds", {"-stop-grace=10s"}, "", Level::kDebug, std::chrono::seconds(10), ""},
      {"grace minutes", {"-stop-grace=2m"}, "", Level::kDebug, std::chrono::minutes(2), ""},
      {"grace compound", {"-stop-grace=1m30s"}, "", Level::kDebug, std::chrono::seconds(90), ""},
      {"grace fraction", {"-stop-grace=1.5s"}, "", Level::kDebug, milliseconds(1500), ""},
      {"grace zero", {"-stop-grace=0"}, "", Level::kDebug, nanoseconds(0), ""},
      {"grace microseconds", {"-stop-grace=250us"}, "", Level::kDebug, nanoseconds(250000), ""},
      {"listen with port",
       {"-listen", "127.0.0.1:9000"},
       "",
       Level::kDebug,
       {},
       "invalid value \"127.0.0.1:9000\" for flag -listen: the port goes in -port (and -http-port): -listen 127.0.0.1 "
       "-port 9000"},
      {"listen bracket with port",
       {"-listen=[::1]:9000"},
       "",
       Level::kDebug,
       {},
       "invalid value \"[::1]:9000\" for flag -listen: the port goes in -port (and -http-port): -listen [::1] -port "
       "9000"},
      {"listen URL",
       {"-listen=http://x"},
       "",
       Level::kDebug,
       {},
       "invalid value \"http://x\" for flag -listen: an IP address or a host name, without a scheme or a port (the "
       "port "
       "goes in -port and -http-port)"},
      {"listen missing", {"-listen"}, "", Level::kDebug, {}, "flag needs an argument: -listen"},
      {"log level unknown",
       {"-log-level=warn"},
       "",
       Level::kDebug,
       {},
       "invalid value \"warn\" for flag -log-level: parse error"},
      {"log level case",
       {"-log-level=INFO"},
       "",
       Level::kDebug,
       {},
       "invalid value \"INFO\" for flag -log-level: parse error"},
      {"grace without unit",
       {"-stop-grace=10"},
       "",
       Level::kDebug,
       {},
       "invalid value \"10\" for flag -stop-grace: parse error"},
      {"grace negative",
       {"-stop-grace=-1s"},
       "",
       Level::kDebug,
       {},
       "invalid value \"-1s\" for flag -stop-grace: parse error"},
      {"grace unknown unit",
       {"-stop-grace=3d"},
       "",
       Level::kDebug,
       {},
       "invalid value \"3d\" for flag -stop-grace: parse error"},
      {"grace empty", {"-stop-grace="}, "", Level::kDebug, {}, "invalid value \"\" for flag -stop-grace: parse error"},
      {"grace dot alone",
       {"-stop-grace=.s"},
       "",
       Level::kDebug,
       {},
       "invalid value \".s\" for flag -stop-grace: parse error"},
      {"grace missing", {"-stop-grace"}, "", Level::kDebug, {}, "flag needs an argument: -stop-grace"},
  };
  // All three fields are compared for each accepted row, so a row that sets one flag also shows
  // that the other two keep their defaults: an empty address, debug level and 30 seconds.
  ExpectEachParse(cases, [](const Case& c, const host::Flags& flags) {
    EXPECT_EQ(flags.listen, c.listen);
    EXPECT_EQ(flags.logLevel, c.level);
    EXPECT_EQ(flags.stopGrace, c.grace);
  });
}

// The HTTP face's flags, and the hidden ones for tests and benchmarks.
TEST(FlagsTest, HttpAndHiddenFlags) {
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    // Kept as text, like the main port: empty when the flag is absent, and "0" is a value of its
    // own.
    std::string httpPort;
    int idleMs;
    // Zero stands for a flag that was not given; it cannot come from the command line, as
    // "-http-read-timeout-ms=0" is refused.
    int readMs;
    std::string complaint;
    // Rows that leave this out expect -1, the value when the flag is absent. It stays distinct
    // from an explicit 0, which is accepted, and a typed -1 is refused, so the command line cannot
    // produce it.
    int splitAbove = -1;
  } cases[] = {
      {"off by default", {}, "", 0, 0, ""},
      {"http port", {"-http-port", "8080", "-port", "1"}, "8080", 0, 0, ""},
      {"http port equals", {"--http-port=0"}, "0", 0, 0, ""},
      {"timeouts", {"-http-idle-timeout-ms", "300", "-http-read-timeout-ms=500"}, "", 300, 500, ""},
      {"http port missing value", {"-http-port"}, "", 0, 0, "flag needs an argument: -http-port"},
      {"timeout not a number",
       {"-http-idle-timeout-ms", "1s"},
       "",
       0,
       0,
       "invalid value \"1s\" for flag -http-idle-timeout-ms: parse error"},
      {"timeout zero",
       {"-http-read-timeout-ms=0"},
       "",
       0,
       0,
       "invalid value \"0\" for flag -http-read-timeout-ms: parse error"},
      {"never split", {"-split-above", "0"}, "", 0, 0, "", 0},
      {"split above a count", {"-split-above=5000"}, "", 0, 0, "", 5000},
      {"split above nothing", {"-split-above"}, "", 0, 0, "flag needs an argument: -split-above"},
      {"split above a negative count",
       {"-split-above", "-1"},
       "",
       0,
       0,
       "invalid value \"-1\" for flag -split-above: parse error"},
      {"split above a text",
       {"-split-above", "2k"},
       "",
       0,
       0,
       "invalid value \"2k\" for flag -split-above: parse error"},
  };
  ExpectEachParse(cases, [](const Case& c, const host::Flags& flags) {
    EXPECT_EQ(flags.httpPort, c.httpPort);
    EXPECT_EQ(flags.httpIdleTimeoutMs, c.idleMs);
    EXPECT_EQ(flags.httpReadTimeoutMs, c.readMs);
    EXPECT_EQ(flags.splitAbove, c.splitAbove);
  });
}

// -knowledge gathers its values in order; "builtin" is a value like any
// other here (the loading tells it from a path).
TEST(FlagsTest, KnowledgeIsRepeatable) {
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    // Compared as a whole list, so a changed order or a dropped duplicate fails the case.
    std::vector<std::string> knowledge;
    std::string complaint;
  } cases[] = {
      {"off by default", {}, {}, ""},
      {"builtin", {"-knowledge", "builtin"}, {"builtin"}, ""},
      {"in order, both spellings", {"--knowledge=builtin", "-knowledge", "extra.json"}, {"builtin", "extra.json"}, ""},
      {"the same file twice is kept twice", {"-knowledge=a.json", "-knowledge=a.json"}, {"a.json", "a.json"}, ""},
      {"a path may start with a dash", {"-knowledge", "-odd.json", "-log"}, {"-odd.json"}, ""},
      {"missing value", {"-knowledge"}, {}, "flag needs an argument: -knowledge"},
      {"empty value", {"-knowledge="}, {}, "invalid value \"\" for flag -knowledge: parse error"},
  };
  ExpectEachParse(cases, [](const Case& c, const host::Flags& flags) { EXPECT_EQ(flags.knowledge, c.knowledge); });
}

// -metrics is a switch like -log, but on unless turned off.
TEST(FlagsTest, MetricsSwitchIsOnByDefault) {
  // With no complaint member this struct does not fit ExpectEachParse; every row must parse. log
  // is compared beside metrics to show that turning one switch leaves the other alone, and
  // "-metrics=f -metrics" ends as true because the last one counts.
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    bool metrics;
    bool log;
  } cases[] = {
      {"default", {}, true, false},
      {"off", {"-metrics=false"}, false, false},
      {"off with two dashes", {"--metrics=0", "-log"}, false, true},
      {"bare turns it back on", {"-metrics=f", "-metrics"}, true, false},
      {"log off leaves it on", {"-log=false"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const base::Result<host::CommandLine> parsed = host::ParseFlags(c.args);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().flags.metrics, c.metrics);
    EXPECT_EQ(parsed.value().flags.log, c.log);
  }
  const base::Result<host::CommandLine> bad = host::ParseFlags({"-metrics=off"});
  // Must end the test on an accepted line, since error() is read next.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid boolean value \"off\" for -metrics: parse error");
}

// The usage lists each flag once, sorted, in the two-line form of Go's flag
// package; every flag it lists is one the parser knows, and the hidden test
// flags stay out of it.
TEST(FlagsTest, UsageListsTheFlagsTheParserKnows) {
  const std::string usage = host::Usage("prog");
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  ASSERT_EQ(usage.rfind("Usage of prog:\n", 0), 0u) << usage;
  std::vector<std::string> names;
  size_t at = usage.find('\n') + 1;
  // Each round takes one entry of two lines, the flag with its type and then the help text, and
  // moves `at` to the start of the next.
  while (at < usage.size()) {
    const size_t nameEnd = usage.find('\n', at);
    const size_t helpEnd = usage.find('\n', nameEnd + 1);
    // Without this stop, a missing line end would make helpEnd + 1 wrap round to 0 and the loop
    // would start over from the top.
    ASSERT_NE(helpEnd, std::string::npos) << usage.substr(at);
    const std::string entry = usage.substr(at, nameEnd - at);
    ASSERT_EQ(entry.rfind("  -", 0), 0u) << entry;
    ASSERT_EQ(usage.compare(nameEnd + 1, 5, "    \t"), 0) << usage.substr(nameEnd + 1, helpEnd - nameEnd);
    // For "  -port string" the space is found at 7, so four characters from 3 give "port". A
    // switch such as "  -log" has no space; the count is then huge and substr cuts it at the end,
    // giving "log".
    const std::string name = entry.substr(3, entry.find(' ', 3) - 3);
    // What follows the name and one space: "  -port string" has 14 characters, more than 3 + 4, so
    // the type starts at 8. "  -log" has 6, not more than 3 + 3, and its empty type marks a
    // switch.
    const std::string type = entry.size() > 3 + name.size() ? entry.substr(4 + name.size()) : "";
    names.push_back(name);
    // Picks a value that suits the type: false for a switch, 1s for a duration, and otherwise
    // "debug", which is both a plain text and a valid log level.
    const std::string argument = "-" + name + (type.empty() ? "=false" : type == "duration" ? "=1s" : "=debug");
    const base::Result<host::CommandLine> parsed = host::ParseFlags({argument});
    // A refusal for another reason is fine: -tls-cert on its own is known to the parser but
    // refused for want of -tls-key. Only the complaint about an undefined flag would mean that the
    // usage lists something the parser lacks.
    if (!parsed.ok()) {
      EXPECT_NE(parsed.error(), "flag provided but not defined: -" + name);
    }
    at = helpEnd + 1;
  }
  // Equal neighbours also count as sorted, so the counts below are what catch a flag listed twice.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* shown : {"port", "http-port", "knowledge", "listen", "log", "log-level", "metrics", "stop-grace",
                            "tls-cert", "tls-key", "tls-client-ca", "version"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), shown), 1) << shown;
  }
  for (const char* hidden : {"http-idle-timeout-ms", "http-read-timeout-ms", "h", "help"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), hidden), 0) << hidden;
  }
  // The first text pins a whole entry, both lines; the others pin just the end of a help line,
  // where the default stands.
  for (const char* defaulted : {"  -port string\n    \tPort to listen on (default \"8090\")\n", "(default \"debug\")\n",
                                "(default 30s)\n", "(default true)\n"}) {
    EXPECT_NE(usage.find(defaulted), std::string::npos) << defaulted;
  }
}

// Certificate and key are accepted only as a pair, in either order, and the client CA only on top
// of both. An empty value counts as absent: "-tls-cert= -tls-key=k" gets the same complaint as the
// key alone.
TEST(FlagsTest, TlsFlagsComeTogether) {
  struct Case {
    const char* id;
    std::vector<std::string_view> args;
    std::string complaint;  // empty: accepted
    std::string cert, key, clientCa;
  } cases[] = {
      {"plaintext by default", {}, "", "", "", ""},
      {"certificate and key", {"-tls-cert", "c.pem", "--tls-key=k.pem"}, "", "c.pem", "k.pem", ""},
      {"mutual", {"-tls-client-ca", "ca.pem", "-tls-key", "k", "-tls-cert", "c"}, "", "c", "k", "ca.pem"},
      {"value may start with a dash", {"-tls-cert", "-c", "-tls-key", "-k"}, "", "-c", "-k", ""},
      {"certificate alone", {"-tls-cert", "c.pem"}, "-tls-cert needs -tls-key", "", "", ""},
      {"key alone", {"-tls-key=k.pem"}, "-tls-key needs -tls-cert", "", "", ""},
      {"empty certificate", {"-tls-cert=", "-tls-key=k"}, "-tls-key needs -tls-cert", "", "", ""},
      {"client CA alone", {"-tls-client-ca", "ca.pem"}, "-tls-client-ca needs -tls-cert and -tls-key", "", "", ""},
      {"missing value", {"-tls-cert"}, "flag needs an argument: -tls-cert", "", "", ""},
      {"beside the HTTP face", {"-tls-cert", "c", "-tls-key", "k", "-http-port", "8080"}, "", "c", "k", ""},
  };
  ExpectEachParse(cases, [](const Case& c, const host::Flags& flags) {
    EXPECT_EQ(flags.tlsCert, c.cert);
    EXPECT_EQ(flags.tlsKey, c.key);
    EXPECT_EQ(flags.tlsClientCa, c.clientCa);
    // The certificate alone can decide this, because an accepted line has either both certificate
    // and key or neither.
    EXPECT_EQ(flags.tls(), !c.cert.empty());
  });
}

// The second argument is the environment's value, with nullptr for a variable that is not set, as
// getenv returns it. Null and empty both fall back to the flag's port, and that to 8090. Like
// "-port http", a text that is no number is passed on unchanged.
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
