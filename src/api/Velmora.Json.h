#pragma once
// Reads the API records back out of answers of the Velmora service. Stateless. Every reader takes
// an object that may be absent (null pointer); wrong types and missing members give the defaults,
// and only a malformed date text raises (std::invalid_argument from IsoToUtc).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/Velmora.Types.h"

// The compact text of a JSON value as the wire and the dry-run files both carry it. Text from the
// database layer is valid UTF-8 already; anything else becomes U+FFFD here instead of failing.
std::string VelmoraJsonText(const nlohmann::ordered_json& AValue);
// Appends AText as the JSON string VelmoraJsonText writes for it, quotes included.
void AppendJsonString(std::string& AOut, std::string_view AText);

class TVelmoraJson {
 public:
  using TJson = nlohmann::ordered_json;

  // The member when AObj is an object holding an object under AName; null otherwise.
  static const TJson* GetObject(const TJson* AObj, const std::string& AName);

  // Text of the member: a string as is, a number as written, true/false as words.
  static std::string GetStr(const TJson* AObj, const std::string& AName, const std::string& ADefault);
  static int32_t GetInt(const TJson* AObj, const std::string& AName, int32_t ADefault);
  static bool GetBool(const TJson* AObj, const std::string& AName, bool ADefault);
  // In currency units with "." as separator whatever the locale.
  static Currency GetCurrency(const TJson* AObj, const std::string& AName, Currency ADefault);
  static TDateTime GetDateTimeUtc(const TJson* AObj, const std::string& AName);
  static TVelmoraStrings GetStrArray(const TJson* AObj, const std::string& AName);
  // True when AValue nests arrays or objects more than ALimit levels deep (a scalar is 0 levels,
  // [] one, [[1]] two). Walks without recursion, so any depth is safe.
  static bool NestsDeeper(const TJson& AValue, int ALimit);

  static TVelmoraCustomer ParseCustomer(const TJson* AObj);
  static TVelmoraStaff ParseStaff(const TJson* AObj);
  static TVelmoraLocation ParseLocation(const TJson* AObj);
  static TVelmoraProduct ParseProduct(const TJson* AObj);
  static TVelmoraVariant ParseVariant(const TJson* AObj);
  static TVelmoraLineItem ParseLineItem(const TJson* AObj);
  static TVelmoraPurchase ParsePurchase(const TJson* AObj);
  static TVelmoraRefund ParseRefund(const TJson* AObj);
};
