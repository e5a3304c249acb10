/*
 * Runs the two port commands, mapping a Com number to a device and listing the serial ports,
 * against real files in a temporary folder. The fixture makes a new folder for each test, keeps
 * the settings path and the two streams the commands write to, and deletes the folder at the end.
 * Mapping cases are table rows that give the settings file before and after the call. Listing
 * cases hand ListPorts the roots of a made-up system instead of the machine's own, and where they
 * list a second time as JSON, that goes to a stream of its own while errors still collect in err_.
 */
#include "cli/PortListing.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/FakeSystem.h"
#include "tests/support/RowNames.h"

namespace fs = std::filesystem;

namespace {

using dztest::PrintTo;

// A plain pointer, so the rows wrap it in std::string before they append the file's text with +.
constexpr const char* kBom = "\xEF\xBB\xBF";

// Replaces every "<name>" in text.
std::string Fill(std::string text, const std::string& name, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the name is not
  // expanded again and the loop ends. The name must not be empty: an empty one is found at every
  // position, and the loop would keep inserting without end.
  for (auto at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

class PortToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "portlist.XXXXXX").string();
    // mkdtemp overwrites the six X in the buffer with a unique ending, so it needs writable
    // memory, and root_ can be taken from pattern only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    settings_ = root_ + "/DazeDuzaro.ini";
  }
  void TearDown() override { fs::remove_all(root_); }

  void WriteSettings(const std::string& content) const {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the next call reads it. Binary mode keeps CR LF and NUL bytes as given.
    std::ofstream(settings_, std::ios::binary) << content;
  }
  std::string ReadSettings() const {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(settings_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string root_;
  // Only the path is set up. The file does not exist until a test writes it or MapPort creates it.
  std::string settings_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// --- --map-port N=DEVICE ------------------------------------------------------

enum class TSettings { kNone, kText, kFolder };

struct TMapRow {
  const char* name;
  TSettings settings;
  std::string before;
  int number;
  const char* device;  // <null>: a character device; <missing>, <plain>: in the test's folder
  // The rows expect 0 when the key was written, even with a warning about an absent device, 2 for
  // a file that is no device, and 1 when the settings file cannot be used.
  int exitCode;
  std::string after;  // the settings file afterwards; <device> stands for the device path
  // An empty string is found in any text, so "" in out or err checks nothing by itself.
  const char* out;    // a part of standard output
  const char* err;    // a part of standard error
};

class MapPortTest : public PortToolsTest, public ::testing::WithParamInterface<TMapRow> {};

TEST_P(MapPortTest, WritesTheKeyAndKeepsTheRest) {
  const TMapRow& row = GetParam();
  if (row.settings == TSettings::kText) WriteSettings(row.before);
  if (row.settings == TSettings::kFolder) fs::create_directory(settings_);
  std::ofstream(root_ + "/plain") << "not a tty";
  std::string device = row.device;
  // The placeholders are filled in here because root_ is known only once the test runs, long after
  // the table was built.
  device = Fill(Fill(Fill(device, "<null>", "/dev/null"), "<missing>", root_ + "/gone"), "<plain>",
                root_ + "/plain");

  EXPECT_EQ(MapPort(settings_, row.number, device, out_, err_), row.exitCode) << err_.str();
  // A folder at the settings path has no content to compare. In the other rows this also shows
  // that a refused call left the file byte for byte as it was.
  if (row.settings != TSettings::kFolder) {
    EXPECT_EQ(ReadSettings(), Fill(row.after, "<device>", device));
  }
  EXPECT_NE(out_.str().find(row.out), std::string::npos) << out_.str();
  EXPECT_NE(err_.str().find(row.err), std::string::npos) << err_.str();
  if (row.exitCode != 0) {
    EXPECT_EQ(out_.str(), "");
  }
  // The iterator skips "." and ".." but does return hidden files, so a name with a leading dot is
  // a working file that MapPort failed to clean up.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
  }
}

// The blank line between the sections matters: a new key has to land directly behind Cislo=2,
// before that blank line and not after it.
const std::string kTwoSections = "[ComPort]\r\nCislo=2\r\n\r\n[Other]\r\nx=1\r\n";

// A replaced key keeps its own spacing, "Com3 = ", while a new one is written without spaces,
// "Com25=". Each name becomes a test suffix, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cli, MapPortTest,
    ::testing::Values(
        TMapRow{"ReplacesTheKeyWhereItStands", TSettings::kText,
                "[ComPort]\r\nCislo=2\r\nCom3 = /dev/ttyS9\r\n\r\n[Other]\r\nx=1\r\n", 3, "<null>",
                0, "[ComPort]\r\nCislo=2\r\nCom3 = <device>\r\n\r\n[Other]\r\nx=1\r\n",
                "Com 3 -> /dev/null", ""},
        TMapRow{"AddsBehindTheSectionsLastKey", TSettings::kText, kTwoSections, 25, "<null>", 0,
                "[ComPort]\r\nCislo=2\r\nCom25=<device>\r\n\r\n[Other]\r\nx=1\r\n", "Com25 in ",
                ""},
        TMapRow{"KeepsTheByteOrderMark", TSettings::kText,
                std::string(kBom) + "[ComPort]\r\nCislo=1\r\n", 1, "<null>", 0,
                std::string(kBom) + "[ComPort]\r\nCislo=1\r\nCom1=<device>\r\n", "Com 1 ->", ""},
        TMapRow{"CreatesTheFile", TSettings::kNone, "", 2, "<null>", 0,
                "[ComPort]\r\nCom2=<device>\r\n", "Com 2 ->", ""},
        TMapRow{"AbsentDeviceIsWrittenWithAWarning", TSettings::kText, kTwoSections, 4, "<missing>",
                0, "[ComPort]\r\nCislo=2\r\nCom4=<device>\r\n\r\n[Other]\r\nx=1\r\n", "Com 4 ->",
                "does not exist now"},
        TMapRow{"FileThatIsNoDeviceIsRefused", TSettings::kText, kTwoSections, 4, "<plain>", 2,
                kTwoSections, "", "is not a serial device; nothing was written"},
        TMapRow{"UnusableSettingsFileIsLeftAlone", TSettings::kText, "Cislo=2\r\n", 4, "<null>", 1,
                "Cislo=2\r\n", "", "no [section]"},
        TMapRow{"SettingsFolder", TSettings::kFolder, "", 4, "<null>", 1, "", "",
                "it is a folder"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- --list-ports ---------------------------------------------------------------

TEST_F(PortToolsTest, ListShowsEachPortWithItsComNumbersAndTheMappingsNotListed) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  WriteSettings("[ComPort]\r\nCislo=3\r\nCom3=" + roots.Dev + "/serial/by-id/" + kFakeFtdiById +
                "\r\nCom7=" + root_ + "/gone\r\n");
  ListPorts(settings_, roots, false, out_, err_);
  // A ttyS port without a mapping gets its index plus one as the default number: ttyS12 is Com 13.
  // Com3 is set to the by-id link, yet it has to appear at ttyUSB0, the node behind it. Com7
  // points at a path the system does not list, so it follows the listed ports and is marked
  // missing.
  const std::string expected =
      "<dev>/ttyACM0\n"
      "    driver  cdc_acm\n"
      "    usb     2341:0043  Arduino (www.arduino.cc)  Uno\n"
      "<dev>/ttyAMA0\n"
      "    driver  uart-pl011\n"
      "<dev>/ttyS0  Com 1 (default)\n"
      "    driver  serial\n"
      "<dev>/ttyS12  Com 13 (default)\n"
      "    driver  serial8250\n"
      "<dev>/ttySC0\n"
      "    driver  sc16is7xx\n"
      "<dev>/ttyUSB0  Com 3 (settings)\n"
      "    by-id   <dev>/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
      "    driver  ftdi_sio\n"
      "    usb     0403:6001  FTDI  FT232R USB UART  serial A1B2C3\n"
      "<root>/gone  Com 7 (settings)\n"
      "    missing\n"
      "Settings: <root>/DazeDuzaro.ini\n";
  EXPECT_EQ(out_.str(), Fill(Fill(expected, "<dev>", roots.Dev), "<root>", root_));
  EXPECT_EQ(err_.str(), "");

  std::ostringstream json;
  ListPorts(settings_, roots, true, json, err_);
  const std::string usb =
      Fill(R"({"event":"port","device":"<dev>/ttyUSB0","listed":true,"exists":true,"console":"",)"
           R"("by_id":"<dev>/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0",)"
           R"("driver":"ftdi_sio","name":"","vid":"0403","pid":"6001","manufacturer":"FTDI",)"
           R"("product":"FT232R USB UART","serial":"A1B2C3","com":[3],"com_from_settings":[3]})"
           "\n",
           "<dev>", roots.Dev);
  // A device known only from the settings has a shorter record, without the console, driver and
  // USB fields.
  const std::string gone = R"({"event":"port","device":")" + root_ +
                           R"(/gone","listed":false,"exists":false,"com":[7],)"
                           R"("com_from_settings":[7]})"
                           "\n";
  const std::string lines = json.str();
  EXPECT_NE(lines.find(usb), std::string::npos) << lines;
  EXPECT_NE(lines.find(gone), std::string::npos) << lines;
  // "com" holds default numbers too, "com_from_settings" only mapped ones, so ttyS12 has 13 in the
  // first list and nothing in the second.
  EXPECT_NE(lines.find(R"("com":[13],"com_from_settings":[]})"), std::string::npos) << lines;
  // Six listed ports, the one known only from the settings, and the closing line make 8. The
  // closing line's own count is 7, as it includes the unlisted port.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8);
  EXPECT_TRUE(std::regex_search(lines, std::regex(R"(\n\{"event":"listed","time":"[^"]+",)"
                                                  R"("ports":7,"settings":"[^"]+"\}\n$)")))
      << lines;
}

// A system without a serial port still answers: in plain words, and under
// --json with the closing line, so a script tells none from a listing cut off.
TEST_F(PortToolsTest, ListWithoutAnyPortSaysSo) {
  // Neither folder is created, and there is no settings file either. None of the three may lead to
  // an error message, which the last check covers for both listings.
  TSystemRoots empty;
  empty.Sys = root_ + "/no-sys";
  empty.Dev = root_ + "/no-dev";
  ListPorts(settings_, empty, false, out_, err_);
  EXPECT_EQ(out_.str(), "No serial ports found.\nSettings: " + settings_ + "\n");

  std::ostringstream json;
  ListPorts(settings_, empty, true, json, err_);
  // regex_match has to cover the whole output, so the closing line must be the only one.
  EXPECT_TRUE(std::regex_match(json.str(), std::regex(R"(\{"event":"listed","time":"[^"]+",)"
                                                      R"("ports":0,"settings":"[^"]+"\}\n)")))
      << json.str();
  EXPECT_EQ(err_.str(), "");
}

// sysfs may list a port whose node /dev lacks (a container, udev not done yet).
TEST_F(PortToolsTest, ListSaysWhenAListedPortsNodeIsMissing) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  // Only the node goes. The port's sysfs entry stays, so it is still listed, but as not existing.
  ASSERT_TRUE(fs::remove(roots.Dev + "/ttyAMA0"));
  ListPorts(settings_, roots, false, out_, err_);
  EXPECT_NE(out_.str().find(roots.Dev + "/ttyAMA0\n    driver  uart-pl011\n    missing\n"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(out_.str().find(roots.Dev + "/ttyACM0\n    driver  cdc_acm\n    missing"),
            std::string::npos)
      << out_.str();

  std::ostringstream json;
  ListPorts(settings_, roots, true, json, err_);
  EXPECT_NE(json.str().find(R"("device":")" + roots.Dev +
                            R"(/ttyAMA0","listed":true,"exists":false,"console":"",)"),
            std::string::npos)
      << json.str();
  EXPECT_NE(json.str().find(R"("device":")" + roots.Dev +
                            R"(/ttyACM0","listed":true,"exists":true,"console":"",)"),
            std::string::npos)
      << json.str();
}

// A serial console (console=ttyS0 on the kernel's command line) is marked,
// under its name and through a link to its node alike.
TEST_F(PortToolsTest, ListMarksTheActiveSystemConsole) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  fs::create_directories(roots.Sys + "/class/tty/console");
  // The file can name several consoles, separated by spaces. ttyS0 stands second here, so looking
  // at the first name alone would miss it.
  std::ofstream(roots.Sys + "/class/tty/console/active") << "tty0 ttyS0\n";
  // The link lies outside the fake /dev and has another name, so the port is recognized only if
  // the link is followed to its node.
  fs::create_symlink(roots.Dev + "/ttyS0", root_ + "/line-port");
  EXPECT_EQ(ActiveConsoleOf(roots.Dev + "/ttyS0", roots), "ttyS0");
  EXPECT_EQ(ActiveConsoleOf(root_ + "/line-port", roots), "ttyS0");
  EXPECT_EQ(ActiveConsoleOf(roots.Dev + "/ttyUSB0", roots), "");
  fs::create_directory(root_ + "/other");
  EXPECT_EQ(ActiveConsoleOf(roots.Dev + "/ttyS0", BuildFakeSystem(root_ + "/other")), "")
      << "no console file: no console";

  ListPorts(settings_, roots, false, out_, err_);
  EXPECT_NE(out_.str().find(roots.Dev + "/ttyS0  Com 1 (default)\n    driver  serial\n"
                                        "    console the system's console (ttyS0): never used "
                                        "as a port\n"),
            std::string::npos)
      << out_.str();
  std::ostringstream json;
  ListPorts(settings_, roots, true, json, err_);
  EXPECT_NE(json.str().find(R"("device":")" + roots.Dev +
                            R"(/ttyS0","listed":true,"exists":true,"console":"ttyS0",)"),
            std::string::npos)
      << json.str();
  EXPECT_NE(json.str().find(R"(/ttyUSB0","listed":true,"exists":true,"console":"",)"),
            std::string::npos)
      << json.str();
}

// The kernel counts the opens: a large settings file must be read once, not
// once a port number.
TEST_F(PortToolsTest, ListReadsTheSettingsFileOnce) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  WriteSettings("[ComPort]\r\nCom3=" + root_ + "/gone\r\n");
  // Without IN_NONBLOCK the read loop below would hang once the queue is empty; with it, read
  // returns -1 and the loop ends.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch begins after WriteSettings, so the test's own opening of the file is not seen.
  ASSERT_GE(::inotify_add_watch(watch, settings_.c_str(), IN_OPEN), 0);

  ListPorts(settings_, roots, true, out_, err_);

  int opens = 0;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if ((event->mask & IN_OPEN) != 0) ++opens;
      // Records vary in length: a fixed header, then len bytes of name. Stepping by the header
      // size alone would misread the next record whenever a name is present.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(opens, 1);
  // Shows that the mapping from the file did reach the listing.
  EXPECT_NE(out_.str().find(R"("com":[3],"com_from_settings":[3])"), std::string::npos)
      << out_.str();
}

TEST_F(PortToolsTest, ListSaysWhenTheSettingsFileCannotBeUsed) {
  const TSystemRoots roots = BuildFakeSystem(root_);
  // The length is given because the text contains NUL bytes: without it the string would end after
  // three bytes. FF FE is the byte order mark of little-endian UTF-16.
  WriteSettings(std::string("\xFF\xFE[\0C\0]\0", 8));
  ListPorts(settings_, roots, false, out_, err_);
  EXPECT_NE(err_.str().find("the settings file " + settings_ + " cannot be read: it is UTF-16"),
            std::string::npos)
      << err_.str();
  // Not even default numbers may appear, such as Com 1 at ttyS0: with the settings unreadable, any
  // of them might be mapped elsewhere.
  EXPECT_EQ(out_.str().find("Com "), std::string::npos) << out_.str();

  std::ostringstream json;
  ListPorts(settings_, roots, true, json, err_);
  // Under JSON the warning is a record in the output itself, expected ahead of the ports, with a
  // time in UTC to the millisecond.
  EXPECT_TRUE(std::regex_search(
      json.str(),
      std::regex(R"(^\{"event":"warning","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)"
                 R"("text":"the settings file )")))
      << json.str();
}

}  // namespace
