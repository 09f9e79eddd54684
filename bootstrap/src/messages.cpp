// The message file INSTALL.MSG and the error box.
#include <cstring>

#include "bootstrap/bootstrap.h"

using namespace plat;

namespace kelvast::bootstrap {

namespace {

constexpr const char kSection[] = "Install";
constexpr const char kMessageFile[] = "INSTALL.MSG";
constexpr const char kFallbackCaption[] = "Install error";
constexpr const char kFallbackText[] =
    "An error has occured, but the message file (INSTALL.MSG) containing errors are "
    "missing. The error id is: ";

// Appends `text` to the NUL-terminated `buffer` of `size` bytes, cutting it
// to fit. Returns false when it had to cut.
bool Append(char* buffer, std::size_t size, const char* text) {
  std::size_t used = std::strlen(buffer);
  for (; *text != '\0'; ++text) {
    if (used + 1 >= size) {
      buffer[used] = '\0';
      return false;
    }
    buffer[used++] = *text;
  }
  buffer[used] = '\0';
  return true;
}

}  // namespace

DWORD ReadMessage(const char* key, const char* defaultText, char* buffer, std::uint16_t size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  char path[MAX_PATH] = "";
  // Without an own folder the file cannot be located: the bare name would
  // find one in the current folder.
  if (OwnFolder[0] != '\0' && Append(path, sizeof path, OwnFolder) && Append(path, sizeof path, kMessageFile)) {
    return GetPrivateProfileStringA(kSection, key, defaultText, buffer, size, path);
  }
  // No own folder, or one too long for the file's full path (a cut path could
  // name some other file): the file counts as missing.
  buffer[0] = '\0';
  Append(buffer, size, defaultText != nullptr ? defaultText : "");
  return static_cast<DWORD>(std::strlen(buffer));
}

std::size_t ComposeMessage(const char* text, const char* argument, char* out, std::size_t size) {
  if (out == nullptr || size == 0) {
    return 0;
  }
  std::size_t used = 0;
  bool argumentPlaced = false;
  auto put = [&](char c) {
    if (used + 1 < size) {
      out[used++] = c;
    }
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      put('%');
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !argumentPlaced) {
      for (const char* a = argument != nullptr ? argument : ""; *a != '\0'; ++a) {
        put(*a);
      }
      argumentPlaced = true;
      ++p;
    } else {
      put(*p);
    }
  }
  out[used] = '\0';
  return used;
}

int ShowInstallError(const char* key, const char* argument) {
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));

  char text[kMessageTextSize];
  if (ReadMessage(key, "", text, sizeof text) == 0) {
    text[0] = '\0';
    Append(text, sizeof text, kFallbackText);
    Append(text, sizeof text, key);
    return MessageBoxA(nullptr, text, kFallbackCaption, MB_OK | MB_ICONERROR);
  }

  char caption[kCaptionSize];
  ReadMessage("Title", kFallbackCaption, caption, sizeof caption);

  if (argument == nullptr) {
    return MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
  }
  char box[kBoxTextSize];
  ComposeMessage(text, argument, box, sizeof box);
  return MessageBoxA(nullptr, box, caption, MB_OK | MB_ICONERROR);
}

}  // namespace kelvast::bootstrap
