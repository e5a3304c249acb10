#pragma once
// The window description's three boxes as Win32 message boxes: one OK, the
// error and warning icons, modal to the window that owns them.
#include <windows.h>

#include "main/WindowDescription.h"

UINT MessageBoxStyle(TBoxKind kind);
// Returns once the operator has closed it; the message loop runs meanwhile.
void ShowMessageBox(HWND owner, const TBox& box);
