#include <gtest/gtest.h>

#include "api/Velmora.Types.h"

namespace {

TEST(VelmoraTypes, EnumerationsConvertByWireName) {
  const std::pair<TVelmoraLocationType, const char*> types[] = {
      {eltUnknown, "UNKNOWN"}, {eltWeb, "WEB"}, {eltPos, "POS"}, {eltApp, "APP"}, {eltOther, "OTHER"}};
  for (const auto& [value, name] : types) {
    EXPECT_EQ(LocationTypeToStr(value), name);
    EXPECT_EQ(StrToLocationType(name), value) << name;
  }
  const std::pair<TVelmoraChannel, const char*> channels[] = {
      {echUnknown, "UNKNOWN"}, {echWeb, "WEB"}, {echPos, "POS"}, {echMobileApp, "MOBILE_APP"}, {echCustom, "CUSTOM"}};
  for (const auto& [value, name] : channels) {
    EXPECT_EQ(ChannelToStr(value), name);
    EXPECT_EQ(StrToChannel(name), value) << name;
  }
  EXPECT_EQ(StrToLocationType("pos"), eltPos);
  EXPECT_EQ(StrToLocationType("warehouse"), eltUnknown);
  EXPECT_EQ(StrToLocationType(""), eltUnknown);
  EXPECT_EQ(StrToChannel("mobile_app"), echMobileApp);
  EXPECT_EQ(StrToChannel("MOBILE APP"), echUnknown);
}

TEST(VelmoraTypes, UtcToIso) {
  EXPECT_EQ(UtcToIso(0), "");
  EXPECT_EQ(UtcToIso(EncodeDateTime(2024, 3, 1, 14, 5, 9, 117)), "2024-03-01T14:05:09.117Z");
  EXPECT_EQ(UtcToIso(EncodeDateTime(1999, 12, 31, 23, 59, 59, 999)), "1999-12-31T23:59:59.999Z");
}

TEST(VelmoraTypes, IsoToUtc) {
  struct TCase {
    const char* Text;
    TDateTime Expected;
  };
  const TCase cases[] = {
      {"", 0},
      {"2024-03-01T14:05:09.117Z", EncodeDateTime(2024, 3, 1, 14, 5, 9, 117)},
      {"2024-03-01T14:05:09", EncodeDateTime(2024, 3, 1, 14, 5, 9, 0)},
      {"2024-03-01T14:05:09+02:00", EncodeDateTime(2024, 3, 1, 12, 5, 9, 0)},
      {"2024-03-01T01:00:00-05:30", EncodeDateTime(2024, 3, 1, 6, 30, 0, 0)},
      {"2024-03-01T00:30:00+01:00", EncodeDateTime(2024, 2, 29, 23, 30, 0, 0)},
      {"2024-02-29T24:00:00Z", EncodeDateTime(2024, 3, 1, 0, 0, 0, 0)},
      {"2024-12-31T23:59:60Z", EncodeDateTime(2025, 1, 1, 0, 0, 0, 0)},
      {"2024-03-01", EncodeDate(2024, 3, 1)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(UtcToIso(IsoToUtc(c.Text)), UtcToIso(c.Expected)) << c.Text;
  }
  for (const char* bad : {"yesterday", "2024-13-01T00:00:00Z", "2024-03-01T25:00:00Z", "2024-03-01T14:05:09Q"}) {
    try {
      IsoToUtc(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(VelmoraTypes, NormalizePhone) {
  struct TCase {
    const char* Phone;
    const char* Expected;
  };
  const TCase cases[] = {
      {"(555) 123-4567", "+15551234567"},  {"1 555 123 4567", "+15551234567"}, {"44 20 7946 0958", "+442079460958"},
      {"+49 30 1234567", "+49301234567"},  {"12345", ""},                     {"1234567", "+1234567"},
      {"1234567890123456", ""},            {"123456789012345", "+123456789012345"}, {"", ""},
      {"ext. only", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(NormalizePhone(c.Phone, "+1"), c.Expected) << c.Phone;
  EXPECT_EQ(NormalizePhone("555-123-4567", "+44"), "+445551234567");
}

TEST(VelmoraTypes, ErrorsAreCatchableAsTheirBases) {
  EXPECT_THROW(throw EVelmoraComplexityError("x"), EVelmoraGraphQLError);
  EXPECT_THROW(throw EVelmoraComplexityError("x"), EVelmoraError);
  EXPECT_THROW(throw EVelmoraAuthError("x"), EVelmoraError);
  EXPECT_THROW(throw EVelmoraRateLimitError("x"), EVelmoraError);
  EXPECT_THROW(throw EVelmoraTransportError("x"), std::runtime_error);
  try {
    throw EVelmoraTransportError("Velmora HTTP 500: boom");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Velmora HTTP 500: boom");
  }
}

}  // namespace
