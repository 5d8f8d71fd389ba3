#pragma once
// Plain value records sent to and read back from the Velmora service, the two enumerations with
// their wire names, the client's exception family and the small conversions the encoders, the
// readers and the sync passes share. Records are copied by value; an empty text means absent and a
// date-time of 0 means not set. Kept free of JSON so the sync units that include it stay light.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Money.h"

using TVelmoraStrings = std::vector<std::string>;

struct TVelmoraAddress {
  std::string Line1, Line2, City, Region, PostalCode, Country;
};

struct TVelmoraOptionPair {
  std::string Key, Value;
};

struct TVelmoraCustomer {
  std::string Id;
  std::string FirstName, LastName;
  std::string Birthday;        // as delivered, not parsed
  TVelmoraStrings Emails;      // first entry is the primary address
  TVelmoraStrings Phones;      // first entry is the primary number
  TVelmoraStrings Tags;
  std::vector<TVelmoraAddress> Addresses;  // first entry is the default address
  TDateTime EmailMarketingConsentAt = 0, SmsMarketingConsentAt = 0;
  std::string EmailMarketingStatus, SmsMarketingStatus;
  TDateTime CreatedAt = 0, UpdatedAt = 0, DeletedAt = 0;
};

// A user of the service (a Retail Pro employee).
struct TVelmoraStaff {
  std::string Id, FirstName, LastName, Email, Phone;
  TDateTime CreatedAt = 0, UpdatedAt = 0, DeletedAt = 0;
};

enum TVelmoraLocationType { eltUnknown, eltWeb, eltPos, eltApp, eltOther };
enum TVelmoraChannel { echUnknown, echWeb, echPos, echMobileApp, echCustom };

struct TVelmoraLocation {
  std::string Id, Name;
  TVelmoraLocationType LocationType = eltUnknown;
  TVelmoraAddress Address;
  TDateTime CreatedAt = 0, UpdatedAt = 0, DeletedAt = 0;
};

struct TVelmoraProduct {
  std::string Id, Title, Description, Vendor, Sku, Slug;
  bool Available = false;
  TVelmoraStrings Tags, ImageUrls;
  TDateTime CreatedAt = 0, UpdatedAt = 0;
};

struct TVelmoraVariant {
  std::string Id, ProductId;
  std::string Title, Barcode, Sku, VariantType, Currency;
  TVelmoraStrings Tags;
  std::array<TVelmoraOptionPair, 5> Options;  // option 1 to option 5
  ::Currency CurrentPrice;
  ::Currency CompareAtPrice;  // meaningful only when HasCompareAtPrice
  bool HasCompareAtPrice = false;
  TDateTime CreatedAt = 0, UpdatedAt = 0;
};

struct TVelmoraLineItem {
  std::string Id, OrderId, ProductId, VariantId, Sku, Title, Vendor, Currency;
  int32_t Quantity = 0;
  ::Currency Price;  // unit price
};

// An order.
struct TVelmoraPurchase {
  std::string Id;
  std::string OrderNumber;  // the encoder falls back to Id when empty
  std::string LocationId, CustomerId, Currency;
  std::string ProcessedByUserId;
  TVelmoraStrings AssistedByUserIds;
  TVelmoraStrings StaffIds;
  TVelmoraChannel Channel = echUnknown;
  ::Currency Subtotal, Discount, Tax, Shipping, Total;
  TDateTime ProcessedAt = 0;
  TDateTime CancelledAt = 0;  // meaningful only when HasCancelledAt
  bool HasCancelledAt = false;
  TDateTime CreatedAt = 0, UpdatedAt = 0;
  std::vector<TVelmoraLineItem> LineItems;
};

// One returned line.
struct TVelmoraRefund {
  std::string Id, OriginalOrderId, OriginalOrderItemId, ProductId, ProductVariantId, Currency;
  int32_t Quantity = 0;
  ::Currency SubtotalAmount, TotalTaxAmount;
  TDateTime ProcessedAt = 0, CreatedAt = 0, UpdatedAt = 0, DeletedAt = 0;
};

// Wire names; the Str-to conversions ignore letter case and give the Unknown value for no match.
std::string LocationTypeToStr(TVelmoraLocationType AValue);
TVelmoraLocationType StrToLocationType(std::string_view AText);
std::string ChannelToStr(TVelmoraChannel AValue);
TVelmoraChannel StrToChannel(std::string_view AText);

// "yyyy-mm-ddThh:nn:ss.zzzZ" of a UTC value, written without conversion; 0 gives "".
std::string UtcToIso(TDateTime AValue);
// ISO 8601 text to UTC: an offset is applied, no offset means UTC, hour 24 and second 60 roll
// over; "" gives 0. Text that is not ISO 8601 throws std::invalid_argument naming it.
TDateTime IsoToUtc(std::string_view AText);
// Digits only; 10 digits get APrefix, 11 starting with 1 and any other 7 to 15 get "+"; else "".
std::string NormalizePhone(std::string_view APhone, std::string_view APrefix);

// The client's errors carry only a message; none of them ever holds the API key.
class EVelmoraError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EVelmoraAuthError : public EVelmoraError {
 public:
  using EVelmoraError::EVelmoraError;
};
class EVelmoraRateLimitError : public EVelmoraError {
 public:
  using EVelmoraError::EVelmoraError;
};
class EVelmoraGraphQLError : public EVelmoraError {
 public:
  using EVelmoraError::EVelmoraError;
};
class EVelmoraComplexityError : public EVelmoraGraphQLError {
 public:
  using EVelmoraGraphQLError::EVelmoraGraphQLError;
};
// The service refused the input of a request (HTTP 400, 413 or 422, or a GraphQL error naming
// input): sending the same records again cannot help.
class EVelmoraInputError : public EVelmoraError {
 public:
  using EVelmoraError::EVelmoraError;
};
class EVelmoraTransportError : public EVelmoraError {
 public:
  using EVelmoraError::EVelmoraError;
};
