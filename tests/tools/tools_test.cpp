// kelvast-pack run as a real program on real files.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "payload_bytes.h"
#include "process_helpers.h"
#include "progress.h"

namespace tools_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Path of the kelvast-pack program under test, taken from the KELVAST_PACK_PATH macro; every Pack
// call puts it first in the argument list.
const std::string kPack = KELVAST_PACK_PATH;

// Each test gets a fresh temporary folder with in and out subfolders: inputs are written under in_
// and outputs go to out_, so ListFolder(out_) shows exactly what the tool left behind, stray
// temporary files included.
class PackTool : public ::testing::Test {
 public:
  // Declared before in_ and out_ because members are initialised in declaration order and both
  // paths are built from dir_.
  TempFolder dir_{"kelvast-tools"};
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";

  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
  }

  // Takes args by value so the program path can be put at index 0 without touching the caller's
  // vector; the result carries the exit code and both captured streams.
  RunResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), kPack);
    return RunProgram(args);
  }

  // Creates the parent folders first, so names like "payload/x" or "a/Setup.ini" work. The payload
  // name create records is the last path component, which is why files in different subfolders can
  // still clash by name.
  fs::path Input(const std::string& name, const std::string& bytes) const {
    fs::path p = in_ / name;
    fs::create_directories(p.parent_path());
    WriteFile(p, bytes);
    return p;
  }

  // A valid launcher file made by the tool, and its parts.
  fs::path MakeLauncher(const FileList& files, const std::string& command = "%s\\install.exe") {
    // RandomBytes gives the same bytes for the same arguments, so the stub is identical on every
    // run. The stub's kind never matters here, because --no-check-command below skips the check of
    // the command's program.
    const fs::path stub = Input("stub.bin", "MZ stub of our own\x01\x02\x03" + RandomBytes(3000, 7));
    std::vector<std::string> args = {"create",
                                     "--stub",
                                     stub.string(),
                                     "--command",
                                     command,
                                     "--output",
                                     (out_ / "made.exe").string(),
                                     "--no-check-command"};
    // Every payload file goes under payload/, so its name cannot land on stub.bin in in_.
    for (const auto& [name, content] : files) {
      args.push_back(Input("payload/" + name, content).string());
    }
    const RunResult r = Pack(args);
    // EXPECT and not ASSERT, since gtest's ASSERT macros only work in functions returning void. A
    // failure is recorded and the path is still returned, so the caller's own checks then fail as
    // well.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out_ / "made.exe";
  }
};

TEST_F(PackTool, CreateWritesTheFormatAndListShowsIt) {
  // The explicit length 6 keeps the NUL bytes; a plain string literal would stop at the first NUL
  // after "MZ\x90".
  const std::string stub = std::string("MZ\x90\0\x03\0", 6) + RandomBytes(5000, 1);
  const FileList files = {
      {"INSTALL.EXE", RandomBytes(256001, 2)},
      {"readme with blanks.txt", "Hello.\r\nSecond line.\r\n"},
      {"ZERO.BIN", std::string(70000, '\0')},
      {"one", "x"},
  };
  // 0x78 0xDA and 0x78 0x01 are both valid zlib headers: read as a 16-bit number, each is a
  // multiple of 31 (0x78DA = 30938 = 31 × 998, 0x7801 = 30721 = 31 × 991). They differ only in the
  // level bits.
  struct Case {
    const char* level;    // nullptr: the default
    unsigned char flags;  // the zlib header's second byte for that level
  };
  // The default and level 9 expect the same flags byte, and so do levels 1 and 0, so this also
  // checks that the default matches level 9.
  for (const Case& c : {Case{nullptr, 0xDA}, Case{"9", 0xDA}, Case{"1", 0x01}, Case{"0", 0x01}}) {
    SCOPED_TRACE(c.level ? c.level : "default");
    // The stub and the inputs are rewritten each round, and --force lets each round replace the
    // setup.exe written by the previous one.
    WriteFile(in_ / "stub.exe", stub);
    std::vector<std::string> args = {"create",
                                     "--stub",
                                     (in_ / "stub.exe").string(),
                                     "--command",
                                     "%s\\INSTALL.EXE %s 100%%",
                                     "--output",
                                     (out_ / "setup.exe").string(),
                                     "--force"};
    // --level is added only when the case has one, so the nullptr case runs with the tool's own
    // default.
    if (c.level) {
      args.insert(args.end(), {"--level", c.level});
    }
    for (const auto& [name, content] : files) {
      args.push_back(Input("files/" + name, content).string());
    }
    const RunResult created = Pack(args);
    ASSERT_EQ(created.exitCode, 0) << created.err;

    const std::string bytes = ReadFile(out_ / "setup.exe");
    const ParsedLauncher p = ParseLauncher(bytes);
    EXPECT_EQ(p.stub, stub);
    // The trailer is the file's last four bytes, little-endian, holding the stub's length, which
    // is also the offset where the zlib stream begins: here 6 + 5000 = 5006.
    EXPECT_EQ(GetLe32(bytes, bytes.size() - 4), stub.size());
    EXPECT_EQ(static_cast<unsigned char>(p.stream.at(0)), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(p.stream.at(1)), c.flags);
    EXPECT_EQ(p.command, "%s\\INSTALL.EXE %s 100%%");
    EXPECT_EQ(p.files, files);
    // create must leave the output executable by its owner.
    EXPECT_NE(fs::status(out_ / "setup.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    // Only setup.exe may remain in out_: no temporary file beside it.
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"setup.exe"});

    const RunResult listed = Pack({"list", (out_ / "setup.exe").string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // List prints the command, one "size name" line per record in payload order, then totals. The
    // content total is 256001 + 22 + 70000 + 1 = 326024. The inflated and compressed sizes come
    // from the parsed stream, since they change with the level.
    EXPECT_EQ(listed.out,
              "command: %s\\INSTALL.EXE %s 100%%\n"
              "256001 INSTALL.EXE\n"
              "22 readme with blanks.txt\n"
              "70000 ZERO.BIN\n"
              "1 one\n"
              "4 files, 326024 bytes of file contents; payload " +
                  std::to_string(Inflate(p.stream).size()) + " bytes inflated, " + std::to_string(p.stream.size()) +
                  " compressed; stub 5006 bytes\n"
                  "stub: unknown\n");
  }
}

// A launcher file without files is a mistake of the command line: nothing
// would be extracted. A file that carries none, made otherwise, is still
// listed, since a launcher runs it.
TEST_F(PackTool, CreateRefusesAnEmptyPayloadWhichListStillShows) {
  // A four-byte stub is enough, since create stops before it reads any payload.
  const fs::path stub = Input("stub.bin", "STUB");
  // With or without --force, an empty payload is a usage error with exit 2, and nothing is
  // written.
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {
        "create", "--stub", stub.string(), "--command", "#%s\\readme.txt", "--output", (out_ / "setup.exe").string()};
    if (force) {
      args.push_back("--force");
    }
    const RunResult r = Pack(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("create: no payload FILE given"), std::string::npos) << r.err;
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{});
  }
  // Records and LauncherBytes build a launcher with no file records directly, bypassing create's
  // refusal, so list can be checked on such a file.
  WriteFile(out_ / "bare.exe", LauncherBytes("STUB", Deflate(Records("#%s\\readme.txt", {}))));
  const RunResult listed = Pack({"list", (out_ / "bare.exe").string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // The leading newline pins the count to the start of a line, so a count like "10 files" cannot
  // match.
  EXPECT_NE(listed.out.find("\n0 files, 0 bytes of file contents; "), std::string::npos) << listed.out;
}

// Names right at the rules' edges are carried unchanged.
TEST_F(PackTool, CreateCarriesNamesUpToTheLimits) {
  // 244 characters is the longest name these tests see accepted; 245 is refused in the test that
  // follows.
  const FileList files = {
      {std::string(244, 'n'), "longest name"},
      {"x.", "dot at the end"},
      {"a..b", "dots inside"},
      {"~$lock file", "blank and dollar"},
      {"Setup.ini", "one of two names that differ in more than case"},
      {"Setup.inf", "the other"},
  };
  const fs::path made = MakeLauncher(files);
  EXPECT_EQ(ParseLauncher(ReadFile(made)).files, files);
  const RunResult listed = Pack({"list", made.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // 12 is the length of "longest name"; list prints the size before the name.
  EXPECT_NE(listed.out.find("12 " + std::string(244, 'n') + "\n"), std::string::npos) << listed.out;
}

// What the launcher would refuse is refused: exit 1, a message naming the
// culprit and the reason, no output and no temporary file, an older output kept.
TEST_F(PackTool, CreateRefusesWhatTheLauncherWouldRefuse) {
  // files is a callable that receives the fixture, so each case makes its inputs only when it
  // runs, after in_ has been emptied by the previous case.
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(PackTool&)> files;  // FILE arguments
    std::string command;
    std::string stubSizeOrEmpty;        // "big": a stub of 2^31 bytes
    std::vector<std::string> expected;  // parts of the message
  };
  const std::string ok = "%s\\install.exe";
  // Builds the common callable that makes one input file. The default content "data" is not empty,
  // so only the name can be the reason for a refusal.
  auto one = [](const std::string& name, const std::string& content = "data") {
    return [name, content](PackTool& t) { return std::vector<std::string>{t.Input(name, content).string()}; };
  };
  const std::vector<Case> cases = {
      {"backslash in a name", one("a\\b.txt"), ok, "", {"a\\b.txt", "folder separator"}},
      {"drive mark in a name", one("c:x.txt"), ok, "", {"c:x.txt", "\":\""}},
      {"name of 245 characters",
       one(std::string(245, 'n')),
       ok,
       "",
       {std::string(245, 'n'), "245 characters", "at most 244", "C:\\Kelvast.tmp\\"}},
      {"name beginning with a dot", one(".setup.ini"), ok, "", {"\".setup.ini\"", "begins with \".\""}},
      {"name of dots only", one("..."), ok, "", {"\"...\"", "begins with \".\""}},
      {"empty file", one("EMPTY.TXT", ""), ok, "", {"EMPTY.TXT", "empty"}},
      {"file of 2^31 bytes",
       [](PackTool& t) {
         // Input writes one byte, and the resize grows the file to 0x80000000 = 2147483648 bytes,
         // which is 2^31.
         const fs::path p = t.Input("HUGE.BIN", "x");
         fs::resize_file(p, 0x80000000ULL);  // sparse: costs no disk
         return std::vector<std::string>{p.string()};
       },
       ok,
       "",
       {"HUGE.BIN", "2147483648 bytes"}},
      {"same name ignoring case",
       [](PackTool& t) {
         // Two different paths with the same base name apart from letter case; the message must
         // name both, the later file as well as the earlier one.
         return std::vector<std::string>{t.Input("a/Setup.ini", "1").string(), t.Input("b/SETUP.INI", "2").string()};
       },
       ok,
       "",
       {"b/SETUP.INI", "a/Setup.ini", "letter case"}},
      {"missing file",
       [](PackTool& t) { return std::vector<std::string>{(t.in_ / "nothing.here").string()}; },
       ok,
       "",
       {"nothing.here", "No such file"}},
      {"folder as file",
       [](PackTool& t) {
         // A folder given where a FILE argument is expected must be refused as not a regular file.
         fs::create_directory(t.in_ / "folder");
         return std::vector<std::string>{(t.in_ / "folder").string()};
       },
       ok,
       "",
       {"folder", "not a regular file"}},
      {"other conversion", one("F"), "%s\\x.exe %d", "", {"%d", "neither"}},
      {"width in a conversion", one("F"), "%5s\\x.exe", "", {"%5s", "neither"}},
      {"lone percent at the end", one("F"), "%s\\x.exe 5%", "", {"5%", "neither"}},
      {"four conversions", one("F"), "%s %s %s %s", "", {"holds 4", "at most 3"}},
      {"template of 520 characters", one("F"), "%s\\" + std::string(517, 'a'), "", {"520 characters", "519"}},
      {"empty template", one("F"), "", "", {"command template", "empty"}},
      {"stub of 2^31 bytes", one("F"), ok, "big", {"stub.bin", "2147483648"}},
      {"program not in the payload", one("setup.exe"), ok, "", {"\"install.exe\"", "no payload file has that name"}},
      {"program in a subfolder of the work folder",
       one("install.exe"),
       "%s\\bin\\install.exe",
       "",
       {"\"bin\\install.exe\"", "no payload file has that name", "--no-check-command"}},
      {"document not in the payload", one("README.TXT"), "#%s\\readme.md", "", {"\"readme.md\"", "no payload file"}},
      {"program with blanks, no word of it in the payload",
       one("my setup"),
       "%s/my setup.exe /q",
       "",
       {"\"my\"", "no payload file"}},
  };
  // Each case writes a fresh stub and an older output, then runs create with --force. The run must
  // still fail with exit 1 and leave that older output as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path stub = in_ / "stub.bin";
    WriteFile(stub, "stub bytes");
    // Only the "big" case grows the stub to 2^31 bytes; every other case keeps the ten-byte stub
    // written just above.
    if (c.stubSizeOrEmpty == "big") {
      fs::resize_file(stub, 0x80000000ULL);
    }
    const fs::path output = out_ / "setup.exe";
    WriteFile(output, "an older launcher file");
    std::vector<std::string> args = {"create",  "--stub",   stub.string(),   "--command",
                                     c.command, "--output", output.string(), "--force"};
    // A good file comes before each case's own files, so one bad file must refuse the whole create
    // even when other arguments are fine.
    const auto good = Input("GOOD.DAT", "good");
    args.push_back(good.string());
    for (const std::string& f : c.files(*this)) {
      args.push_back(f);
    }
    const RunResult r = Pack(args);
    // Exit 1, not 2: these are refusals of the content, not mistakes in the command line.
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& part : c.expected) {
      EXPECT_NE(r.err.find(part), std::string::npos) << "missing \"" << part << "\" in: " << r.err;
    }
    // Even with --force, out_ must still hold only the older setup.exe: no new output and no
    // temporary file.
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"setup.exe"});
    EXPECT_EQ(ReadFile(output), "an older launcher file");
    // Emptying in_ stops files of one case, such as install.exe, from satisfying a later case's
    // check, and removes the 2 GiB sparse files.
    fs::remove_all(in_);
    fs::create_directory(in_);
  }
}

// Files that a launcher would not run are reported as such, with the reason.
TEST_F(PackTool, ListRejectsFilesThatAreNotLauncherFiles) {
  // A valid launcher is built by the test helpers; most cases below damage one part of it or build
  // a variant from the same records.
  const std::string stub = "STUB" + RandomBytes(200, 3);
  const FileList files = {{"A.TXT", "alpha alpha alpha"}, {"B.BIN", RandomBytes(5000, 4)}};
  const std::string records = Records("%s\\a.exe", files);
  const std::string stream = Deflate(records);
  const std::string good = LauncherBytes(stub, stream);
  // XOR with 0x55 always changes the byte, because 0x55 is not zero.
  auto flip = [](std::string s, std::size_t at) {
    s.at(at) = static_cast<char>(s.at(at) ^ 0x55);
    return s;
  };
  // good is the stub, then the stream, then the 4-byte trailer, so size - 8 is the first byte of
  // the stream's Adler-32. Flipping it leaves the deflate data intact, so only the data check can
  // fail.
  const std::size_t adlerAt = good.size() - 8;  // last 4 bytes of the stream
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // A trailer of 0x00FFFFFF points 16777215 bytes into a far smaller file. A trailer equal to the
  // stub's size puts the payload's start right at the trailer. A trailer of 0 makes the payload
  // start at byte 0, where plain text is no zlib stream. Cutting 6 bytes removes more than the
  // 4-byte Adler-32, so the deflate data itself ends early.
  const std::vector<Case> cases = {
      {"too short for a trailer", "MZ", "too short"},
      {"trailer beyond the end", stub + stream + Le32(0x00FFFFFF), "beyond the file's end"},
      {"no payload after the stub", stub + Le32(static_cast<std::uint32_t>(stub.size())), "no payload"},
      {"plain text with a trailer of zero", "just some text" + Le32(0), "damaged zlib stream"},
      {"damaged deflate data", flip(good, stub.size() + stream.size() / 2), "damaged zlib stream"},
      {"wrong Adler-32", flip(good, adlerAt), "incorrect data check"},
      {"stream cut short", LauncherBytes(stub, stream.substr(0, stream.size() - 6)), "cut short"},
      {"wrong header magic", LauncherBytes(stub, Deflate("XXXX" + records.substr(4))), "header record"},
      {"wrong file record magic",
       LauncherBytes(stub, Deflate(records.substr(0, 4 + 9) + "XXXX" + records.substr(4 + 9 + 4))),
       "record 1 does not begin"},
      {"records longer than the stream",
       LauncherBytes(stub, Deflate(kMagic + "cmd" + std::string(1, '\0') + kMagic + Le32(100) + "F" +
                                   std::string(1, '\0') + "only ten b")),
       "ends before its records"},
      {"data after the end record", LauncherBytes(stub, Deflate(records + "extra")), "after the end record"},
      {"bytes between stream and trailer", stub + stream + "pad" + Le32(static_cast<std::uint32_t>(stub.size())),
       "between the end of the zlib stream and the trailer"},
      {"name with a folder", LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{"..\\evil.exe", "x"}}))),
       "folder separator"},
      {"template the launcher refuses", LauncherBytes(stub, Deflate(Records("%s\\a.exe %n", files))), "neither"},
      {"size of 2^31", LauncherBytes(stub, Deflate(kMagic + "c" + std::string(1, '\0') + kMagic + Le32(0x80000000u))),
       "2147483648 or more"},
      {"name of 260 characters", LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{std::string(260, 'n'), "x"}}))),
       "name in record 1 is longer than 259 characters"},
      {"template of 520 characters", LauncherBytes(stub, Deflate(Records(std::string(520, 't'), files))),
       "command template is longer than 519 characters"},
      {"name of 245 characters", LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{std::string(245, 'n'), "x"}}))),
       "in record 1 is 245 characters long; at most 244"},
      {"name beginning with a dot", LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{".profile", "x"}}))),
       "\".profile\" in record 1 begins with \".\""},
      {"names that differ only in case",
       LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{"Setup.ini", "1"}, {"B", "2"}, {"SETUP.INI", "3"}}))),
       "the names \"Setup.ini\" in record 1 and \"SETUP.INI\" in record 3 differ only in letter case"},
      {"the same name twice", LauncherBytes(stub, Deflate(Records("%s\\a.exe", {{"a", "1"}, {"a", "2"}}))),
       "the names \"a\" in record 1 and \"a\" in record 2 differ only in letter case"},
      {"preset dictionary", LauncherBytes(stub, std::string("\x78\xBB\x00\x00\x00\x01\x00\x00", 8)),
       "preset dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path f = in_ / "candidate.exe";
    WriteFile(f, c.bytes);
    const RunResult r = Pack({"list", f.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // rfind with position 0 can match only at the start, so this checks that standard error begins
    // with the prefix.
    EXPECT_EQ(r.err.rfind("kelvast-pack: " + f.string() + ": not a launcher file: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // The unchanged bytes are accepted, so each case above fails for its own defect.
  WriteFile(in_ / "good.exe", good);
  const RunResult r = Pack({"list", (in_ / "good.exe").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("5000 B.BIN\n"), std::string::npos) << r.out;
}

// The payload stream as kelvast-pack makes it, rebuilt here with zlib: a zlib
// header, each `piece` bytes of the record stream deflated on their own (raw,
// ended with a full flush, the last piece with the final block), and the
// Adler-32 of the whole record stream.
std::string PiecewiseStream(const std::string& records, std::size_t piece, int level) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocators.
  z_stream z{};
  // A window of -15 makes raw deflate output with no zlib header or trailer, since both are
  // written here by hand; memory level 8 and the default strategy are zlib's usual settings.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The header zlib itself writes at this level: a one-byte stream made by compress2.
  std::string stream = Deflate("x", level).substr(0, 2);
  for (std::size_t at = 0; at < records.size(); at += piece) {
    const std::size_t n = std::min(piece, records.size() - at);
    const bool last = at + n == records.size();
    // Resetting before each piece keeps any piece from referring back into an earlier one's data.
    // That is why pieces can be deflated on separate threads and still give the same bytes
    // whatever the thread count.
    deflateReset(&z);
    // deflateBound covers compressing n bytes in one call; the 64 extra bytes leave room for the
    // flush marker, so the whole piece fits in one deflate call.
    std::string out(deflateBound(&z, static_cast<uLong>(n)) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data() + at));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FULL_FLUSH ends a piece on a byte boundary after an empty stored block, so the next
    // piece's raw output can simply be appended; only the last piece uses Z_FINISH, which sets the
    // final-block bit.
    const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // Each piece must be consumed in one call. avail_out of 0 would mean zlib may still hold
    // output it had no room to write.
    if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) {
      throw std::runtime_error("deflate did not take the piece in one call");
    }
    stream.append(out.data(), out.size() - z.avail_out);
  }
  deflateEnd(&z);
  // The Adler-32 covers the whole record stream, not each piece, because a reader checks the
  // concatenated inflated output.
  const uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(records.data()),
                              static_cast<uInt>(records.size()));
  // Written most significant byte first, as a zlib stream's trailer stores it.
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream += static_cast<char>((check >> shift) & 0xFF);
  }
  return stream;
}

// Packing on several threads: the same bytes for every thread count, one zlib
// stream that zlib inflates to the records, cut into pieces at fixed input
// offsets (inside records too) that are deflated on their own.
TEST_F(PackTool, CreateOnSeveralThreadsMakesOneStreamWhateverTheThreadCount) {
  const std::string command = "%s\\install.exe";
  const FileList small = {{"A.TXT", "hello"}, {"B.BIN", RandomBytes(300, 20)}, {"C", "c"}};
  const FileList mixed = {{"R1.BIN", RandomBytes(300001, 21)},
                          {"TEXT.TXT", std::string(200000, 't') + "end\r\n"},
                          {"R2.BIN", RandomBytes(70000, 22)},
                          {"ONE", "1"}};
  // The record stream's length is used for the piece sizes that land exactly on, or one byte
  // before, its end.
  const std::size_t smallRecords = Records(command, small).size();
  struct Case {
    const char* what;
    FileList files;
    std::size_t piece;  // 0: the default, one MiB
    int level;
  };
  // 7-byte pieces cut through magics, sizes and names. Using smallRecords as the piece size gives
  // exactly one piece, and smallRecords - 1 leaves a last piece of 1 byte. The mixed cases place
  // cuts inside large file contents at levels 9, 1 and 0.
  const std::vector<Case> cases = {
      {"payload smaller than one piece", small, 0, 9},
      {"pieces of 7 bytes, cuts inside every record", small, 7, 9},
      {"one piece exactly", small, smallRecords, 9},
      {"last piece of one byte", small, smallRecords - 1, 9},
      {"pieces of 64 KiB inside file contents", mixed, 65536, 9},
      {"pieces of 100000 bytes at level 1", mixed, 100000, 1},
      {"pieces of 4096 bytes at level 0", mixed, 4096, 0},
  };
  // One stub serves every case; only the payload files differ.
  const fs::path stub = Input("stub.bin", "STUB" + RandomBytes(1000, 23));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    for (const auto& [name, content] : c.files) {
      // The case's name in the folder keeps each case's files apart, while the payload names stay
      // the bare names.
      paths.push_back(Input(std::string("payload/") + c.what + "/" + name, content).string());
    }
    // Stays empty until the --jobs 1 run, whose output the later thread counts must match.
    std::string first;
    // Runs 1, 2, 3 and 8 threads, including more threads than there are pieces in the small cases.
    for (const char* jobs : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::vector<std::string> args = {"create",
                                       "--stub",
                                       stub.string(),
                                       "--command",
                                       command,
                                       "--output",
                                       (out_ / "setup.exe").string(),
                                       "--level",
                                       std::to_string(c.level),
                                       "--jobs",
                                       jobs,
                                       "--no-check-command",
                                       "--force"};
      if (c.piece != 0) {
        args.insert(args.end(), {"--piece-size", std::to_string(c.piece)});
      }
      args.insert(args.end(), paths.begin(), paths.end());
      const RunResult r = Pack(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // No progress line (standard error is no terminal), only the summary.
      EXPECT_EQ(
          r.err.rfind(
              "kelvast-pack: " + (out_ / "setup.exe").string() + ": " + std::to_string(c.files.size()) + " files, ", 0),
          0u)
          << r.err;
      // Exactly one newline: the summary is the only line on standard error.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"setup.exe"});
      const std::string bytes = ReadFile(out_ / "setup.exe");
      // The output is never empty, since it always holds a stub, so an empty first marks the
      // --jobs 1 run.
      if (first.empty()) {
        first = bytes;
        const ParsedLauncher p = ParseLauncher(bytes);  // inflated by zlib as one stream
        EXPECT_EQ(p.command, command);
        EXPECT_EQ(p.files, c.files);
        // The stream must equal the rebuilt one byte for byte; a piece of 0 stands for the default
        // 1 << 20 = 1048576 bytes.
        EXPECT_EQ(p.stream, PiecewiseStream(Records(command, c.files), c.piece != 0 ? c.piece : 1 << 20, c.level));
        const RunResult listed = Pack({"list", (out_ / "setup.exe").string()});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
      } else {
        // EXPECT_TRUE on == prints only the message on failure, not both files, which can be
        // hundreds of kilobytes.
        EXPECT_TRUE(bytes == first) << "differs from the output of --jobs 1";
      }
    }
  }
  // An empty file is refused on several threads as on one, before anything is written.
  const RunResult r =
      Pack({"create", "--stub", stub.string(), "--command", command, "--output", (out_ / "other.exe").string(),
            "--jobs", "2", "--piece-size", "7", Input("GOOD.TXT", "good").string(), Input("EMPTY.TXT", "").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("EMPTY.TXT: the file is empty"), std::string::npos) << r.err;
  // other.exe must not exist; only the loop's setup.exe remains.
  EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"setup.exe"});
}

// On a terminal (here the pseudo-terminal of script(1)) packing shows one
// line, rewritten in place and cleared at the end.
TEST_F(PackTool, CreateShowsProgressOnATerminal) {
  // The test needs the script program to give the tool a pseudo-terminal, and is skipped where
  // script cannot be run.
  if (RunProgram({"script", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  const fs::path stub = Input("stub.bin", "STUB");
  // script runs one shell command string, so the program and every argument are shell-quoted and
  // joined with blanks.
  std::string command = ShellQuote(kPack);
  for (const std::string& a :
       {std::string("create"), std::string("--stub"), stub.string(), std::string("--command"), std::string("%s\\x.exe"),
        std::string("--output"), (out_ / "setup.exe").string(), std::string("--piece-size"), std::string("65536"),
        std::string("--no-check-command"), Input("DATA.BIN", RandomBytes(1000000, 24)).string()}) {
    command += " " + ShellQuote(a);
  }
  // -q suppresses script's own messages, -e returns the child's exit code, -c gives the command,
  // and /dev/null discards the typescript. The terminal output arrives in r.out.
  const RunResult r = RunProgram({"script", "-qec", command, "/dev/null"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A carriage return and the ANSI erase-line sequence come before each update, so each one
  // overwrites the line in place.
  EXPECT_NE(r.out.find("\r\033[2Kpacking "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 1.0 MB (100%), "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" MB/s, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
  // The line is gone at the end, and the summary follows on a line of its own.
  const std::size_t cleared = r.out.rfind("\r\033[2K");
  ASSERT_NE(cleared, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(cleared + 5, 14), "kelvast-pack: ") << r.out;
  EXPECT_NE(r.out.find(" 1 file, 1000000 bytes in, ", cleared), std::string::npos) << r.out;
  // After the final clear, no progress text may follow.
  EXPECT_EQ(r.out.find("packing", cleared), std::string::npos) << r.out;
  // The same RandomBytes arguments rebuild the exact content that was packed.
  EXPECT_EQ(ParseLauncher(ReadFile(out_ / "setup.exe")).files, (FileList{{"DATA.BIN", RandomBytes(1000000, 24)}}));
}

TEST(ProgressText, BytesSpeedAndTimeLeft) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    const char* text;
  };
  // 0 bytes done gives no speed or time left, even after 3 seconds. 1 MB in 2 s is 0.5 MB/s, and 1
  // MB more at that rate takes 0:02. 59.5 MB left at 1 MB/s shows as 1:00. 1/60.5 shows as 1%, so
  // the percentage drops its fraction. 7200 s left shows as 2:00:00, and 200 MB in 10 s is 20.0
  // MB/s.
  const std::vector<Case> cases = {
      {0, 2000000, 0.0, "packing 0.0 MB of 2.0 MB (0%)"},
      {0, 2000000, 3.0, "packing 0.0 MB of 2.0 MB (0%)"},
      {1000000, 2000000, 2.0, "packing 1.0 MB of 2.0 MB (50%), 0.5 MB/s, 0:02 left"},
      {1000000, 60500000, 1.0, "packing 1.0 MB of 60.5 MB (1%), 1.0 MB/s, 1:00 left"},
      {1000000, 7201000000, 1.0, "packing 1.0 MB of 7201.0 MB (0%), 1.0 MB/s, 2:00:00 left"},
      {200000000, 200000000, 10.0, "packing 200.0 MB of 200.0 MB (100%), 20.0 MB/s, 0:00 left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kelvast::pack::ProgressText(c.done, c.total, c.seconds), c.text);
  }
}

TEST_F(PackTool, CompressAndExpandRoundTrip) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> options;
    unsigned char flags;
  };
  // Empty input must still make a valid stream. Level 1 and level 0 get the 0x01 flags byte, and
  // the default gets 0xDA.
  const std::vector<Case> cases = {
      {"empty", "", {}, 0xDA},
      {"text", "The engine copy, compressed once.\r\n", {}, 0xDA},
      {"exactly 8192 bytes", RandomBytes(8192, 5), {}, 0xDA},
      {"random 300000 bytes at level 1", RandomBytes(300000, 6), {"--level", "1"}, 0x01},
      {"repetitive 1000000 bytes at level 0", std::string(1000000, 'k'), {"--level", "0"}, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path in = Input("plain.bin", c.data);
    std::vector<std::string> args = {"compress"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // compress takes options first, then IN, then OUT.
    args.insert(args.end(), {in.string(), (out_ / "packed.ex2").string()});
    const RunResult compressed = Pack(args);
    ASSERT_EQ(compressed.exitCode, 0) << compressed.err;
    const std::string stream = ReadFile(out_ / "packed.ex2");
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(stream[1]), c.flags);
    // Inflating with the test's own zlib checks that compress writes a standard zlib stream.
    EXPECT_EQ(Inflate(stream), c.data);

    const RunResult expanded = Pack({"expand", (out_ / "packed.ex2").string(), (out_ / "back.bin").string()});
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err;
    EXPECT_EQ(ReadFile(out_ / "back.bin"), c.data);
    // Only the two named files may exist, so neither command leaves a temporary file behind.
    EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"back.bin", "packed.ex2"}));
    // Both files are removed, so the next case's listing starts from an empty folder.
    fs::remove(out_ / "back.bin");
    fs::remove(out_ / "packed.ex2");
  }
}

TEST_F(PackTool, ExpandOfDamagedInputFailsAndKeepsTheOutput) {
  const std::string data = RandomBytes(40000, 8) + std::string(40000, 'z');
  const std::string stream = Deflate(data);
  std::string flipped = stream;
  // XOR with 0x21 changes one byte in the middle of the deflate data.
  flipped[stream.size() / 2] = static_cast<char>(flipped[stream.size() / 2] ^ 0x21);
  std::string badCheck = stream;
  // The stream's last byte belongs to the Adler-32, so only the data check fails.
  badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"not zlib", "plain text, not compressed", "incorrect header check"},
      {"flipped byte", flipped, "not a complete zlib stream"},
      {"wrong check value", badCheck, "incorrect data check"},
      {"cut short", stream.substr(0, stream.size() - 3), "cut short"},
      {"empty", "", "not a complete zlib stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path in = Input("bad.ex2", c.bytes);
    // The output exists before each run and must come out of a failed expand unchanged.
    WriteFile(out_ / "engine.exe", "previous engine");
    const RunResult r = Pack({"expand", in.string(), (out_ / "engine.exe").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(in.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out_ / "engine.exe"), "previous engine");
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"engine.exe"});
  }
  // A missing input fails with exit 1, and the message names the file.
  const RunResult missing = Pack({"expand", (in_ / "absent.ex2").string(), (out_ / "x").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("absent.ex2"), std::string::npos) << missing.err;
}

TEST_F(PackTool, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // An empty string always matches, since find("") returns 0, so each case in effect checks just
    // one stream.
    const char* inOut;  // expected on standard output (help) ...
    const char* inErr;  // ... or on standard error
  };
  // "--" ends the options, so a later "--json", "-h" or "--level" is taken as a file name and
  // fails with exit 1, not a usage error. "list --json -- -" reports the failure as JSON on
  // standard output.
  const std::vector<Case> cases = {
      {{}, 2, "", "no command"},
      {{"unpack"}, 2, "", "unknown command \"unpack\""},
      {{"--help"}, 0, "kelvast-pack COMMAND", ""},
      {{"create", "--help"},
       0,
       "[--target linux|windows|windows64 | --stub FILE] --command TEMPLATE --output FILE",
       ""},
      {{"list", "--help"}, 0, "usage: kelvast-pack list [--json] FILE", ""},
      {{"verify", "--help"}, 0, "usage: kelvast-pack verify [--json] FILE", ""},
      {{"compress", "--help"}, 0, "usage: kelvast-pack compress", ""},
      {{"expand", "--help"}, 0, "usage: kelvast-pack expand IN OUT", ""},
      {{"create", "--command", "x", "f"}, 2, "", "missing --output"},
      {{"create", "--stub", "s", "--output", "o", "f"}, 2, "", "missing --command"},
      {{"create", "--stub", "s", "--command", "x", "f"}, 2, "", "missing --output"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--level", "10"}, 2, "", "--level takes 0 to 9"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--fast"}, 2, "", "unknown option --fast"},
      {{"create", "--stub"}, 2, "", "--stub needs a value"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--jobs", "0"}, 2, "", "--jobs takes 1 to 256"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--jobs", "257"}, 2, "", "--jobs takes 1 to 256"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--jobs", "2x"}, 2, "", "--jobs takes 1 to 256"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--piece-size", "0"},
       2,
       "",
       "--piece-size takes 1 to 268435456"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--piece-size", "268435457"},
       2,
       "",
       "--piece-size takes 1 to 268435456"},
      {{"create", "--stub", "s", "--command", "x", "--output", "o", "--piece-size", "-5"},
       2,
       "",
       "--piece-size takes 1 to 268435456"},
      {{"list"}, 2, "", "exactly one FILE"},
      {{"list", "a", "b"}, 2, "", "exactly one FILE"},
      {{"list", "--json"}, 2, "", "exactly one FILE"},
      {{"list", "--yaml", "a"}, 2, "", "unknown option --yaml"},
      {{"verify"}, 2, "", "exactly one FILE"},
      {{"verify", "--json", "a", "b"}, 2, "", "exactly one FILE"},
      {{"verify", "--quiet", "a"}, 2, "", "unknown option --quiet"},
      {{"compress", "in"}, 2, "", "takes IN and OUT"},
      {{"compress", "--level", "x", "in", "out"}, 2, "", "--level takes 0 to 9"},
      {{"expand", "a", "b", "c"}, 2, "", "takes IN and OUT"},
      {{"--version"}, 0, "kelvast-pack 1.0\n", ""},
      {{"help"}, 0, "usage: kelvast-pack COMMAND", ""},
      {{"help", "create"}, 0, "[--target linux|windows|windows64 | --stub FILE] --command TEMPLATE --output FILE", ""},
      {{"create", "--target", "macos", "--command", "x", "--output", "o", "f"},
       2,
       "",
       "create: --target takes linux, windows or windows64, not \"macos\""},
      {{"create", "--target", "Windows", "--command", "x", "--output", "o", "f"},
       2,
       "",
       "create: --target takes linux, windows or windows64, not \"Windows\""},
      {{"create", "--target", "windows", "--stub", "s", "--command", "x", "--output", "o", "f"},
       2,
       "",
       "create: give --target or --stub, not both"},
      {{"help", "verify"}, 0, "usage: kelvast-pack verify [--json] FILE", ""},
      {{"help", "unpack"}, 2, "", "help: unknown command \"unpack\""},
      {{"help", "list", "verify"}, 2, "", "help: takes at most one COMMAND"},
      {{"-x"}, 2, "", "unknown option -x"},
      {{"create", "-c", "%s\\x.exe", "--output", "o", "f"}, 2, "", "create: unknown option -c"},
      {{"list", "-j", "a"}, 2, "", "list: unknown option -j"},
      {{"verify", "-q", "a"}, 2, "", "verify: unknown option -q"},
      {{"compress", "-9", "in", "out"}, 2, "", "compress: unknown option -9"},
      {{"expand", "--level", "9", "in", "out"}, 2, "", "expand: unknown option --level"},
      {{"list", "--json=yes", "a"}, 2, "", "list: --json takes no value"},
      {{"create", "--output", "a", "--output", "b", "--command", "x", "f"}, 2, "", "--output is given twice"},
      {{"create", "--command", "x", "--output", "o"}, 2, "", "create: no payload FILE given"},
      {{"create", "--level=11", "--command", "x", "--output", "o", "f"}, 2, "", "--level takes 0 to 9, not \"11\""},
      {{"list", "--", "--json"}, 1, "", "--json: cannot open file"},
      {{"verify", "--", "-h"}, 1, "", "-h: cannot open file"},
      {{"compress", "--", "--level", "out"}, 1, "", "--level: cannot read: no such file"},
      {{"list", "--json", "--", "-"}, 1, "\"file\":\"-\",\"ok\":false", ""},
  };
  for (const Case& c : cases) {
    // The trace shows at most the first two arguments, or "(none)" for an empty command line.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = Pack(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    // Every usage error, exit 2, must also print usage text.
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
  }
  // No case may leave a file in out_.
  EXPECT_EQ(ListFolder(out_), std::vector<std::string>{});
}

}  // namespace

namespace {

// An existing output is replaced only with --force; without it create names
// the output, keeps it and writes nothing beside it.
TEST_F(PackTool, CreateReplacesAnExistingOutputOnlyWithForce) {
  // A four-byte stub and a one-line script are enough; the command names run.sh, which is in the
  // payload.
  const fs::path stub = Input("stub.bin", "STUB");
  const fs::path file = Input("run.sh", "#!/bin/sh\n");
  const fs::path output = out_ / "setup.exe";
  const std::vector<std::string> args = {"create",    "--stub",   stub.string(),   "--command",
                                         "%s/run.sh", "--output", output.string(), file.string()};
  WriteFile(output, "an older launcher file");
  RunResult r = Pack(args);
  EXPECT_EQ(r.exitCode, 1);
  // Without --force, the message is the only line on standard error and names the output.
  EXPECT_EQ(r.err, "kelvast-pack: " + output.string() + ": the output exists already; give --force to replace it\n");
  EXPECT_EQ(ReadFile(output), "an older launcher file");
  EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"setup.exe"});

  std::vector<std::string> forced = args;
  forced.push_back("--force");
  r = Pack(forced);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ParsedLauncher p = ParseLauncher(ReadFile(output));
  EXPECT_EQ(p.files, (FileList{{"run.sh", "#!/bin/sh\n"}}));
  // The summary: files, bytes in (contents), bytes out (the whole file), the
  // stub, the compressed payload as list and verify count it, the trailer,
  // the payload's ratio, the time.
  const std::uint64_t size = fs::file_size(output);
  // The stub "STUB" and the trailer take 4 bytes each; the rest of the file is the compressed
  // payload.
  const std::string stream = std::to_string(size - 4 - 4);
  EXPECT_EQ(r.err.rfind("kelvast-pack: " + output.string() + ": 1 file, 10 bytes in, " + std::to_string(size) +
                            " bytes out (stub 4, payload " + stream + " compressed, trailer 4), ratio ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("% (compressed payload to bytes in), "), std::string::npos) << r.err;
  const RunResult listed = Pack({"list", output.string()});
  // list must count the compressed payload exactly as the summary does.
  EXPECT_NE(listed.out.find(", " + stream + " compressed; stub 4 bytes"), std::string::npos) << listed.out;
  // The summary ends with the time in seconds.
  EXPECT_EQ(r.err.substr(r.err.size() - 3), " s\n") << r.err;

  // A link at the output's name is an existing output too.
  fs::remove(output);
  // The link points at a file that does not exist, yet its name still counts as an existing
  // output.
  fs::create_symlink(out_ / "nowhere", output);
  r = Pack(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the output exists already"), std::string::npos) << r.err;
  // The link itself must still be in place after the refusal.
  EXPECT_TRUE(fs::is_symlink(output));
}

// The program a template starts from the work folder must be a payload file;
// any other template, or --no-check-command, is not checked.
TEST_F(PackTool, CreateChecksTheProgramOfTheCommand) {
  struct Case {
    std::string command;
    std::vector<std::string> files;
    std::string refusal;  // a part of the message, or empty when accepted
  };
  const std::string missing = "no payload file has that name";
  const std::string searched = "which never looks in the work folder, so the payload's ";
  // In these cases, a program without an extension also matches a payload file named with .exe,
  // letter case is ignored, and a program with an extension gets no .exe added. An unquoted
  // program with blanks may match either its first word or the whole name, but a quoted one only
  // the whole name. A leading "#" opens a document, which is checked the same way. Only a "%s"
  // program is looked up in the payload; a bare or foldered one is checked only for shadowing a
  // payload file.
  const std::vector<Case> cases = {
      {"%s\\install.exe", {"INSTALL.EXE"}, ""},
      {"%s\\Install.Exe /q %s", {"install.exe"}, ""},
      {"%s\\install", {"INSTALL.EXE"}, ""},
      {"%s\\install", {"install"}, ""},
      {"%s\\setup.bat", {"setup.bat.exe"}, missing},
      {"%s/run.sh --verbose", {"run.sh", "DATA"}, ""},
      {"%s\\my setup.exe /q", {"my setup.exe"}, ""},
      {"%s\\my setup.exe /q", {"my"}, ""},
      {"\"%s\\my setup.exe\" /q", {"my setup.exe"}, ""},
      {"\"%s\\my setup.exe\" /q", {"my"}, missing},
      {"#%s\\readme.txt", {"README.TXT"}, ""},
      {"#%s\\readme.txt", {"readme.md"}, missing},
      {"%s\\100%%.exe", {"100%.exe"}, ""},
      {"%s\\run.sh", {"other.sh"}, missing},
      {"sh %s\\run.sh", {"other.sh"}, ""},  // the program is "sh", not in the work folder
      {"true", {"DATA"}, ""},
      // A program part without a folder is found by the program search, or
      // opened from the current folder: never the payload's file of that name.
      {"run.sh -v",
       {"run.sh"},
       "starts \"run.sh\" by the program search, " + searched +
           "run.sh would not run; "
           "write \"%s/run.sh -v\""},
      {"RUN.SH", {"run.sh"}, searched + "run.sh"},
      {"install /q", {"INSTALL.EXE"}, "starts \"install.exe\" by the program search"},
      {"\"my setup.exe\" /q", {"my setup.exe"}, "write \"\"%s/my setup.exe\" /q\""},
      {"my setup.exe /q", {"my setup.exe"}, "starts \"my setup.exe\""},
      {"#readme.txt",
       {"README.TXT"},
       "opens \"readme.txt\" from the current folder, never from the work folder, "
       "so the payload's README.TXT would not open; write \"#%s/readme.txt\""},
      {"sh run.sh", {"run.sh"}, ""},   // only the program part is checked
      {"C:run.sh", {"run.sh"}, ""},    // a drive's current folder: a folder all the same
      {"..\\run.sh", {"run.sh"}, ""},  // a folder of its own
  };
  // Each template runs twice: checked, where it is refused or accepted, and with
  // --no-check-command, where every case must be accepted.
  for (const Case& c : cases) {
    for (const bool unchecked : {false, true}) {
      SCOPED_TRACE(c.command + (unchecked ? " with --no-check-command" : ""));
      // in_ is emptied after each run, so the stub is written again each time.
      const fs::path stub = Input("stub.bin", "STUB");
      std::vector<std::string> args = {
          "create", "--stub", stub.string(), "--command", c.command, "--output", (out_ / "setup.exe").string(),
          "--force"};
      if (unchecked) {
        args.push_back("--no-check-command");
      }
      for (const std::string& name : c.files) {
        args.push_back(Input(name, "content").string());
      }
      const RunResult r = Pack(args);
      // Accepted when the case expects no refusal or the check is turned off; otherwise exit 1
      // with the expected text.
      EXPECT_EQ(r.exitCode, c.refusal.empty() || unchecked ? 0 : 1) << r.err;
      if (!c.refusal.empty() && !unchecked) {
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      }
      // Both folders are emptied, so payload files and outputs of one case cannot affect the next.
      fs::remove_all(in_);
      fs::create_directory(in_);
      fs::remove_all(out_);
      fs::create_directory(out_);
    }
  }
}

// A launcher can start only a program of its own system: create refuses a
// Linux program (ELF) as the command's program under a Windows stub, and a
// Windows program (PE) under the Linux stub; --no-check-command lets either
// through. A program of an unknown kind (a script) and a stub of an unknown
// kind are not checked; a 64-bit program under the 32-bit stub is not refused
// (64-bit Windows runs both) but packed with a warning, since 32-bit Windows
// runs the stub and not the program; --no-check-command leaves it out.
TEST_F(PackTool, CreateRefusesAProgramTheStubsSystemCannotStart) {
  // 0x014C and 0x8664 are the PE machine codes for x86 and x86-64, so pe32 and pe64 serve as both
  // stub and program.
  const std::string pe32 = PeProgramBytes(0x014C);
  const std::string pe64 = PeProgramBytes(0x8664);
  const std::string elf = ElfProgramBytes();
  struct Case {
    const char* what;
    std::string stub;
    std::string program;               // INSTALL.EXE, started by "%s\\install.exe"
    std::vector<std::string> refusal;  // parts of the message, or empty: accepted
    std::vector<std::string> warning;  // parts of the warning of an accepted file, or empty: none
  };
  const std::vector<Case> cases = {
      {"Linux program, Windows 32-bit stub",
       pe32,
       elf,
       {"INSTALL.EXE, a Linux program (ELF): a Windows launcher cannot start it",
        "pack the program built for the stub's system (Windows 32-bit)", "--no-check-command"},
       {}},
      {"Linux program, Windows 64-bit stub", pe64, elf, {"a Linux program (ELF)", "(Windows 64-bit)"}, {}},
      {"Windows program, Linux stub",
       elf,
       pe32,
       {"INSTALL.EXE, a Windows program (PE): the Linux launcher cannot start it", "(Linux)"},
       {}},
      {"Windows 32-bit program, Windows 32-bit stub", pe32, pe32, {}, {}},
      {"Windows 64-bit program, Windows 32-bit stub",
       pe32,
       pe64,
       {},
       {"kelvast-pack: warning: ", "setup.exe: command template \"%s\\install.exe\": it starts ",
        "INSTALL.EXE, a Windows 64-bit program: the launcher also runs on 32-bit Windows, which cannot start it",
        "--target windows64"}},
      {"Windows 32-bit program, Windows 64-bit stub", pe64, pe32, {}, {}},
      {"Linux program, Linux stub", elf, elf, {}, {}},
      {"script, Windows stub", pe32, "@echo off\r\n", {}, {}},
      {"script, Linux stub", elf, "#!/bin/sh\n", {}, {}},
      {"Linux program, stub of no known kind", "STUB", elf, {}, {}},
      {"Windows program, stub of no known kind", "STUB", pe32, {}, {}},
  };
  for (const Case& c : cases) {
    for (const bool unchecked : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unchecked ? " with --no-check-command" : ""));
      const fs::path stub = Input("stub.bin", c.stub);
      std::vector<std::string> args = {"create",
                                       "--stub",
                                       stub.string(),
                                       "--command",
                                       "%s\\install.exe",
                                       "--output",
                                       (out_ / "setup.exe").string(),
                                       Input("INSTALL.EXE", c.program).string()};
      if (unchecked) {
        args.push_back("--no-check-command");
      }
      const RunResult r = Pack(args);
      // An accepted run must pack the program unchanged and print a warning only where the case
      // expects one, and never with --no-check-command.
      if (c.refusal.empty() || unchecked) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ParseLauncher(ReadFile(out_ / "setup.exe")).files, (FileList{{"INSTALL.EXE", c.program}}));
        if (c.warning.empty() || unchecked) {
          EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
        for (const std::string& part : unchecked ? std::vector<std::string>{} : c.warning) {
          EXPECT_NE(r.err.find(part), std::string::npos) << "missing \"" << part << "\" in: " << r.err;
        }
        // verify warns of the same program, however the file was made.
        const RunResult text = Pack({"verify", (out_ / "setup.exe").string()});
        const RunResult json = Pack({"verify", "--json", (out_ / "setup.exe").string()});
        EXPECT_EQ(text.exitCode, 0) << text.err;
        if (c.warning.empty()) {
          // With no warning, verify's text mode prints nothing on standard error, and JSON mode
          // gives an empty warnings array.
          EXPECT_EQ(text.err, "");
          EXPECT_NE(json.out.find("\"warnings\":[]"), std::string::npos) << json.out;
        } else {
          const std::string warning =
              "the command template \"%s\\install.exe\" starts INSTALL.EXE, a Windows 64-bit program: the launcher "
              "also runs on 32-bit Windows, which cannot start it";
          // The text warning is exactly one line: a prefix, the file's path, the reason.
          EXPECT_EQ(text.err, "kelvast-pack: warning: " + (out_ / "setup.exe").string() + ": " + warning + "\n");
          EXPECT_NE(json.out.find("\"warnings\":[\"the command template \\\"%s\\\\install.exe\\\" starts "
                                  "INSTALL.EXE, a Windows 64-bit program:"),
                    std::string::npos)
              << json.out;
        }
      } else {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        for (const std::string& part : c.refusal) {
          EXPECT_NE(r.err.find(part), std::string::npos) << "missing \"" << part << "\" in: " << r.err;
        }
        // A refused create leaves out_ empty: no output and no temporary file.
        EXPECT_EQ(ListFolder(out_), std::vector<std::string>{});
      }
      fs::remove_all(out_);
      fs::create_directory(out_);
    }
  }
}

// Plain list shows every name on one line of its own: control characters and
// bytes that are not UTF-8 are written as \xNN, UTF-8 passes through.
TEST_F(PackTool, ListEscapesControlCharacters) {
  // The newline in the first name would otherwise fake an extra listing line for INSTALL.EXE, and
  // ESC [2J is a terminal's clear-screen sequence. "\xC3\xA9" is valid UTF-8 and passes through. A
  // lone 0xE9 is not valid UTF-8. "\xC2\x9B" is valid UTF-8 for a C1 control character, yet both
  // its bytes are escaped, as is DEL.
  const FileList files = {
      {"fake\n5 INSTALL.EXE", "1"}, {"\x1b[2Jclear", "22"}, {"tab\there", "3"}, {"utf8-\xC3\xA9", "4"},
      {"latin1-\xE9", "5"},         {"c1-\xC2\x9B", "6"},   {"del\x7F", "7"}};
  // The command holds a BEL character, so escaping must cover the command line as well as the
  // names.
  WriteFile(in_ / "setup.exe", LauncherBytes("STUB", Deflate(Records("%s\\run\x07.exe", files))));
  const RunResult r = Pack({"list", (in_ / "setup.exe").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the lines before the totals are compared. The escapes use lowercase hex, and the second
  // file's size is 2 because its content is "22".
  EXPECT_EQ(r.out.substr(0, r.out.find("\n7 files, ") + 1),
            "command: %s\\run\\x07.exe\n"
            "1 fake\\x0a5 INSTALL.EXE\n"
            "2 \\x1b[2Jclear\n"
            "1 tab\\x09here\n"
            "1 utf8-\xC3\xA9\n"
            "1 latin1-\\xe9\n"
            "1 c1-\\xc2\\x9b\n"
            "1 del\\x7f\n");
}

}  // namespace
}  // namespace tools_test
