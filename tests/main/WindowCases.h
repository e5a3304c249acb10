#pragma once
// The cases both windows' tests run, each through its own toolkit: the box
// each report of the driver brings up, and the port restored from the
// settings at open and saved at close. The expected texts are written out by
// hand, not taken from the window description.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "driver/WriteView.h"
#include "engine/WriteEvents.h"
#include "main/WindowDescription.h"

// A case's test is named by the case.
template <typename TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  return info.param.Name;
}

// A device that is gone, in the system's own number (ENODEV on Linux,
// ERROR_DEVICE_NOT_CONNECTED on Windows); each window's tests define it.
extern const int kDeviceGoneError;

struct TBoxCase {
  const char* Name;
  void (*Report)(IWriteView&);
  TBoxKind Kind;  // its icon: error, warning, none
  const char* Title;
  const char* Text;
};

inline std::ostream& operator<<(std::ostream& os, const TBoxCase& row) {
  return os << row.Name;
}

inline const TBoxCase kBoxCases[] = {
    {"Error", [](IWriteView& v) { v.WriteEnded(TWriteEnd::Unconfirmed, "<b>0003/7</b>", 0); },
     TBoxKind::Error, "Chyba",
     "Regulátor nepotvrdil zápis podstránky <b>0003/7</b>. Program v regulátoru není úplný, "
     "zapište ho znovu."},
    // The box gives its own Czech words for the port's failure, never the
    // reason's text; a port that never failed reads as disconnected.
    {"LostPort", [](IWriteView& v) { v.WriteEnded(TWriteEnd::PortLost, "the device hung up", 0); },
     TBoxKind::Error, "Chyba", "Sériový port není dostupný: zařízení se odpojilo"},
    {"LostPortReasonNotShown",
     [](IWriteView& v) { v.WriteEnded(TWriteEnd::PortLost, "device hung up & <b>", 0); },
     TBoxKind::Error, "Chyba", "Sériový port není dostupný: zařízení se odpojilo"},
    // The system's error comes with the end, whatever the port says now, and
    // is told in Czech from the system's table.
    {"LostPortWithError",
     [](IWriteView& v) { v.WriteEnded(TWriteEnd::PortLost, "No such device", kDeviceGoneError); },
     TBoxKind::Error, "Chyba", "Sériový port není dostupný: zařízení už není připojeno"},
    {"Warning",
     [](IWriteView& v) {
       v.WriteRefused({TRefusalKind::NoPort, "", {}, ""});
     },
     TBoxKind::Warning, "Varování", "Daný sériový port neexistuje nebo se právě používá !"},
    {"Message", [](IWriteView& v) { v.WriteEnded(TWriteEnd::Completed, "", 0); }, TBoxKind::Message,
     "DAZEduzaro", "Program byl úpěšně nahrán do regulátoru!"},
};

// A line of the settings file that the window does not write: it stays.
inline constexpr const char* kOtherSettingLine = "Com4=COM4";

struct TSettingsCase {
  const char* Name;
  std::optional<const char*> Ini;  // none: no settings file
  int SelectedAtOpen;              // the port list's index, -1 for none
  int Choose;                      // index picked by the operator, or -2 for none
  std::int32_t Saved;
};

inline std::ostream& operator<<(std::ostream& os, const TSettingsCase& row) {
  return os << row.Name;
}

inline const TSettingsCase kSettingsCases[] = {
    {"NoFile", std::nullopt, 0, -2, 1},
    {"SavedThree", "[ComPort]\r\nCislo=3\r\nCom4=COM4\r\n", 2, -2, 3},
    {"ChosenSeven", "[ComPort]\r\nCislo=3\r\nCom4=COM4\r\n", 2, 6, 7},
    {"SavedNine", "[ComPort]\r\nCom4=COM4\r\nCislo=9\r\n", 8, -2, 9},
    {"SavedZero", "[ComPort]\r\nCislo=0\r\nCom4=COM4\r\n", -1, -2, 0},
    {"SavedTwelve", "[ComPort]\r\nCislo=12\r\nCom4=COM4\r\n", -1, -2, 0},
    {"NotANumber", "[ComPort]\r\nCislo=tri\r\nCom4=COM4\r\n", 0, -2, 1},
};
