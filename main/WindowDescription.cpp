/*
 * Turns the window description's constants into item texts, status panel rectangles and box
 * titles.
 */
#include "main/WindowDescription.h"

std::string PortItemText(int number) {
  return "Com " + std::to_string(number);
}

TBounds StatusPanelBounds(int index) {
  const int height = Describe(TControl::StatusBar).Bounds.Height;
  int left = 0;
  for (int i = 0; i < index; ++i) left += kStatusPanelWidths[i];
  // The last panel has no width in the table. Index 2 starts at 80 + 100 = 180 and gets the
  // remaining 275 - 180 = 95.
  const int width = index < static_cast<int>(kStatusPanelWidths.size()) ? kStatusPanelWidths[index]
                                                                        : kClientWidth - left;
  return {left, 0, width, height};
}

const char* BoxTitle(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::Error:
      return "Chyba";
    case TBoxKind::Warning:
      return "Varování";
    case TBoxKind::Message:
      break;
  }
  return kApplicationTitle;
}
