/*
 * Formats a page/subpage pair in one helper, whose result ends both Czech failure messages.
 */
#include "engine/LogTexts.h"

#include <cstdio>

std::string SubpageNumberText(int page, int subpage) {
  // Two signed 32-bit numbers, the slash and the terminator need at most 24 bytes.
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "%.4d/%.1d", page, subpage);
  return numbers;
}

std::string EchoMismatchText(int page, int subpage) {
  return "Chyba zápisu (stránka/podstránka):" + SubpageNumberText(page, subpage);
}

std::string UnconfirmedText(int page, int subpage) {
  return "Zápis programu do regulátoru přerušen: regulátor nepotvrdil podstránku " +
         SubpageNumberText(page, subpage);
}
