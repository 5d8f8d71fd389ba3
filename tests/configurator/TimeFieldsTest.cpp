// The time fields: what a typed text becomes, what is refused and with which message.
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>

#include "ConfiguratorTestSupport.h"
#include "configurator/uVelmora9ConfigLogic.h"

namespace {

// One typed text and the answer CheckTimeText must give for it.
struct TTypedTime {
  const char* Typed;
  bool Valid;
  const char* Text;  // the field's new text, or the text the refusal quotes
};

// Valid texts come back in "HH:MM AM/PM" form, and 24-hour input is converted (17:00 becomes 05:00
// PM, 00:00 becomes 12:00 AM), while a bare 12:30 is read as AM. Blank input is valid and empty.
// Refused texts still carry a text for the message, which may be uppercased ("2x:00"), padded
// ("1:5") or converted ("25:00" gives "13:00 PM") rather than shown as typed.
const TTypedTime kTypedTimes[] = {
    {"", true, ""},
    {"   ", true, ""},
    {"9:30pm", true, "09:30 PM"},
    {"1:30  pm", true, "01:30 PM"},
    {"01:30     PM", true, "01:30 PM"},
    {"930", false, "930"},
    {"10:30P", false, "10:30 P"},
    {"17:00", true, "05:00 PM"},
    {"13:45", true, "01:45 PM"},
    {"13:45PM", true, "01:45 PM"},
    {"22:00", true, "10:00 PM"},
    {"24:00", true, "12:00 PM"},
    {"00:00", true, "12:00 AM"},
    {"00:15", true, "12:15 AM"},
    {"09:30", true, "09:30 AM"},
    {"12:30", true, "12:30 AM"},
    {" 7:05 am ", true, "07:05 AM"},
    {"12:00 pm", true, "12:00 PM"},
    {"25:00", false, "13:00 PM"},
    {"00:30 AM", false, "00:30 AM"},
    {"09:60 AM", false, "09:60 AM"},
    {"1:5", false, "01:5"},
    {"09:30 PMX", false, "09:30 PMX"},
    {"2x:00", false, "2X:00"},
    {"09:30 XM", false, "09:30 XM"},
    {"ab:cd", false, "AB:CD AM"},
    {"123:45", false, "123:45"},
};

}  // namespace

// Each failure names the typed text, and the loop goes on past it, so one run reports every wrong
// row.
TEST(TimeFields, TypedTextsAreNormalisedOrRefused) {
  for (const auto& c : kTypedTimes) {
    const TTimeCheck check = CheckTimeText(c.Typed);
    EXPECT_EQ(check.Valid, c.Valid) << "typed \"" << c.Typed << "\"";
    EXPECT_EQ(check.Text, c.Text) << "typed \"" << c.Typed << "\"";
  }
}

// TimeFieldText turns a fraction of a day into field text, so 19.5 / 24 shows as 07:30 PM and any
// negative value shows as empty. TimeFieldValue turns it back and gives -1 for empty or unreadable
// text.
TEST(TimeFields, StoredValuesAndFieldTexts) {
  EXPECT_EQ(TimeFieldText(-1), "");
  EXPECT_EQ(TimeFieldText(-0.05), "");
  EXPECT_EQ(TimeFieldText(0), "12:00 AM");
  EXPECT_EQ(TimeFieldText(19.5 / 24), "07:30 PM");
  EXPECT_DOUBLE_EQ(TimeFieldValue(""), -1);
  EXPECT_DOUBLE_EQ(TimeFieldValue("10:30P"), -1);  // left as typed after a refusal: no time
  EXPECT_DOUBLE_EQ(TimeFieldValue("930"), -1);
  EXPECT_NEAR(TimeFieldValue("07:30 PM"), 19.5 / 24, 1e-9);
  EXPECT_NEAR(TimeFieldValue("12:00 AM"), 0, 1e-9);
  struct TInterval {
    int Ms, Hours, Minutes;
  };
  // Rounded to the minute and held to 5 minutes .. 24 hours.
  for (const TInterval& c : {TInterval{600000, 0, 10}, TInterval{43200000, 12, 0}, TInterval{5400000 + 29999, 1, 30},
                             TInterval{5400000 + 30000, 1, 31}, TInterval{0, 0, 5}, TInterval{-60000, 0, 5},
                             TInterval{2 * 86400000, 24, 0}}) {
    // 5400000 + 29999 ms is 90 minutes and 29.999 seconds, which rounds down to 1:30, and 30000
    // more ms round up to 1:31. Zero and negative values are raised to 0:05, and two days are
    // lowered to 24:00.
    const TIntervalFields fields = IntervalFields(c.Ms);
    EXPECT_EQ(fields.Hours, c.Hours) << c.Ms;
    EXPECT_EQ(fields.Minutes, c.Minutes) << c.Ms;
  }
  // IntervalMs keeps the same bounds going back: 0:00 gives 300000 ms (5 minutes), and 24:59 is
  // held to 86400000 ms (24 hours).
  EXPECT_EQ(IntervalMs(0, 0), 300000);
  EXPECT_EQ(IntervalMs(1, 30), 5400000);
  EXPECT_EQ(IntervalMs(24, 59), 86400000);
  // Surrounding spaces are ignored, and an empty field yields the default passed in, here 120.
  EXPECT_EQ(DigitsFieldValue(" 45 ", 120), 45);
  EXPECT_EQ(DigitsFieldValue("", 120), 120);
}

class TimeFieldWindow : public ConfiguratorTest {};

TEST_F(TimeFieldWindow, ARefusedTimeShowsTheMessageAndKeepsTheTypedText) {
  // The configured database file does not exist, and the form still opens; the messages raised
  // while opening are discarded so that the checks below see only the validation messages.
  WriteConfig({"dbprovider=SQLite", "dbfile=" + Dir + "missing.db"});
  TfrmVelmoraConfig& form = Open();
  TakeMessages();
  QLineEdit* monday2 = form.findChild<QLineEdit*>("edtMondayTime2");
  ASSERT_NE(monday2, nullptr);
  EXPECT_EQ(monday2->toolTip().toStdString(), "Enter the time as HH:MM am/pm");

  monday2->setText("25:00");
  form.ValidateTimeControl(monday2);
  // The message quotes the converted text "13:00 PM", yet the field keeps "25:00" as typed.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Invalid date time entered: \"13:00 PM\""});
  EXPECT_EQ(monday2->text().toStdString(), "25:00");

  monday2->setText("9:30pm");
  form.ValidateTimeControl(monday2);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(monday2->text().toStdString(), "09:30 PM");

  // Leaving the field runs the same check, every time, also when the text did not change since.
  form.edtSleepBegin->setText("930");
  // Two focus-outs with the same text must raise the message twice, so the check is never skipped
  // for unchanged text.
  for (int i = 0; i < 2; ++i) {
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(form.edtSleepBegin, &out);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Invalid date time entered: \"930\""}) << "exit " << i;
  }
}
