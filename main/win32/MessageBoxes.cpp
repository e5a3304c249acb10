#include "main/win32/MessageBoxes.h"

#include <string>

#include "main/win32/Text.h"

UINT MessageBoxStyle(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::Error:
      return MB_OK | MB_ICONERROR;
    case TBoxKind::Warning:
      return MB_OK | MB_ICONWARNING;
    case TBoxKind::Message:
      break;
  }
  return MB_OK;
}

void ShowMessageBox(HWND owner, const TBox& box) {
  const std::wstring text = Utf16(box.Text);
  const std::wstring title = Utf16(BoxTitle(box.Kind));
  MessageBoxW(owner, text.c_str(), title.c_str(), MessageBoxStyle(box.Kind));
}
