/*
 * Converts a box's text and title to UTF-16 and shows them modally, the kind choosing title and
 * icon.
 */
#include "main/win32/MessageBoxes.h"

#include <string>

#include "funkce/SystemText_win32.h"

UINT MessageBoxStyle(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::Error:
      return MB_OK | MB_ICONERROR;
    case TBoxKind::Warning:
      return MB_OK | MB_ICONWARNING;
    case TBoxKind::Message:
      break;
  }
  // Message, or a value no case names, gets OK without an icon.
  return MB_OK;
}

void ShowMessageBox(HWND owner, const TBox& box) {
  const std::wstring text = win32::Widen(box.Text);
  const std::wstring title = win32::Widen(BoxTitle(box.Kind));
  MessageBoxW(owner, text.c_str(), title.c_str(), MessageBoxStyle(box.Kind));
}
