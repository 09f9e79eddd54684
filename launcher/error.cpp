#include "state.h"

using namespace plat;

namespace kelvast::launcher {

CError::CError(DWORD code) : m_code(code) {
  if (code == 0) {
    m_code = GetLastError();
  }
}

CError::~CError() = default;

LPCSTR CError::GetCaption() { return "Kelvast"; }

LPCSTR CError::GetText() {
  // An unknown code writes nothing: the buffer keeps the last text fetched.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, m_code,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), state::messageText, sizeof state::messageText, nullptr);
  return state::messageText;
}

void CError::Show() {
  LPCSTR caption = GetCaption();
  LPCSTR text = GetText();
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

}  // namespace kelvast::launcher
