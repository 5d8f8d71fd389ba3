#pragma once
// The stand-in service's answer to one GraphQL request, without any sockets: key and content
// type, the body, which of the known documents it is, the variables against the input types,
// storage of what it accepts, and the answer the real service would give.

#include <set>
#include <string>
#include <string_view>

class TDevStore;

// Who the service says the caller is.
struct TDevIdentity {
  std::string ApiKey;  // the only key accepted
  std::string IntegrationId = "dev-integration";
  std::string IntegrationLabel = "Velmora dev server";
  std::string BrandId = "dev-brand";
  std::string BrandName = "Velmora Dev Brand";
};

struct TDevRequest {
  bool HasApiKey = false;
  std::string ApiKey;       // value of the key header
  std::string ContentType;  // value of the Content-Type header
  std::string Body;
  std::set<std::string> RefuseIds;  // upserts holding a record with one of these ids are refused
};

struct TDevAnswer {
  int Status = 200;
  std::string Body;      // JSON text
  std::string Document;  // name for the request log: the root field, or "unknown"
  int Accepted = 0;      // records stored
  std::string Error;     // the first error message, for the request log
};

// The header that carries the key.
inline constexpr std::string_view DevApiKeyHeader = "X-Velmora-Api-Key";
// The word every accepted bulk upsert reports.
inline constexpr std::string_view DevUpsertStatus = "ACCEPTED";
// Requests nesting arrays or objects deeper than this are refused with 400.
inline constexpr int DevMaxJsonDepth = 64;

class TDevGraphQL {
 public:
  // AStore must outlive this object.
  TDevGraphQL(TDevStore& AStore, TDevIdentity AIdentity);

  // Never throws for anything a client sends; a storage failure answers HTTP 500.
  TDevAnswer Handle(const TDevRequest& ARequest);

  // The answer to a request refused for its query cost (a fault the server injects).
  static TDevAnswer ComplexityError();
  // A JSON body {"errors":[{"message": AMessage, "extensions":{"code": ACode}}]}.
  static std::string ErrorBody(std::string_view AMessage, std::string_view ACode);

  const TDevIdentity& Identity() const { return FIdentity; }

 private:
  TDevAnswer Execute(const std::string& ABody, const std::set<std::string>& ARefuseIds);

  TDevStore& FStore;
  TDevIdentity FIdentity;
};
