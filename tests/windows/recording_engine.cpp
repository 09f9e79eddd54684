// An installer engine for the end-to-end tests under Wine: a Windows program
// without a window that appends what it was given to the record file named
// by KELVAST_E2E_RECORD, one "key=value" line each:
//   started=<its command line>
//   program=<its own path>
//   program_stamp=<its own DOS stamp, 8 hex digits>
//   source_stamp=<the DOS stamp of INSTALL.EX2 in the folder it was given>
//   marker=<the first line of MARKER.TXT in that folder>
//   ended=<its exit code>
// A stamp or marker that cannot be read is "none". With KELVAST_E2E_WAIT
// set, it waits (at most a minute) until that file exists before it ends;
// it ends with the code KELVAST_E2E_EXIT gives, else 0.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string Variable(const char* name) {
  char value[1024];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Everything after the program's name and the blank behind it: the folder,
// blanks and all, as the bootstrap or a launcher passes it.
std::string Argument() {
  const char* line = GetCommandLineA();
  bool quoted = false;
  while (*line != '\0' && (quoted || *line != ' ')) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line == ' ') ++line;
  return line;
}

std::string DosStamp(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "none";
  FILETIME written{};
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  const bool ok = GetFileTime(file, nullptr, nullptr, &written) != 0 &&
                  FileTimeToLocalFileTime(&written, &local) != 0 && FileTimeToDosDateTime(&local, &date, &time) != 0;
  CloseHandle(file);
  if (!ok) return "none";
  char text[16];
  wsprintfA(text, "%08lx", (static_cast<unsigned long>(date) << 16) | time);
  return text;
}

std::string FirstLine(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "none";
  char text[256];
  DWORD read = 0;
  const bool ok = ReadFile(file, text, sizeof text - 1, &read, nullptr) != 0;
  CloseHandle(file);
  if (!ok) return "none";
  std::string line(text, read);
  return line.substr(0, line.find_first_of("\r\n"));
}

void Record(const std::string& line) {
  const std::string path = Variable("KELVAST_E2E_RECORD");
  if (path.empty()) return;
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string folder = Argument();
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  Record(std::string("started=") + GetCommandLineA());
  Record(std::string("program=") + self);
  Record("program_stamp=" + DosStamp(self));
  Record("source_stamp=" + DosStamp(folder + "INSTALL.EX2"));
  Record("marker=" + FirstLine(folder + "MARKER.TXT"));
  const std::string wait = Variable("KELVAST_E2E_WAIT");
  for (int i = 0; !wait.empty() && i < 3000 && GetFileAttributesA(wait.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(20);
  }
  const int code = std::atoi(Variable("KELVAST_E2E_EXIT").c_str());
  Record("ended=" + std::to_string(code));
  return code;
}
