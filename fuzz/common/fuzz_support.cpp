/*
 * Holds the fuzz targets' shared helpers: scratch folders kept in one process-wide list and
 * removed at normal exit, environment setters, whole-file byte reads and writes, a snapshot for
 * comparing folder trees, and the builder that turns fuzz bytes into a launcher file. Fail prints
 * the message and aborts, so libFuzzer records the input; Check calls Fail only when its condition
 * is false.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "payload/records.h"
#include "temp_folder.h"
#include "zlib_streams.h"

namespace kelvast::fuzz {

namespace {

std::vector<fs::path>& ScratchFolders() {
  // The list is never freed, so it outlives every static destructor and is still valid when the
  // exit handler walks it.
  static std::vector<fs::path>* folders = new std::vector<fs::path>;  // used up to exit
  return *folders;
}

void RemoveScratchFolders() {
  for (const fs::path& folder : ScratchFolders()) testsupport::RemoveTree(folder);
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "\n==FUZZ CHECK FAILED== %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

fs::path MakeScratchFolder(const std::string& prefix) {
  const fs::path folder = testsupport::MakeTempFolder(prefix);
  // Only the owner may read, write or enter the folder.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  static std::once_flag once;
  // The removal handler is registered once, however many folders are made.
  std::call_once(once, [] { std::atexit(RemoveScratchFolders); });
  ScratchFolders().push_back(folder);
  return folder;
}

// The C++ library has no way to change the environment; the C library's
// setenv is the one host call the targets make themselves.
void SetEnvironment(const char* name, const std::string& value) {
  Check(::setenv(name, value.c_str(), 1) == 0, std::string("cannot set ") + name);
}

void UnsetEnvironment(const char* name) { ::unsetenv(name); }

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, which Check turns into an abort.
  Check(static_cast<bool>(out), "cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // Errors stop the walk instead of throwing. A failed read_symlink also sets ec, which ends the
  // loop and aborts at the check below.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      entries[name] = "<link>" + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory()) {
      entries[name] = "<folder>";
    } else {
      entries[name] = ReadBytes(it->path());
    }
  }
  Check(!ec, "cannot list " + folder.string() + ": " + ec.message());
  return entries;
}

LauncherInput MakeLauncherInput(const std::uint8_t* data, std::size_t size) {
  LauncherInput input;
  // Empty input gives an empty file and no records.
  if (size == 0) return input;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // Example: a first byte of 9 gives 9 % 4 == 1, a raw stream; a first byte of 10 gives record
  // mode at level (10 / 4) % 10 = 2.
  if (mode % 4 == 0) {
    input.file.assign(rest);
    return input;
  }
  std::string stream;
  if (mode % 4 == 1) {
    stream.assign(rest);
  } else {
    input.recordMode = true;
    input.records.assign(rest);
    stream = testsupport::Deflate(std::string(rest), (mode / 4) % 10);
  }
  input.file.reserve(kStub.size() + stream.size() + 4);
  input.file.append(kStub);
  input.file.append(stream);
  // The trailer is the stub's length as 4 little-endian bytes, which is the 4 counted in the
  // reserve above.
  input.file.append(kelvast::payload::Le32(static_cast<std::uint32_t>(kStub.size())));
  return input;
}

}  // namespace kelvast::fuzz
