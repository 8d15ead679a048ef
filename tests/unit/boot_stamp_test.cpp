// The machine and boot in the journal's header, and what they tell of an abrupt end.

#include "report/boot_stamp.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_writer.hpp"

namespace zirtavo {
namespace {

// The expected JSON in the header tests spells these two values out again, so a change here must
// be made there too. The machine has 32 hex digits, the length that `boot_stamp` keeps of its
// digest.
const BootStamp here_now{"00112233445566778899aabbccddeeff", "boot-a"};

TEST(BootStamp, TheMachinesIdIsKeptAsADigest) {
  const BootStamp stamp = boot_stamp(platform::BootIdentity{"3d1219c7c4c5404aaa1f6d2a48adfda4", "e1f0"});
  // The digest is taken over a fixed text followed by the id, not over the id alone, and only the
  // first 32 of its 64 hex digits are kept. Changing that text would change the stamp of every
  // machine.
  EXPECT_EQ(stamp.machine, sha256_hex("zirtavo-check machine 3d1219c7c4c5404aaa1f6d2a48adfda4").substr(0, 32));
  EXPECT_EQ(stamp.machine.find("3d1219c7"), std::string::npos);
  EXPECT_EQ(stamp.boot, "e1f0");
  // A system that gives no boot identity yields no stamp, rather than one with empty fields.
  EXPECT_FALSE(boot_stamp(std::optional<platform::BootIdentity>{}).has_value());
}

TEST(BootStamp, TheCauseOfAnAbruptEnd) {
  struct Case {
    const char* name;
    std::optional<BootStamp> journal;
    std::optional<BootStamp> now;
    AbruptCause expected;
  };
  // The boot counts only once the machines match: the third case has the same "boot-a" on another
  // machine and still gives `unknown`. A stamp absent on either side gives `unknown` as well.
  const Case cases[] = {
      {"same machine, same boot", here_now, here_now, AbruptCause::program_stopped},
      {"same machine, another boot", here_now, BootStamp{here_now.machine, "boot-b"}, AbruptCause::machine_restarted},
      {"another machine", here_now, BootStamp{"ffeeddccbbaa99887766554433221100", "boot-a"}, AbruptCause::unknown},
      {"a journal without its boot", std::nullopt, here_now, AbruptCause::unknown},
      {"a reader without a boot identity", here_now, std::nullopt, AbruptCause::unknown},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(abrupt_cause(entry.journal, entry.now), entry.expected);
  }
}

RunRecord journal_record() {
  RunRecord record;
  record.command = RunCommand::check;
  record.report.tool_version = "0.6.2";
  record.report.started_at_unix_s = 1700000000;
  record.report.host.os = "Exemple OS";
  record.report.host.available_threads = 2;
  record.planned = {zirtavo::Test{Kind::cpu, 3, 1, {}, {}, {}}};
  record.boot = here_now;
  return record;
}

// The header carries the machine and boot; read back in the same boot the run stopped with the
// program, in another the machine restarted.
TEST(BootStamp, TheJournalsHeaderCarriesTheBootToItsReader) {
  const RunRecord record = journal_record();
  // A started line with no result after it is what makes the reader report an abrupt end. Times
  // here are in milliseconds, so the test starts 10 ms after the header.
  const std::string text =
      journal_first_line(record, 1700000000000) + journal_test_started_line(0, record.planned[0], 1700000000010);
  EXPECT_NE(text.find(R"("boot":{"machine":"00112233445566778899aabbccddeeff","boot":"boot-a"})"), std::string::npos);
  auto read = read_journal_text(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->boot, here_now);
  ASSERT_TRUE(read->abrupt.has_value());
  // Reading alone cannot name the cause, since that takes the stamp of the present boot.
  // `judge_abrupt_end` fills it in, and a second call on the same record replaces the first
  // verdict.
  EXPECT_EQ(read->abrupt->cause, AbruptCause::unknown);
  judge_abrupt_end(*read, here_now);
  EXPECT_EQ(read->abrupt->cause, AbruptCause::program_stopped);
  judge_abrupt_end(*read, BootStamp{here_now.machine, "boot-b"});
  EXPECT_EQ(read->abrupt->cause, AbruptCause::machine_restarted);

  RunRecord without = record;
  without.boot.reset();
  auto unknown = read_journal_text(journal_first_line(without, 1));
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_FALSE(unknown->boot.has_value());
}

TEST(BootStamp, HeadersThatNoWriterMakesAreRefused) {
  const std::string good = journal_first_line(journal_record(), 1);
  // Replaces the first match in a valid header. If `from` is no longer there, `find` gives `npos`
  // and `replace` throws, so an outdated pattern fails the test instead of passing the header
  // unchanged.
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // The leading comma belongs to the pattern, so that cutting the field leaves well-formed JSON
  // and the refusal comes from the missing field.
  const std::string boot = R"(,"boot":{"machine":"00112233445566778899aabbccddeeff","boot":"boot-a"})";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a version 2 header with a boot", changed("\"format_version\":3", "\"format_version\":2"),
       "unknown field `boot` at line 1 column"},
      {"a version 3 header without its boot", changed(boot, ""), "missing field `boot`"},
      {"an empty boot", changed("\"boot\":\"boot-a\"", "\"boot\":\"\""), "an empty machine or boot at line 1 column"},
      {"a boot without its machine", changed(R"("machine":"00112233445566778899aabbccddeeff",)", ""),
       "missing field `machine`"},
      {"a boot with a field of its own", changed("\"boot\":\"boot-a\"", "\"boot\":\"boot-a\",\"uptime\":5"),
       "unknown field `uptime`"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto read = read_journal_text(entry.text);
    ASSERT_FALSE(read.has_value());
    // Only a part of the message is compared, which leaves the column number free to move with the
    // header's length.
    EXPECT_NE(read.error().find(entry.message), std::string::npos) << read.error();
  }
}

}  // namespace
}  // namespace zirtavo
