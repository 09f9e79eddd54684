// Pieces shared by the bootstrap's own source files.
#pragma once

#include <cstddef>

namespace kelvast::bootstrap::detail {
// The installer engine copy's file name in the Windows folder.
constexpr const char kEngineName[] = "Quorvant.exe";
// Copies `text` into `buffer` of `size` bytes, cut to fit, NUL-terminated.
void CopyString(char* buffer, std::size_t size, const char* text);
// The temporary file of this run's refresh that has not replaced the copy.
const char* PendingCopy();
void ForgetPendingCopy();
}  // namespace kelvast::bootstrap::detail
