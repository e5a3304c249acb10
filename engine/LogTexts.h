#pragma once
// The texts of the operation log's lines; the stamp is the writer's.
#include <string>

inline constexpr const char* kLogStarted = "Zahájen zápis programu do regulátoru";
inline constexpr const char* kLogCompleted = "Zápis programu do regulátoru úspěšně dokončen";
inline constexpr const char* kLogCancelled = "Zápis programu do regulátoru přerušen uživatelem";
inline constexpr const char* kLogPortLost =
    "Zápis programu do regulátoru přerušen: sériový port není dostupný";
// The program ended (window closed, or the command line gave up) during a write.
inline constexpr const char* kLogEndedDuringWrite = "Během zápisu ukončen program";

// "0003/7": a page and subpage number as the log shows them.
std::string SubpageNumberText(int page, int subpage);
// The line of a subpage that did not take, e.g. "Chyba zápisu (stránka/podstránka):0003/7".
std::string EchoMismatchText(int page, int subpage);
// The line of a write stopped because a subpage never took.
std::string UnconfirmedText(int page, int subpage);
