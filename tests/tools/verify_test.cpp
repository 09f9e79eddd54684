// kelvast-pack verify against the launcher itself: for every file of a table,
// sound and damaged, verify's verdict must be whether the shipped launcher,
// run on that very file, runs its command. And the JSON of list and verify,
// read back by an independent JSON reader.

#include <gtest/gtest.h>

#include "payload_bytes.h"
#include "process_helpers.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Checks the kelvast-pack tool against the shipped launcher. Each test builds launcher files from
// the shipped stub followed by a deflated record stream, both sound and damaged. It runs the
// tool's verify (and list) on each file in text and JSON form, then runs the file itself with a
// private root, TMP and mark file. Verify's ok or fault must match whether the launcher's payload
// script left its mark. The Verify fixture owns the temporary folder that every run shares.
// JsonOutput sends the JSON through python3 so that malformed output fails. The TMP-room test
// varies TMP's length around the limit that verify reports.
const std::string kPack = KELVAST_PACK_PATH;

// The payload's command: a script that leaves a mark where the test says.
const std::string kScript = "#!/bin/sh\necho ran >> \"$KELVAST_VERIFY_MARK\"\n";
// In C++ this reads as the 9 characters %s\run.sh, so the header records below are 4 + 9 + 1 = 14
// bytes.
const std::string kCommand = "%s\\run.sh";

class Verify : public ::testing::Test {
 protected:
  TempFolder dir_{"kelvast-verify"};
  fs::path root_ = dir_ / "root";  // drive C:
  fs::path tmp_ = dir_ / "tmp";    // TMP and TEMP
  fs::path mark_ = dir_ / "mark";
  fs::path file_ = dir_ / "setup.exe";
  // Read once per test, so every case in a test wraps the same stub bytes.
  std::string stub_ = ReadFile(SHIPPED_STUB_PATH);

  // root_ and tmp_ must exist before any launcher run, because the run is pointed at them through
  // its environment.
  void SetUp() override {
    fs::create_directory(root_);
    fs::create_directory(tmp_);
  }

  // Puts the tool's path in front of the subcommand arguments, so callers pass only what follows
  // the program name.
  RunResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), kPack);
    return RunProgram(args);
  }

  // The file is run directly by LauncherRanCommand, so it must be executable as well as written.
  void Write(const std::string& bytes) {
    WriteFile(file_, bytes);
    fs::permissions(file_, fs::perms::owner_exec, fs::perm_options::add);
  }

  // Runs the launcher file as a user would; true when its command ran.
  bool LauncherRanCommand() {
    // A mark left by an earlier case would otherwise count as a run of this one.
    std::error_code ec;
    fs::remove(mark_, ec);
    RunOptions o;
    o.cwd = dir_.path();
    // KELVAST_VERIFY_MARK is what kScript appends to, so the script reports back through this
    // path.
    o.set = {{"KELVAST_ROOT", root_.string()},
             {"TMP", tmp_.string()},
             {"TEMP", tmp_.string()},
             {"KELVAST_VERIFY_MARK", mark_.string()}};
    const RunResult r = RunProgram({file_.string()}, o);
    // The content must be exactly one "ran\n", so a single run of the script counts and two runs
    // do not.
    const bool ran = fs::exists(mark_) && ReadFile(mark_) == "ran\n";
    // A refused file ends with its box's code.
    if (!ran) {
      EXPECT_NE(r.exitCode, 0) << r.err;
    }
    return ran;
  }
};

// XOR with a nonzero constant always changes the byte, and at() throws if the offset lies outside
// the string.
std::string Flip(std::string s, std::size_t at) {
  s.at(at) = static_cast<char>(s.at(at) ^ 0x55);
  return s;
}

TEST_F(Verify, AcceptsExactlyWhatTheLauncherRuns) {
  // Random data gives the 300000-byte file a compressed stream long enough that flipping its
  // middle lands in deflate data.
  const FileList files = {{"DATA.BIN", RandomBytes(300000, 5)}, {"run.sh", kScript}};
  const std::string records = Records(kCommand, files);
  const std::string stream = Deflate(records);
  const std::string good = LauncherBytes(stub_, stream);
  const std::size_t s = stub_.size();
  // The record magic (4 bytes), the command and its terminating NUL. For kCommand this is 14, so
  // the first file record's name starts at 14 + 8 = 22, after its magic and 32-bit size.
  const std::size_t headerSize = 4 + kCommand.size() + 1;
  // pack deflates raw record bytes; withFiles builds those records from a command and files first,
  // so cases can damage either level.
  const auto pack = [&](const std::string& recordBytes) { return LauncherBytes(stub_, Deflate(recordBytes)); };
  const auto withFiles = [&](const std::string& command, const FileList& f) { return pack(Records(command, f)); };
  const std::string nul(1, '\0');
  // Such cases only require the reported offset to lie between the stub's end and the trailer's
  // start.
  constexpr long long kInStream = -1;  // somewhere in the compressed stream

  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;  // nullptr: sound, the launcher runs it
    const char* place;   // "file" or "payload"
    long long offset;    // or kInStream
  };
  // Each case gives the reason text verify must print, whether the offset counts in the file or in
  // the inflated payload, and the exact offset. The second case holds names that the tool's create
  // refuses but the launcher runs, so verify must follow the launcher and accept them. The
  // "trailer cut" file is good.size() - 2 bytes long, so its last four bytes begin at good.size()
  // - 6, the offset expected.
  const std::vector<Case> cases = {
      {"sound", good, nullptr, "", 0},
      {"names create refuses but the launcher takes",
       withFiles(kCommand, {{".profile", "x"}, {"Data", "1"}, {"DATA", "2"}, {"run.sh", kScript}}), nullptr, "", 0},
      {"trailer cut", good.substr(0, good.size() - 2), "beyond the file's end", "file",
       static_cast<long long>(good.size() - 6)},
      {"stub alone", stub_ + Le32(static_cast<std::uint32_t>(s)), "no payload follows the stub", "file",
       static_cast<long long>(s)},
      {"zlib header damaged", Flip(good, s), "damaged zlib stream", "file", kInStream},
      {"deflate data damaged", Flip(good, s + stream.size() / 2), "damaged zlib stream", "file", kInStream},
      {"stream cut short", LauncherBytes(stub_, stream.substr(0, stream.size() - 6)), "cut short", "file",
       static_cast<long long>(good.size() - 6 - 4)},
      {"Adler-32 mismatch", Flip(good, good.size() - 5), "incorrect data check", "file",
       static_cast<long long>(good.size() - 4)},
      {"preset dictionary", LauncherBytes(stub_, std::string("\x78\xBB\x00\x00\x00\x01\x00\x00", 8)),
       "preset dictionary", "file", kInStream},
      {"header record magic", pack("XXXX" + records.substr(4)), "header record does not begin with the record magic",
       "payload", 0},
      {"file record magic", pack(records.substr(0, headerSize) + "XXXX" + records.substr(headerSize + 4)),
       "record 1 does not begin with the record magic", "payload", static_cast<long long>(headerSize)},
      {"no end record", pack(records.substr(0, records.size() - 8)), "ends before its records do", "file", kInStream},
      {"data after the end record", pack(records + "more"), "holds data after the end record", "payload",
       static_cast<long long>(records.size())},
      {"bytes between the stream and the trailer", stub_ + stream + "junk" + Le32(static_cast<std::uint32_t>(s)),
       "4 bytes lie between the end of the zlib stream and the trailer", "file",
       static_cast<long long>(s + stream.size())},
      {"name with a folder part", withFiles(kCommand, {{"sub\\run.sh", kScript}}), "folder separator", "payload",
       static_cast<long long>(headerSize + 8)},
      {"name \"..\"", withFiles(kCommand, {{"..", "x"}, {"run.sh", kScript}}), "is not a file name", "payload",
       static_cast<long long>(headerSize + 8)},
      {"name with a drive", withFiles(kCommand, {{"C:run.sh", kScript}}), "holds a \":\"", "payload",
       static_cast<long long>(headerSize + 8)},
      {"name of 245 characters", withFiles(kCommand, {{std::string(245, 'n'), "x"}, {"run.sh", kScript}}),
       "245 characters long; at most 244", "payload", static_cast<long long>(headerSize + 8)},
      {"name of 260 characters", withFiles(kCommand, {{std::string(260, 'n'), "x"}, {"run.sh", kScript}}),
       "longer than 259 characters", "payload", static_cast<long long>(headerSize + 8)},
      {"size of 2^31", pack(kelvast::payload::HeaderRecord(kCommand) + kMagic + Le32(0x80000000u) + "run.sh" + nul),
       "2147483648 or more", "payload", static_cast<long long>(headerSize + 4)},
      {"template with another conversion", withFiles(kCommand + " %n", files), "neither \"%s\" nor \"%%\"", "payload",
       4},
      {"empty template", withFiles("", files), "is empty", "payload", 4},
      {"template too long once expanded", withFiles(kCommand + " %s %s " + std::string(480, 'x'), files),
       "characters under the work folder", "payload", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.bytes);
    // Verify runs before the launcher is started, so verify's verdict cannot depend on anything
    // the launcher run leaves behind.
    const RunResult text = Pack({"verify", file_.string()});
    const RunResult json = Pack({"verify", "--json", file_.string()});
    const bool ran = LauncherRanCommand();
    if (c.reason == nullptr) {
      EXPECT_TRUE(ran);
      EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
      EXPECT_EQ(text.out.substr(0, 3), "ok\n") << text.out;
      EXPECT_NE(json.out.find("\"ok\":true"), std::string::npos) << json.out;
      continue;
    }
    // The text and JSON forms must both exit with 1 for each damaged case.
    EXPECT_FALSE(ran);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(json.exitCode, 1);
    // The text after the offset names which byte space the offset counts in.
    const std::string placeText = std::string(c.place) == "file" ? " of the file: " : " of the inflated payload: ";
    const std::string prefix = file_.string() + ": not a launcher file: fault at byte ";
    // rfind with position 0 tests for a prefix; ASSERT stops the case, since parsing the offset
    // below relies on the prefix.
    ASSERT_EQ(text.out.rfind(prefix, 0), 0u) << text.out << text.err;
    // The offset is the run of digits that directly follows the prefix.
    const std::size_t digits = text.out.find_first_not_of("0123456789", prefix.size());
    const long long offset = std::stoll(text.out.substr(prefix.size(), digits - prefix.size()));
    EXPECT_EQ(text.out.substr(digits, placeText.size()), placeText) << text.out;
    EXPECT_NE(text.out.find(c.reason), std::string::npos) << text.out;
    if (c.offset == kInStream) {
      EXPECT_GE(offset, static_cast<long long>(s));
      // c.bytes.size() - 4 is where the 4-byte trailer starts.
      EXPECT_LE(offset, static_cast<long long>(c.bytes.size() - 4));
    } else {
      EXPECT_EQ(offset, c.offset);
    }
    EXPECT_NE(json.out.find("\"ok\":false"), std::string::npos) << json.out;
    // place and offset must be the last two JSON fields and must match the text form's offset, so
    // both forms report one fault.
    EXPECT_NE(json.out.find("\"place\":\"" + std::string(c.place) + "\",\"offset\":" + std::to_string(offset) + "}"),
              std::string::npos)
        << json.out;
  }
}

TEST_F(Verify, SummaryOfASoundFile) {
  const FileList files = {{"A.TXT", "alpha"}, {"B.BIN", RandomBytes(1000, 9)}, {"run.sh", kScript}};
  for (const auto& [name, content] : files) {
    WriteFile(dir_ / name, content);
  }
  // Unlike the first test, this file is made by the tool's create from files on disk.
  const RunResult made = Pack({"create", "--stub", SHIPPED_STUB_PATH, "--command", kCommand, "--output", file_.string(),
                               (dir_ / "A.TXT").string(), (dir_ / "B.BIN").string(), (dir_ / "run.sh").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const RunResult r = Pack({"verify", file_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The summary line is list's: both count the same bytes, and say which.
  const RunResult listed = Pack({"list", file_.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The summary line, and the stub's kind on the last.
  const std::size_t kindAt = listed.out.rfind('\n', listed.out.size() - 2) + 1;
  EXPECT_EQ(listed.out.substr(kindAt), "stub: Linux\n");
  // The same step, one line earlier, finds the summary line that ends where the stub line begins.
  const std::size_t summaryAt = listed.out.rfind('\n', kindAt - 2) + 1;
  const std::string summary = listed.out.substr(summaryAt, kindAt - summaryAt);
  EXPECT_EQ(
      summary.rfind("3 files, " + std::to_string(5 + 1000 + kScript.size()) + " bytes of file contents; payload ", 0),
      0u)
      << summary;
  // Verify's output must contain list's summary line byte for byte, between "ok" and the command
  // line.
  EXPECT_EQ(r.out.rfind("ok\n" + summary + "command: %s\\run.sh\nstub: Linux\nstub needs: glibc ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");  // no warning: short names, a short command
  EXPECT_TRUE(LauncherRanCommand());
}

// The JSON goes through python3's reader, which refuses anything malformed;
// what it read is printed again in plain ASCII JSON and compared.
class JsonOutput : public Verify {
 protected:
  std::string Reread(const std::string& json, const std::string& expression) {
    const fs::path saved = dir_ / "output.json";
    WriteFile(saved, json);
    const RunResult r = RunProgram(
        {"python3", "-c",
         "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\nprint(json.dumps(" + expression + "))",
         saved.string()});
    EXPECT_EQ(r.exitCode, 0) << json << "\n" << r.err;
    return r.out;
  }
};

TEST_F(JsonOutput, ListAndVerifyEscapeEveryName) {
  // These names hold a quote, a tab, control bytes, valid UTF-8, a lone Latin-1 byte, DEL, a cut
  // UTF-8 sequence and an encoded surrogate.
  const FileList files = {{"quote\"d", "1"},
                          {"tab\there", "22"},
                          {std::string("ctl\x01\x1f"), "3"},
                          {"utf8-\xC3\xA9", "4"},
                          {"latin1-\xE9", "5"},
                          {"del\x7F", "6"},
                          {"cut-\xE2\x82", "7"},
                          {"surrogate-\xED\xA0\x80", "8"},
                          {"run.sh", kScript}};
  // A " \"%%\"" suffix checks that a %% template passes through and that its quotes are escaped in
  // the JSON.
  Write(LauncherBytes(stub_, Deflate(Records(kCommand + " \"%%\"", files))));
  const RunResult list = Pack({"list", "--json", file_.string()});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The expected values show how invalid UTF-8 is read back: each byte of "latin1-\xE9", the cut
  // sequence and the surrogate appears as its own U+00xx character. Sizes are content lengths, so
  // "22" gives 2.
  EXPECT_EQ(Reread(list.out, "[d['ok'], d['command'], [[f['name'], f['size']] for f in d['files']], d['stubSize']]"),
            R"([true, "%s\\run.sh \"%%\"", [["quote\"d", 1], ["tab\there", 2], ["ctl\u0001\u001f", 1], )"
            R"(["utf8-\u00e9", 1], ["latin1-\u00e9", 1], ["del\u007f", 1], ["cut-\u00e2\u0082", 1], )"
            R"(["surrogate-\u00ed\u00a0\u0080", 1], ["run.sh", )" +
                std::to_string(kScript.size()) + "]], " + std::to_string(stub_.size()) + "]\n");

  const RunResult verify = Pack({"verify", "--json", file_.string()});
  ASSERT_EQ(verify.exitCode, 0) << verify.err;
  // Nine files whose contents are 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1 bytes plus the script, which gives
  // the 9 + kScript.size() bytes expected.
  EXPECT_EQ(Reread(verify.out, "[d['ok'], d['files'], d['bytes'], d['command']]"),
            "[true, 9, " + std::to_string(9 + kScript.size()) + ", \"%s\\\\run.sh \\\"%%\\\"\"]\n");

  // A fault whose text holds a name with a quote, a backslash and a control character.
  Write(LauncherBytes(stub_, Deflate(Records(kCommand, {{"a\"\\b\x02", "x"}}))));
  const RunResult fault = Pack({"verify", "--json", file_.string()});
  EXPECT_EQ(fault.exitCode, 1);
  // The name starts at 4 + 9 + 1 + 8 = 22 in the inflated payload, the same offset the first test
  // expects for its folder-name case.
  EXPECT_EQ(Reread(fault.out, "[d['ok'], d['place'], d['offset'], d['fault']]"),
            R"([false, "payload", )" + std::to_string(4 + kCommand.size() + 1 + 8) +
                R"json(, "the name \"a\"\\b\u0002\" in record 1 holds a folder separator (\"\\\" or \"/\")"])json" +
                "\n");

  // A file that cannot be read at all.
  const RunResult missing = Pack({"list", "--json", (dir_ / "absent.exe").string()});
  EXPECT_EQ(missing.exitCode, 1);
  // A file that cannot be read reports an "error" key and no "fault" key, unlike a file that is
  // read and refused.
  EXPECT_EQ(Reread(missing.out, "[d['ok'], 'error' in d, 'fault' in d]"), "[false, true, false]\n");
}

}  // namespace

namespace {

// verify's warning about the room a file leaves for TMP, and the launcher
// held to it: under a TMP of exactly the length verify names the file runs,
// under one character more it does not.
TEST_F(Verify, WarnsOfNamesThatLeaveLittleRoomForTmp) {
  // Each trial TMP is built under this prefix, so its length counts the test folder's own path.
  const std::string prefix = dir_.path().string() + "/";
  struct Case {
    const char* what;
    std::size_t nameLength;
    std::string command;
    std::size_t longest;  // the longest TMP, closing separator included; 0: no limit worth a word
    const char* warning;  // warned of when the longest is below 64 characters
  };
  // In each case the name length plus the longest TMP comes to 247. A 244-character name leaves 3,
  // the length of "C:\", and a shorter name leaves prefix.size() + 10. The last case keeps a short
  // name and pads the template, which holds three %s, so that its expansion crosses 519 characters
  // once TMP is longer than prefix.size() + 12.
  const std::vector<Case> cases = {
      {"short names", 20, kCommand, 0, nullptr},
      {"a name that fits only under C:\\", 244, kCommand, 3, "runs only where TMP is \"C:\\\" itself"},
      {"a name that leaves room for a short TMP", 247 - (prefix.size() + 10), kCommand, prefix.size() + 10,
       "characters, its closing \"\\\" included"},
      {"a command that leaves room for a short TMP", 20,
       kCommand + " %s %s " + std::string(519 - 3 * (prefix.size() + 12 + 11) - 12, 'x'), prefix.size() + 12,
       "the command template expands beyond 519 characters under a longer TMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last character differs from the rest, so the name ends in "N".
    const std::string name = std::string(c.nameLength - 1, 'n') + "N";
    Write(LauncherBytes(stub_, Deflate(Records(c.command, {{name, "x"}, {"run.sh", kScript}}))));
    const RunResult text = Pack({"verify", file_.string()});
    const RunResult json = Pack({"verify", "--json", file_.string()});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(text.out.rfind("ok\n", 0), 0u) << text.out;
    // A long test folder pushes longest to 64 or more, and no warning is due then, whatever the
    // case expects.
    if (c.warning == nullptr || c.longest >= 64) {  // a long TMPDIR leaves the test's TMP roomy
      EXPECT_EQ(text.err, "");
      EXPECT_NE(json.out.find("\"warnings\":[]"), std::string::npos) << json.out;
    } else {
      EXPECT_EQ(text.err.rfind("kelvast-pack: warning: " + file_.string() + ": ", 0), 0u) << text.err;
      EXPECT_NE(text.err.find(c.warning), std::string::npos) << text.err;
      // With room beyond "C:\", the warning gives the limit, and 7 characters fewer for a private
      // work folder.
      if (c.longest > 3) {
        EXPECT_NE(text.err.find("at most " + std::to_string(c.longest) + " characters"), std::string::npos) << text.err;
        EXPECT_NE(text.err.find("and at most " + std::to_string(c.longest - 7) +
                                " when another run holds the shared work folder and this one makes a private one"),
                  std::string::npos)
            << text.err;
      } else {
        EXPECT_NE(text.err.find("and not at all when another run holds the shared work folder"), std::string::npos)
            << text.err;
      }
    }
    if (c.warning == nullptr) {
      continue;
    }
    // Only cases with an expected warning carry a longestTmp figure to check.
    EXPECT_NE(json.out.find("\"longestTmp\":" + std::to_string(c.longest) + ","), std::string::npos) << json.out;
    // A limit of 3 means TMP must be "C:\" itself, which cannot be made under the test folder, so
    // no launcher run is tried.
    if (c.longest <= 3) {
      continue;
    }
    // TMP without its closing separator, which the launcher adds.
    for (const std::size_t length : {c.longest, c.longest + 1}) {
      // The path is one character short of length because the launcher adds the closing separator.
      const fs::path tmp = prefix + std::string(length - 1 - prefix.size(), 't');
      ASSERT_EQ(tmp.string().size() + 1, length);
      fs::create_directory(tmp);
      // Replaces the folder's permissions, so a folder kept from an earlier case is writable by
      // its owner.
      fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
      // LauncherRanCommand reads tmp_ when it sets TMP and TEMP, so the next run uses this folder.
      tmp_ = tmp;
      EXPECT_EQ(LauncherRanCommand(), length == c.longest) << "TMP of " << length << " characters";
      // This must hold after each run, whether the launcher ran the command or refused.
      EXPECT_FALSE(fs::exists(tmp / "Kelvast.tmp"));
    }
  }
}

}  // namespace
}  // namespace tools_test
