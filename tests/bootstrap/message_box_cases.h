// The message file's reading and error boxes as tables, shared by the
// bootstrap's tests on the POSIX layer and on Windows: for a message file and
// a key, the text read, and, with or without an argument, the caption and the
// text of the one box that install shows.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bootstrap_cases {

inline const std::string kFallback =
    "An error has occured, but the message file (INSTALL.MSG) containing errors are missing. "
    "The error id is: ";
inline const std::string kShippedTitle = "Kelvast 1.0";

// A message file of section "Install" with `lines`.
inline std::string Messages(const std::string& lines) { return "[Install]\r\n" + lines; }

struct BoxCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no message file; "shipped": the shipped one
  const char* key;
  std::optional<std::string> argument;  // nullopt: no argument
  std::string caption;
  std::string text;
};
inline void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<BoxCase> MessageBoxCases() {
  const std::string kPath = "C:\\WINDOWS\\Quorvant.exe";
  const std::string k127(127, 'r');
  const std::string k39(39, 't');
  return {
      BoxCase{"NoFileFallbackNamesTheKeyNotThePath", std::nullopt, "ReadErr", "C:\\x\\INSTALL.EX2", "Install error",
              kFallback + "ReadErr"},
      BoxCase{"NoFileFallbackWithoutArgument", std::nullopt, "RunErr", std::nullopt, "Install error",
              kFallback + "RunErr"},
      BoxCase{"OtherSectionCountsAsMissing", "[Setup]\r\nReadErr=Nope %s\r\n", "ReadErr", "p", "Install error",
              kFallback + "ReadErr"},
      BoxCase{"EmptyValueCountsAsMissing", Messages("Title=Mine\r\nReadErr=\r\n"), "ReadErr", "p", "Install error",
              kFallback + "ReadErr"},
      BoxCase{"MemErrInTheFileServesNoOtherKey", Messages("MemErr=Not enough free memory\r\n"), "WriteErr", "p",
              "Install error", kFallback + "WriteErr"},
      BoxCase{"ShippedWriteErrWithPath", "shipped", "WriteErr", "C:\\WINDOWS\\Quorvant.exe", kShippedTitle,
              "Unable to write to file: " + kPath},
      BoxCase{"ShippedReadErrWithPath", "shipped", "ReadErr", "/tmp/own folder/INSTALL.EX2", kShippedTitle,
              "Unable to read file: /tmp/own folder/INSTALL.EX2"},
      BoxCase{"ShippedBadDataWithPath", "shipped", "BadData", "/x/INSTALL.EX2", kShippedTitle,
              "Bad crc in file: /x/INSTALL.EX2"},
      BoxCase{"ShippedRunErrWithoutArgument", "shipped", "RunErr", std::nullopt, kShippedTitle,
              "Unable to run program"},
      BoxCase{"ShippedTextWithoutArgumentIsNotFormatted", "shipped", "ReadErr", std::nullopt, kShippedTitle,
              "Unable to read file: %s"},
      BoxCase{"PercentKeptWhenNothingIsFormatted", Messages("RunErr=100% %d %% done\r\n"), "RunErr", std::nullopt,
              "Install error", "100% %d %% done"},
      BoxCase{"ArgumentWithoutPlaceIsNotShown", Messages("ReadErr=Cannot read it\r\n"), "ReadErr", "/some/path",
              "Install error", "Cannot read it"},
      BoxCase{"LowerCaseKeyServes", "[install]\r\nreaderr=Low %s\r\ntitle=Low title\r\n", "ReadErr", "p", "Low title",
              "Low p"},
      BoxCase{"NoTitleKeyGivesDefaultCaption", Messages("RunErr=Cannot run\r\n"), "RunErr", std::nullopt,
              "Install error", "Cannot run"},
      BoxCase{"EmptyTitleGivesEmptyCaption", Messages("Title=\r\nRunErr=Cannot run\r\n"), "RunErr", std::nullopt, "",
              "Cannot run"},
      BoxCase{"TextCutTo127", Messages("RunErr=" + k127 + "XYZ\r\n"), "RunErr", std::nullopt, "Install error", k127},
      BoxCase{"CaptionCutTo39", Messages("Title=" + k39 + "XYZ\r\nRunErr=x\r\n"), "RunErr", std::nullopt, k39, "x"},
      BoxCase{"OnlyTheFirstPercentSTakesTheArgument", Messages("ReadErr=%s and %s, 100%% %d %x %n %p\r\n"), "ReadErr",
              "ARG", "Install error", "ARG and %s, 100% %d %x %n %p"},
      BoxCase{"ComposedTextStaysWithinItsBuffer", Messages("ReadErr=%s" + std::string(120, '.') + "\r\n"), "ReadErr",
              std::string(300, 'a'), "Install error", std::string(300, 'a') + std::string(87, '.')}};
}

// ReadMessage from one message file: the value, or the default, cut to the
// buffer; the count is the length of what it gives.
struct ReadCase {
  const char* key;
  const char* defaultText;
  std::uint16_t size;
  std::string text;
};
inline const std::string kReadFile = Messages("Prolog = \"Hello there\"\r\nRunErr=run\r\n");
inline std::vector<ReadCase> ReadMessageCases() {
  return {
      {"prolog", "default", 16, "Hello there"},
      {"Missing", "the default", 16, "the default"},
      {"Missing", "a default longer than sixteen", 16, "a default longe"},
      {"RunErr", "", 4, "run"},
      {"RunErr", "", 3, "ru"},
  };
}

}  // namespace bootstrap_cases
