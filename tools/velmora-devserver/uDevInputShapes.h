#pragma once
// The input types of the service's bulk upsert mutations, and the check of a JSON value against
// them as the service's variable coercion does it: member names, JSON types, required members,
// enum words, date-times, and the nested money, address and channel objects.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TDevValueKind { Id, String, Int, Boolean, DateTime, Enum, Object, List };

struct TDevMember;

struct TDevType {
  TDevValueKind Kind;
  std::string_view Name;                            // schema name, e.g. "ExternalCustomerInput"
  const std::vector<TDevMember>* Members = nullptr; // Object: its members; nullptr accepts any object
  const std::vector<std::string_view>* Values = nullptr;  // Enum: the allowed words
  const TDevType* Element = nullptr;                // List: the (non-null) element type
};

struct TDevMember {
  std::string_view Name;
  const TDevType* Type;
  bool Required;
};

// The first fault found: where (e.g. "customers[0].default_address.city") and why.
struct TDevInputFault {
  std::string Path;
  std::string Reason;
};

// The input object types of the eight mutations.
// The ID scalar (a non-empty string), for single-id variables.
extern const TDevType DevIdType;
extern const TDevType DevCustomerInput, DevProductInput, DevVariantInput, DevLocationInput,
    DevUserInput, DevOrderInput, DevOrderItemInput, DevRefundInput;

// The type as the schema writes it: "ID!", "[String!]!", "ExternalCustomerInput".
std::string DevTypeText(const TDevType& AType, bool ARequired);

// Checks AValue against AType. Members are checked in the order they appear in the value, then
// missing required members in the type's order; the first fault is returned.
std::optional<TDevInputFault> DevCheckValue(const nlohmann::ordered_json& AValue, const TDevType& AType,
                                            bool ARequired, const std::string& APath);
