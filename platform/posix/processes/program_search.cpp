// The program search of CreateProcessA: which file a command line starts.
// How a command line names the program, where it is searched for and how the
// rest becomes its arguments: services.h, at CreateProcessA.
// The name is first looked for as written, one stat per folder and name; only
// when no folder has it so are the folders searched again with letter case
// ignored, so that a start reads no folder as a whole in the usual case.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/processes/processes.h"

namespace plat::process {

bool IsRegularFile(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& host) {
  struct stat info {};
  return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

bool NamesFolder(std::string_view name) {
  return name.find_first_of(kPathSeparators) != std::string_view::npos || (name.size() >= 2 && name[1] == ':');
}

bool HasExtension(std::string_view name) {
  const std::size_t start = name.find_last_of("\\/:");
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && (start == std::string_view::npos || dot > start);
}

}  // namespace

std::optional<std::string> ExistingProgram(const std::string& path) {
  const auto host = detail::ToHostPath(path.c_str(), detail::PathUse::Existing);
  if (!host || !IsRegularFile(*host)) return std::nullopt;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(*host, error);
  return error ? *host : absolute.string();
}

namespace {

std::string HostFolderOf(const std::string& hostFile) {
  const std::size_t slash = hostFile.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostFile.substr(0, slash);
}

}  // namespace

std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return folders;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

namespace {

// The host path of the program that `name` stands for.
std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> names{name};
  if (!HasExtension(name)) names.push_back(name + ".exe");
  if (NamesFolder(name)) {
    for (const auto& candidate : names) {
      if (auto found = ExistingProgram(candidate)) return found;
    }
    return std::nullopt;
  }
  std::vector<std::string> folders;  // with their separator
  if (const std::string self = detail::ProgramHostPath(); !self.empty()) {
    folders.push_back(HostFolderOf(self) + "/");
  }
  folders.push_back("");  // the current folder
  // Drive C:'s folders hold nothing before the drive is made, and a search
  // does not make it (nor anything in the home folder).
  if (detail::DriveIsMade()) {
    folders.push_back("C:\\WINDOWS\\System32\\");
    folders.push_back("C:\\WINDOWS\\System\\");
    folders.push_back("C:\\WINDOWS\\");
  }
  for (const auto& folder : PathFolders()) folders.push_back(folder + "/");
  std::vector<std::string> hostFolders;  // those that exist, in the same order
  for (const auto& folder : folders) {
    if (const auto host = detail::ToHostPath(folder.empty() ? "." : folder.c_str(), detail::PathUse::Existing);
        host && IsFolder(*host)) {
      hostFolders.push_back(*host + "/");
    }
  }
  for (const auto& folder : hostFolders) {
    for (const auto& candidate : names) {
      if (IsRegularFile(folder + candidate)) return ExistingProgram(folder + candidate);
    }
  }
  for (const auto& folder : hostFolders) {
    for (const auto& candidate : names) {
      if (auto found = ExistingProgram(folder + candidate)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Program> ProgramFromCommandLine(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  line.remove_prefix(start);
  if (line.empty()) return std::nullopt;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    const std::string name(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
    auto host = FindProgram(name);
    if (!host) return std::nullopt;
    Program program{*host, {name}};
    if (close != std::string_view::npos) {
      for (auto& argument : SplitArguments(line.substr(close + 1))) {
        program.arguments.push_back(std::move(argument));
      }
    }
    return program;
  }
  // Unquoted: the first word, then the first two words, and so on.
  std::size_t end = 0;
  while (end < line.size()) {
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string name(line.substr(0, end));
    if (auto host = FindProgram(name)) {
      Program program{*host, {name}};
      for (auto& argument : SplitArguments(line.substr(end))) {
        program.arguments.push_back(std::move(argument));
      }
      return program;
    }
    while (end < line.size() && IsBlank(line[end])) ++end;
  }
  return std::nullopt;
}

}  // namespace plat::process
