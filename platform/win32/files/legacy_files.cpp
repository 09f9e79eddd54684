// The _l file services: the system's own.
#include <algorithm>

#include "win32/core/windows_api.h"

namespace plat {
namespace {
// All bits set, the bits of HFILE_ERROR as a UINT: what _lread and _lwrite return when
// TransferLimit yields nothing.
constexpr UINT kTransferFailed = static_cast<UINT>(-1);
}  // namespace

HFILE _lopen(LPCSTR path, int mode) {
  if (detail::FaultArmed("_lopen")) return HFILE_ERROR;
  return ::_lopen(path, mode);
}

HFILE _lcreat(LPCSTR path, int attribute) {
  if (detail::FaultArmed("_lcreat")) return HFILE_ERROR;
  return ::_lcreat(path, attribute);
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  const auto limit = detail::TransferLimit("_lread");
  if (!limit) return kTransferFailed;
  // Caps the transfer at the limit: a count of 4096 with a limit of 100 moves at most 100 bytes;
  // the result fits back in UINT, being no more than count.
  count = static_cast<UINT>(std::min<std::size_t>(count, *limit));
  return ::_lread(file, buffer, count);
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  const auto limit = detail::TransferLimit("_lwrite");
  if (!limit) return kTransferFailed;
  count = static_cast<UINT>(std::min<std::size_t>(count, *limit));
  return ::_lwrite(file, buffer, count);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (detail::FaultArmed("_llseek")) return -1;
  return ::_llseek(file, offset, origin);
}

HFILE _lclose(HFILE file) {
  // Looked up before the close; a fault replaces the close's result with HFILE_ERROR and its code.
  const auto fault = detail::CheckFault("_lclose");
  // The handle is gone afterwards whatever happens.
  const HFILE result = ::_lclose(file);
  if (fault) {
    SetLastError(fault->code);
    return HFILE_ERROR;
  }
  return result;
}

}  // namespace plat
