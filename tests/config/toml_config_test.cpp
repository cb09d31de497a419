/*
 * Checks the two outcomes of parse_toml_config: a TomlConfig record or an error report as text.
 * Two tests compare complete reports, with line, column and marker, and a table of faulty
 * documents then checks the message for each kind of fault. For valid documents, each case fills
 * in an empty TomlConfig with what the document sets and compares whole records, so a section or
 * field that turns up unasked also fails the test.
 */
#include "config/toml_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/case_label.hpp"
#include "support/toml_report_case.hpp"

namespace tesmari::config {
namespace {

// Column 8 is the opening quote, and the three carets cover the value with both quotes.
TEST(ParseTomlConfig, ReportsAnIllTypedPortExactly) {
  EXPECT_EQ(parse_toml_config("[daemon]\nport = \"x\"\n").error(),
            "TOML parse error at line 2, column 8\n"
            "  |\n"
            "2 | port = \"x\"\n"
            "  |        ^^^\n"
            "invalid type: string \"x\", expected u16\n");
}

// A missing field has no value to point at, so the report marks the table's header instead: 17
// carets for `[runtimes.sglang]`, without the comment behind it.
TEST(ParseTomlConfig, MissingRuntimePathMarksTheTableHeader) {
  EXPECT_EQ(
      parse_toml_config("[daemon]\nport = 1\n\n[runtimes.sglang] # mine\nargs = []\n").error(),
      "TOML parse error at line 4, column 1\n"
      "  |\n"
      "4 | [runtimes.sglang] # mine\n"
      "  | ^^^^^^^^^^^^^^^^^\n"
      "missing field `path`\n");
}

using test_support::ReportCase;

class ParseTomlConfigErrors : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ParseTomlConfigErrors, FailsWithTheFirstFault) {
  const auto parsed = parse_toml_config(GetParam().document);
  // Must stop the test here, since reading error() from a result that holds a value is undefined
  // behaviour.
  ASSERT_FALSE(parsed) << GetParam().document;
  EXPECT_THAT(parsed.error(), test_support::IsPlacedReportOf(GetParam().message));
}

// A section may be written as a table or as an array giving its fields by position. That explains
// `[[daemon]]`: it makes an array of one table, so the table lands in the first field, `port`, and
// is reported as a map where a u16 was expected. Elements are read in order, so `daemon = ["1"]`
// fails on its first element before its length matters, while six valid elements fail for want of
// the seventh. Dates are also reported as maps. A number is never converted: `8080.0` is no u16
// and `1` is no boolean.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseTomlConfigErrors,
    ::testing::Values(
        // Ranges
        ReportCase{"[daemon]\nport = 65536", "invalid value: integer `65536`, expected u16"},
        ReportCase{"[daemon]\nport = -1", "invalid value: integer `-1`, expected u16"},
        ReportCase{"[daemon]\nvllm_port = 70000", "invalid value: integer `70000`, expected u16"},
        ReportCase{"[daemon]\nkeepalive_secs = -1", "invalid value: integer `-1`, expected u64"},
        ReportCase{"[timeouts]\nhealth_check_interval_ms = -1",
                   "invalid value: integer `-1`, expected u64"},
        // Kinds: nothing converts
        ReportCase{"[daemon]\nport = \"8080\"", "invalid type: string \"8080\", expected u16"},
        ReportCase{"[daemon]\nport = 8080.0",
                   "invalid type: floating point `8080.0`, expected u16"},
        ReportCase{"[daemon]\nport = 1979-05-27", "invalid type: map, expected u16"},
        ReportCase{"[daemon]\nauto_load = \"true\"",
                   "invalid type: string \"true\", expected a boolean"},
        ReportCase{"[daemon]\nverbose = 1", "invalid type: integer `1`, expected a boolean"},
        ReportCase{"[timeouts]\nhealth_check_secs = 300.0",
                   "invalid type: floating point `300.0`, expected u64"},
        ReportCase{"[paths]\nvllm = 1", "invalid type: integer `1`, expected a string"},
        ReportCase{"[runtimes.x]\npath = \"p\"\nargs = [\"a\", 1]",
                   "invalid type: integer `1`, expected a string"},
        ReportCase{"[runtimes.x]\npath = \"p\"\nargs = \"a\"",
                   "invalid type: string \"a\", expected a sequence"},
        // Sections of the wrong shape
        ReportCase{"daemon = \"x\"", "invalid type: string \"x\", expected struct TomlDaemon"},
        ReportCase{"timeouts = 5", "invalid type: integer `5`, expected struct TomlTimeouts"},
        ReportCase{"security = true", "invalid type: boolean `true`, expected struct TomlSecurity"},
        ReportCase{"runtimes = [1]", "invalid type: sequence, expected a map"},
        ReportCase{"runtimes.x = 5", "invalid type: integer `5`, expected struct RuntimeConfig"},
        ReportCase{"[[daemon]]\nport = 1", "invalid type: map, expected u16"},
        // Positional form
        ReportCase{"daemon = [1, 2, \"h\", 3, true, false]",
                   "invalid length 6, expected struct TomlDaemon with 7 elements"},
        ReportCase{"runtimes = { x = [] }",
                   "invalid length 0, expected struct RuntimeConfig with 2 elements"},
        ReportCase{"security = []",
                   "invalid length 0, expected struct TomlSecurity with 1 element"},
        ReportCase{"security = [\"yes\"]", "invalid type: string \"yes\", expected a boolean"},
        ReportCase{"daemon = [\"1\"]", "invalid type: string \"1\", expected u16"},
        // Missing runtime path, also in inline and dotted tables
        ReportCase{"[runtimes.x]\nargs = []", "missing field `path`"},
        ReportCase{"runtimes = { x = { args = [] } }", "missing field `path`"},
        ReportCase{"runtimes.x.args = []", "missing field `path`"},
        // A valid section does not survive a later fault.
        ReportCase{"[daemon]\nport = 1\n[integrations]\ncomfyui_url = 5",
                   "invalid type: integer `5`, expected a string"},
        // The first fault in document order wins, not the first key in sorted order.
        ReportCase{"[timeouts]\nhealth_check_secs = -1\n[daemon]\nport = -1",
                   "invalid value: integer `-1`, expected u64"},
        ReportCase{"[daemon]\nverbose = 1\nport = \"x\"",
                   "invalid type: integer `1`, expected a boolean"}));

// Only the line is fixed, that of the second definition; the column and the wording after it are
// left open.
TEST(ParseTomlConfig, KeyDefinedTwiceIsASyntaxError) {
  const auto parsed = parse_toml_config("[daemon]\nport = 1\nport = 2\n");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("TOML parse error at line 3, column ")) << parsed.error();
}

// `expect` gets an empty TomlConfig and fills it in. Cases without one, such as the empty
// document, expect a record with every section absent.
struct ReadCase {
  const char* document;
  // Fills in what the document sets; everything else stays absent.
  std::function<void(TomlConfig&)> expect = [](TomlConfig&) {};
  // Puts the document on one line so that the label of a failing case stays readable.
  friend void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << test_support::one_line(c.document);
  }
};

class ParseTomlConfigReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ParseTomlConfigReads, GivesTheRecord) {
  const auto parsed = parse_toml_config(GetParam().document);
  // The error text is streamed only on failure, when there is one to read.
  ASSERT_TRUE(parsed) << parsed.error();
  TomlConfig expected;
  GetParam().expect(expected);
  EXPECT_EQ(*parsed, expected) << GetParam().document;
}

// A section that is present but sets nothing known is not the same as an absent one, hence the
// bare emplace() calls: `[daemon]` with only `Port` and `PORT` gives an empty daemon record.
// Unknown keys cannot cause a type error either, so a top-level `port = "x"` passes although the
// same value under `[daemon]` fails. The key for the llama_server field is spelled `llama-server`;
// with an underscore it is unknown.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseTomlConfigReads,
    ::testing::Values(
        ReadCase{""}, ReadCase{"# only a comment\n\n"},
        ReadCase{"[daemon]\nport = 8080\n", [](TomlConfig& c) { c.daemon.emplace().port = 8080; }},
        ReadCase{"daemon.port = 8080", [](TomlConfig& c) { c.daemon.emplace().port = 8080; }},
        ReadCase{"daemon = { port = 65535, keepalive_secs = 0, host = '' }",
                 [](TomlConfig& c) {
                   // The largest value a u16 holds; 65536 is among the errors above.
                   c.daemon.emplace().port = 65535;
                   // Zero is a value that was set and must not be read as absent. The same goes
                   // for the empty host.
                   c.daemon->keepalive_secs = 0;
                   c.daemon->host = "";
                 }},
        // Keys match exactly; unknown keys and tables are skipped unexamined.
        ReadCase{"[daemon]\nPort = 1\nPORT = 2\n", [](TomlConfig& c) { c.daemon.emplace(); }},
        ReadCase{"[paths]\nllama_server = \"x\"\n", [](TomlConfig& c) { c.paths.emplace(); }},
        ReadCase{"[paths]\n\"llama-server\" = \"x\"\n",
                 [](TomlConfig& c) { c.paths.emplace().llama_server = "x"; }},
        ReadCase{"port = \"x\"\n[server]\nx = [1, \"a\", {b = 2}]\n[[servers]]\nq = 1979-05-27\n"},
        // Positional form: every field in order; extra elements ignored.
        ReadCase{"daemon = [1, 2, \"h\", 3, true, false, true, \"extra\"]",
                 [](TomlConfig& c) { c.daemon = TomlDaemon{1, 2, "h", 3, true, false, true}; }},
        ReadCase{"timeouts = [1, 2]",
                 [](TomlConfig& c) {
                   c.timeouts = TomlTimeouts{1, 2};
                 }},
        // Runtimes: path alone, positional forms, an empty name, an empty table.
        ReadCase{"[runtimes.x]\npath = \"p\"\n",
                 [](TomlConfig& c) {
                   // `args` may be left out and is then an empty list, whereas a missing `path` is
                   // an error.
                   c.runtimes = RuntimeMap{{"x", {"p", {}}}};
                 }},
        ReadCase{"runtimes = { x = [\"p\"], y = [\"q\", [\"-a\", \"-b\"]], \"\" = { path = 'e' } }",
                 [](TomlConfig& c) {
                   // In positional form the path comes first and the list of arguments second. One
                   // element is enough because `args` has a default, but an empty array fails for
                   // lack of a path. The empty string is a valid runtime name.
                   c.runtimes =
                       RuntimeMap{{"x", {"p", {}}}, {"y", {"q", {"-a", "-b"}}}, {"", {"e", {}}}};
                 }},
        ReadCase{"runtimes = {}", [](TomlConfig& c) { c.runtimes.emplace(); }},
        ReadCase{"[security]\nallow_custom_binaries = true\n[integrations]\ncomfyui_url = \"u\"\n",
                 [](TomlConfig& c) {
                   // Two sections in one document, each filled in independently of the other.
                   c.security = TomlSecurity{true};
                   c.integrations = TomlIntegrations{"u"};
                 }}));

}  // namespace
}  // namespace tesmari::config
