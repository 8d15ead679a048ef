/*
 * Turns the argument list into a single command value, or into an exit status alone when help, the
 * version or an error has been printed. The options are bound to local text variables, checked by
 * validators while the parser runs, and converted to typed fields after it has succeeded. The
 * validators and the later conversions share the same parsing helpers, so a text that passed its
 * check can be dereferenced without a second error path. Settings the user did not type are told
 * apart by the option's count, not by their text. The resulting variant is what the dispatcher in
 * app.cpp takes apart.
 */
#include "app/cli.hpp"
#include "core/path_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <CLI/CLI.hpp>

#include "core/json_text.hpp"

namespace zirtavo {

namespace {

// Decimal unsigned integers of the exact range of `T`. The parser's own conversion would
// wrap "-1" and saturate overflow, so every integer option is read as text and converted
// here; an optional leading "+" is the only sign accepted.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // One plus sign is removed here because from_chars accepts none. "+40" becomes "40", while
  // "++40" becomes "+40" and is refused below; "-1" is refused too, since from_chars takes a minus
  // sign for signed types only.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both an empty text and a lone "+".
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Two different failures meet here: the error code reports text without digits and overflow,
  // such as "65536" for a 16-bit type, and the end pointer reports leftovers. "12x" converts to 12
  // without an error, but stops before the "x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A 32-bit float in the general decimal syntax ("37.5", "1e2", "inf", "NaN", "+40");
// values beyond the float range become infinite, as a float conversion does.
std::optional<float> parse_float(std::string_view text) {
  // The sign is taken off by hand and put back at the end, because from_chars would refuse a
  // leading plus.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign must be refused explicitly: from_chars accepts a minus itself, so "+-4" would
  // otherwise be read as -4.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the error code so that trailing characters are refused even when the number
  // itself is out of range. Text that is no number at all also leaves here, because from_chars
  // then returns its start pointer.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; tell them apart by the magnitude.
    double wide = 0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    value = std::abs(wide) < 1.0 ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied last, so it also reaches special values: "-inf" gives negative infinity.
  return negative ? -value : value;
}

// Builds the check for an integer option. CLI11 takes an empty result as valid and any other text
// as the error message. `T` must be the type used when the option is converted after parsing: a
// text checked as 64-bit but converted as 16-bit could give an empty optional that is then
// dereferenced. The type name is captured by value because the validator lives on in the option
// after this call returns.
template <class T>
CLI::Validator unsigned_validator(std::string type_name) {
  return CLI::Validator(
      [type_name](std::string& text) -> std::string {
        if (parse_unsigned<T>(text)) return {};
        return "invalid value '" + text + "': expected an unsigned integer that fits " + type_name;
      },
      "", type_name);
}

// Checks the syntax and not the range: "-5", "inf" and "nan" pass as numbers, so a temperature
// limit can reach the command with such a value.
CLI::Validator float_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_float(text)) return {};
        return "invalid value '" + text + "': expected a floating-point number";
      },
      "", "f32");
}

// Accepts a name exactly when the lookup used after parsing accepts it, which is what allows that
// lookup's result to be dereferenced. The list of possible values is built from `all_kinds`, so a
// kind added there shows up in the message by itself.
CLI::Validator kind_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (kind_from_command_line_name(text)) return {};
        std::string names;
        for (Kind kind : all_kinds) {
          if (!names.empty()) names += ", ";
          names += command_line_name(kind);
        }
        return "invalid value '" + text + "' [possible values: " + names + "]";
      },
      "", "kind");
}

// The parser's own text for `error`, except for unexpected arguments, which it lists in
// reverse order: they are listed here in the order they were typed.
std::string described(const CLI::App& app, const CLI::Error& error) {
  // The cast gives null for every other kind of parse error, and those keep the parser's wording.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) return error.what();
  // The argument `true` collects leftovers from the subcommands as well. It is needed because
  // `app` is the root here, while unexpected words after a command may be stored in that command.
  const std::vector<std::string> extras = app.remaining(true);
  if (extras.empty()) return error.what();
  std::string text = extras.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
  for (const auto& extra : extras) text += " " + extra;
  return text;
}

// The output options as typed, before conversion to paths. The parser keeps references to these
// members, so an instance must stay alive and in place until parsing has finished.
struct OutputText {
  std::string json;
  std::string csv;
  std::string html;
  std::string journal;
  bool events = false;
};

// Registers the five output options shared by check, run and suite. The names must match those
// `to_output` asks for; memory-stress and cores register their own set and convert it themselves.
void add_output_options(CLI::App& app, OutputText& output) {
  app.add_option("--json", output.json, "Write a versioned JSON report to a new file")->type_name("JSON");
  app.add_option("--csv", output.csv, "Write telemetry to a new CSV file")->type_name("CSV");
  app.add_option("--html", output.html, "Write a printable HTML report to a new file")->type_name("HTML");
  app.add_flag("--events", output.events, "Emit live JSON lines on stderr");
  app.add_option("--journal", output.journal, "Write a crash-proof journal of the run to a new file")->type_name("JOURNAL");
}

// Converts the typed texts to paths, leaving an output unset when its option was not given. It
// asks for the count instead of testing for empty text, so an option given with an empty value
// still counts as given. `app` must be the subcommand that went through `add_output_options`,
// because CLI11 throws when asked to count an option the app does not have.
Output to_output(const CLI::App& app, const OutputText& text) {
  Output output;
  if (app.count("--json") > 0) output.json = path_from_utf8(text.json);
  if (app.count("--csv") > 0) output.csv = path_from_utf8(text.csv);
  if (app.count("--html") > 0) output.html = path_from_utf8(text.html);
  if (app.count("--journal") > 0) output.journal = path_from_utf8(text.journal);
  output.events = text.events;
  return output;
}

}  // namespace

// Registers the commands, parses, then converts the selected command's texts. The result holds
// either a command with status 0, or no command with the status to exit with: 0 after help or
// version, 2 after an error. The text variables are declared in this function because the parser
// writes into them by reference. A new command needs a registration, a branch in the conversion
// part and a case in `dispatch`, whose last step takes whatever is left to be a suite.
Parsed parse_command_line(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app("Offline hardware stress tests and verified workloads", program_name);
  // CLI11 reads "/name" as an option on Windows by default; here it is always a path, as on Linux.
  app.allow_windows_style_options(false);
  app.set_version_flag("-V,--version", std::string(program_name) + " " + program_version);
  // Exactly one command is accepted. The upper limit matters too: once it is reached, a further
  // command name is read as an ordinary argument, which is how "help run" hands "run" to `help` as
  // a topic.
  app.require_subcommand(1);
  // Parse errors quote the arguments; they are shown as one safe line like every failure.
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    const std::string what = error.what();
    std::string text = CLI::FailureMessage::simple(failed, error);
    // Only the error text at the front is exchanged; the line break and the hint about help that
    // CLI11 puts after it stay. The prefix test guards the replacement, which relies on the
    // message starting with exactly that text.
    if (text.starts_with(what)) text.replace(0, what.size(), json::one_line(described(*failed, error)));
    return text;
  });

  // Numbers are held as text until parsing is over. The default port is not passed through the
  // validator, yet it is converted like a typed one, so it must remain a valid 16-bit number.
  struct {
    bool installers = false;
    bool no_open = false;
    std::string port = "0";
    std::string journal;
  } ui_text;
  auto* ui = app.add_subcommand("ui", "Open the graphical dashboard in a browser");
  ui->add_flag("--installers", ui_text.installers, "Open the Microsoft installer catalogue first");
  ui->add_flag("--no-open", ui_text.no_open, "Print the local URL without opening a browser");
  ui->add_option("--port", ui_text.port, "Loopback port (0 chooses an available port)")
      ->type_name("PORT")
      ->check(unsigned_validator<std::uint16_t>("u16"));
  ui->add_option("--journal", ui_text.journal, "Write a crash-proof journal of each dashboard run into this folder")
      ->type_name("FOLDER");

  std::string storage_directory;
  auto* storage_list = app.add_subcommand("storage-list", "List the files and folders in a directory, sorted by total size");
  storage_list->add_option("DIRECTORY", storage_directory)->required()->type_name("");

  bool info_hardware = false;
  auto* info = app.add_subcommand("info", "Show hardware inventory and temperature sensors");
  info->add_flag("--hardware", info_hardware, "Show the machine's hardware identity (firmware tables, disks, graphics drivers)");

  OutputText check_output;
  auto* check = app.add_subcommand("check", "Run the automatic hardware check");
  add_output_options(*check, check_output);

  // `seconds` has a default and is converted unconditionally. The other texts start empty and may
  // be converted only after a count shows their option was given, since an empty text has no
  // numeric value.
  struct {
    std::string kind;
    std::string seconds = "30";
    std::string threads;
    std::string mib;
    std::string directory;
    std::string max_temp_c;
    OutputText output;
  } run_text;
  auto* run = app.add_subcommand("run", "Run one stress test");
  // The check makes the kind lookup after parsing certain to succeed.
  run->add_option("KIND", run_text.kind)->required()->type_name("")->check(kind_validator());
  run->add_option("--seconds", run_text.seconds)->type_name("SECONDS")->check(unsigned_validator<std::uint64_t>("u64"));
  run->add_option("--threads", run_text.threads)
      ->type_name("THREADS")
      ->check(unsigned_validator<std::size_t>("usize"));
  run->add_option("--mib", run_text.mib)->type_name("MIB")->check(unsigned_validator<std::uint64_t>("u64"));
  run->add_option("--directory", run_text.directory)->type_name("DIRECTORY");
  run->add_option("--max-temp-c", run_text.max_temp_c)->type_name("MAX_TEMP_C")->check(float_validator());
  add_output_options(*run, run_text.output);

  std::string profile;
  OutputText suite_output;
  auto* suite = app.add_subcommand("suite", "Run an ordered list of tests from a JSON file");
  suite->add_option("PROFILE", profile)->required()->type_name("");
  add_output_options(*suite, suite_output);

  // The report command has no journal or event output, so it does not use the shared output
  // options.
  struct {
    std::string input;
    std::string html;
    std::string json;
    std::string csv;
  } report_text;
  auto* report = app.add_subcommand("report", "Make the report of a journal or of a saved JSON report");
  report->add_option("FILE", report_text.input)->required()->type_name("");
  report->add_option("--html", report_text.html, "Write a printable HTML report to a new file")->type_name("HTML");
  report->add_option("--json", report_text.json, "Write a versioned JSON report to a new file")->type_name("JSON");
  report->add_option("--csv", report_text.csv, "Write telemetry to a new CSV file")->type_name("CSV");

  struct {
    std::string directory;
    std::string json;
    std::string html;
  } selftest_text;
  auto* selftest = app.add_subcommand("selftest", "Prove on this machine that every verifier detects an injected fault");
  selftest->add_option("--directory", selftest_text.directory, "Folder of the storage verifier's test file")
      ->type_name("DIRECTORY");
  selftest->add_option("--json", selftest_text.json, "Write the self-test's JSON to a new file")->type_name("JSON");
  selftest->add_option("--html", selftest_text.html, "Write a printable HTML page to a new file")->type_name("HTML");

  struct {
    std::string seconds;
    std::string passes;
    // The default is taken from the constant, while the help text of the option spells out its own
    // number; a change of the constant has to be repeated there.
    std::string percent = std::to_string(memory_stress::default_percent);
    std::string threads;
    std::string max_temp;
    OutputText output;
  } stress_text;
  auto* stress = app.add_subcommand("memory-stress", "Verify most of the free memory from every core at once");
  // The option is kept in a variable so that `--passes` can name it as its opposite. Giving both
  // is a parse error, so a request never carries a typed duration and a typed pass count together.
  auto* stress_seconds = stress->add_option("--seconds", stress_text.seconds, "Duration in seconds (default 900)")
                             ->type_name("SECONDS")
                             ->check(unsigned_validator<std::uint64_t>("u64"));
  stress->add_option("--passes", stress_text.passes, "Stop after this many complete passes instead")
      ->type_name("PASSES")
      ->check(unsigned_validator<std::uint64_t>("u64"))
      ->excludes(stress_seconds);
  // The check covers the number's form and the 32-bit limit, not the 10 to 95 named in the help
  // text.
  stress->add_option("--percent", stress_text.percent, "Share of the available memory to test, 10 to 95 (default 90)")
      ->type_name("PERCENT")
      ->check(unsigned_validator<std::uint32_t>("u32"));
  stress->add_option("--threads", stress_text.threads, "Worker threads (default all available threads)")
      ->type_name("THREADS")
      ->check(unsigned_validator<std::size_t>("usize"));
  stress->add_option("--max-temp", stress_text.max_temp, "CPU temperature limit in degrees Celsius")
      ->type_name("C")
      ->check(float_validator());
  stress->add_option("--json", stress_text.output.json, "Write the JSON document to a new file")->type_name("JSON");
  stress->add_option("--csv", stress_text.output.csv, "Write telemetry to a new CSV file")->type_name("CSV");
  stress->add_flag("--events", stress_text.output.events, "Emit live JSON lines on stderr");
  stress->add_option("--html", stress_text.output.html, "Write a printable HTML report to a new file")->type_name("HTML");
  stress->add_option("--journal", stress_text.output.journal, "Write a crash-proof journal of the run to a new file")
      ->type_name("JOURNAL");

  struct {
    std::string seconds = "60";
    std::string rounds = "1";
    std::string threads = "1";
    std::string workload = "both";
    std::string cores;
    std::string order = "alternate";
    bool stop_on_error = false;
    std::string max_temp;
    std::string json;
    std::string journal;
    std::string html;
    bool events = false;
  } cores_text;
  auto* cores = app.add_subcommand("cores", "Load one physical core at a time to find the core that computes wrongly");
  cores->add_option("--seconds", cores_text.seconds, "Seconds per core and round (60)")
      ->type_name("SECONDS")
      ->check(unsigned_validator<std::uint64_t>("u64") & CLI::Validator(
                                                              [](std::string& text) -> std::string {
                                                                return *parse_unsigned<std::uint64_t>(text) == 0
                                                                           ? "invalid value '0': at least 1 second"
                                                                           : "";
                                                              },
                                                              "", ""));
  // Both checks must pass: the first settles the plain unsigned form, the second the range, with
  // both ends included. So 1 and 1000000 are accepted, 0 and 1000001 are refused.
  cores->add_option("--rounds", cores_text.rounds, "Rounds over the cores (1)")
      ->type_name("ROUNDS")
      ->check(unsigned_validator<std::uint64_t>("u64") & CLI::Range(std::uint64_t{1}, std::uint64_t{1000000}));
  // The allowed values are compared as text, so "2" passes and "+2" does not. The conversion after
  // parsing relies on this closed set.
  cores->add_option("--threads", cores_text.threads, "Workers per core: 1 (its first logical processor) or 2")
      ->type_name("1|2")
      ->check(CLI::IsMember({"1", "2"}));
  cores->add_option("--workload", cores_text.workload, "cpu, linpack or both (half the time each)")
      ->type_name("WORKLOAD")
      ->check(CLI::IsMember({"cpu", "linpack", "both"}));
  // The list is taken as plain text without a check at this point, and handed on unchanged in the
  // command.
  cores->add_option("--cores", cores_text.cores, "Core numbers as this command lists them, such as 0,3,5-7")
      ->type_name("LIST");
  cores->add_option("--order", cores_text.order, "sequential, or alternate across last-level-cache groups")
      ->type_name("ORDER")
      ->check(CLI::IsMember({"sequential", "alternate"}));
  cores->add_flag("--stop-on-error", cores_text.stop_on_error, "Stop at the first core that fails");
  cores->add_option("--max-temp", cores_text.max_temp, "CPU temperature limit in °C")
      ->type_name("C")
      ->check(float_validator());
  cores->add_option("--json", cores_text.json, "Write the cycle's JSON to a new file")->type_name("JSON");
  cores->add_flag("--events", cores_text.events, "Write one event line per sample on standard error");
  cores->add_option("--html", cores_text.html, "Write a printable HTML report to a new file")->type_name("HTML");
  cores->add_option("--journal", cores_text.journal, "Write a crash-proof journal of the cycle as it goes")
      ->type_name("JOURNAL");

  // A list, so that several words can name a path of nested commands; with no word, the help of
  // the whole program is shown.
  std::vector<std::string> help_topics;
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("SUBCOMMAND", help_topics)->type_name("");

  // An unknown first word is named as such, rather than reported as a missing subcommand.
  if (!arguments.empty() && !arguments.front().starts_with('-')) {
    bool known = false;
    // The empty filter makes CLI11 return the registered subcommands. The overload without an
    // argument returns the ones already parsed, and there are none before `parse`.
    for (const auto* sub : app.get_subcommands({})) known = known || sub->get_name() == arguments.front();
    if (!known) {
      err << "error: unrecognized subcommand '" << json::one_line(arguments.front()) << "'\nRun with --help for more information.\n";
      return Parsed{std::nullopt, 2};
    }
  }

  // The parser takes the arguments in reverse order.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Help and version requests also arrive as exceptions. `exit` prints them to `out` with status
    // 0, and prints real errors to `err`.
    const int status = app.exit(error, out, err);
    // CLI11 has a separate code for each kind of error; they are folded into 2, the status used
    // for failures elsewhere in the program.
    return Parsed{std::nullopt, status == 0 ? 0 : 2};
  }

  if (help->parsed()) {
    // The parser's own help() would describe the selected `help` subcommand itself, so the
    // topic's help is formatted directly.
    CLI::App* topic = &app;
    std::string path = program_name;
    // Goes down one level per word. For "help run", `topic` moves from the program to `run` and
    // the path becomes the program name followed by "run". In "help run x" the second word finds
    // nothing, because `run` has no subcommands, and the command ends with status 2.
    for (const auto& name : help_topics) {
      CLI::App* next = nullptr;
      for (auto* sub : topic->get_subcommands({})) {
        // `help` is left out of the search, so "help help" is reported as unrecognized.
        if (sub->get_name() == name && sub != help) next = sub;
      }
      if (next == nullptr) {
        err << "error: unrecognized subcommand '" << json::one_line(name) << "'\n";
        return Parsed{std::nullopt, 2};
      }
      topic = next;
      path += " " + name;
    }
    out << topic->get_formatter()->make_help(topic, path, CLI::AppFormatMode::Normal);
    return Parsed{std::nullopt, 0};
  }

  // The parser has accepted exactly one command, so a single branch from here on applies and their
  // order has no effect on the result.
  if (ui->parsed()) {
    command::Ui made{ui_text.installers, ui_text.no_open, *parse_unsigned<std::uint16_t>(ui_text.port), {}};
    // Left unset without the option; the dispatcher checks that the folder exists only when a
    // value is present.
    if (ui->count("--journal") > 0) made.journal = path_from_utf8(ui_text.journal);
    return Parsed{made, 0};
  }
  if (storage_list->parsed()) return Parsed{command::StorageList{path_from_utf8(storage_directory)}, 0};
  if (info->parsed()) return Parsed{command::Info{info_hardware}, 0};
  if (check->parsed()) return Parsed{command::Check{to_output(*check, check_output)}, 0};
  if (run->parsed()) {
    Test test;
    test.kind = *kind_from_command_line_name(run_text.kind);
    test.seconds = *parse_unsigned<std::uint64_t>(run_text.seconds);
    // For the optional settings an absent option leaves the field as `Test` initialises it, so the
    // test can tell "not given" from a typed number.
    if (run->count("--threads") > 0) test.threads = *parse_unsigned<std::size_t>(run_text.threads);
    if (run->count("--mib") > 0) test.mib = *parse_unsigned<std::uint64_t>(run_text.mib);
    if (run->count("--directory") > 0) test.directory = path_from_utf8(run_text.directory);
    if (run->count("--max-temp-c") > 0) test.max_temp_c = *parse_float(run_text.max_temp_c);
    return Parsed{command::Run{test, to_output(*run, run_text.output)}, 0};
  }
  if (suite->parsed()) return Parsed{command::Suite{path_from_utf8(profile), to_output(*suite, suite_output)}, 0};
  if (report->parsed()) {
    // Starts with no output selected. If that is still so after the three tests below,
    // `make_report` prints the JSON report to standard output instead of writing a file.
    command::Report made{path_from_utf8(report_text.input), {}, {}, {}};
    if (report->count("--html") > 0) made.html = path_from_utf8(report_text.html);
    if (report->count("--json") > 0) made.json = path_from_utf8(report_text.json);
    if (report->count("--csv") > 0) made.csv = path_from_utf8(report_text.csv);
    return Parsed{made, 0};
  }
  if (selftest->parsed()) {
    // Without `--directory` the field keeps its own default, and the two outputs stay unset unless
    // their options were typed.
    command::SelfTest command;
    if (selftest->count("--directory") > 0) command.directory = path_from_utf8(selftest_text.directory);
    if (selftest->count("--json") > 0) command.output.json = path_from_utf8(selftest_text.json);
    if (selftest->count("--html") > 0) command.output.html = path_from_utf8(selftest_text.html);
    return Parsed{command, 0};
  }

  if (stress->parsed()) {
    command::MemoryStress made;
    // At most one of these two assignments happens, because the options exclude each other. With
    // neither, the request's own defaults stand.
    if (stress->count("--seconds") > 0) made.request.seconds = *parse_unsigned<std::uint64_t>(stress_text.seconds);
    if (stress->count("--passes") > 0) made.request.passes = *parse_unsigned<std::uint64_t>(stress_text.passes);
    // Converted without a count, since the text holds either the default or a checked value.
    made.request.percent = *parse_unsigned<std::uint32_t>(stress_text.percent);
    if (stress->count("--threads") > 0) made.request.threads = *parse_unsigned<std::size_t>(stress_text.threads);
    if (stress->count("--max-temp") > 0) made.request.max_temp_c = *parse_float(stress_text.max_temp);
    if (stress->count("--json") > 0) made.output.json = path_from_utf8(stress_text.output.json);
    if (stress->count("--csv") > 0) made.output.csv = path_from_utf8(stress_text.output.csv);
    made.output.events = stress_text.output.events;
    if (stress->count("--html") > 0) made.output.html = path_from_utf8(stress_text.output.html);
    if (stress->count("--journal") > 0) made.output.journal = path_from_utf8(stress_text.output.journal);
    return Parsed{made, 0};
  }

  if (cores->parsed()) {
    command::Cores made;
    made.request.seconds = *parse_unsigned<std::uint64_t>(cores_text.seconds);
    made.request.rounds = *parse_unsigned<std::uint64_t>(cores_text.rounds);
    // The membership check leaves "1" and "2" as possible texts, so everything that is not "2"
    // means one worker.
    made.request.threads = cores_text.threads == "2" ? 2 : 1;
    // "both" is the final alternative and has no comparison of its own. A workload added to the
    // allowed names must get a comparison here, or it would silently run as `both`; the order
    // below works the same way.
    made.request.workload = cores_text.workload == "cpu"       ? cores::CoreWorkload::cpu
                            : cores_text.workload == "linpack" ? cores::CoreWorkload::linpack
                                                               : cores::CoreWorkload::both;
    made.request.order = cores_text.order == "sequential" ? cores::Order::sequential : cores::Order::alternate;
    made.request.stop_on_error = cores_text.stop_on_error;
    if (cores->count("--max-temp") > 0) made.request.max_temp_c = *parse_float(cores_text.max_temp);
    if (cores->count("--cores") > 0) made.cores = cores_text.cores;
    if (cores->count("--json") > 0) made.output.json = path_from_utf8(cores_text.json);
    if (cores->count("--html") > 0) made.output.html = path_from_utf8(cores_text.html);
    if (cores->count("--journal") > 0) made.output.journal = path_from_utf8(cores_text.journal);
    made.output.events = cores_text.events;
    return Parsed{made, 0};
  }

  // A missing command has already been reported by the parser, so this line answers for a command
  // that was registered but has no branch above.
  err << "error: a subcommand is required but one was not provided\n";
  return Parsed{std::nullopt, 2};
}

}  // namespace zirtavo
