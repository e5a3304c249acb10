#pragma once
// The window's description: its size, its controls with their places and
// fonts, and every Czech text it shows. The Qt window (Linux) and the Win32
// window (main/win32/) are both built from it, so the two cannot drift apart.
// Positions are pixels at 96 dots per inch, left and top within the client
// area. No toolkit here: plain values, UTF-8 texts.
#include <array>
#include <cstddef>
#include <string>

inline constexpr int kClientWidth = 275;
inline constexpr int kClientHeight = 111;

// Title of the application: task bar entry and the plain message box.
inline constexpr const char* kApplicationTitle = "DAZEduzaro";
// The version follows directly, with no blank after the final v.
inline constexpr const char* kCaptionPrefix = "DORU - update programu v";

// Label1 asks for the Central European character set by name; the windows
// ask for it with every font, as every text they show is Czech.
struct TFontDescription {
  const char* Family;
  int Pixels;  // character height
};
inline constexpr TFontDescription kWindowFont{"MS Sans Serif", 11};
inline constexpr TFontDescription kArialFont{"Arial", 12};

struct TBounds {
  int Left;
  int Top;
  int Width;
  int Height;
};

enum class TControl {
  Label1,
  Cmb_ComPort,
  Btn_ZapsatProgram,
  Btn_Prerusit,
  Gau_Prubeh,
  Lbl_VyrobniCislo,
  Lbl_DatumVyroby,
  hhALed1,
  StatusBar,
};

struct TControlDescription {
  TControl Control;
  const char* Name;
  TBounds Bounds;
  const char* Text;  // a caption; "&" marks the accelerator. Empty: none.
  const TFontDescription* Font;
};

inline constexpr std::array<TControlDescription, 9> kControls{{
    {TControl::Label1, "Label1", {8, 12, 66, 15}, "Sériový port:", &kArialFont},
    {TControl::Cmb_ComPort, "Cmb_ComPort", {80, 10, 73, 21}, "", &kWindowFont},
    {TControl::Btn_ZapsatProgram,
     "Btn_ZapsatProgram",
     {176, 8, 97, 25},
     "Zapsat &program",
     &kArialFont},
    {TControl::Btn_Prerusit, "Btn_Prerusit", {176, 40, 97, 25}, "Z&rušit zápis", &kArialFont},
    {TControl::Gau_Prubeh, "Gau_Prubeh", {8, 48, 145, 12}, "", &kWindowFont},
    {TControl::Lbl_VyrobniCislo, "Lbl_VyrobniCislo", {48, 72, 77, 13}, "", &kWindowFont},
    {TControl::Lbl_DatumVyroby, "Lbl_DatumVyroby", {152, 72, 83, 13}, "", &kWindowFont},
    {TControl::hhALed1, "hhALed1", {256, 72, 16, 16}, "", &kWindowFont},
    {TControl::StatusBar, "StatusBar", {0, 92, 275, 19}, "", &kWindowFont},
}};

constexpr bool RowsInControlOrder() {
  for (std::size_t i = 0; i < kControls.size(); ++i)
    if (static_cast<std::size_t>(kControls[i].Control) != i) return false;
  return true;
}
static_assert(RowsInControlOrder(), "kControls is indexed by TControl");

constexpr const TControlDescription& Describe(TControl control) {
  return kControls[static_cast<std::size_t>(control)];
}

// The port list: "Com 1" to "Com 9"; a selection's index is the number less one.
inline constexpr int kPortItemCount = 9;
inline constexpr int kPortItemHeight = 13;
std::string PortItemText(int number);

// The status bar's panels: 80 and 100 wide, the third to the right edge.
inline constexpr std::array<int, 2> kStatusPanelWidths{80, 100};
inline constexpr int kStatusPanelCount = 3;
TBounds StatusPanelBounds(int index);

inline constexpr int kLedBlinkMs = 75;

// --- message boxes ----------------------------------------------------------

// The three modal boxes, each with one OK and centred on the screen: error
// ("Chyba", error icon), warning ("Varování", warning icon) and the plain
// message under the application title with no icon.
enum class TBoxKind { Error, Warning, Message };
const char* BoxTitle(TBoxKind kind);

struct TBox {
  TBoxKind Kind;
  std::string Text;
};

inline constexpr const char* kPortWarningText =
    "Daný sériový port neexistuje nebo se právě používá !";
inline constexpr const char* kImageMissingText = "Zdrojový soubor neexistuje!";
inline constexpr const char* kWrongSizeText = "Nesprávná velikost zdrojového souboru!";
inline constexpr const char* kCompletedText = "Program byl úpěšně nahrán do regulátoru!";
inline constexpr const char* kPortLostText = "Sériový port není dostupný: ";
inline constexpr const char* kUnconfirmedText = "Regulátor nepotvrdil zápis podstránky ";
inline constexpr const char* kUnconfirmedAdvice =
    ". Program v regulátoru není úplný, zapište ho znovu.";
inline constexpr const char* kLogWriteFailedText = "Chyba při zápisu do logovacího souboru!";
// Why the port went away, after kPortLostText: the system's own (English)
// words stay with the command line and the log.
inline constexpr const char* kPortHungUpText = "zařízení se odpojilo";
inline constexpr const char* kPortReadErrorText = "chyba čtení, zařízení se nejspíš odpojilo";
inline constexpr const char* kPortGoneText = "zařízení už není připojeno";
inline constexpr const char* kPortClosedText = "port byl uzavřen";
// Why a port did not open, below kPortWarningText.
inline constexpr const char* kPortMissingText = "zařízení neexistuje";
inline constexpr const char* kPortDeniedText = "přístup odepřen";
inline constexpr const char* kPortBusyText = "port používá jiný program";
inline constexpr const char* kSystemErrorText = "systémová chyba č. ";
