// The window as it opens, its settings round trip and what it does with the
// driver's reports, on the offscreen platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTest>
#include <cstdint>
#include <optional>
#include <variant>

#include "funkce/funkce.h"
#include "main/qt/Gauge.h"
#include "main/qt/Led.h"
#include "main/qt/MainForm.h"
#include "platform/SuperTimer.h"
#include "tests/main/WindowCases.h"
#include "tests/main/qt/MainFormFixture.h"

// The extern declaration in WindowCases.h gives this constant external linkage; it must stay
// outside the unnamed namespace, or the shared cases would not find their definition.
const int kDeviceGoneError = ENODEV;

namespace {

// No value means a widget that has no caption at all, which is different from a label whose text
// is empty.
std::optional<QString> TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return std::nullopt;
}

// What one control must look like in a window just opened. Get picks the control out of the form
// inside the test, because no form exists yet when the table is built.
struct ControlRow {
  const char* Name;
  QWidget* (*Get)(TMainForm&);
  QRect Geometry;
  std::optional<QString> Text;
  bool Hidden;
  bool Enabled;
  const char* FontFamily;
  int FontPixels;
};

std::ostream& operator<<(std::ostream& os, const ControlRow& row) {
  return os << row.Name;
}

class ControlTest : public MainFormFixture, public ::testing::WithParamInterface<ControlRow> {};

// The form is never shown here, so the test reads the state set at construction.
TEST_P(ControlTest, OpensAsDescribed) {
  const ControlRow& row = GetParam();
  TMainForm& form = OpenForm();
  QWidget* w = row.Get(form);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), QString::fromLatin1(row.Name));
  EXPECT_EQ(w->parentWidget(), &form);
  EXPECT_EQ(w->geometry(), row.Geometry);
  EXPECT_EQ(TextOf(w), row.Text);
  // isHidden tells whether the control itself was hidden. isVisible would be false for all of
  // them, as their window is not on the screen.
  EXPECT_EQ(w->isHidden(), row.Hidden);
  EXPECT_EQ(w->isEnabled(), row.Enabled);
  EXPECT_EQ(w->font().family(), QString::fromLatin1(row.FontFamily));
  // Qt gives -1 here for a font sized in points, so this also demands a size set in pixels.
  EXPECT_EQ(w->font().pixelSize(), row.FontPixels);
}

// At opening only the gauge is hidden and only the cancel button is disabled. Positions are
// relative to the form. Captions are compared with their ampersands, which mark the shortcut
// letters.
INSTANTIATE_TEST_SUITE_P(
    Window, ControlTest,
    ::testing::Values(
        ControlRow{"Label1", [](TMainForm& f) -> QWidget* { return f.Label1; },
                   QRect(8, 12, 66, 15), QStringLiteral("Sériový port:"), false, true, "Arial", 12},
        ControlRow{"Cmb_ComPort", [](TMainForm& f) -> QWidget* { return f.Cmb_ComPort; },
                   QRect(80, 10, 73, 21), std::nullopt, false, true, "MS Sans Serif", 11},
        ControlRow{
            "Btn_ZapsatProgram", [](TMainForm& f) -> QWidget* { return f.Btn_ZapsatProgram; },
            QRect(176, 8, 97, 25), QStringLiteral("Zapsat &program"), false, true, "Arial", 12},
        ControlRow{"Btn_Prerusit", [](TMainForm& f) -> QWidget* { return f.Btn_Prerusit; },
                   QRect(176, 40, 97, 25), QStringLiteral("Z&rušit zápis"), false, false, "Arial",
                   12},
        ControlRow{"Gau_Prubeh", [](TMainForm& f) -> QWidget* { return f.Gau_Prubeh; },
                   QRect(8, 48, 145, 12), std::nullopt, true, true, "MS Sans Serif", 11},
        ControlRow{"Lbl_VyrobniCislo", [](TMainForm& f) -> QWidget* { return f.Lbl_VyrobniCislo; },
                   QRect(48, 72, 77, 13), QString(), false, true, "MS Sans Serif", 11},
        ControlRow{"Lbl_DatumVyroby", [](TMainForm& f) -> QWidget* { return f.Lbl_DatumVyroby; },
                   QRect(152, 72, 83, 13), QString(), false, true, "MS Sans Serif", 11},
        ControlRow{"hhALed1", [](TMainForm& f) -> QWidget* { return f.hhALed1; },
                   QRect(256, 72, 16, 16), std::nullopt, false, true, "MS Sans Serif", 11},
        ControlRow{"StatusBar", [](TMainForm& f) -> QWidget* { return f.StatusBar; },
                   QRect(0, 92, 275, 19), std::nullopt, false, true, "MS Sans Serif", 11}),
    [](const ::testing::TestParamInfo<ControlRow>& row) { return std::string(row.param.Name); });

using MainFormTest = MainFormFixture;

TEST_F(MainFormTest, CaptionCarriesTheVersionWithoutABlank) {
  EXPECT_EQ(OpenForm().windowTitle(), QStringLiteral("DORU - update programu v1.2"));
}

// Equal minimum and maximum sizes are what keep the window from being resized.
TEST_F(MainFormTest, WindowHasAFixedClientAreaNoMaximiseAndOpensCentred) {
  TMainForm& form = OpenForm();
  EXPECT_EQ(form.size(), QSize(275, 111));
  EXPECT_EQ(form.minimumSize(), QSize(275, 111));
  EXPECT_EQ(form.maximumSize(), QSize(275, 111));
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(form.font().pixelSize(), 11);

  form.show();
  // The frame and its place are settled only once the window is on the screen, so the centre is
  // measured after this wait.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QPoint offset = form.frameGeometry().center() - form.screen()->availableGeometry().center();
  // Two pixels of slack allow for the rounding of odd sizes when halved.
  EXPECT_LE(offset.manhattanLength(), 2);
}

// Index i stands for port i + 1, the same shift that the settings cases below rely on: a saved 3
// selects index 2.
TEST_F(MainFormTest, PortListHoldsNinePortsAndAllowsNoTyping) {
  TMainForm& form = OpenForm();
  EXPECT_FALSE(form.Cmb_ComPort->isEditable());
  ASSERT_EQ(form.Cmb_ComPort->count(), 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(form.Cmb_ComPort->itemText(i), QStringLiteral("Com %1").arg(i + 1));
}

// The panels end at 180 + 95 = 275, the width of the bar. Plain text format matters because the
// panels show text that comes from outside the window.
TEST_F(MainFormTest, StatusBarHasThreeEmptyPlainPanelsReachingTheRightEdge) {
  TMainForm& form = OpenForm();
  const QRect expected[3] = {QRect(0, 0, 80, 19), QRect(80, 0, 100, 19), QRect(180, 0, 95, 19)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QLabel* panel = form.StatusPanel(i);
    EXPECT_EQ(panel->parentWidget(), form.StatusBar);
    EXPECT_EQ(panel->geometry(), expected[i]);
    EXPECT_TRUE(panel->text().isEmpty());
    EXPECT_EQ(panel->textFormat(), Qt::PlainText);
  }
}

TEST_F(MainFormTest, OpensIdle) {
  TMainForm& form = OpenForm();
  ASSERT_NE(form.Driver(), nullptr);
  EXPECT_FALSE(form.Driver()->Running());
  ASSERT_NE(form.Tmr_SendTLG, nullptr);
  // The form's timer must be the driver's own object and not a second timer, hence the comparison
  // of addresses.
  EXPECT_EQ(form.Tmr_SendTLG, &form.Driver()->ResendTimer());
  EXPECT_FALSE(form.Tmr_SendTLG->Enabled());
  EXPECT_EQ(form.Tmr_SendTLG->Interval(), 1000);
  EXPECT_EQ(form.Gau_Prubeh->Progress(), 0);
  EXPECT_FALSE(form.hhALed1->Value());
  EXPECT_FALSE(form.hhALed1->Lit());
  EXPECT_TRUE(form.hhALed1->Blink());
  EXPECT_EQ(form.hhALed1->BlinkInterval(), 75);
  // Folder() ends with a slash, so the name is simply appended.
  EXPECT_EQ(form.Driver()->Files().LogFile, Folder() + "DazeDuzaro.log");
}

// The letter after the ampersand makes the shortcut, so a changed caption can change the key too.
TEST_F(MainFormTest, ButtonsCarryAltPAndAltR) {
  TMainForm& form = OpenForm();
  EXPECT_EQ(QKeySequence::mnemonic(form.Btn_ZapsatProgram->text()),
            QKeySequence(Qt::ALT | Qt::Key_P));
  EXPECT_EQ(QKeySequence::mnemonic(form.Btn_Prerusit->text()), QKeySequence(Qt::ALT | Qt::Key_R));
}

// Qt gives a widget the keyboard focus only in the active window, which is why the test waits for
// activation before it asks.
TEST_F(MainFormTest, FocusStartsOnTheWriteButtonAndTabsThroughCancelAndPort) {
  TMainForm& form = OpenForm();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.Btn_ZapsatProgram);

  // Cancel is enabled only during a write; enabled here so it can take focus.
  form.Btn_Prerusit->setEnabled(true);
  // Starting from the write button, three presses go once round the ring and end where they began.
  // Each key goes to the widget that has the focus at that moment, so one wrong step makes the
  // later ones fail as well.
  QWidget* const order[] = {form.Btn_Prerusit, form.Cmb_ComPort, form.Btn_ZapsatProgram};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

TEST_F(MainFormTest, TwoConfirmationsWhileLitGiveOneFlash) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  int ticks = 0;
  // The window's own handler is kept and called from the counting one. Replacing it outright would
  // leave the LED blinking, as that handler is what switches it off.
  auto switchOff = form.hhALed1->OnTimer;
  form.hhALed1->OnTimer = [&] {
    ++ticks;
    switchOff();
  };

  view.SubpageConfirmed(0, 0, 2);
  EXPECT_TRUE(form.hhALed1->isEnabled());
  EXPECT_TRUE(form.hhALed1->Value());
  EXPECT_TRUE(form.hhALed1->Lit());
  // Arrives while the LED is still lit, so it must neither start a second flash nor add a tick.
  view.SubpageConfirmed(0, 1, 2);
  EXPECT_TRUE(form.hhALed1->Value());

  // Running the event loop lets the 75 ms blink timer fire; the 2 seconds are only an upper limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.hhALed1->Value(); }, 2000));
  EXPECT_FALSE(form.hhALed1->isEnabled());
  EXPECT_FALSE(form.hhALed1->Lit());
  EXPECT_FALSE(form.hhALed1->BlinkTimerActive());
  // More than two blink intervals, so a timer left running would have raised the count by now.
  QTest::qWait(200);
  EXPECT_EQ(ticks, 1);

  // The next confirmation lights the disabled LED again.
  view.SubpageConfirmed(0, 2, 2);
  EXPECT_TRUE(form.hhALed1->isEnabled());
  EXPECT_TRUE(form.hhALed1->Lit());
}

// Both tags and entities must appear character by character, as rich text would turn them into
// bold type and a single ampersand. Panel 0 is checked to show that the panel number is used as
// given.
TEST_F(MainFormTest, IdentificationTextIsShownAsPlainText) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  view.StatusText(1, "<b>x</b>");
  view.StatusText(2, "Č&amp;");
  EXPECT_EQ(form.StatusPanel(1)->text(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(form.StatusPanel(2)->text(), QStringLiteral("Č&amp;"));
  EXPECT_TRUE(form.StatusPanel(0)->text().isEmpty());
}

// A new start sets the maximum, puts the progress at 0 and brings the hidden gauge up; 11 of 44
// steps then read as 25 %.
TEST_F(MainFormTest, GaugeFollowsTheDriver) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  view.GaugeStarted(44, 4);
  EXPECT_FALSE(form.Gau_Prubeh->isHidden());
  EXPECT_EQ(form.Gau_Prubeh->MaxValue(), 44);
  EXPECT_EQ(form.Gau_Prubeh->Progress(), 0);
  view.GaugeProgress(11);
  EXPECT_EQ(form.Gau_Prubeh->PercentDone(), 25);
  view.GaugeHidden();
  EXPECT_TRUE(form.Gau_Prubeh->isHidden());
}

// Exactly one of the two buttons is enabled in either state, so a second write cannot be started
// by a click during a run.
TEST_F(MainFormTest, RunStateSwitchesTheTwoButtons) {
  TMainForm& form = OpenForm();
  IWriteView& view = form;
  view.RunStateChanged(true);
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());
  EXPECT_TRUE(form.Btn_Prerusit->isEnabled());
  view.RunStateChanged(false);
  EXPECT_TRUE(form.Btn_ZapsatProgram->isEnabled());
  EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
}

// --- message boxes ----------------------------------------------------------

QMessageBox::Icon IconOf(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::Error:
      return QMessageBox::Critical;
    case TBoxKind::Warning:
      return QMessageBox::Warning;
    case TBoxKind::Message:
      break;
  }
  return QMessageBox::NoIcon;
}

class BoxTest : public MainFormFixture, public ::testing::WithParamInterface<TBoxCase> {};

// Each shared report goes straight to the form, with no write running, and must bring up exactly
// one box.
TEST_P(BoxTest, IsModalWithOneOkCentredOnTheScreen) {
  const TBoxCase& row = GetParam();
  TMainForm& form = OpenForm();
  form.show();
  // The closer has to exist before the report is made: the box runs its own event loop inside that
  // call, and the closer's timer presses OK from within it. Without it the call would wait for an
  // operator who never comes.
  TBoxCloser closer;
  bool modal = false;
  // Read while the box is open, as the list of seen boxes does not record it.
  closer.BeforeClosing([&](QMessageBox& box) { modal = box.isModal(); });

  row.Report(form);

  // Stops the test before the first entry is read from an empty list.
  ASSERT_EQ(closer.Seen.size(), 1u);
  const TSeenBox& box = closer.Seen[0];
  EXPECT_TRUE(modal);
  EXPECT_EQ(box.Title, QString::fromUtf8(row.Title));
  EXPECT_EQ(box.Icon, IconOf(row.Kind));
  EXPECT_EQ(box.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(box.Text, QString::fromUtf8(row.Text));
  const QPoint offset = box.Centre - form.screen()->availableGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BoxTest, ::testing::ValuesIn(kBoxCases), CaseName<TBoxCase>);

// A box's modal loop runs the write on: a report that comes while the
// log-failure box is open (the write's end) waits until that box is closed,
// so no box opens over another and hides it.
TEST_F(MainFormTest, ABoxReportedWhileOneIsOpenWaitsForIt) {
  TMainForm& form = OpenShownForm();
  IWriteView& view = form;
  TBoxCloser closer;
  // The most message boxes visible at any one moment.
  int mostOpen = 0;
  bool reported = false;
  // Called once for each box just before OK is pressed, so the count of visible boxes is taken
  // while the box in question is still up.
  closer.BeforeClosing([&](QMessageBox&) {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++open;
    }
    mostOpen = std::max(mostOpen, open);
    // The second box comes through this callback as well; without the flag every box would report
    // another and the test would not end.
    if (!reported) {
      reported = true;
      view.WriteEnded(TWriteEnd::Completed, "", 0);
    }
  });
  // Returns only after both boxes have been closed, which lets the next line already expect two of
  // them.
  view.LogWriteFailed("No space left on device");
  ASSERT_EQ(closer.Seen.size(), 2u);
  EXPECT_EQ(closer.Seen[0].Text, QStringLiteral("Chyba při zápisu do logovacího souboru!"));
  EXPECT_EQ(closer.Seen[1].Text, QStringLiteral("Program byl úpěšně nahrán do regulátoru!"));
  EXPECT_EQ(mostOpen, 1);
  // The window must take input again once the last box has gone.
  EXPECT_TRUE(form.isEnabled());
}

// A style may give OK an icon, and a title bar a minimise button; the boxes
// have neither, and a wide font does not cut the port warning's sentence.
class TButtonIconStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Forces icons onto dialog buttons and leaves all other hints to the base style, so a box passes
  // only if it removes the icon from OK itself.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

TEST_F(MainFormTest, BoxesHaveAPlainOkOnlyACloseButtonAndWholeSentences) {
  // The name is taken now because setStyle deletes the style that was in use; a new one is created
  // from it afterwards.
  const QString styleName = QApplication::style()->name();
  const QFont appFont = QApplication::font();
  // The application takes over the new style, and the proxy takes over the one it wraps, so
  // neither is deleted here.
  QApplication::setStyle(new TButtonIconStyle(QStyleFactory::create(styleName)));
  QFont wide = appFont;
  // Larger type widens the sentence, so a label width that only suits the normal font would show.
  wide.setPixelSize(18);
  QApplication::setFont(wide);
  TMainForm& form = OpenForm();
  form.show();
  TBoxCloser closer;
  bool okHasIcon = true;
  Qt::WindowFlags flags;
  int labelWidth = 0;
  int sentenceWidth = 0;
  // Everything is copied out while the box is open, since the box may be gone by the time the
  // checks run.
  closer.BeforeClosing([&](QMessageBox& box) {
    okHasIcon = !box.button(QMessageBox::Ok)->icon().isNull();
    flags = box.windowFlags();
    // The name that Qt itself gives the text label inside a message box.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    labelWidth = label->width();
    // The length of the sentence on a single line in the label's own font. A label at least that
    // wide does not have to break it.
    sentenceWidth = label->fontMetrics().horizontalAdvance(QString::fromUtf8(kPortWarningText));
  });

  IWriteView& view = form;
  view.WriteRefused(
      {TRefusalKind::PortUnavailable, "Permission denied", TPortError::Permission, "/dev/ttyUSB0"});
  // Font and style belong to the whole application, so they are put back before the first ASSERT
  // can leave the test and carry them into later ones.
  QApplication::setFont(appFont);
  QApplication::setStyle(QStyleFactory::create(styleName));

  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_FALSE(okHasIcon);
  // Qt honours the choice of single title bar buttons only together with this hint.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_GE(labelWidth, sentenceWidth);
}

TEST_F(MainFormTest, PortListRowsAreTheDescribedItemHeight) {
  TMainForm& form = OpenForm();
  form.show();
  // The rows are measured with the list open, when it has been laid out as the operator sees it.
  form.Cmb_ComPort->showPopup();
  QAbstractItemView* list = form.Cmb_ComPort->view();
  for (int row = 0; row < form.Cmb_ComPort->count(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(list->visualRect(list->model()->index(row, 0)).height(), kPortItemHeight);
  }
  form.Cmb_ComPort->hidePopup();
}

// --- the saved port ---------------------------------------------------------

class SettingsTest : public MainFormFixture, public ::testing::WithParamInterface<TSettingsCase> {};

// One round trip through the settings. The saved number is the list index plus 1: picking index 6
// saves 7, and a list with nothing selected, index -1, saves 0. So an out-of-range 12 opens with
// no selection and is replaced by 0, while a missing file or the word "tri" opens on the first
// port and saves 1.
TEST_P(SettingsTest, PortIsRestoredAtOpenAndSavedAtClose) {
  const TSettingsCase& row = GetParam();
  if (row.Ini) WriteFile("DazeDuzaro.ini", QByteArray(*row.Ini));
  TMainForm& form = OpenForm();
  EXPECT_EQ(form.Cmb_ComPort->currentIndex(), row.SelectedAtOpen);
  // The marker for no choice is -2 because -1 is itself a valid index in Qt, meaning nothing
  // selected.
  if (row.Choose != -2) form.Cmb_ComPort->setCurrentIndex(row.Choose);
  form.show();
  EXPECT_TRUE(form.close());

  // The default of -100 equals none of the expected numbers, so a key that was not written cannot
  // pass as saved.
  const TSettingValue saved =
      ReadSetting(Folder() + "DazeDuzaro.ini", "ComPort", "Cislo", std::int32_t{-100}, skInteger);
  EXPECT_EQ(std::get<std::int32_t>(saved), row.Saved);
  // Other lines of the file stay where they were.
  if (row.Ini) {
    EXPECT_TRUE(ReadFile("DazeDuzaro.ini").contains(kOtherSettingLine));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsTest, ::testing::ValuesIn(kSettingsCases),
                         CaseName<TSettingsCase>);

// Closing saves the settings even when nothing was changed, but creates no log. The buttons go
// dead as well, so no write can be started on a form that has been closed but still exists.
TEST_F(MainFormTest, ClosingWhileIdleLogsNothingAndLeavesNothingToClick) {
  TMainForm& form = OpenForm();
  form.show();
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(Exists("DazeDuzaro.log"));
  EXPECT_TRUE(Exists("DazeDuzaro.ini"));
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());
  EXPECT_FALSE(form.Btn_Prerusit->isEnabled());
  EXPECT_FALSE(form.Tmr_SendTLG->Enabled());
}

// The form is opened before the folder is made, so reading the settings goes undisturbed and only
// the save at closing fails.
TEST_F(MainFormTest, UnwritableSettingsAreReportedAndTheWindowStillCloses) {
  TMainForm& form = OpenForm();
  form.show();
  // A folder where the settings file should be cannot be written as a file.
  ASSERT_TRUE(QDir(QString::fromStdString(Folder())).mkdir(QStringLiteral("DazeDuzaro.ini")));
  // Needed before close(), which shows the error box and returns only once that has been answered.
  TBoxCloser closer;
  // A failed save is reported but must not refuse the closing, or the operator could never leave
  // the program.
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(closer.Seen.size(), 1u);
  EXPECT_EQ(closer.Seen[0].Title, QStringLiteral("Chyba"));
  EXPECT_EQ(closer.Seen[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(closer.Seen[0].Text.contains(QStringLiteral("DazeDuzaro.ini")))
      << closer.Seen[0].Text.toStdString();
  EXPECT_FALSE(form.Btn_ZapsatProgram->isEnabled());
}

}  // namespace
