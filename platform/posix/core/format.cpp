// wsprintfA and its relatives: a small formatter of our own. The format is
// read here character by character and never handed to a C printf function,
// so texts from files can be used as formats without risk: a conversion that
// is not listed below is copied to the output as it stands and takes no
// argument.
//
// Conversions: %s %c %d %i %u %x %X, with the size prefixes "l" and "h"
// (both 32 bits wide, as on the platform: "%ld" takes a LONG), the flags
// "-" (left-justify), "0" (pad with zeros) and "#" ("0x" before hex), a
// decimal width and a precision (".N": at most N characters of a string, at
// least N digits of a number). "%%" is one "%".
#include <cstdint>
#include <cstring>

#include "common/internal.h"

namespace plat {

namespace {

constexpr std::size_t kWsprintfLimit = 1024;  // bytes, NUL included

// Collects output up to a fixed capacity; remembers whether anything was cut.
class Sink {
 public:
  Sink(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  void Put(char c) {
    if (length_ + 1 < capacity_) {
      buffer_[length_++] = c;
    } else {
      cut_ = true;
    }
  }
  void Put(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(text[i]);
  }
  void Repeat(char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(c);
  }
  // Terminates the text and returns its length.
  std::size_t Finish() {
    if (capacity_ > 0) buffer_[length_] = '\0';
    return length_;
  }
  bool Cut() const { return cut_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool cut_ = false;
};

struct Spec {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
};

// Width and precision are capped so that a huge number in a format cannot
// make us spin; nothing longer than the buffer can be written anyway.
constexpr std::size_t kFieldCap = 4096;

std::size_t ReadNumber(const char*& p) {
  std::size_t value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < kFieldCap) value = value * 10 + static_cast<std::size_t>(*p - '0');
    ++p;
  }
  return value < kFieldCap ? value : kFieldCap;
}

void PutField(Sink& out, const Spec& spec, const char* prefix, std::size_t prefixLength, const char* body,
              std::size_t bodyLength, std::size_t zeros) {
  const std::size_t total = prefixLength + zeros + bodyLength;
  std::size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) out.Repeat(' ', pad);
  out.Put(prefix, prefixLength);
  if (!spec.left && spec.zero) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  out.Put(body, bodyLength);
  if (spec.left) out.Repeat(' ', pad);
}

void PutString(Sink& out, Spec spec, const char* text) {
  if (text == nullptr) text = "(null)";
  std::size_t length = 0;
  while (text[length] != '\0' && (!spec.hasPrecision || length < spec.precision)) ++length;
  spec.zero = false;
  PutField(out, spec, "", 0, text, length, 0);
}

void PutNumber(Sink& out, Spec spec, std::uint32_t magnitude, bool negative, unsigned base, bool upper) {
  char digits[16];
  std::size_t count = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[sizeof digits - 1 - count++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const char* body = digits + sizeof digits - count;
  // A precision of 0 prints nothing for the value 0.
  if (spec.hasPrecision && spec.precision == 0 && count == 1 && body[0] == '0') count = 0;
  std::size_t zeros = 0;
  if (spec.hasPrecision) {
    zeros = spec.precision > count ? spec.precision - count : 0;
    spec.zero = false;
  }
  const char* prefix = "";
  if (negative) {
    prefix = "-";
  } else if (spec.alternate && base == 16) {
    prefix = upper ? "0X" : "0x";
  }
  PutField(out, spec, prefix, std::strlen(prefix), body, count, zeros);
}

// Formats into `buffer` of `capacity` bytes. `cut` tells whether the result
// was shortened to fit.
std::size_t Format(char* buffer, std::size_t capacity, const char* format, std::va_list args, bool& cut) {
  Sink out(buffer, capacity);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.Put('%');
      ++p;
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else {
        break;
      }
    }
    spec.width = ReadNumber(p);
    if (*p == '.') {
      ++p;
      spec.hasPrecision = true;
      spec.precision = ReadNumber(p);
    }
    bool shortSize = false;
    if (*p == 'l') {
      ++p;
    } else if (*p == 'h') {
      shortSize = true;
      ++p;
    }
    switch (*p) {
      case 's':
        PutString(out, spec, va_arg(args, const char*));
        break;
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        spec.zero = false;
        PutField(out, spec, "", 0, &c, 1, 0);
        break;
      }
      case 'd':
      case 'i': {
        std::int32_t value = va_arg(args, std::int32_t);
        if (shortSize) value = static_cast<std::int16_t>(value);
        const bool negative = value < 0;
        const std::uint32_t magnitude =
            negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        PutNumber(out, spec, magnitude, negative, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint32_t value = va_arg(args, std::uint32_t);
        if (shortSize) value = static_cast<std::uint16_t>(value);
        PutNumber(out, spec, value, false, *p == 'u' ? 10 : 16, *p == 'X');
        break;
      }
      default:
        // Not a conversion of ours (or the format ended): copy it verbatim.
        if (*p == '\0') {
          out.Put(start, static_cast<std::size_t>(p - start));
          continue;
        }
        out.Put(start, static_cast<std::size_t>(p + 1 - start));
        break;
    }
    ++p;
  }
  const std::size_t length = out.Finish();
  cut = out.Cut();
  return length;
}

}  // namespace

int wvsprintfA(LPSTR buffer, LPCSTR format, std::va_list arguments) {
  if (buffer == nullptr || format == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::va_list args;
  va_copy(args, arguments);
  bool cut = false;
  const std::size_t length = Format(buffer, kWsprintfLimit, format, args, cut);
  va_end(args);
  return static_cast<int>(length);
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  std::va_list args;
  va_start(args, format);
  const int length = wvsprintfA(buffer, format, args);
  va_end(args);
  return length;
}

int wnsprintfA(LPSTR buffer, int size, LPCSTR format, ...) {
  if (buffer == nullptr || format == nullptr || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::va_list args;
  va_start(args, format);
  bool cut = false;
  const std::size_t length = Format(buffer, static_cast<std::size_t>(size), format, args, cut);
  va_end(args);
  return cut ? -1 : static_cast<int>(length);
}

}  // namespace plat
